/*
 * Decodes Ogg Opus songs of one or two channels into 16-bit samples through libopusfile, whose
 * functions are bound at run time. Open checks the file's first bytes, gets the process-wide
 * binding, opens the song and refuses what it can't play, and only then sizes the float buffer.
 * After that, DecodeBlock appends converted samples to FPending and SeekBlock moves the library's
 * read position. Both use FApi and FFile unchecked, so they need a successful Open before them.
 */
#include "decoders/uOpusDecoder.h"

#include <opus/opusfile.h>

#include "platform/uDebugTrace.h"
#include "platform/uSharedLibrary.h"

namespace celdomo {

// The entry points of libopusfile the decoder uses, resolved by name; the header supplies
// only the types.
struct TOpusApi {
    OggOpusFile* (*OpenFile)(const char*, int*);
    void (*Free)(OggOpusFile*);
    int (*LinkCount)(const OggOpusFile*);
    int (*ChannelCount)(const OggOpusFile*, int);
    ogg_int64_t (*PcmTotal)(const OggOpusFile*, int);
    int (*PcmSeek)(OggOpusFile*, ogg_int64_t);
    int (*ReadFloat)(OggOpusFile*, float*, int, int*);
};

namespace {

constexpr int32_t kCodecOpus = 3;  // in the song index: which library made it
constexpr int kOpusRate = 48000;
constexpr int kBlockFrames = 5760;  // the longest Opus packet, 120 ms

struct TOpusLibrary {
    TSharedLibrary Library;
    TOpusApi Api{};
    bool Ready = false;
    std::string Why;

    TOpusLibrary() {
        Ready = LoadCodecLibrary(
            Library, "CELDOMO_OPUSFILE_LIBRARY", "libopusfile.so.0", "Opus",
            [this](TSharedLibrary& L) {
                return L.Bind("op_open_file", Api.OpenFile) && L.Bind("op_free", Api.Free) &&
                       L.Bind("op_link_count", Api.LinkCount) &&
                       L.Bind("op_channel_count", Api.ChannelCount) &&
                       L.Bind("op_pcm_total", Api.PcmTotal) && L.Bind("op_pcm_seek", Api.PcmSeek) &&
                       L.Bind("op_read_float", Api.ReadFloat);
            },
            Why);
    }
};

// The static is built on the first call and its outcome kept, so a failed load is not tried again
// in this process. Its address never changes, which lets decoders keep a pointer to its Api.
const TOpusLibrary& Library() {
    static const TOpusLibrary library;
    return library;
}

// An Ogg Opus stream's first page carries the "OpusHead" packet.
bool LooksLikeOpus(const std::string& FileName) {
    // The packet starts at byte 28 because an Ogg page header has 27 fixed bytes, followed here by
    // a segment table of one byte.
    return FileHasAt(FileName, 0, "OggS", 4) && FileHasAt(FileName, 28, "OpusHead", 8);
}

}  // namespace

bool TOpusDecoder::LibraryAvailable(std::string* Why) {
    const TOpusLibrary& library = Library();
    if (Why != nullptr) *Why = library.Why;
    return library.Ready;
}

TOpusDecoder::TOpusDecoder() = default;

TOpusDecoder::~TOpusDecoder() { Close(); }

bool TOpusDecoder::Open(const std::string& FileName, bool OpenShared) {
    return Open(FileName, OpenShared, nullptr);
}

bool TOpusDecoder::Open(const std::string& FileName, bool OpenShared,
                        const TSharedSongIndex& Index) {
    Close();
    if (!LooksLikeOpus(FileName)) return false;
    const TOpusLibrary& library = Library();
    if (!library.Ready) {
        DebugTrace(library.Why);
        return false;
    }
    FApi = &library.Api;
    int error = 0;
    OggOpusFile* file = FApi->OpenFile(FileName.c_str(), &error);
    if (file == nullptr) return false;
    // Stored before the checks below so that Close frees the file when one of them refuses the
    // song.
    FFile = file;
    const int channels = FApi->ChannelCount(file, -1);
    // Link -1 asks for the whole stream's length; a failure comes back negative and is refused
    // below.
    const ogg_int64_t total = FApi->PcmTotal(file, -1);
    // More channels are mixed down by the add-in, and so are chained streams.
    if (channels < 1 || channels > 2 || FApi->LinkCount(file) != 1 || total <= 0) {
        Close();
        return false;
    }
    FTotalFrames = total;
    FInfo.SampleRate = kOpusRate;
    FInfo.Channels = channels;
    FInfo.BitsPerSample = 16;
    // In milliseconds: 72000 frames give 72000 * 1000 / 48000 = 1500.
    FInfo.Duration = static_cast<int32_t>(total * 1000 / kOpusRate);
    FFloats.resize(static_cast<size_t>(kBlockFrames) * channels);
    Opened(FileName, OpenShared, Index, kCodecOpus);
    return true;
}

void TOpusDecoder::Close() {
    if (FFile != nullptr) FApi->Free(static_cast<OggOpusFile*>(FFile));
    FFile = nullptr;
    FFloats.clear();
    FFloats.shrink_to_fit();
    Forget();
}

bool TOpusDecoder::DecodeBlock() {
    // Gives up after 1000 failed reads in a row, which the caller sees as the end of the song.
    for (int holes = 0; holes < 1000; ++holes) {
        const int frames = FApi->ReadFloat(static_cast<OggOpusFile*>(FFile), FFloats.data(),
                                           static_cast<int>(FFloats.size()), nullptr);
        if (frames == 0) return false;  // the end
        if (frames < 0) continue;       // a hole in the data: go on after it, as FFmpeg does
        // ReadFloat takes the buffer size in values but returns frames per channel: 960 stereo
        // frames are 1920 values.
        const size_t count = static_cast<size_t>(frames) * FInfo.Channels;
        const size_t start = FPending.size();
        FPending.resize(start + count);
        for (size_t i = 0; i < count; ++i) FPending[start + i] = FloatTo16(FFloats[i]);
        return true;
    }
    return false;
}

bool TOpusDecoder::SeekBlock(int64_t Frame) {
    if (FApi->PcmSeek(static_cast<OggOpusFile*>(FFile), Frame) == 0) return true;
    DebugTrace("Opus seek failed: " + FFileName);
    return false;
}

}  // namespace celdomo
