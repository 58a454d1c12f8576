#pragma once
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "decoders/uDecoderModule.h"

namespace celdomo::test {

// A decoder over bytes held in memory, in a format the test chooses. WholeFrames mimics the
// PCM decoder (requests are cut to whole frames); otherwise every byte count is delivered, as
// the compressed decoders do. ReadDelayMs slows each Read so a job lasts long enough to be
// cancelled. EmptyReads makes the first Reads return True with nothing (decoders that fill a
// pipeline first), EmptyForever makes every Read do so; EndAt ends the song early (False) at
// that byte, as a read error does; EndAtSecondSeek does so from the second Seek on (a song
// that reads well once and breaks off when read again). Reads happen on the ring maker's worker;
// the atomics may be read by the test.
class TPatternDecoder : public TDecoderModule {
public:
    TPatternDecoder(int32_t SampleRate, int32_t Channels, int32_t Bits, std::vector<uint8_t> Data,
                    bool WholeFrames = true)
        : FData(std::move(Data)), FWholeFrames(WholeFrames) {
        FInfo.SampleRate = SampleRate;
        FInfo.Channels = Channels;
        FInfo.BitsPerSample = Bits;
        const double byteRate = static_cast<double>(SampleRate) * Channels * (Bits / 8);
        FInfo.Duration = static_cast<int32_t>(FData.size() / byteRate * 1000.0);
    }

    bool Open(const std::string&, bool) override { return true; }
    void Seek(double Percent) override {
        if (FThrowOnSeek) throw std::runtime_error("seek failed");
        if (++FSeeks == 2 && FEndAtSecondSeek >= 0) FEndAt = FEndAtSecondSeek;
        const int64_t frame =
            static_cast<int64_t>(FInfo.Duration * Percent / 1000.0 * FInfo.SampleRate);
        FPosition = std::min<int64_t>(frame * FrameBytes(), static_cast<int64_t>(FData.size()));
    }
    int32_t GetPosition() override { return 0; }
    bool Read(void* Buffer, uint32_t& Size) override {
        ++FReads;
        if (FReadDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(FReadDelayMs));
        if (FEmptyForever || FEmptyReads > 0) {
            if (FEmptyReads > 0) --FEmptyReads;
            Size = 0;
            return true;
        }
        uint32_t wanted = Size;
        if (FWholeFrames) wanted -= wanted % static_cast<uint32_t>(FrameBytes());
        const int64_t end = FEndAt >= 0 ? std::min<int64_t>(FEndAt, FData.size()) : FData.size();
        if (FEndAt >= 0 && FPosition + wanted > end) {
            const auto got = static_cast<uint32_t>(std::max<int64_t>(0, end - FPosition));
            std::memcpy(Buffer, FData.data() + FPosition, got);
            FPosition += got;
            Size = got;
            return false;
        }
        const int64_t left = static_cast<int64_t>(FData.size()) - FPosition;
        const auto got = static_cast<uint32_t>(std::min<int64_t>(wanted, left));
        std::memcpy(Buffer, FData.data() + FPosition, got);
        FPosition += got;
        Size = got;
        return got == wanted;
    }

    int32_t FrameBytes() const { return FInfo.Channels * (FInfo.BitsPerSample / 8); }

    std::vector<uint8_t> FData;
    bool FWholeFrames;
    int64_t FPosition = 0;
    int FReadDelayMs = 0;
    bool FThrowOnSeek = false;
    int FEmptyReads = 0;
    bool FEmptyForever = false;
    int64_t FEndAt = -1;
    int64_t FEndAtSecondSeek = -1;
    int FSeeks = 0;
    std::atomic<int64_t> FReads{0};
};

// Frames of distinct 16-bit samples per channel: a shift by any byte count shows.
inline std::vector<uint8_t> DistinctPcm16(int64_t Frames, int32_t Channels) {
    std::vector<uint8_t> d(static_cast<size_t>(Frames * Channels * 2));
    for (int64_t f = 0; f < Frames; ++f) {
        for (int32_t c = 0; c < Channels; ++c) {
            const auto v = static_cast<int16_t>(((f * 37 + c * 9001) % 20000) - 10000);
            const size_t at = static_cast<size_t>((f * Channels + c) * 2);
            d[at] = static_cast<uint8_t>(v);
            d[at + 1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
        }
    }
    return d;
}

}  // namespace celdomo::test
