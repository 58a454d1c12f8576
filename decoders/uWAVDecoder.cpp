#include "decoders/uWAVDecoder.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "platform/uByteOrder.h"
#include "platform/uDebugTrace.h"

namespace celdomo {
namespace {

// Each byte equals the tag's byte or differs from it by exactly 32, so the letter case of
// a tag does not matter.
bool TagMatches(const uint8_t* Bytes, const char* Tag) {
    for (int i = 0; i < 4; ++i) {
        const int a = Bytes[i];
        const int b = static_cast<uint8_t>(Tag[i]);
        if (a != b && std::abs(a - b) != 32) return false;
    }
    return true;
}

// Growth of the step after a code, in 256ths, indexed by the raw nibble, so the second row belongs
// to codes -8 to -1. A step of 100 becomes 89 after nibble 0 (100 * 230 / 256) and 300 after
// nibble 8.
constexpr int kAdaptation[16] = {230, 230, 230, 230, 307, 409, 512, 614,
                                 768, 614, 512, 409, 307, 230, 230, 230};

// Keeps the adaptive step inside 32-bit arithmetic on hostile input (3 x growth per code).
constexpr int32_t kMaxDelta = INT32_MAX / 768;

// Predictor state of one channel inside one block. The decoders fill it afresh from the block
// header, so no block depends on the one before and Seek may land on any block start.
struct TMSChannel {
    int32_t Coef1 = 0;
    int32_t Coef2 = 0;
    int32_t Delta = 0;
    int32_t Sample1 = 0;
    int32_t Sample2 = 0;

    // Turns one 4-bit code into a sample: a prediction from the last two samples plus code times
    // step. It moves the history, so codes must come in stream order. With Coef1 256, Coef2 0,
    // Sample1 1000 and Delta 16, nibble 15 is code -1 and gives 1000 - 16 = 984; the step falls to
    // 14 and is raised back to 16.
    int16_t Expand(int Nibble) {
        const int code = Nibble >= 8 ? Nibble - 16 : Nibble;
        int64_t predicted =
            (static_cast<int64_t>(Sample1) * Coef1 + static_cast<int64_t>(Sample2) * Coef2) / 256;
        predicted += static_cast<int64_t>(code) * Delta;
        // The clipped value is also what enters the history, so the next prediction starts from
        // the sample delivered, not from an overshoot.
        const auto sample = static_cast<int32_t>(std::clamp<int64_t>(predicted, -32768, 32767));
        Delta = static_cast<int32_t>(static_cast<int64_t>(Delta) * kAdaptation[Nibble] / 256);
        // Without the lower bound the step could shrink to 0, and no later multiplication would
        // bring it back. It also lifts a negative step from a block header after its first code.
        Delta = std::clamp(Delta, 16, kMaxDelta);
        Sample2 = Sample1;
        Sample1 = sample;
        return static_cast<int16_t>(sample);
    }
};

// Stores the low byte first whatever the machine's byte order. Values must already fit 16 bits,
// since the cast does not clip.
void Put16(uint8_t* p, int32_t v) {
    const auto u = static_cast<uint16_t>(static_cast<int16_t>(v));
    p[0] = static_cast<uint8_t>(u);
    p[1] = static_cast<uint8_t>(u >> 8);
}

// Full scale of the 32-bit samples float sound is delivered as; 1.0 and beyond clip.
constexpr double kFloatScale = 2147483648.0;

// Works in place because both formats take 4 bytes a sample; up to 3 bytes left over at the end
// stay as they are. 0.5 becomes 1073741824, and 1.0 is clipped to 2147483647.
void FloatToPCM32(uint8_t* Bytes, uint32_t Count) {
    for (uint32_t i = 0; i + 4 <= Count; i += 4) {
        const uint32_t bits = GetLE32(Bytes + i);
        float f;
        std::memcpy(&f, &bits, 4);
        // A NaN would pass through the clamp, and converting it to an integer is undefined, so it
        // becomes silence. The clamp comes before the cast for the same reason: infinities and
        // loud samples lie outside the 32-bit range.
        const double v = std::isnan(f) ? 0.0 : std::round(static_cast<double>(f) * kFloatScale);
        const auto sample = static_cast<int32_t>(std::clamp(v, -kFloatScale, kFloatScale - 1));
        const auto u = static_cast<uint32_t>(sample);
        for (int k = 0; k < 4; ++k) Bytes[i + k] = static_cast<uint8_t>(u >> (8 * k));
    }
}

}  // namespace

// Gives the plain format tag hidden in an extensible format chunk, 1 or 3, and 0 for anything
// else, which ParseHeader then refuses as unknown. FormatBody points at the tag itself, and 40
// bytes must be readable there: 24 before the GUID and its 16.
uint16_t ExtensibleSubFormat(const uint8_t* FormatBody, uint32_t BodySize) {
    // KSDATAFORMAT_SUBTYPE_PCM / _IEEE_FLOAT: the format tag, then this fixed tail.
    static constexpr uint8_t kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                              0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    if (BodySize < 40 || GetLE16(FormatBody) != 0xFFFE) return 0;
    const uint8_t* guid = FormatBody + 24;
    if (std::memcmp(guid + 2, kGuidTail, sizeof kGuidTail) != 0) return 0;
    const uint16_t sub = GetLE16(guid);
    return sub == 1 || sub == 3 ? sub : 0;
}

TWAVDecoder::~TWAVDecoder() { Close(); }

bool TWAVDecoder::OpenFile(const std::string& FileName, bool OpenShared) {
    FStream = std::make_unique<TFileStream>();
    if (FStream->Open(FileName,
                      OpenShared ? TFileStream::TMode::ReadWrite : TFileStream::TMode::Read)) {
        return true;
    }
    // A null stream is how the other methods recognise that nothing is open.
    FStream.reset();
    return false;
}

// The start of the file, read sequentially into a window of kHeaderWindow bytes: the bytes
// consumed are also the file offset of the next byte. Nothing is read past the window. The
// file is read in one piece as far as the window reaches, not a byte at a time: a song of
// another format is looked at here too, and 4096 reads of one byte each cost milliseconds.
class TWAVDecoder::THeaderWindow {
public:
    explicit THeaderWindow(TFileStream& Stream) : FStream(Stream), FFileSize(Stream.Size()) {}

