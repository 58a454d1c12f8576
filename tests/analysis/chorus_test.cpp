#include "analysis/uChorusFinder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <numbers>
#include <random>

#include "tests/fixtures/uChorusSongs.h"
#include "tests/fixtures/uFixtures.h"

using namespace celdomo;
using namespace celdomo::test;

namespace {

const std::string kMusicFolder = "/usr/share/games/frozen-bubble/snd/";
constexpr int32_t kRate = 44100;

// A stretch of one of the game's tunes, as 44.1 kHz stereo samples.
struct TPiece {
    const char* Tune;
    int32_t FromS;
    int32_t Seconds;
};

// One part of a test song: a piece at a gain, with another piece faint underneath.
struct TPart {
    TPiece Piece;
    double Gain = 1.0;
    bool Chorus = false;
    TPiece Under{nullptr, 0, 0};
    double UnderGain = 0.0;
};

class TChorusSongs : public testing::Test {
protected:
    static void SetUpTestSuite() { FDir = new TTempDir; }
    static void TearDownTestSuite() {
        delete FDir;
        FDir = nullptr;
        FCache.clear();
    }
    void SetUp() override {
        if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    }

    // The piece's samples (decoded once per test run), or empty when ffmpeg cannot.
    static const std::vector<int32_t>& Samples(const TPiece& Piece) {
        const std::string key = std::string(Piece.Tune) + "@" + std::to_string(Piece.FromS) + "+" +
                                std::to_string(Piece.Seconds);
        auto it = FCache.find(key);
        if (it != FCache.end()) return it->second;
        const std::string raw = FDir->File("piece.raw");
        std::vector<int32_t>& out = FCache[key];
        if (RunProgram({"ffmpeg", "-v", "error", "-y", "-ss", std::to_string(Piece.FromS), "-t",
                        std::to_string(Piece.Seconds), "-i", kMusicFolder + Piece.Tune + ".ogg",
                        "-ac", "2", "-ar", std::to_string(kRate), "-f", "s16le", raw}) != 0) {
            return out;
        }
        const std::vector<uint8_t> b = ReadAll(raw);
        // Exactly the asked length, so that the places of the pieces are known to the sample.
        out.assign(static_cast<size_t>(Piece.Seconds) * kRate * 2, 0);
        for (size_t i = 0; i < out.size() && 2 * i + 1 < b.size(); ++i) {
            out[i] = static_cast<int16_t>(b[2 * i] | (b[2 * i + 1] << 8));
        }
        return out;
    }

    // The parts one after the other as a 44.1 kHz stereo song, and where its chorus parts
    // start; empty when a tune cannot be decoded.
    static TPcm Build(const std::vector<TPart>& Parts, std::vector<int32_t>& ChorusStartsMs) {
        TPcm song;
        song.SampleRate = kRate;
        song.Channels = 2;
        for (const TPart& part : Parts) {
            const std::vector<int32_t>& s = Samples(part.Piece);
            if (s.empty()) return {};
            const std::vector<int32_t>* under = part.UnderGain > 0 ? &Samples(part.Under) : nullptr;
            if (part.Chorus) {
                ChorusStartsMs.push_back(static_cast<int32_t>(song.Frames() * 1000 / kRate));
            }
            for (size_t i = 0; i < s.size(); ++i) {
                double v = s[i] * part.Gain;
                if (under != nullptr && i < under->size()) v += (*under)[i] * part.UnderGain;
                song.Samples.push_back(static_cast<int32_t>(std::clamp(v, -32768.0, 32767.0)));
            }
        }
        return song;
    }

    static inline TTempDir* FDir = nullptr;
    static inline std::map<std::string, std::vector<int32_t>> FCache;
};

}  // namespace

