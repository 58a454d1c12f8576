/*
 * Decodes an ASF song on demand: opening a file checks the header, sets up the decoding object and
 * leaves the stream at the first data packet. After that, Read hands out PCM from FOutBuffer and,
 * when it runs short, has Refill take the next packet through ReadPacket, ParseASFPacket,
 * DecodePayload and TakeOutput. The stream's own file position decides which packet is read next,
 * while FPacketNo counts along for GetPosition, so code that moves the position must also call
 * ResetDecoding. Seeking goes by the times in FPacketIndex, or by packet counts when there is no
 * index.
 */
#include "decoders/uWMADecoder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "decoders/uWMADecoderObject.h"
#include "platform/uByteOrder.h"
#include "platform/uDebugTrace.h"
#include "platform/uGlobalFunc.h"

namespace celdomo {
namespace {

// ASF object identifiers, in file byte order.
constexpr uint8_t kHeaderObject[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                       0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr uint8_t kDataObject[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                     0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr uint8_t kFilePropertiesObject[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                               0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr uint8_t kStreamPropertiesObject[16] = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                                 0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr uint8_t kAudioMedia[16] = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11,
                                     0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};

constexpr uint32_t kObjectHeaderSize = 24;      // identifier + 64-bit size
constexpr uint32_t kHeaderObjectSize = 30;      // + object count + 2 reserved bytes
constexpr uint32_t kDataObjectHeaderSize = 50;  // + file id + packet count + 2 reserved
// This size and kFilePropertiesSize count from the end of the 24-byte object header, whereas the
// two sizes above include it.
constexpr uint32_t kStreamFixedSize = 54;       // stream properties before the format data
constexpr uint32_t kFilePropertiesSize = 80;
constexpr uint32_t kWaveFormatBytes = 28;  // 18-byte header + 10 extra bytes
// Packets are read this many bytes at a time while the index is built.
constexpr uint32_t kIndexReadBytes = 1 << 16;

// Text past 127 characters is cut off. The values go on to a C variadic call, so their types must
// match the pattern; callers cast to int for %d.
std::string Format(const char* Pattern, auto... Values) {
    char text[128];
    std::snprintf(text, sizeof text, Pattern, Values...);
    return text;
}

// Bounds-checked little-endian reads over one packet.
struct TPacketReader {
    const uint8_t* Data;
    uint32_t Size;
    // Pos must not pass Size, or Size - Pos would wrap round to a huge count and the checks below
    // would let reads through. Code that lowers Size has to compare it with Pos first.
    uint32_t Pos = 0;

    bool Skip(uint32_t Count) {
        // Comparing with what is left, instead of adding Count to Pos, keeps a huge Count from
        // overflowing.
        if (Count > Size - Pos) return false;
        Pos += Count;
        return true;
    }
    bool U8(uint8_t& Value) {
        if (Pos >= Size) return false;
        Value = Data[Pos++];
        return true;
    }
    // A field whose width is given by a 2-bit length-type code: absent, 1, 2 or 4 bytes.
    bool Var(uint32_t Type, uint32_t& Value) {
        static constexpr uint32_t kWidth[4] = {0, 1, 2, 4};
        // The mask lets callers pass a flag byte shifted but not masked.
        const uint32_t width = kWidth[Type & 3];
        if (width > Size - Pos) return false;
        const uint8_t* p = Data + Pos;
        // An absent field succeeds with the value 0 and takes no bytes.
        Value = width == 0 ? 0 : width == 1 ? p[0] : width == 2 ? GetLE16(p) : GetLE32(p);
        Pos += width;
        return true;
    }
};

// Reads exactly Count bytes at Offset.
bool ReadAt(TFileStream& Stream, int64_t Offset, void* Buffer, int64_t Count) {
    // A short read counts as failure, so callers never go on with a half-filled buffer.
    return Stream.Seek(Offset) == Offset && Stream.Read(Buffer, Count) == Count;
}

// Converting an out-of-range double to an integer is undefined in C++, hence the limits. The
// negated comparison also catches NaN, which becomes 0.
int32_t ClampToInt32(double Value) {
    if (!(Value > -2147483648.0)) return Value != Value ? 0 : INT32_MIN;
    if (Value >= 2147483647.0) return INT32_MAX;
    return static_cast<int32_t>(Value);
}

}  // namespace

// Damage in the packet header gives false. Once the payload loop is reached, damage merely ends
// the list: the payloads found so far are kept and the result is true.
bool ParseASFPacket(const uint8_t* Data, uint32_t PacketSize, bool Warn, TASFPacket& Packet) {
    Packet.PayloadCount = 0;
    TPacketReader r{Data, PacketSize};
    uint8_t first = 0;
    uint8_t lengthFlags = 0;
    uint8_t propertyFlags = 0;
    if (!r.U8(first)) return false;
    if ((first & 0x80) != 0) {
        // Error-correction flags, then as many bytes of error-correction data.
        if (!r.Skip(first & 0x0F) || !r.U8(lengthFlags)) return false;
    } else {
        lengthFlags = first;  // no error-correction data: this byte is the length-type flags
    }
    if (!r.U8(propertyFlags)) return false;

    uint32_t packetLength = 0;
    uint32_t sequence = 0;
    uint32_t padding = 0;
    const uint32_t packetLengthType = (lengthFlags >> 5) & 3;
    // The fields are stored as packet length, sequence, padding, which is not the order of their
    // bits in the flags, so these calls must keep their order. With flags of 0x08 just the padding
    // is present, as one byte.
    if (!r.Var(packetLengthType, packetLength) || !r.Var((lengthFlags >> 1) & 3, sequence) ||
        !r.Var((lengthFlags >> 3) & 3, padding)) {
        return false;
    }
    // Without a stored length the packet fills its fixed size less the padding: 3200 bytes with
    // 200 of padding give 3000. Padding larger than the packet gives 0, which ends the parse below
    // with no payloads.
    if (packetLengthType == 0) packetLength = padding <= PacketSize ? PacketSize - padding : 0;
    if (packetLength > PacketSize) {
        if (Warn) {
            DebugTrace(Format("Warning! plen>packetsize! (%d>%d)", static_cast<int>(packetLength),
                              static_cast<int>(PacketSize)));
        }
        // The length later becomes the reader's limit, so it must not exceed the buffer.
        packetLength = PacketSize;
    }
    uint8_t timeBytes[6];
    for (uint8_t& b : timeBytes) {
        if (!r.U8(b)) return false;
    }
    Packet.SendTime = GetLE32(timeBytes);
    Packet.Duration = GetLE16(timeBytes + 4);

    const bool multiple = (lengthFlags & 1) != 0;
    // A packet without the multiple flag has no payload count or payload length: its one payload
    // runs to the end of the packet length.
    uint32_t count = 1;
    uint32_t payloadLengthType = 0;
    if (multiple) {
        uint8_t payloadFlags = 0;
        if (!r.U8(payloadFlags)) return false;
        // Six bits give at most 63 payloads, which fits the 64 entries of Packet.Payloads.
        count = payloadFlags & 0x3F;
        payloadLengthType = payloadFlags >> 6;
    }
    // Payloads live inside the packet length; the padding after it is not theirs.
    if (packetLength < r.Pos) return true;
    r.Size = packetLength;

    for (uint32_t i = 0; i < count; ++i) {
        TASFPayload p;
        uint8_t stream = 0;
        uint32_t objectNumber = 0;
        uint32_t replicatedLength = 0;
        // Each 2-bit code in propertyFlags sets one width. For 0x5D the object number takes 1
        // byte, the offset 4 and the replicated length 1. The object number is read just to get
        // past it.
        if (!r.U8(stream) || !r.Var(propertyFlags >> 4, objectNumber) ||
            !r.Var(propertyFlags >> 2, p.ObjectOffset) || !r.Var(propertyFlags, replicatedLength)) {
            return true;
        }
        p.Stream = stream & 0x7F;
        if (replicatedLength == 1) {
            p.Compressed = true;
            if (!r.Skip(1)) return true;  // presentation-time delta
        } else {
            if (replicatedLength < 8 && Warn) {
                DebugTrace(Format("nknown segment type (rlen): $%x", replicatedLength));
            }
            if (replicatedLength > r.Size - r.Pos) return true;
            // The time is the second group of four bytes, so shorter replicated data leaves
            // HasTime false; the payload is still kept.
            if (replicatedLength >= 8) {
                p.HasTime = true;
                p.PresentationTime = GetLE32(r.Data + r.Pos + 4);
            }
            r.Pos += replicatedLength;
        }
        // A payload without a length of its own takes everything left, so a further one finds no
        // bytes and ends the loop.
        uint32_t length = r.Size - r.Pos;
        if (multiple && payloadLengthType != 0 && !r.Var(payloadLengthType, length)) return true;
        if (length > r.Size - r.Pos) return true;  // runs past the packet: the rest is unusable
        p.Offset = r.Pos;
        p.Length = length;
        r.Pos += length;
        if (p.Compressed) {
            // A group of whole media objects, each after its 1-byte length. The offset field
            // holds the first one's presentation time.
            p.HasTime = true;
            p.PresentationTime = p.ObjectOffset;
            // The field held a time, not an offset. Zero marks the group as starting a media
            // object, which BuildPacketIndex looks for.
            p.ObjectOffset = 0;
            // This walk serves the warning alone; the payload is stored either way. In 10 bytes,
            // objects of 4 and 4 total 5 and then 10, which matches; objects of 4 and 6 total 12,
            // and Refill then drops the second.
            uint32_t total = 0;
            while (total < length) total += 1u + r.Data[p.Offset + total];
            if (total != length && Warn) {
                DebugTrace(Format("ASF_parser: warning! groups total <> len(%d)",
                                  static_cast<int>(length)));
            }
        }
        Packet.Payloads[Packet.PayloadCount++] = p;
    }
    return true;
}

// The decoding object (FFmpeg) is made by the first Open of a WMA song, not here: every
// player and scan makes this decoder, most of them for songs of other formats.
TWMADecoder::TWMADecoder() : FOutBuffer(new uint8_t[kOutBufferSize]()) {}

TWMADecoder::~TWMADecoder() { Close(); }

// The object is made once and kept: Close flushes it but does not release it, so the next Open
// uses it again.
bool TWMADecoder::GetDecoderDMO() {
    if (FDMO) return true;
    FDMO = TWMADecoderObject::Create();
    if (!FDMO) {
        DebugTrace("No such class object");
        return false;
    }
    return true;
}

int64_t TWMADecoder::NextPacketOffset() const {
    if (!FStream || !FStream->IsOpen()) return -1;
    return FStream->Position();
}

// Walks the header's objects, which may come in either order, and needs both file properties and
// an audio stream before it looks for the data object right behind the header. Results of an
// earlier file are cleared first because the parse can stop at many points.
bool TWMADecoder::ParseASFHeader(bool OpenShared) {
    FPacketIndex.clear();
    FPacketBuffer.clear();
    FTotalPackets = 0;
    FPlayDuration = 0;
    FPreroll = 0;
    FMinPacketSize = FPacketSize = FMaxBitrate = 0;
    FFirstPacketOffset = FDataEnd = 0;
    FWaveFormat = {};
    FWaveExtra.fill(0);

    TFileStream& stream = *FStream;
    const int64_t fileSize = stream.Size();
    uint8_t head[kHeaderObjectSize];
    if (!ReadAt(stream, 0, head, sizeof head) || std::memcmp(head, kHeaderObject, 16) != 0) {
        return false;
    }
    const uint64_t headerSize = GetLE64(head + 16);
    const uint32_t objectCount = GetLE32(head + 24);
    // With the size bounded by the file, the cast to a signed offset below cannot overflow.
    if (headerSize < kHeaderObjectSize || headerSize > static_cast<uint64_t>(fileSize)) {
        return false;
    }
    const int64_t headerEnd = static_cast<int64_t>(headerSize);

    bool haveFile = false;
    bool haveAudio = false;
    int64_t pos = kHeaderObjectSize;
    // The walk also stops when too little is left for an object header, so an overstated object
    // count does no harm.
    for (uint32_t i = 0; i < objectCount && headerEnd - pos >= kObjectHeaderSize; ++i) {
        uint8_t object[kObjectHeaderSize];
        if (!ReadAt(stream, pos, object, sizeof object)) return false;
        const uint64_t size = GetLE64(object + 16);
        // Every object lies inside the header and moves the walk forward.
        if (size < kObjectHeaderSize || size > static_cast<uint64_t>(headerEnd - pos)) {
            return false;
        }
        const int64_t body = pos + kObjectHeaderSize;
        const uint64_t bodySize = size - kObjectHeaderSize;
        if (std::memcmp(object, kStreamPropertiesObject, 16) == 0 && !haveAudio &&
            bodySize >= kStreamFixedSize) {
            uint8_t fixed[kStreamFixedSize];
            if (!ReadAt(stream, body, fixed, sizeof fixed)) return false;
            const uint32_t formatSize = GetLE32(fixed + 40);
            // Only the first audio stream is decoded; other streams are skipped.
            if (std::memcmp(fixed, kAudioMedia, 16) == 0 && formatSize >= kWaveFormatExSize &&
                formatSize <= bodySize - kStreamFixedSize) {
                uint8_t format[kWaveFormatBytes] = {};
                // The bytes read limit the extra data: a 22-byte format allows a cbSize of up to
                // 4, while a 40-byte one is cut to 28 and allows 10, the size of FWaveExtra.
                const uint32_t formatRead = std::min(formatSize, kWaveFormatBytes);
                if (!ReadAt(stream, body + kStreamFixedSize, format, formatRead)) return false;
                FWaveFormat = LoadWaveFormatEx(format);
                // Extra bytes beyond what the stream carries, or beyond the 10 kept, are not
                // handed on.
                FWaveFormat.cbSize = static_cast<uint16_t>(
                    std::min<uint32_t>(FWaveFormat.cbSize, formatRead - kWaveFormatExSize));
                std::copy_n(format + kWaveFormatExSize, FWaveFormat.cbSize, FWaveExtra.data());
                // Masked like the stream number in ParseASFPacket, so that the two can be compared
                // directly.
                FAudioStream = static_cast<uint8_t>(GetLE16(fixed + 48) & 0x7F);
                // MPEG audio in ASF is left to the MPEG decoder.
                if (FWaveFormat.wFormatTag == 0x55 || FWaveFormat.wFormatTag == 0x50) {
                    return false;
                }
                haveAudio = true;
            }
        } else if (std::memcmp(object, kFilePropertiesObject, 16) == 0) {
            if (bodySize < kFilePropertiesSize) return false;
            uint8_t props[kFilePropertiesSize];
            if (!ReadAt(stream, body, props, sizeof props)) return false;
            FTotalPackets = GetLE64(props + 32);
            FPlayDuration = GetLE64(props + 40);
            FPreroll = static_cast<uint32_t>(GetLE64(props + 56));
            FMinPacketSize = GetLE32(props + 68);
            FPacketSize = GetLE32(props + 72);
            FMaxBitrate = GetLE32(props + 76);
            // Variable-size packets are not supported.
            if (FMinPacketSize != FPacketSize) return false;
            // The upper bound keeps a damaged size from allocating a packet buffer larger than the
            // file.
            if (FPacketSize == 0 || FPacketSize > static_cast<uint64_t>(fileSize)) return false;
            FPacketBuffer.assign(FPacketSize, 0);
            haveFile = true;
        }
        pos += static_cast<int64_t>(size);
    }
    if (!haveFile || !haveAudio) return false;

    uint8_t data[kDataObjectHeaderSize];
    if (!ReadAt(stream, headerEnd, data, sizeof data) || std::memcmp(data, kDataObject, 16) != 0) {
        return false;
    }
    const uint64_t dataSize = GetLE64(data + 16);
    // This count replaces the one from the file properties; the duration, Seek and GetPosition
    // work with it.
    FTotalPackets = GetLE64(data + 40);
    FFirstPacketOffset = headerEnd + kDataObjectHeaderSize;
    // Packets end with the data object (an index object may follow), or with the file.
    const uint64_t room = static_cast<uint64_t>(fileSize - headerEnd);
    // With the header ending at 5000 in a file of 1000000 bytes, a data size of 900000 ends the
    // packets at 905000; a size of 2000000 does not fit, so they end with the file.
    FDataEnd = (dataSize >= kDataObjectHeaderSize && dataSize <= room)
                   ? headerEnd + static_cast<int64_t>(dataSize)
                   : fileSize;
    // The index needs a read through all the packets. A shared open goes without it, so duration,
    // seeking and position fall back to estimates and CanSeekToFrame gives false.
    if (!OpenShared) BuildPacketIndex();
    return true;
}

// Packets that do not parse, or that give no usable time, get no entry, which is why an entry
// carries its own file offset.
void TWMADecoder::BuildPacketIndex() {
    FPacketIndex.clear();
    if (FPacketSize == 0) return;
    // Packets of 3200 bytes are read 20 at a time. One larger than kIndexReadBytes would give 0
    // and is read singly.
    const uint32_t perRead = std::max<uint32_t>(1, kIndexReadBytes / FPacketSize);
    std::vector<uint8_t> chunk(static_cast<size_t>(perRead) * FPacketSize);
    uint64_t durationSum = 0;
    int64_t offset = FFirstPacketOffset;
    while (FDataEnd - offset >= FPacketSize) {
        const int64_t whole = (FDataEnd - offset) / FPacketSize;
        const uint32_t packets = static_cast<uint32_t>(std::min<int64_t>(perRead, whole));
        const int64_t bytes = static_cast<int64_t>(packets) * FPacketSize;
        // A failed read ends the pass but keeps the entries gathered so far.
        if (!ReadAt(*FStream, offset, chunk.data(), bytes)) break;
        // The offset advances in the loop header so that the continue for a bad packet still moves
        // past it.
        for (uint32_t k = 0; k < packets; ++k, offset += FPacketSize) {
            TASFPacket& packet = FPacket;
            if (!ParseASFPacket(chunk.data() + static_cast<size_t>(k) * FPacketSize, FPacketSize,
                                false, packet)) {
                continue;
            }
            // The packet's time is that of the first audio it starts: decoding from this
            // packet begins with that media object.
            const TASFPayload* start = nullptr;
            for (uint32_t i = 0; i < packet.PayloadCount && start == nullptr; ++i) {
                const TASFPayload& p = packet.Payloads[i];
                if (p.Stream == FAudioStream && p.ObjectOffset == 0) start = &p;
            }
            TPacketIndexEntry entry{offset, 0};
            bool keep = false;
            if (start != nullptr && start->HasTime) {
                // The subtraction is done in 64 bits because a time before the preroll gives a
                // negative result: 1500 with a preroll of 1579 becomes -79. GetPosition and
                // PacketFrame raise such times to 0.
                entry.Time = static_cast<int32_t>(static_cast<int64_t>(start->PresentationTime) -
                                                  static_cast<int64_t>(FPreroll));
                keep = true;
            } else {
                // Without a presentation time the packet starts where the durations before it end:
                // three packets of 100 ms get 0, 100 and 200. Its own duration is therefore added
                // afterwards.
                entry.Time = ClampToInt32(static_cast<double>(durationSum));
                keep = entry.Time != 0 || packet.Duration != 0;
            }
            durationSum += packet.Duration;
            if (keep) FPacketIndex.push_back(entry);
        }
    }
    // The pass used FPacket as scratch space. Payloads left in it would look to Refill like audio
    // waiting in FPacketBuffer, which this pass never filled.
    FPacket.PayloadCount = 0;
}

bool TWMADecoder::SetupDMOTypes() {
    if (!FDMO) return false;
    uint8_t inputFormat[kWaveFormatBytes] = {};
    StoreWaveFormatEx(FWaveFormat, inputFormat);
    std::memcpy(inputFormat + kWaveFormatExSize, FWaveExtra.data(), FWaveFormat.cbSize);
    TDMOMediaType input;
    input.majortype = MEDIATYPE_Audio;
    input.subtype = MEDIASUBTYPE_PCM;
    // Wave format subtypes differ from the PCM one in this first field alone, which holds the
    // format tag; 0x161, for example, selects WMA v2.
    input.subtype.Data1 = FWaveFormat.wFormatTag;
    input.formattype = FORMAT_WaveFormatEx;
    input.cbFormat = kWaveFormatExSize + FWaveFormat.cbSize;
    input.pbFormat = inputFormat;
    input.bFixedSizeSamples = true;
    input.bTemporalCompression = false;
    input.lSampleSize = FWaveFormat.nBlockAlign;
    if (FDMO->SetInputType(0, &input, 0) != S_OK) {
        DebugTrace("can not set DMO input type");
        return false;
    }

    TWaveFormatEx pcm;
    pcm.wFormatTag = 1;
    pcm.nChannels = FWaveFormat.nChannels;
    pcm.nSamplesPerSec = FWaveFormat.nSamplesPerSec;
    pcm.wBitsPerSample = FWaveFormat.wBitsPerSample;
    // Bytes per sample across the channels: 2 channels of 16 bits give 4, and at 44100 Hz that
    // makes 176400 bytes a second.
    pcm.nBlockAlign = static_cast<uint16_t>(pcm.nChannels * pcm.wBitsPerSample / 8);
    pcm.nAvgBytesPerSec = pcm.nBlockAlign * pcm.nSamplesPerSec;
    pcm.cbSize = 0;
    uint8_t outputFormat[kWaveFormatExSize];
    StoreWaveFormatEx(pcm, outputFormat);
    TDMOMediaType output;
    output.majortype = MEDIATYPE_Audio;
    output.subtype = MEDIASUBTYPE_PCM;
    output.formattype = FORMAT_WaveFormatEx;
    output.cbFormat = kWaveFormatExSize;
    output.pbFormat = outputFormat;
    output.bFixedSizeSamples = true;
    output.lSampleSize = pcm.nBlockAlign;
    if (FDMO->SetOutputType(0, &output, 0) != S_OK) {
        DebugTrace("can not set DMO output type");
        return false;
    }
    uint32_t size = 0;
    uint32_t alignment = 0;
    if (FDMO->GetOutputSizeInfo(0, &size, &alignment) != S_OK) {
        DebugTrace("GetOutputSizeInfo failed");
    }
    FSyncPoint = true;
    return true;
}

bool TWMADecoder::Open(const std::string& FileName, bool OpenShared) {
    Close();
    FStream = std::make_unique<TFileStream>();
    if (!FStream->Open(FileName,
                       OpenShared ? TFileStream::TMode::ReadWrite : TFileStream::TMode::Read)) {
        return false;
    }
    FFileName = FileName;
    // The header first: a file of another format (tried by content) never loads the codec.
    if (!ParseASFHeader(OpenShared)) return false;
    if (!GetDecoderDMO()) return false;
    // A stream the decoding object cannot take would only play as silence.
    if (!SetupDMOTypes()) return false;

    const double fileBytes = static_cast<double>(FStream->Size() - FFirstPacketOffset);
    double duration = 0;
    if (FPacketIndex.empty()) {
        // Bytes over the peak bit rate, cut to whole seconds: 4000000 bytes at 128000 bits a
        // second give 250000 ms.
        duration = FMaxBitrate == 0 ? 0.0 : std::trunc(fileBytes * 8.0 / FMaxBitrate) * 1000.0;
    } else if (FTotalPackets > 0) {
        // The play time is scaled by the share of packets indexed, so a cut-off file shows a
        // shorter length. With 500 of 1000 packets, 2000000000 units become 100000 ms, and a
        // preroll of 3000 leaves 97000.
        duration = std::trunc(static_cast<double>(FPacketIndex.size()) /
                              static_cast<double>(FTotalPackets) *
                              static_cast<double>(FPlayDuration) / 10000.0) -
                   FPreroll;
    } else {
        duration = std::trunc(static_cast<double>(FPlayDuration) / 10000.0) - FPreroll;
    }
    FInfo = {};
    FInfo.Duration = std::max(0, ClampToInt32(duration));
    // Bits per millisecond equal kilobits per second: 4000000 bytes over 250000 ms give 128.
    FInfo.BitRate = FInfo.Duration > 0 ? ClampToInt32(fileBytes * 8.0 / FInfo.Duration)
                                       : static_cast<int32_t>(FMaxBitrate / 1000);
    FInfo.SampleRate = static_cast<int32_t>(FWaveFormat.nSamplesPerSec);
    FInfo.Channels = FWaveFormat.nChannels;
    FInfo.BitsPerSample = FWaveFormat.wBitsPerSample;

    // The header parse and the index pass leave the file position elsewhere, and ReadPacket reads
    // from wherever it stands.
    FStream->Seek(FFirstPacketOffset);
    FOutPos = FOutLen = 0;
    FPacketNo = 0;
    FPacket.PayloadCount = FNextPayload = FSubPayloadPos = 0;
    FOutputPending = false;
    FDrained = false;
    return true;
}

// Forgets buffered PCM, the rest of the current packet and the codec's state. It does not move the
// file position, so seeking code does that itself. FDMO is still null when Close runs before a
// first successful header parse.
void TWMADecoder::ResetDecoding() {
    FOutPos = FOutLen = 0;
    FPacket.PayloadCount = FNextPayload = FSubPayloadPos = 0;
    FOutputPending = false;
    FDrained = false;
    if (FDMO) FDMO->Flush();
    FSyncPoint = true;
}

// The index and the header values stay until the next header parse clears them.
void TWMADecoder::Close() {
    FStream.reset();
    FPacketBuffer.clear();
    FPacketBuffer.shrink_to_fit();
    ResetDecoding();
}

bool TWMADecoder::ReadPacket() {
    if (!FStream || FPacketBuffer.empty()) return false;
    const int64_t pos = FStream->Position();
    // A partial packet at the end, or an index object after the data, is not read as a packet.
    if (pos < 0 || FDataEnd - pos < FPacketSize) return false;
    if (StreamBroken()) return false;
    if (FStream->Read(FPacketBuffer.data(), FPacketSize) != FPacketSize) {
        StreamBroken();  // traces an error that cut the packet; the end needs no word
        return false;
    }
    FNextPayload = FSubPayloadPos = 0;
    // A damaged packet counts as read but empty, so decoding goes on with the next one instead of
    // ending.
    if (!ParseASFPacket(FPacketBuffer.data(), FPacketSize, true, FPacket)) {
        FPacket.PayloadCount = 0;
    }
    return true;
}

// Wraps the free tail of FOutBuffer so that the output lands behind the bytes already there: with
// FOutLen at 8192, the object is offered 291808 bytes.
bool TWMADecoder::TakeOutput() {
    TMediaBufferRef out(
        TMediaBuffer::Create(kOutBufferSize - FOutLen, false, 0, FOutBuffer.get() + FOutLen));
    if (!out) return false;
    TDMOOutputDataBuffer buffer;
    buffer.pBuffer = out.Get();
    uint32_t status = 0;
    const HRESULT hr = FDMO->ProcessOutput(0, 1, &buffer, &status);
    // S_FALSE means there was nothing to give yet, which is normal; the length is then 0.
    if (hr != S_OK && hr != S_FALSE) return false;
    uint32_t length = 0;
    out->GetBufferAndLength(nullptr, &length);
    FOutLen += length;
    FOutputPending = (buffer.dwStatus & DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE) != 0;
    return true;
}

bool TWMADecoder::DecodePayload(const uint8_t* Payload, uint32_t PayloadLength) {
    TMediaBufferRef in(
        TMediaBuffer::Create(PayloadLength, true, PayloadLength, const_cast<uint8_t*>(Payload)));
    if (!in) return false;
    const HRESULT hr =
        FDMO->ProcessInput(0, in.Get(), FSyncPoint ? DMO_INPUT_DATA_BUFFERF_SYNCPOINT : 0, 0, 0);
    if (hr != S_OK) {
        DebugTrace(
            Format("ProcessInput: no output generated(code: $%x)", static_cast<uint32_t>(hr)));
        return false;
    }
    // Cleared only after the input was accepted, so a rejected first payload leaves the next one
    // marked as the sync point.
    FSyncPoint = false;
    return TakeOutput();
}

bool TWMADecoder::Refill() {
    if (!FDMO) return false;
    // Output held back from earlier input comes before new input, which keeps the sound in order.
    if (FOutputPending) {
        if (!TakeOutput()) return false;
        if (FOutputPending) return true;  // still more than fits: hand out what is here
    }
    if (FNextPayload >= FPacket.PayloadCount) {
        if (!ReadPacket()) {
            // The codec holds the last frame until it is told the data has ended.
            if (FDrained || FDMO->Discontinuity(0) != S_OK) return false;
            FDrained = true;
            return TakeOutput() && FOutLen > 0;
        }
        ++FPacketNo;
    }
    while (FNextPayload < FPacket.PayloadCount) {
        const TASFPayload& p = FPacket.Payloads[FNextPayload];
        const uint8_t* data = FPacketBuffer.data() + p.Offset;
        if (p.Stream != FAudioStream || FSubPayloadPos >= p.Length) {
            ++FNextPayload;
            FSubPayloadPos = 0;
            continue;
        }
        if (p.Compressed) {
            // One media object of the group per turn; a length past the group ends it.
            const uint32_t length = data[FSubPayloadPos];
            const uint32_t at = FSubPayloadPos + 1;
            // In a group of 10 bytes, an object of 4 at position 0 moves the position to 5. A
            // length of 6 there would end at 12, so the position becomes 10 and the check below
            // drops the object.
            FSubPayloadPos = length <= p.Length - at ? at + length : p.Length;
            if (length == 0 || FSubPayloadPos != at + length) continue;
            if (!DecodePayload(data + at, length)) return false;
        } else {
            // Marked as used before decoding, so that returning early for pending output does not
            // feed the payload twice.
            FSubPayloadPos = p.Length;
            // After an open or a seek decoding starts with a whole media object.
            if (FSyncPoint && p.ObjectOffset != 0) continue;
            if (!DecodePayload(data, p.Length)) return false;
        }
        // FNextPayload and FSubPayloadPos keep the place, and a later Refill resumes here once the
        // held output has been taken.
        if (FOutputPending) return true;
    }
    return true;
}

// Size goes in as the bytes wanted and comes back as the bytes given. True can come with fewer
// than asked; false can still come with the last bytes.
bool TWMADecoder::Read(void* Buffer, uint32_t& Size) {
    auto* dest = static_cast<uint8_t*>(Buffer);
    uint32_t pending = FOutLen - FOutPos;
    if (Size <= pending) {
        if (Size > 0) std::memcpy(dest, FOutBuffer.get() + FOutPos, Size);
        FOutPos += Size;
        return true;
    }
    // Moving the leftover to the front gives TakeOutput the most room. The two ranges may overlap,
    // hence memmove.
    if (FOutPos > 0) {
        std::memmove(FOutBuffer.get(), FOutBuffer.get() + FOutPos, pending);
        FOutPos = 0;
        FOutLen = pending;
    }
    if (!FStream || !Refill()) {
        if (pending > 0) std::memcpy(dest, FOutBuffer.get(), pending);
        Size = pending;
        FOutPos = FOutLen = 0;
        return false;
    }
    // This can be 0 although the result is true, as when a packet held no audio for this stream;
    // callers should go by the result, not the size, to find the end.
    Size = std::min(Size, FOutLen);
    if (Size > 0) std::memcpy(dest, FOutBuffer.get(), Size);
    FOutPos = Size;
    return true;
}

void TWMADecoder::Seek(double Percent) {
    if (!FStream) return;
    int64_t target = FFirstPacketOffset;
    if (FPacketIndex.empty()) {
        double packet = Percent * static_cast<double>(FTotalPackets);
        // The negated test also turns NaN into 0.
        if (!(packet >= 0.0)) packet = 0.0;
        // Counts beyond any file's packets (damaged headers) are held where Round works.
        packet = std::min({packet, static_cast<double>(FTotalPackets), 1e15});
        FPacketNo = Round(packet);
        // A packet count larger than the file holds sends the read position to the end.
        const int64_t inFile = FPacketSize == 0 ? 0 : (FDataEnd - FFirstPacketOffset) / FPacketSize;
        target = FPacketNo <= inFile ? FFirstPacketOffset + FPacketNo * FPacketSize : FDataEnd;
    } else {
        const double t = std::trunc(FInfo.Duration * Percent);
        FPacketNo = 0;
        // Searching from the back finds the last packet starting at or before the time: with times
        // 0, 400 and 800, a target of 500 gives entry 1. If none qualifies, the first packet stays
        // the target.
        for (size_t i = FPacketIndex.size(); i-- > 0;) {
            if (FPacketIndex[i].Time <= t) {
                FPacketNo = static_cast<int64_t>(i);
                target = FPacketIndex[i].Offset;
                break;
            }
        }
    }
    ResetDecoding();
    std::fill_n(FOutBuffer.get(), kOutBufferSize, 0);
    FStream->Seek(target);
}

int32_t TWMADecoder::CodecFrameSamples() const {
    // The frame lengths of the WMA v1 (0x160) and v2 (0x161) decoders by sample rate.
    const uint32_t rate = FWaveFormat.nSamplesPerSec;
    const uint16_t tag = FWaveFormat.wFormatTag;
    // The 0 makes CanSeekToFrame refuse other codecs, which keeps PacketFrame from dividing by it.
    if (tag != 0x160 && tag != 0x161) return 0;
    if (rate <= 16000) return 512;
    // At 32000 Hz the versions differ: 1024 samples for v1, 2048 for v2.
    if (rate <= 22050 || (rate <= 32000 && tag == 0x160)) return 1024;
    return 2048;
}

// Rounds the stored milliseconds to the nearest codec frame. At 44100 Hz with frames of 2048, a
// time of 372 ms is about 8.01 frames, so the result is 8 × 2048 = 16384. At must lie inside the
// index.
int64_t TWMADecoder::PacketFrame(size_t At) const {
    const int32_t frame = CodecFrameSamples();
    const double at =
        std::max(0, FPacketIndex[At].Time) * static_cast<double>(FInfo.SampleRate) / 1000.0 / frame;
    return static_cast<int64_t>(std::llround(at)) * frame;
}

bool TWMADecoder::CanSeekToFrame() const {
    return FStream && FDMO && !FPacketIndex.empty() && CodecFrameSamples() > 0 &&
           FInfo.SampleRate > 0;
}

bool TWMADecoder::SeekToFrame(int64_t Frame) {
    if (!CanSeekToFrame() || Frame < 0) return false;
    // A codec frame before the target, so that the frame holding it is decoded with the one
    // before it, as in a decode from the start.
    const int64_t before = Frame - CodecFrameSamples();
    size_t at = 0;
    for (size_t i = FPacketIndex.size(); i-- > 0;) {
        if (PacketFrame(i) <= before) {
            at = i;
            break;
        }
    }
    ResetDecoding();
    FPacketNo = static_cast<int64_t>(at);
    FStream->Seek(FPacketIndex[at].Offset);
    // This comes after the reset and the file seek because the count runs from the first sample
    // decoded at the new place.
    DropFrames(Frame - PacketFrame(at));
    return true;
}

// FPacketNo goes up as soon as a packet is read, so the position can run ahead of the bytes handed
// out.
int32_t TWMADecoder::GetPosition() {
    if (FPacketNo >= 0 && static_cast<uint64_t>(FPacketNo) < FPacketIndex.size()) {
        return std::max(0, FPacketIndex[static_cast<size_t>(FPacketNo)].Time);
    }
    if (FTotalPackets == 0) return 0;
    // Without an index entry the position is proportional: packet 250 of 1000 in a song of 200000
    // ms gives 50000.
    const double position =
        static_cast<double>(FPacketNo) / static_cast<double>(FTotalPackets) * FInfo.Duration;
    return position >= INT32_MAX ? INT32_MAX : static_cast<int32_t>(Round(position));
}

}  // namespace celdomo
