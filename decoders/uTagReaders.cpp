#include "decoders/uTagReaders.h"

#include <taglib/apefile.h>
#include <taglib/asffile.h>
#include <taglib/mpegfile.h>
#include <taglib/tdebuglistener.h>
#include <taglib/vorbisfile.h>
#include <taglib/xingheader.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "decoders/uMPEGInfo.h"
#include "decoders/uWAVDecoder.h"
#include "platform/uByteOrder.h"
#include "platform/uDebugTrace.h"
#include "platform/uFileStream.h"
#include "platform/uGlobalFunc.h"

namespace celdomo {
namespace {

// TagLib's complaints about broken files go where our other diagnostics go.
class TTagLibDebugSink : public TagLib::DebugListener {
public:
    void printMessage(const TagLib::String& msg) override {
        DebugTrace("TagLib: " + msg.to8Bit(true));
    }
};

void RouteTagLibMessages() {
    static std::once_flag once;
    std::call_once(once, [] {
        static TTagLibDebugSink sink;
        TagLib::setDebugListener(&sink);
    });
}

// How far into a file the first Ogg page may start.
constexpr int64_t kOggSearchBytes = 64 * 1024;

// Reads up to Count bytes at Offset; fewer at the end of the file, none on any error.
std::vector<uint8_t> ReadAt(const std::string& fileName, int64_t offset, int64_t count) {
    TFileStream stream;
    std::vector<uint8_t> bytes;
    if (!stream.Open(fileName, TFileStream::TMode::Read) || stream.Seek(offset) != offset) {
        return bytes;
    }
    bytes.resize(static_cast<size_t>(count));
    const int64_t got = stream.Read(bytes.data(), count);
    bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return bytes;
}

// Size of the ID3v2 tag at the start of the file (header, body and footer), 0 without one.
int64_t Id3v2TagSize(const std::string& fileName) {
    const std::vector<uint8_t> h = ReadAt(fileName, 0, 10);
    if (h.size() < 10 || h[0] != 'I' || h[1] != 'D' || h[2] != '3' || h[3] == 0xFF ||
        h[4] == 0xFF) {
        return 0;
    }
    int64_t body = 0;
    for (int i = 6; i < 10; ++i) {
        if (h[i] & 0x80) return 0;  // not synch-safe: not a tag header
        body = body << 7 | h[i];
    }
    const bool footer = (h[5] & 0x10) != 0;
    return 10 + body + (footer ? 10 : 0);
}

// Offset where the audio pages of an Ogg Vorbis stream start: after the page that completes
// the third packet (identification, comment, setup) of the first logical stream. 0 when the
// pages cannot be followed.
int64_t OggAudioStart(const std::string& fileName, int64_t fileSize) {
    TFileStream stream;
    if (!stream.Open(fileName, TFileStream::TMode::Read)) return 0;
    int64_t offset = 0;
    int packets = 0;
    bool haveSerial = false;
    uint32_t serial = 0;
    while (offset + 27 <= fileSize) {
        uint8_t header[27 + 255];
        if (stream.Seek(offset) != offset || stream.Read(header, 27) != 27) return 0;
        if (header[0] != 'O' || header[1] != 'g' || header[2] != 'g' || header[3] != 'S') {
            return 0;
        }
        const int segments = header[26];
        if (stream.Read(header + 27, segments) != segments) return 0;
        const uint32_t pageSerial = GetLE32(header + 14);
        if (!haveSerial) {
            serial = pageSerial;
            haveSerial = true;
        }
        int64_t body = 0;
        int ended = 0;
        for (int s = 0; s < segments; ++s) {
            const uint8_t lacing = header[27 + s];
            body += lacing;
            if (lacing < 255) ++ended;
        }
        offset += 27 + segments + body;
        if (pageSerial == serial) {
            packets += ended;
            if (packets >= 3) return offset <= fileSize ? offset : 0;
        }
    }
    return 0;
}

// Frames in a row, each starting where the one before ends, that make a stream MPEG audio.
// Recorded music in a PCM file holds header-like byte pairs one frame apart now and then;
// a run of several such frames with one layout does not happen by chance.
constexpr int kChainedFrames = 4;

// True when the frame at Start is followed by kChainedFrames - 1 more of the same version,
// layer and sample rate, or by as many as there are before the bytes (the file) end.
bool FramesChain(const std::vector<uint8_t>& Bytes, size_t Start, bool BytesEndTheFile) {
    const TMPEGFrameInfo first = DecodeFrameHeader(Bytes.data() + Start);
    size_t at = Start;
    for (int n = 1; n < kChainedFrames; ++n) {
        at += FrameSizeOf(DecodeFrameHeader(Bytes.data() + at));
        // A short song may end after fewer frames, or in an ID3v1 tag.
        if (at + 4 > Bytes.size()) return BytesEndTheFile && n > 1;
        if (!IsFrameHeader(Bytes.data() + at)) {
            return BytesEndTheFile && n > 1 && Bytes.size() - at <= 128;
        }
        const TMPEGFrameInfo next = DecodeFrameHeader(Bytes.data() + at);
        if (next.Version != first.Version || next.Layer != first.Layer ||
            next.SampleRateIndex != first.SampleRateIndex) {
            return false;
        }
    }
    return true;
}

// True when a chain of frames (see FramesChain) starts within the reach of the MPEG
// decoder's search (50 blocks of 34580 bytes plus its 5187-byte window) after the ID3v2 tag.
bool HasConfirmedFrame(const std::string& fileName) {
    constexpr int64_t kReachBytes = 50 * 34580 + 5187;
    constexpr int64_t kWanted = kReachBytes + kChainedFrames * (4 + 0xFFFF);
    const std::vector<uint8_t> bytes = ReadAt(fileName, Id3v2TagSize(fileName), kWanted);
    const bool wholeFile = static_cast<int64_t>(bytes.size()) < kWanted;
    const size_t reach = std::min<size_t>(bytes.size(), kReachBytes);
    for (size_t i = 0; i < reach && i + 4 <= bytes.size(); ++i) {
        if (IsFrameHeader(bytes.data() + i) && FramesChain(bytes, i, wholeFile)) return true;
    }
    return false;
}

}  // namespace

namespace {

// The bytes after the ID3v2 tag where the first frame is looked for, and where in them it
// starts (-1: none).
struct TFirstFrame {
    std::vector<uint8_t> Window;
    int64_t At = -1;
};

TFirstFrame FindFirstFrame(const std::string& FileName) {
    constexpr int64_t kWindowBytes = 3458;
    TFirstFrame first{ReadAt(FileName, Id3v2TagSize(FileName), kWindowBytes)};
    for (size_t i = 0; i + 4 <= first.Window.size(); ++i) {
        if (IsFrameHeader(first.Window.data() + i)) {
            first.At = static_cast<int64_t>(i);
            break;
        }
    }
    return first;
}

// A VBR tag sits within the first 40 bytes of the first frame (Xing after the side
// information, VBRI at 36).
bool HoldsVbrTag(const TFirstFrame& First) {
    if (First.At < 0) return false;
    const auto begin = First.Window.begin() + First.At;
    const auto end = First.Window.begin() +
                     std::min<int64_t>(First.At + 48, static_cast<int64_t>(First.Window.size()));
    for (const char* tag : {"Xing", "VBRI"}) {
        if (std::search(begin, end, tag, tag + 4) != end) return true;
    }
    return false;
}

}  // namespace

// --- MPEG ---------------------------------------------------------------------------------

bool TMPEGaudio::ReadFromFile(const std::string& FileName) {
    ResetData();
    RouteTagLibMessages();
    // TagLib hunts for frames through the whole file, forwards and backwards, which takes
    // seconds on a long WAV; a song the MPEG decoder could not start is no MPEG song anyway.
    if (!HasConfirmedFrame(FileName)) return false;
    try {
        TagLib::MPEG::File file(FileName.c_str(), true, TagLib::AudioProperties::Average);
        const TagLib::MPEG::Properties* props = file.isValid() ? file.audioProperties() : nullptr;
        if (props == nullptr) return false;
        FBitRate = props->bitrate();
        const TagLib::MPEG::XingHeader* xing = props->xingHeader();
        FXingFound =
            xing != nullptr && xing->isValid() && xing->type() == TagLib::MPEG::XingHeader::Xing;
        const TFirstFrame first = FindFirstFrame(FileName);
        FVariable = HoldsVbrTag(first);
        if (first.At >= 0)
            FFirstFrameKbps = BitRateOf(DecodeFrameHeader(first.Window.data() + first.At));
        FValid = FBitRate >= 8 && FBitRate <= 448 && props->lengthInMilliseconds() >= 100;
    } catch (...) {
        ResetData();
    }
    return FValid;
}

// --- Ogg Vorbis ---------------------------------------------------------------------------

bool TOggVorbis::ReadFromFile(const std::string& FileName) {
    ResetData();
    RouteTagLibMessages();
    try {
        // TagLib looks for pages anywhere in the file, which on a long song of another kind
        // means reading all of it; an Ogg stream starts with a page.
        const std::vector<uint8_t> start = ReadAt(FileName, 0, kOggSearchBytes);
        static constexpr uint8_t kCapture[] = {'O', 'g', 'g', 'S'};
        if (std::search(start.begin(), start.end(), std::begin(kCapture), std::end(kCapture)) ==
            start.end()) {
            return false;
        }
        TagLib::Ogg::Vorbis::File file(FileName.c_str(), true, TagLib::AudioProperties::Average);
        const auto* props = file.isValid() ? file.audioProperties() : nullptr;
        if (props == nullptr || props->channels() <= 0 || props->sampleRate() <= 0) return false;
        FValid = true;
        const int64_t size = FileSizeOf(FileName);
        const int64_t streamBytes = size - OggAudioStart(FileName, size);
        const int ms = props->lengthInMilliseconds();
        if (ms > 0 && streamBytes > 0) {
            FBitRate = static_cast<int32_t>(
                Round(static_cast<double>(streamBytes) / (ms / 1000.0) / 125.0));
        }
    } catch (...) {
        ResetData();
    }
    return FValid;
}

// --- WMA ----------------------------------------------------------------------------------

bool TWMAfile::ReadFromFile(const std::string& FileName) {
    ResetData();
    RouteTagLibMessages();
    try {
        TagLib::ASF::File file(FileName.c_str(), true, TagLib::AudioProperties::Average);
        const TagLib::ASF::Properties* props = file.isValid() ? file.audioProperties() : nullptr;
        if (props == nullptr || props->channels() <= 0 || props->sampleRate() <= 0) return false;
        FValid = true;
        FBitRate = props->bitrate();
    } catch (...) {
        ResetData();
    }
    return FValid;
}

// --- WAV ----------------------------------------------------------------------------------

void TWAVfile::ResetData() {
    FValid = false;
    FSampleRate = 0;
    FBitsPerSample = 0;
    FChannels = 0;
}

bool TWAVfile::ReadFromFile(const std::string& FileName) {
    ResetData();
    // 44 bytes of the canonical header, or 68 when the "fmt " chunk is extensible.
    const std::vector<uint8_t> h = ReadAt(FileName, 0, 68);
    if (h.size() < 44) return false;
    auto is = [&](size_t at, const char* tag) {
        return h[at] == tag[0] && h[at + 1] == tag[1] && h[at + 2] == tag[2] && h[at + 3] == tag[3];
    };
    if (!is(0, "RIFF") || !is(8, "WAVE") || !is(12, "fmt ")) return false;
    uint16_t formatTag = GetLE16(&h[20]);
    if (formatTag == 0xFFFE && h.size() >= 60) {
        formatTag = ExtensibleSubFormat(&h[20], GetLE32(&h[16]));
    }
    const uint16_t bits = GetLE16(&h[34]);
    // What the WAV decoder plays: PCM, MS ADPCM, 32-bit float (delivered as 32-bit PCM).
    if (formatTag != 1 && formatTag != 2 && !(formatTag == 3 && bits == 32)) return false;
    FChannels = GetLE16(&h[22]);
    FSampleRate = static_cast<int32_t>(GetLE32(&h[24]) & 0x7FFFFFFF);
    FBitsPerSample = GetLE16(&h[34]);
    FValid = true;
    return true;
}

// --- APE tag ------------------------------------------------------------------------------

void TAPEtag::ResetData() { FExists = false; }

bool TAPEtag::ReadFromFile(const std::string& FileName) {
    ResetData();
    RouteTagLibMessages();
    try {
        // Only the tag is wanted: the audio properties of a Monkey's Audio file are not read.
        TagLib::APE::File file(FileName.c_str(), false);
        FExists = file.isValid() && file.hasAPETag();
    } catch (...) {
        ResetData();
    }
    return FExists;
}

}  // namespace celdomo
