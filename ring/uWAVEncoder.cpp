/*
 * Streams PCM from a source to a WAVE file in chunks, with the header filled in last because its
 * sizes come from the finished file. Open reserves the header's 44 bytes, each Encode call appends
 * one chunk, mixed down if mono is wanted, and Close writes the real header over the zeros. The
 * source and the output stream must both be there for Encode and Close to do any work.
 */
#include "ring/uWAVEncoder.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "platform/uByteOrder.h"
#include "platform/uDebugTrace.h"
#include "ring/uSampleOps.h"

namespace celdomo {
TWAVEncoder::TWAVEncoder() {
    FName = "WAVE 文件输出";
    FAvailable = true;
    FKeepsAllChannels = true;
}

// A job nobody closed did not finish: it leaves no ring.
TWAVEncoder::~TWAVEncoder() { Abandon(); }

// Clearing FSource also makes a later Encode return false and a later Close do nothing.
void TWAVEncoder::ReleaseJob() {
    FSource = nullptr;
    FBuffer.clear();
    FBuffer.shrink_to_fit();
}

void TWAVEncoder::GetSettingsText(std::string& Text) { Text = "源文件质量"; }

// Even a call without a source ends the job before it. Exceptions from the buffer or the first
// write become FLastError and false.
bool TWAVEncoder::Open(TDecoderModule* Source, const std::string& FileName, int32_t TotalBytes,
                       int32_t FadeInMs, int32_t FadeOutMs, int32_t Gain, int32_t Channels) {
    FLastError.clear();
    // A job still open was never finished: it leaves no ring.
    Abandon();
    if (Source == nullptr) {
        FLastError = "no source";
        return false;
    }
    try {
        FBuffer.assign(kChunkBytes, 0);
        if (!OpenOutput(FileName)) {
            FBuffer.clear();
            return false;
        }
        const std::array<uint8_t, kHeaderBytes> placeholder{};
        FStream->WriteBuffer(placeholder.data(), kHeaderBytes);
    } catch (const std::exception& e) {
        FLastError = e.what();
        // A file we created but could not start is no ring: leave nothing behind.
        Abandon();
        return false;
    }
    StartJob(Source, TotalBytes, FadeInMs, FadeOutMs, Gain, Channels);
    return true;
}

// Gives 1 or the source's own count, nothing between: with FChannels 2, a 6-channel source stays
// at 6.
int32_t TWAVEncoder::OutputChannels() const {
    const int32_t source = FSource->FInfo.Channels;
    return FChannels <= 1 && source >= 2 ? 1 : source;
}

bool TWAVEncoder::Encode(bool Stop, uint32_t& Size) {
    (void)Stop;
    if (FSource == nullptr || !FStream) {
        Size = 0;
        return false;
    }
    const bool more = ReadChunk(FBuffer.data(), kChunkBytes, Size);
    const auto& info = FSource->FInfo;
    const uint32_t align = static_cast<uint32_t>(SourceBlockAlign());
    // Only whole frames reach the file, so the data always matches the header's block align.
    const uint32_t frames = align > 0 ? Size / align : 0;
    // Size stays in source bytes while out counts written ones: 32768 bytes of 16-bit stereo are
    // 8192 frames, so 16384 bytes in mono.
    uint32_t out = frames * align;
    if (OutputChannels() != info.Channels) {
        MixToMono(FBuffer.data(), out, info.BitsPerSample, info.Channels);
        out /= static_cast<uint32_t>(info.Channels);
    }
    if (out > 0) FStream->WriteBuffer(FBuffer.data(), out);
    return EndChunk(more, Size);
}

// Needs the source's format and the full stream: a 1044-byte file gets a RIFF size of 1036 and a
// data size of 1000.
void TWAVEncoder::WriteHeader() {
    const auto& info = FSource->FInfo;
    const int64_t fileSize = FStream->Size();
    const auto channels = static_cast<uint32_t>(OutputChannels());
    const auto bits = static_cast<uint32_t>(info.BitsPerSample);
    const uint32_t blockAlign = bits * channels / 8;
    FHeader.fill(0);
    uint8_t* h = FHeader.data();
    std::memcpy(h, "RIFF", 4);
    PutLE32(h + 4, static_cast<uint32_t>(fileSize - 8));
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    PutLE32(h + 16, 16);
    PutLE16(h + 20, 1);
    PutLE16(h + 22, channels);
    PutLE32(h + 24, static_cast<uint32_t>(info.SampleRate));
    PutLE32(h + 28, blockAlign * static_cast<uint32_t>(info.SampleRate));
    PutLE16(h + 32, blockAlign);
    PutLE16(h + 34, bits);
    std::memcpy(h + 36, "data", 4);
    PutLE32(h + 40, static_cast<uint32_t>(fileSize - kHeaderBytes));
    // Without this seek the header would land after the audio.
    if (FStream->Seek(0) != 0) throw EStreamError("cannot seek to the WAV header");
    FStream->WriteBuffer(FHeader.data(), kHeaderBytes);
}

void TWAVEncoder::Close() {
    if (!FStream || FSource == nullptr) return;
    FinishJob([this] { WriteHeader(); });
}

}  // namespace celdomo
