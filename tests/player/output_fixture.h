#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/sound/uSoundDevice.h"
#include "platform/uDebugTrace.h"

namespace celdomo::test {

// Sets (or with nullptr removes) an environment variable for the scope.
class TScopedEnv {
public:
    TScopedEnv(const char* Name, const char* Value) : FName(Name) {
        if (const char* old = std::getenv(Name)) {
            FHad = true;
            FOld = old;
        }
        if (Value != nullptr) {
            setenv(Name, Value, 1);
        } else {
            unsetenv(Name);
        }
    }
    ~TScopedEnv() {
        if (FHad) {
            setenv(FName.c_str(), FOld.c_str(), 1);
        } else {
            unsetenv(FName.c_str());
        }
    }

private:
    std::string FName;
    bool FHad = false;
    std::string FOld;
};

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