// Songs of distinct verses (different tunes and places) and a chorus heard three times, its
// repeats quieter with another tune faint underneath: the suggestion starts within 2 s of a
// chorus start. A verse heard twice does not outweigh the chorus.
TEST_F(TChorusSongs, SuggestionStartsAtAChorus) {
    const TPiece v1{"frozen-mainzik-1p", 20, 25};
    const TPiece v2{"frozen-mainzik-2p", 40, 25};
    const TPiece v3{"frozen-mainzik-1p", 150, 20};
    const TPiece v4{"frozen-mainzik-2p", 100, 20};
    const TPiece chorus{"introzik", 10, 30};
    const TPiece shortChorus{"introzik", 12, 20};
    const TPiece faint{"frozen-mainzik-2p", 150, 30};
    // A chorus part; its repeats (gain below 1) have the faint tune underneath.
    auto c = [&](const TPiece& p, double gain) {
        return TPart{p, gain, true, {faint.Tune, faint.FromS, p.Seconds}, gain < 1.0 ? 0.06 : 0.0};
    };
    struct TCase {
        const char* Name;
        std::vector<TPart> Parts;
        int32_t LengthMs;
    };
    const TCase cases[] = {
        {"verse chorus x3",
         {{v1}, c(chorus, 1.0), {v2}, c(chorus, 0.8), {v3}, c(chorus, 0.7)},
         30000},
        {"late choruses",
         {{v3}, {v4}, c(chorus, 1.0), {v2}, c(chorus, 0.8), c(chorus, 0.75)},
         30000},
        {"a verse twice",
         {{v1}, c(chorus, 1.0), {v1, 0.8}, c(chorus, 0.8), {v2}, c(chorus, 0.7)},
         30000},
        {"short chorus",
         {{v2}, c(shortChorus, 1.0), {v1}, c(shortChorus, 0.8), {v3}, c(shortChorus, 0.7), {v4}},
         20000},
    };
    for (const TCase& tc : cases) {
        SCOPED_TRACE(tc.Name);
        std::vector<int32_t> chorusStartsMs;
        const TPcm song = Build(tc.Parts, chorusStartsMs);
        ASSERT_FALSE(song.Samples.empty()) << "cannot decode the tunes";
        const std::string file = FDir->File("song.wav");
        WriteWav(file, song);
        TSongReader reader;
        std::string error;
        ASSERT_TRUE(reader.Open(file, error)) << error;
        TSection got;
        ASSERT_TRUE(SuggestSection(reader, got, error, tc.LengthMs)) << error;
        EXPECT_EQ(got.EndMs - got.StartMs, tc.LengthMs);
        bool near = false;
        for (const int32_t start : chorusStartsMs)
            near = near || std::abs(got.StartMs - start) <= 2000;
        std::string starts;
        for (const int32_t start : chorusStartsMs) starts += " " + std::to_string(start);
        EXPECT_TRUE(near) << "suggested " << got.StartMs << " ms; choruses start at" << starts;
        // The first chorus is preferred over its repeats.
        EXPECT_LE(std::abs(got.StartMs - chorusStartsMs[0]), 2000);
        // The same song, the same answer.
        TSection again;
        ASSERT_TRUE(reader.Open(file, error));
        ASSERT_TRUE(SuggestSection(reader, again, error, tc.LengthMs));
        EXPECT_EQ(again.StartMs, got.StartMs);
    }
}

// The first strong repetition wins, unless a later chorus sounds clearly fuller (here 5 dB
// louder); one a little louder does not take its place.
TEST_F(TChorusSongs, AFullerLaterChorusWins) {
    const TPiece v1{"frozen-mainzik-2p", 40, 25};
    const TPiece v2{"frozen-mainzik-1p", 150, 20};
    const TPiece chorus{"introzik", 10, 25};
    for (const double lastGain : {0.55, 0.9}) {
        SCOPED_TRACE(lastGain);
        const std::vector<TPart> parts = {{v1, 0.35}, {chorus, 0.5, true},
                                          {v2, 0.35}, {chorus, 0.5, true},
                                          {v1, 0.35}, {chorus, lastGain, true}};
        std::vector<int32_t> chorusStartsMs;
        const TPcm song = Build(parts, chorusStartsMs);
        ASSERT_FALSE(song.Samples.empty()) << "cannot decode the tunes";
        const std::string file = FDir->File("fuller.wav");
        WriteWav(file, song);
        TSongReader reader;
        std::string error;
        ASSERT_TRUE(reader.Open(file, error)) << error;
        TSection got;
        ASSERT_TRUE(SuggestSection(reader, got, error, 0)) << error;
        const int32_t want = lastGain > 0.8 ? chorusStartsMs[2] : chorusStartsMs[0];
        EXPECT_LE(std::abs(got.StartMs - want), 1500) << got.StartMs << " for " << want;
    }
}

// A quiet minute that repeats one phrase four times, 20 dB under the song, is never the
// suggestion, though it repeats more often than the chorus after it.
TEST_F(TChorusSongs, AQuietPassageIsNeverSuggested) {
    const TPiece phrase{"frozen-mainzik-2p", 100, 15};
    const TPiece v1{"frozen-mainzik-1p", 150, 25};
    const TPiece chorus{"introzik", 10, 25};
    // A sparse verse 6 dB under the full chorus.
    const std::vector<TPart> parts = {{phrase, 0.05}, {phrase, 0.05},     {phrase, 0.05},
                                      {phrase, 0.05}, {v1, 0.25},         {chorus, 0.5, true},
                                      {v1, 0.25},     {chorus, 0.5, true}};
    std::vector<int32_t> chorusStartsMs;
    const TPcm song = Build(parts, chorusStartsMs);
    ASSERT_FALSE(song.Samples.empty()) << "cannot decode the tunes";
    const std::string file = FDir->File("quiet.wav");
    WriteWav(file, song);
    TSongReader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(file, error)) << error;
    TSuggestOptions options;
    options.Candidates = 5;
    std::vector<TChorusCandidate> got;
    ASSERT_EQ(SuggestCandidates(reader, options, got, error), TSuggestStatus::Ok) << error;
    ASSERT_FALSE(got.empty());
    EXPECT_LE(std::abs(got[0].StartMs - chorusStartsMs[0]), 1500) << got[0].StartMs;
    for (const TChorusCandidate& c : got) EXPECT_GE(c.StartMs, 60000 - 1500) << c.StartMs;
}