    // Takes Count more bytes; false when the window or the file ends first.
    bool More(uint32_t Count) {
        if (Count > static_cast<uint32_t>(kHeaderWindow - FConsumed)) return false;
        const int32_t end = FConsumed + static_cast<int32_t>(Count);
        if (end > FFilled && !FReadAll) {
            const int64_t got = FStream.Read(FWindow.data() + FFilled, kHeaderWindow - FFilled);
            FFilled += static_cast<int32_t>(std::max<int64_t>(got, 0));
            FReadAll = true;  // the window, or the file to its end
        }
        if (end > FFilled) {
            FPastTheEnd = true;
            return false;
        }
        FConsumed = end;
        return true;
    }
    // A read, or a chunk's declared size, went past the end of the file.
    bool PastTheEnd() const { return FPastTheEnd; }
    // The scan goes on while fewer than two bytes short of the window's end.
    bool Room() const { return FConsumed < kHeaderWindow - 2; }
    int32_t Consumed() const { return FConsumed; }
    const uint8_t* At(int32_t Offset) const { return FWindow.data() + Offset; }
    // The last four bytes read: a tag, or a chunk's size.
    const uint8_t* Last4() const { return FWindow.data() + FConsumed - 4; }
    bool LastIs(const char* Tag) const { return TagMatches(Last4(), Tag); }
    // Reads on a byte at a time until the last four bytes are Tag.
    bool SlideTo(const char* Tag) {
        for (;;) {
            if (!Room()) return false;
            if (LastIs(Tag)) return true;
            if (!More(1)) return false;
        }
    }
    // Reads a chunk's size and body (its tag was the last read); the body's offset in the
    // window, or -1. Bodies go by their declared size: no pad byte after an odd one.
    int32_t Chunk(uint32_t& Size) {
        if (!More(4)) return -1;
        Size = GetLE32(Last4());
        if (FConsumed + int64_t{Size} > FFileSize) {
            FPastTheEnd = true;
            return -1;
        }
        if (!More(Size)) return -1;
        return FConsumed - static_cast<int32_t>(Size);
    }
    // Passes over a chunk and reads the next one's tag.
    bool SkipChunk() {
        uint32_t size = 0;
        return Chunk(size) >= 0 && More(4);
    }

private:
    TFileStream& FStream;
    const int64_t FFileSize;
    std::array<uint8_t, kHeaderWindow> FWindow{};
    int32_t FConsumed = 0;
    int32_t FFilled = 0;    // bytes of the window read from the file
    bool FReadAll = false;  // the file has been read as far as the window goes
    bool FPastTheEnd = false;
};

TWaveFormatKind TWAVDecoder::ParseHeader() {
    FIMAInfo = {};
    FMSInfo = {};
    FDataFound = false;
    FDataChunkSize = 0;
    THeaderWindow window(*FStream);
    bool wave = false;
    const TWaveFormatKind kind = ScanChunks(window, wave);
    // A WAVE file whose chunks run past its end before the sound starts is damaged.
    if (wave && !FDataFound && window.PastTheEnd()) FDamaged = true;
    return kind;
}

TWaveFormatKind TWAVDecoder::ScanChunks(THeaderWindow& Window, bool& Wave) {
    if (!Window.More(4)) return wfkNone;
    if (std::memcmp(Window.At(0), "MAC", 3) == 0) {
        DebugTrace("APE FILE!");
        return wfkNone;
    }
    // Up to about 4 KB of other bytes may come before "RIFF"; the RIFF size is passed over.
    if (!Window.SlideTo("RIFF") || !Window.More(4) || !Window.SlideTo("WAVE")) return wfkNone;
    Wave = true;
    if (!Window.More(4)) return wfkNone;
    // Chunks before "fmt " (JUNK, LIST, ...) are passed over.
    while (!Window.LastIs("fmt ")) {
        if (!Window.Room() || !Window.SkipChunk()) return wfkNone;
    }
    if (!Window.Room()) return wfkNone;
    uint32_t size = 0;
    int32_t body = Window.Chunk(size);
    if (body < 0) return wfkNone;
    const TWaveFormatKind kind = ReadFormatChunk(Window.At(body), size);
    if (kind == wfkNone || !Window.More(4)) return kind;
    // A compressed format may have a "fact" chunk next, with its decoded length.
    if (kind != wfkPCM && kind != wfkFloat) {
        if (!Window.Room()) return kind;
        if (Window.LastIs("fact")) {
            body = Window.Chunk(size);
            if (body < 0) return kind;
            if (size >= 4) ReadFactChunk(kind, Window.At(body));
            if (!Window.More(4)) return kind;
        }
    }
    // Chunks before "data" are passed over; the data chunk's body is the sound.
    while (Window.Room()) {
        if (Window.LastIs("data")) {
            if (!Window.More(4)) return kind;
            FDataChunkSize = GetLE32(Window.Last4());
            if (kind == wfkIMAADPCM) FIMAInfo.Length = FDataChunkSize;
            FDataOffset = Window.Consumed();
            FDataFound = true;
            return kind;
        }
        if (!Window.SkipChunk()) return kind;
    }
    return kind;
}

TWaveFormatKind TWAVDecoder::ReadFormatChunk(const uint8_t* Body, uint32_t Size) {
    // Too short for what it says it is: damaged.
    auto cut = [this] {
        FDamaged = true;
        return wfkNone;
    };
    if (Size < 16) return cut();
    uint16_t tag = GetLE16(Body);
    // Tools write more than 16 bits or 2 channels in the extensible layout.
    if (tag == 0xFFFE) tag = ExtensibleSubFormat(Body, Size);
    TWaveFormatKind kind = wfkNone;
    switch (tag) {
        case 1:
            kind = wfkPCM;
            break;
        case 3:
            kind = wfkFloat;
            break;
        case 2:
            kind = wfkMSADPCM;
            break;
        case 0x11:
            kind = wfkIMAADPCM;
            break;
        case 0x55:
            kind = wfkMPEGLayer3;
            break;
        default:
            return wfkNone;
    }
    FInfo.Channels = GetLE16(Body + 2);
    FInfo.SampleRate = static_cast<int32_t>(GetLE32(Body + 4));
    const uint16_t blockAlign = GetLE16(Body + 12);
    if (kind == wfkIMAADPCM) {
        FIMAInfo.BlockAlign = blockAlign;
    } else {
        FMSInfo.BlockAlign = blockAlign;
    }
    FInfo.BitsPerSample = GetLE16(Body + 14);
    if (kind == wfkPCM || kind == wfkFloat) return kind;

    // Compressed formats add their samples per block; MS ADPCM its coefficient table.
    if (Size < 20) return cut();
    const uint16_t samplesPerBlock = GetLE16(Body + 18);
    if (kind == wfkIMAADPCM) {
        FIMAInfo.SamplesPerBlock = samplesPerBlock;
    } else {
        FMSInfo.SamplesPerBlock = samplesPerBlock;
    }
    if (kind != wfkMSADPCM) return kind;
    if (Size < 22) return cut();
    const uint16_t count = GetLE16(Body + 20);
    if (22u + 4u * count > Size) return cut();
    // The table holds 32 pairs; a longer one is refused, not cut.
    if (count > TMSADPCMInfo::kMaxCoefficients) return wfkNone;
    FMSInfo.CoefficientCount = count;
    for (int i = 0; i < count; ++i) {
        FMSInfo.Coefficients[i][0] = static_cast<int16_t>(GetLE16(Body + 22 + 4 * i));
        FMSInfo.Coefficients[i][1] = static_cast<int16_t>(GetLE16(Body + 24 + 4 * i));
    }
    return kind;
}

void TWAVDecoder::ReadFactChunk(TWaveFormatKind Kind, const uint8_t* Body) {
    const uint32_t length = GetLE32(Body);
    if (Kind == wfkIMAADPCM) {
        FIMAInfo.Length = length;
    } else {
        FMSInfo.Length = length;
    }
}

bool TWAVDecoder::Open(const std::string& FileName, bool OpenShared) {
    Close();
    FDamaged = false;
    if (!OpenFile(FileName, OpenShared)) return false;
    FFileName = FileName;
    FInfo = {};
    FFormatKind = ParseHeader();
    FBytesPerFrame = 0;
    FPCMPending = 0;
    if (FFormatKind != wfkPCM && FFormatKind != wfkMSADPCM && FFormatKind != wfkFloat) {
        return false;
    }
    // A scan that ended before the "data" chunk leaves nothing to read from.
    if (!FDataFound) return false;
    // Nothing is allocated for a song before its fields agree.
    if (!FormatAgrees()) return false;

    // The audio stops at the end of the data chunk, or earlier when the file is cut short;
    // chunks after the data are not sound.
    const int64_t inFile = std::max<int64_t>(0, FStream->Size() - FDataOffset);
    const int64_t dataBytes = std::min<int64_t>(FDataChunkSize, inFile);
    FDataEnd = FDataOffset + dataBytes;

    if (FFormatKind == wfkMSADPCM) {
        const int channels = FInfo.Channels;
        const int headerBytes = 7 * channels;
        const int spb = FMSInfo.SamplesPerBlock;
        FBlockBodySize = FMSInfo.BlockAlign - headerBytes;
        FInfo.BitsPerSample = 16;
        FBlockBuffer.assign(static_cast<size_t>(FBlockBodySize), 0);

        // Decoded length: the "fact" count when the data can hold it, else what the data
        // chunk's blocks decode to.
        const int64_t blocks = dataBytes / FMSInfo.BlockAlign;
        const int64_t tail = dataBytes % FMSInfo.BlockAlign;
        int64_t samples = blocks * spb;
        if (tail > headerBytes) {
            const int64_t tailCodes = tail - headerBytes;
            samples += 2 + std::min<int64_t>(channels > 1 ? tailCodes : tailCodes * 2, spb - 2);
        }
        if (FMSInfo.Length > 0 && FMSInfo.Length <= samples) samples = FMSInfo.Length;
        FDataSize = static_cast<int32_t>(std::min<int64_t>(samples * 2 * channels, INT32_MAX));
    } else {
        FDataSize = static_cast<int32_t>(std::min<int64_t>(dataBytes, INT32_MAX));
    }

    const int64_t bytesPerFrame = static_cast<int64_t>(FInfo.Channels) * FInfo.BitsPerSample / 8;
    if (bytesPerFrame <= 0 || bytesPerFrame > INT32_MAX) return false;
    FBytesPerFrame = static_cast<int32_t>(bytesPerFrame);
    // In integers: 396900 bytes of 24-bit mono at 44100 Hz are 3000 ms, which the division by
    // 132.3 in floating point truncates to 2999.
    const int64_t duration =
        int64_t{FDataSize} * 1000 / (int64_t{FInfo.SampleRate} * FBytesPerFrame);
    FInfo.Duration = static_cast<int32_t>(std::min<int64_t>(duration, INT32_MAX));
    FStream->Seek(FDataOffset);
    return true;
}

bool TWAVDecoder::FormatAgrees() {
    auto damaged = [this] {
        FDamaged = true;
        return false;
    };
    const int32_t channels = FInfo.Channels;
    const int32_t bits = FInfo.BitsPerSample;
    if (channels < 1 || bits < 1 || FInfo.SampleRate < kMinSampleRate ||
        FInfo.SampleRate > kMaxSampleRate) {
        return damaged();
    }
    const int32_t blockAlign = FMSInfo.BlockAlign;  // where the format chunk left it
    if (FFormatKind == wfkPCM || FFormatKind == wfkFloat) {
        // Each sample in whole bytes, the valid bits at the top: 20 bits come in 3 bytes.
        const int32_t container = (bits + 7) / 8;
        if (blockAlign != channels * container) return damaged();
        // 64-bit float is left to the add-ins (delivered as 32-bit it would change the
        // length), as are integers wider than 32 bits and many channels.
        if (FFormatKind == wfkFloat ? bits != 32 : bits > 32) return false;
        if (channels > kMaxChannels) return false;
        FInfo.BitsPerSample = container * 8;
        return true;
    }
    // MS ADPCM: a coefficient table, and blocks whose header and codes fit them.
    const int headerBytes = 7 * channels;
    const int spb = FMSInfo.SamplesPerBlock;
    if (channels > 2) return false;
    if (FMSInfo.CoefficientCount == 0 || spb < 2 || blockAlign <= headerBytes) return damaged();
    const int codeBytes = channels > 1 ? spb - 2 : (spb - 2) / 2;
    if (codeBytes > blockAlign - headerBytes) return damaged();
    // The samples of one block must fit the decoded-block buffer.
    return spb * 2 * channels <= kPCMBufferBytes;
}

// Can be called repeatedly. FInfo and FDataSize keep the last song's values; Read, Seek and
// GetPosition test the stream before using them.
void TWAVDecoder::Close() {
    FStream.reset();
    FBlockBuffer.clear();
    FBlockBuffer.shrink_to_fit();
    FBlockBodySize = 0;
    FBlockBodyRead = 0;
    FPCMPending = 0;
    FBytesPerFrame = 0;
    FFormatKind = wfkNone;
    FDataFound = false;
}

int64_t TWAVDecoder::FrameOfPercent(double Percent) const {
    return celdomo::FrameOfPercent(Percent, FInfo.Duration, FInfo.SampleRate);
}

void TWAVDecoder::Seek(double Percent) {
    if (!FStream || FBytesPerFrame <= 0) return;
    const int64_t frame = FrameOfPercent(Percent);
    if (FFormatKind == wfkPCM || FFormatKind == wfkFloat) {
        FStream->Seek(frame * FBytesPerFrame + FDataOffset);
    } else if (FFormatKind == wfkMSADPCM) {
        FStream->Seek(frame / FMSInfo.SamplesPerBlock * FMSInfo.BlockAlign + FDataOffset);
        // Samples still pending belong to the block before the seek.
        FPCMPending = 0;
    }
}

int64_t TWAVDecoder::FrameCount() const {
    if (!FStream || FBytesPerFrame <= 0) return -1;
    if (FFormatKind != wfkPCM && FFormatKind != wfkFloat) return -1;
    return (FDataEnd - FDataOffset) / FBytesPerFrame;
}

bool TWAVDecoder::CanSeekToFrame() const {
    return FStream && FBytesPerFrame > 0 &&
           (FFormatKind == wfkPCM || FFormatKind == wfkFloat || FFormatKind == wfkMSADPCM);
}

bool TWAVDecoder::SeekToFrame(int64_t Frame) {
    if (!FStream || FBytesPerFrame <= 0 || Frame < 0) return false;
    if (FFormatKind == wfkPCM || FFormatKind == wfkFloat) {
        const int64_t frame = std::min(Frame, (FDataEnd - FDataOffset) / FBytesPerFrame);
        FStream->Seek(frame * FBytesPerFrame + FDataOffset);
        return true;
    }
    if (FFormatKind != wfkMSADPCM) return false;
    const int64_t block = Frame / FMSInfo.SamplesPerBlock;
    FStream->Seek(std::min(block * FMSInfo.BlockAlign + FDataOffset, FDataEnd));
    FPCMPending = 0;
    DropFrames(Frame - block * FMSInfo.SamplesPerBlock);
    return true;
}

int64_t TWAVDecoder::SeekLanding(double Percent) const {
    if (!FStream || FBytesPerFrame <= 0) return -1;
    const int64_t frame = FrameOfPercent(Percent);
    if (FFormatKind == wfkPCM || FFormatKind == wfkFloat) return frame;
    if (FFormatKind == wfkMSADPCM) {
        return frame / FMSInfo.SamplesPerBlock * FMSInfo.SamplesPerBlock;
    }
    return -1;
}

// Milliseconds, as the share of the data consumed times the duration. For ADPCM it advances by
// whole blocks, since a block counts as consumed once it is read, even while its samples are still
// pending.
int32_t TWAVDecoder::GetPosition() {
    if (!FStream || FDataSize <= 0) return 0;
    const int64_t position = FStream->Position() - FDataOffset;
    // For ADPCM the position is a compressed offset: compare it with the compressed size.
    const int64_t span = FFormatKind == wfkMSADPCM ? FDataEnd - FDataOffset : FDataSize;
    if (span <= 0 || position <= 0) return 0;
    const double ms = std::trunc(static_cast<double>(position) / span * FInfo.Duration);
    return static_cast<int32_t>(std::min<double>(ms, INT32_MAX));
}

// Size is the number of bytes wanted on entry and delivered on return. False can come with a
// shortened but usable Size, as at the end of the sound, so the caller must still take those
// bytes.
bool TWAVDecoder::Read(void* Buffer, uint32_t& Size) {
    // After an I/O error nothing more is delivered: later bytes would follow a gap.
    if (!FStream || FBytesPerFrame <= 0 || StreamBroken()) {
        Size = 0;
        return false;
    }
    auto* out = static_cast<uint8_t*>(Buffer);
    if (FFormatKind == wfkPCM || FFormatKind == wfkFloat) {
        // Both the request and what is left are cut to whole frames, so channels never swap places
        // between calls: 1001 bytes of 16-bit stereo become 1000. After a seek beyond the data,
        // left is 0.
        const uint32_t wanted = Size - Size % static_cast<uint32_t>(FBytesPerFrame);
        const int64_t left = std::max<int64_t>(0, FDataEnd - FStream->Position());
        const int64_t wholeLeft = left - left % FBytesPerFrame;
        const int64_t got = FStream->Read(out, std::min<int64_t>(wanted, wholeLeft));
        Size = static_cast<uint32_t>(got);
        if (FFormatKind == wfkFloat) FloatToPCM32(out, Size);
        return got == wanted && !StreamBroken();
    }
    if (FFormatKind != wfkMSADPCM) {
        Size = 0;
        return false;
    }
    uint32_t produced = 0;
    uint32_t wanted = Size;
    // Empties the buffer and decodes another block until the rest of the request fits. With 300
    // bytes pending, 1200 wanted and blocks of 1000, it copies 300, decodes one block, and the
    // code after the loop copies 900 and keeps 100.
    while (wanted > static_cast<uint32_t>(FPCMPending)) {
        std::memcpy(out + produced, FPCMBuffer.data(), static_cast<size_t>(FPCMPending));
        produced += static_cast<uint32_t>(FPCMPending);
        wanted -= static_cast<uint32_t>(FPCMPending);
        // Cleared before the next block is read, so a failure there cannot deliver the same
        // samples twice.
        FPCMPending = 0;
        if (!ReadADPCMBlock()) {
            Size = produced;
            return false;
        }
        if (FInfo.Channels < 2) {
            DecodeMonoBlock();
        } else {
            DecodeStereoBlock();
        }
    }
    std::memcpy(out + produced, FPCMBuffer.data(), wanted);
    // The remainder moves to the front because the next call copies from the start of the buffer;
    // the two ranges may overlap.
    std::memmove(FPCMBuffer.data(), FPCMBuffer.data() + wanted, FPCMPending - wanted);
    FPCMPending -= static_cast<int32_t>(wanted);
    return true;
}

// Loads the next block's header and codes for the decoders. The stream must stand at a block
// start, which Open and Seek provide. False means the end of the data, a block that cannot be used
// or a read error.
bool TWAVDecoder::ReadADPCMBlock() {
    const int64_t position = FStream->Position();
    if (position >= FDataEnd) return false;
    const int channels = FInfo.Channels;
    const int64_t left = FDataEnd - position;
    uint8_t header[14];
    const int headerBytes = 7 * channels;
    // A block cut inside its header carries no samples.
    if (left < headerBytes || FStream->Read(header, headerBytes) != headerBytes) return false;
    // Fields are grouped by kind, not by channel: in stereo, bytes 0-1 are the predictors, 2-5 the
    // steps, 6-9 the newer samples and 10-13 the older ones.
    for (int c = 0; c < channels; ++c) {
        FBlockHeader.Predictor[c] = header[c];
        FBlockHeader.Delta[c] = static_cast<int16_t>(GetLE16(header + channels + 2 * c));
        FBlockHeader.Sample1[c] = static_cast<int16_t>(GetLE16(header + 3 * channels + 2 * c));
        FBlockHeader.Sample2[c] = static_cast<int16_t>(GetLE16(header + 5 * channels + 2 * c));
        // The decoders index the coefficient table with this value unchecked.
        if (FBlockHeader.Predictor[c] >= FMSInfo.CoefficientCount) {
            DebugTrace("MS ADPCM predictor index beyond the coefficient table");
            return false;
        }
    }
    const int64_t body = std::min<int64_t>(FBlockBodySize, left - headerBytes);
    // A short final block is decoded as far as its codes reach.
    FBlockBodyRead = static_cast<int32_t>(FStream->Read(FBlockBuffer.data(), body));
    // A block cut short by an error is not decoded as if the file ended there.
    return !StreamBroken();
}

// Overwrites the PCM buffer from its start, so Read calls it only once nothing is pending. A full
// block of 500 samples gives 2 from the header and 498 from 249 bytes, 1000 bytes in all.
void TWAVDecoder::DecodeMonoBlock() {
    TMSChannel ch;
    const auto& coef = FMSInfo.Coefficients[FBlockHeader.Predictor[0]];
    ch.Coef1 = coef[0];
    ch.Coef2 = coef[1];
    ch.Delta = FBlockHeader.Delta[0];
    ch.Sample1 = FBlockHeader.Sample1[0];
    ch.Sample2 = FBlockHeader.Sample2[0];
    uint8_t* out = FPCMBuffer.data();
    // Sample2 is the older of the two, so it is heard first.
    Put16(out, ch.Sample2);
    Put16(out + 2, ch.Sample1);
    int32_t written = 4;
    const int codeBytes = std::min((FMSInfo.SamplesPerBlock - 2) / 2, FBlockBodyRead);
    for (int i = 0; i < codeBytes; ++i) {
        const uint8_t b = FBlockBuffer[static_cast<size_t>(i)];
        // The high nibble is the earlier sample; swapping the two calls would also upset the
        // prediction.
        Put16(out + written, ch.Expand(b >> 4));
        Put16(out + written + 2, ch.Expand(b & 0x0F));
        written += 4;
    }
    FPCMPending = written;
}

// Like the mono case, but a byte carries one frame: the high nibble for channel 0, the low one for
// channel 1, each with its own history. A block of 500 frames is 8 bytes from the header and 498 *
// 4 from the codes, 2000 in all.
void TWAVDecoder::DecodeStereoBlock() {
    TMSChannel ch[2];
    for (int c = 0; c < 2; ++c) {
        const auto& coef = FMSInfo.Coefficients[FBlockHeader.Predictor[c]];
        ch[c].Coef1 = coef[0];
        ch[c].Coef2 = coef[1];
        ch[c].Delta = FBlockHeader.Delta[c];
        ch[c].Sample1 = FBlockHeader.Sample1[c];
        ch[c].Sample2 = FBlockHeader.Sample2[c];
    }
    uint8_t* out = FPCMBuffer.data();
    Put16(out, ch[0].Sample2);
    Put16(out + 2, ch[1].Sample2);
    Put16(out + 4, ch[0].Sample1);
    Put16(out + 6, ch[1].Sample1);
    int32_t written = 8;
    // FBlockBodyRead limits a short last block, so codes left in the buffer from the block before
    // are not decoded again.
    const int codeBytes = std::min(FMSInfo.SamplesPerBlock - 2, FBlockBodyRead);
    for (int i = 0; i < codeBytes; ++i) {
        const uint8_t b = FBlockBuffer[static_cast<size_t>(i)];
        Put16(out + written, ch[0].Expand(b >> 4));
        Put16(out + written + 2, ch[1].Expand(b & 0x0F));
        written += 4;
    }
    FPCMPending = written;
}

}  // namespace celdomo
