// Recording through ALSA's own capture path: a "file" device whose capture side plays a file
// of known samples (ALSA's file plug-in over the null device), so what is recorded can be
// compared with what was fed, sample for sample.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "sound/uSoundRecorder.h"
#include "tests/fixtures/uFixtures.h"

namespace celdomo {
namespace {

// A folder with a HOME whose .asoundrc defines the device "feed", fed from feed.raw.
class TFedDevice {
public:
    explicit TFedDevice(const std::vector<int16_t>& Samples) : FHome("HOME", FDir.Path().c_str()) {
        std::ofstream raw(FDir.File("feed.raw"), std::ios::binary);
        raw.write(reinterpret_cast<const char*>(Samples.data()),
                  static_cast<std::streamsize>(Samples.size() * sizeof(int16_t)));
        std::ofstream rc(FDir.File(".asoundrc"));
        rc << "pcm.feed {\n type file\n slave.pcm null\n file \"/dev/null\"\n infile \""
           << FDir.File("feed.raw") << "\"\n format raw\n}\n";
        rc.close();
        // The configuration is read once per process: read it again with this HOME.
        snd_config_update_free_global();
    }
    ~TFedDevice() { snd_config_update_free_global(); }
    std::string File(const std::string& Name) const { return FDir.File(Name); }
    const std::string& Folder() const { return FDir.Path(); }

private:
    test::TTempDir FDir;
    test::TScopedEnv FHome;
};

// A signal in which no two neighbouring frames repeat, so a shifted or dropped block shows.
std::vector<int16_t> Pattern(int64_t Frames, int Channels) {
    std::vector<int16_t> s(static_cast<size_t>(Frames * Channels));
    for (int64_t f = 0; f < Frames; ++f)
        for (int c = 0; c < Channels; ++c)
            s[static_cast<size_t>(f * Channels + c)] =
                static_cast<int16_t>((f * 7 + c * 1000) % 20000 - 10000);
    return s;
}

// The data chunk of a canonical WAV file, or nothing when the header is not that.
std::vector<int16_t> WavSamples(const std::string& File, int Rate, int Channels) {
    const std::vector<uint8_t> bytes = test::ReadAll(File);
    if (bytes.size() < 44) return {};
    auto le32 = [&](size_t at) {
        return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
               uint32_t(bytes[at + 3]) << 24;
    };
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
    EXPECT_EQ(le32(4), bytes.size() - 8);
    EXPECT_EQ(le32(24), static_cast<uint32_t>(Rate));
    EXPECT_EQ(bytes[22], Channels);
    EXPECT_EQ(le32(40), bytes.size() - 44);
    std::vector<int16_t> s((bytes.size() - 44) / 2);
    std::memcpy(s.data(), bytes.data() + 44, s.size() * 2);
    return s;
}

bool NoPartLeft(const std::string& Folder) {
    for (const auto& e : std::filesystem::directory_iterator(Folder))
        if (e.path().string().ends_with(".part")) return false;
    return true;
}

TEST(SoundRecorder, RecordsWhatTheDeviceWasFedUpToItsLimit) {
    struct TCase {
        int rate;
        int channels;
    };
    for (const TCase c : {TCase{44100, 2}, TCase{48000, 1}, TCase{22050, 2}}) {
        const std::vector<int16_t> fed = Pattern(c.rate * 3 / 2, c.channels);
        TFedDevice device(fed);
        TSoundRecorder recorder;
        std::string error;
        const std::string wav = device.File("voice.wav");
        ASSERT_TRUE(recorder.Start("feed", c.rate, c.channels, wav, 1000, error)) << error;
        for (int i = 0; i < 500 && recorder.Recording(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(recorder.Recording()) << "the limit did not end the recording";
        ASSERT_TRUE(recorder.Stop(error)) << error;
        const std::vector<int16_t> got = WavSamples(wav, c.rate, c.channels);
        ASSERT_EQ(got.size(), static_cast<size_t>(c.rate * c.channels)) << c.rate;
        EXPECT_TRUE(std::equal(got.begin(), got.end(), fed.begin())) << c.rate;
        EXPECT_EQ(recorder.ElapsedMs(), 1000u);
        EXPECT_EQ(recorder.ClippedSamples(), 0u);
        EXPECT_TRUE(NoPartLeft(device.Folder()));
    }
}

TEST(SoundRecorder, StoppingMidBlockKeepsEveryFrameRead) {
    const int rate = 44100;
    // More than can be read before the stop is seen: this device runs as fast as it is read.
    const std::vector<int16_t> fed = Pattern(rate * 30, 2);
    TFedDevice device(fed);
    TSoundRecorder recorder;
    std::string error;
    const std::string wav = device.File("stopped.wav");
    ASSERT_TRUE(recorder.Start("feed", rate, 2, wav, 600000, error)) << error;
    // Stopped at no particular frame: somewhere after the first half second.
    while (recorder.Frames() < static_cast<uint64_t>(rate / 2))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(recorder.Stop(error)) << error;
    const std::vector<int16_t> got = WavSamples(wav, rate, 2);
    ASSERT_EQ(got.size(), recorder.Frames() * 2);
    ASSERT_LE(got.size(), fed.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), fed.begin()));
}

TEST(SoundRecorder, ReportsLevelAndClipping) {
    std::vector<int16_t> fed = Pattern(44100, 2);
    for (size_t i = 1000; i < 1100; ++i) fed[i] = (i % 2 == 0) ? 32767 : -32768;
    TFedDevice device(fed);
    TSoundRecorder recorder;
    std::string error;
    ASSERT_TRUE(recorder.Start("feed", 44100, 2, device.File("loud.wav"), 500, error)) << error;
    while (recorder.Recording()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const TRecordLevel level = recorder.TakeLevel();
    EXPECT_TRUE(level.Clipped);
    EXPECT_FLOAT_EQ(level.Peak[0], 32767.0f / 32768);
    EXPECT_FLOAT_EQ(level.Peak[1], 1.0f);
    EXPECT_EQ(recorder.ClippedSamples(), 100u);
    // Taken: the next reading starts again from nothing.
    EXPECT_FALSE(recorder.TakeLevel().Clipped);
    ASSERT_TRUE(recorder.Stop(error)) << error;
}

TEST(SoundRecorder, FailuresLeaveNothingBehind) {
    TFedDevice device(Pattern(44100, 2));
    std::string error;
    {
        TSoundRecorder recorder;
        EXPECT_FALSE(recorder.Start("no-such-device", 44100, 2, device.File("a.wav"), 500, error));
        EXPECT_NE(error.find("no-such-device"), std::string::npos) << error;
        EXPECT_FALSE(recorder.Start("feed", 44100, 2, device.File("no/folder/a.wav"), 500, error));
        EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
        EXPECT_FALSE(recorder.Start("feed", 44100, 3, device.File("a.wav"), 500, error));
    }
    {
        TSoundRecorder recorder;
        ASSERT_TRUE(recorder.Start("feed", 44100, 2, device.File("b.wav"), 60000, error));
        recorder.Cancel();
    }
    {
        // Ended by its owner's end without a Stop: cancelled, not half written.
        TSoundRecorder recorder;
        ASSERT_TRUE(recorder.Start("feed", 44100, 2, device.File("c.wav"), 60000, error));
    }
    EXPECT_FALSE(std::filesystem::exists(device.File("a.wav")));
    EXPECT_FALSE(std::filesystem::exists(device.File("b.wav")));
    EXPECT_FALSE(std::filesystem::exists(device.File("c.wav")));
    EXPECT_TRUE(NoPartLeft(device.Folder()));
}

}  // namespace
}  // namespace celdomo