// A song shorter than the length is suggested whole.
TEST(Chorus, ShortSongIsSuggestedWhole) {
    TTempDir dir;
    const std::string file = dir.File("short.wav");
    WriteWav(file, MakeTone(22050, 2, 16, 22050 * 5));
    TSongReader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(file, error)) << error;
    TSection got;
    ASSERT_TRUE(SuggestSection(reader, got, error));
    EXPECT_EQ(got.StartMs, 0);
    EXPECT_EQ(got.EndMs, 5000);
}

// The spectrum against a direct evaluation of the transform.
TEST(Chorus, RealSpectrumMatchesTheDefinition) {
    for (const size_t n : {4u, 64u, 2048u}) {
        SCOPED_TRACE(n);
        std::mt19937 random(static_cast<uint32_t>(n));
        std::uniform_real_distribution<float> value(-1.0f, 1.0f);
        std::vector<float> x(n);
        for (float& v : x) v = value(random);
        const std::vector<float> got = RealSpectrum(x);
        ASSERT_EQ(got.size(), n / 2 + 1);
        for (size_t k = 0; k <= n / 2; k += (n > 64 ? 37 : 1)) {
            double re = 0;
            double im = 0;
            for (size_t t = 0; t < n; ++t) {
                const double a = -2.0 * std::numbers::pi * static_cast<double>(k * t) / n;
                re += x[t] * std::cos(a);
                im += x[t] * std::sin(a);
            }
            EXPECT_NEAR(got[k], std::hypot(re, im), 1e-3 * std::sqrt(double(n))) << "bin " << k;
        }
    }
}

// The evaluation set: twenty songs of known form from real recorded music. At least 17 of
// the suggestions start within 1.5 s of a chorus start, none in a quiet passage, and each
// lasts about as long as the chorus.
TEST(ChorusForms, SuggestionsStartAtTheChorus) {
    std::string error;
    const std::vector<TFormSong> songs = MakeChorusSongs(error);
    if (songs.empty()) GTEST_SKIP() << error;
    int32_t hits = 0;
    for (const TFormSong& song : songs) {
        TChromaFeatures features(song.SampleRate);
        features.Push(song.Mono.data(), static_cast<int64_t>(song.Mono.size()));
        features.Finish();
        const std::vector<TChorusCandidate> got = FindChorusCandidates(features, {});
        ASSERT_FALSE(got.empty()) << song.Name;
        const TChorusCandidate& best = got[0];
        const int32_t nearest = NearestChorusStartMs(song, best.StartMs);
        const bool hit = std::abs(best.StartMs - nearest) <= 1500;
        // The chorus's own length, held within 15-40 s.
        EXPECT_GE(best.EndMs - best.StartMs, 15000) << song.Name;
        EXPECT_LE(best.EndMs - best.StartMs, 40000) << song.Name;
        hits += hit ? 1 : 0;
        std::printf("%-36s suggested %6d-%6d ms, nearest chorus %6d ms (%+5d) %s\n",
                    song.Name.c_str(), best.StartMs, best.EndMs, nearest, best.StartMs - nearest,
                    hit ? "hit" : "MISS");
    }
    std::printf("chorus starts found: %d of %zu\n", hits, songs.size());
    EXPECT_GE(hits, 17);
}

// For the window: progress from 0 to 1 in order while the song is read, and a cancel that
// stops the suggestion with Cancelled; a silent song is NoMusic.
TEST(Chorus, ProgressCancelAndSilence) {
    TTempDir dir;
    const std::string file = dir.File("tone.wav");
    WriteWav(file, MakeTone(44100, 2, 16, 44100 * 60, 0.3));
    TSongReader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(file, error)) << error;
    std::vector<double> shares;
    TSuggestOptions options;
    options.OnProgress = [&](double share) { shares.push_back(share); };
    std::vector<TChorusCandidate> got;
    ASSERT_EQ(SuggestCandidates(reader, options, got, error), TSuggestStatus::Ok) << error;
    ASSERT_GE(shares.size(), 3u);
    EXPECT_TRUE(std::is_sorted(shares.begin(), shares.end()));
    EXPECT_EQ(shares.back(), 1.0);

    std::atomic<bool> cancel{false};
    options.Cancel = &cancel;
    options.OnProgress = [&](double share) {
        if (share > 0.3) cancel.store(true);
    };
    EXPECT_EQ(SuggestCandidates(reader, options, got, error), TSuggestStatus::Cancelled);
    EXPECT_TRUE(got.empty());

    const std::string silent = dir.File("silent.wav");
    WriteWav(silent, MakeTone(44100, 2, 16, 44100 * 60, 0.0));
    ASSERT_TRUE(reader.Open(silent, error)) << error;
    EXPECT_EQ(SuggestCandidates(reader, {}, got, error), TSuggestStatus::NoMusic);
    EXPECT_NE(error.find("no music"), std::string::npos) << error;
    TSection section;
    EXPECT_FALSE(SuggestSection(reader, section, error));
}
