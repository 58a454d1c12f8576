// Beats from the tracker on songs of known tempo: a real recorded knock (Debian's
// extremetuxracer-data) every beat, a bar's first beat louder, with real music underneath.
#include "analysis/uBeats.h"

#include <gtest/gtest.h>

#include <cmath>

#include "analysis/uSnap.h"
#include "platform/uGlobalFunc.h"
#include "tests/fixtures/uFixtures.h"

using namespace celdomo;
using namespace celdomo::test;

namespace {

constexpr int32_t kRate = 44100;

// Mono samples of a sound file at 44.1 kHz, or empty when ffmpeg cannot decode it.
std::vector<float> Decode(const TTempDir& Dir, const std::string& File, int32_t Seconds = 0) {
    const std::string raw = Dir.File("decoded.f32");
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y", "-i", File};
    if (Seconds > 0) args.insert(args.begin() + 4, {"-t", std::to_string(Seconds)});
    args.insert(args.end(), {"-ac", "1", "-ar", std::to_string(kRate), "-f", "f32le", raw});
    if (RunProgram(args) != 0) return {};
    const std::vector<uint8_t> bytes = ReadAll(raw);
    std::vector<float> out(bytes.size() / 4);
    std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(out.size() * 4),
              reinterpret_cast<uint8_t*>(out.data()));
    return out;
}

struct TKnownTempo {
    TPcm Pcm;
    std::vector<int64_t> Downbeats;  // frames
};

// Seconds of a knock at Bpm (every fourth twice as loud) over a tune 14 dB under it.
TKnownTempo MakeSong(const std::vector<float>& Knock, const std::vector<float>& Tune, double Bpm,
                     int32_t Seconds, int64_t OffsetFrames) {
    TKnownTempo song;
    song.Pcm.SampleRate = kRate;
    song.Pcm.Channels = 1;
    std::vector<double> mix(static_cast<size_t>(Seconds) * kRate, 0.0);
    for (size_t i = 0; i < mix.size() && i < Tune.size(); ++i) mix[i] = Tune[i] * 0.2;
    const double period = 60.0 * kRate / Bpm;
    for (int32_t beat = 0;; ++beat) {
        const auto at = static_cast<int64_t>(std::llround(OffsetFrames + beat * period));
        if (at >= static_cast<int64_t>(mix.size())) break;
        const double gain = beat % 4 == 0 ? 1.0 : 0.45;
        if (beat % 4 == 0) song.Downbeats.push_back(at);
        for (size_t k = 0;
             k < Knock.size() && at + static_cast<int64_t>(k) < static_cast<int64_t>(mix.size());
             ++k) {
            mix[static_cast<size_t>(at) + k] += Knock[k] * gain;
        }
    }
    double peak = 1e-9;
    for (const double v : mix) peak = std::max(peak, std::abs(v));
    for (const double v : mix) song.Pcm.Samples.push_back(static_cast<int32_t>(v / peak * 30000));
    return song;
}

class TBeatSongs : public testing::Test {
protected:
    void SetUp() override {
        if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
        FKnock = Decode(FDir, "/usr/share/games/etr/sounds/tree_hit.wav");
        FTune = Decode(FDir, "/usr/share/games/frozen-bubble/snd/introzik.ogg", 40);
        if (FKnock.empty() || FTune.empty()) GTEST_SKIP() << "the game sounds are missing";
        TBeatTracker probe(kRate);
        if (!probe.Ok()) GTEST_SKIP() << probe.Error();
    }
    TTempDir FDir;
    std::vector<float> FKnock;
    std::vector<float> FTune;
};

}  // namespace

// The tempo within 2 % (no half or double tempo) and the bars' first beats found.
TEST_F(TBeatSongs, TempoAndDownbeats) {
    for (const double bpm : {72.0, 96.0, 110.0, 128.0, 150.0}) {
        SCOPED_TRACE(bpm);
        const TKnownTempo song = MakeSong(FKnock, FTune, bpm, 30, kRate / 3);
        const std::string file = FDir.File("tempo.wav");
        WriteWav(file, song.Pcm);
        TSongReader reader;
        std::string error;
        ASSERT_TRUE(reader.Open(file, error)) << error;
        TBeats beats;
        ASSERT_TRUE(TrackBeats(reader, 0, -1, beats, error)) << error;
        EXPECT_NEAR(beats.Bpm, bpm, bpm * 0.02);
        double tempo = 0;
        ASSERT_TRUE(SongTempo(reader, tempo, error)) << error;
        EXPECT_NEAR(tempo, bpm, bpm * 0.02);
        // After the tracker has settled (5 s), the downbeats it gives are the loud knocks.
        int32_t matched = 0;
        int32_t counted = 0;
        for (const int64_t d : beats.Downbeats) {
            if (d < 5 * kRate) continue;
            ++counted;
            if (NearestOf(song.Downbeats, d, kRate * 40 / 1000) >= 0) ++matched;
        }
        EXPECT_GE(counted, 3);
        EXPECT_GE(matched, counted * 8 / 10) << matched << " of " << counted;
    }
}

// Snapping to the beat and to the bar lands on the knocks within 40 ms.
TEST_F(TBeatSongs, SnapToBeatAndBar) {
    const double bpm = 120.0;
    const TKnownTempo song = MakeSong(FKnock, FTune, bpm, 30, kRate / 4);
    const std::string file = FDir.File("snap.wav");
    WriteWav(file, song.Pcm);
    TSongReader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(file, error)) << error;
    const int64_t beat = kRate / 2;
    // Mid-way between the 33rd and 34th beats: the nearer beat is a knock.
    const int64_t target = kRate / 4 + 33 * beat + beat / 3;
    const int64_t onBeat = SnapToBeat(reader, target, error);
    EXPECT_LE(std::llabs(onBeat - (kRate / 4 + 33 * beat)), kRate * 40 / 1000) << error;
    const int64_t onBar = SnapToBar(reader, target, error);
    EXPECT_GE(NearestOf(song.Downbeats, onBar, kRate * 40 / 1000), 0) << onBar << " " << error;
}

// ringcut --info tells the tempo of a song of known tempo; without the beat library it says
// which library is missing, and the rest of the information stays.
TEST_F(TBeatSongs, InfoTellsTheTempo) {
    const TKnownTempo song = MakeSong(FKnock, FTune, 128.0, 30, kRate / 5);
    const std::string file = FDir.File("info.wav");
    WriteWav(file, song.Pcm);
    const std::string ringcut = AppFolder() + "ringcut";
    std::string output;
    ASSERT_EQ(RunProgram({ringcut, "--info", file}, &output), 0) << output;
    const size_t at = output.find("tempo_bpm=");
    ASSERT_NE(at, std::string::npos) << output;
    EXPECT_NEAR(std::stod(output.substr(at + 10)), 128.0, 128.0 * 0.02) << output;

    TScopedEnv missing("CELDOMO_AUBIO_LIBRARY", "/nonexistent/libaubio.so.5");
    ASSERT_EQ(RunProgram({ringcut, "--info", file}, &output), 0) << output;
    EXPECT_NE(output.find("tempo_bpm=unknown"), std::string::npos) << output;
    EXPECT_NE(output.find("libaubio"), std::string::npos) << output;
    EXPECT_NE(output.find("sample_rate=44100"), std::string::npos) << output;
    // The suggestion still works without beats.
    EXPECT_EQ(RunProgram({ringcut, "--suggest", file}, &output), 0) << output;
}
