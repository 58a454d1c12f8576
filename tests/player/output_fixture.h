#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "decoders/uDecoderModule.h"
#include "platform/uDebugTrace.h"
#include "sound/uSoundDevice.h"
#include "tests/fixtures/uFixtures.h"

namespace celdomo::test {

// Every output opened while it lives plays on one hand-clocked virtual device; the texts
// given to DebugTrace are kept.
class TVirtualDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        FDevice = std::make_shared<TVirtualSoundDevice>();
        SetTestSoundDevice(FDevice);
        SetDebugTraceSink([this](const std::string& text) { FTraces.push_back(text); });
    }
    void TearDown() override {
        SetDebugTraceSink({});
        SetTestSoundDevice(nullptr);
    }
    bool Traced(const std::string& text) const {
        for (const auto& t : FTraces) {
            if (t.find(text) != std::string::npos) return true;
        }
        return false;
    }

    std::shared_ptr<TVirtualSoundDevice> FDevice;
    std::vector<std::string> FTraces;
};

// The format a decoder reports for PCM of this shape.
inline TAudioInfo Info(int32_t Rate, int32_t Channels, int32_t Bits) {
    TAudioInfo info;
    info.SampleRate = Rate;
    info.Channels = Channels;
    info.BitsPerSample = Bits;
    return info;
}

// 16-bit samples as little-endian bytes.
inline std::vector<uint8_t> Samples16(const std::vector<int16_t>& Values) {
    std::vector<uint8_t> out;
    for (int16_t v : Values) {
        out.push_back(static_cast<uint8_t>(v & 0xFF));
        out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    }
    return out;
}

inline int16_t Sample16At(const std::vector<uint8_t>& Bytes, size_t Index) {
    return static_cast<int16_t>(Bytes[2 * Index] | (Bytes[2 * Index + 1] << 8));
}

// Bytes filled with one repeated 16-bit value.
inline std::vector<uint8_t> Constant16(size_t Bytes, int16_t Value) {
    return Samples16(std::vector<int16_t>(Bytes / 2, Value));
}

}  // namespace celdomo::test
