/*
 * Checks that the live ring preview, TDCRingShape, plays the same sound as the ring TRingMaker
 * writes to a file. MakeRing runs a real ring job and strips the WAV header. ThroughStage reads
 * the same song through a decoder and the stage, and the tests compare the two byte streams,
 * mostly for exact equality. Later tests put the stage inside a TPlayer with a hand-clocked
 * output, where playback has to pass through Open and Play before bytes can be collected.
 * TRingLoudnessProbe supplies what the stage can't know from the blocks alone: the normalisation
 * gain and the audio before the section.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "decoders/uWAVDecoder.h"
#include "platform/uDispatcher.h"
#include "player/uDSPRingShape.h"
#include "player/uPlayer.h"
#include "ring/uLoudness.h"
#include "ring/uRingJob.h"
#include "ring/uRingMaker.h"
#include "tests/fixtures/uFixtures.h"
#include "tests/player/uPlayerTestKit.h"
#include "tests/player/uRingJobRun.h"

using namespace celdomo;
using namespace celdomo::test;

namespace {

using TBytes = std::vector<uint8_t>;
// Size of the plain PCM WAV header in front of the samples. MakeRing cuts exactly this much, so a
// ring file with extra chunks before its data would shift every comparison.
constexpr size_t kWavHeader = 44;

// One row of a table-driven test. Name labels failures and, in the first test, also names the ring
// file, so it has to be usable as a file name there.
struct TShapeCase {
    const char* Name;
    int32_t Bits;
    TRingShape Shape;
};

// A stereo song whose channels differ (a mix-down shows) and loud enough for a gain to clip.
std::string MakeSong(const TTempDir& Dir, int32_t Bits, int32_t Ms = 4000, double Level = 0.9) {
    // The name depends on Bits alone, so two calls with the same Bits in one directory share a
    // path, whatever their length and level.
    const std::string file = Dir.File("song" + std::to_string(Bits) + ".wav");
    // Milliseconds become frames: 4000 ms gives 22050 * 4000 / 1000 = 88200. The LL keeps the
    // product in 64 bits, as an int would overflow above about 97 seconds.
    WriteWav(file, MakeTone(22050, 2, Bits, 22050LL * Ms / 1000, Level));
    return file;
}

// Copies the shape into job options field by field, so a field added to TRingShape needs a line
// here or the ring and the preview will be given different settings. The peak ceiling isn't passed
// on: a normalising test has to put the job's own ceiling into its shape.
TRingJobOptions JobOptions(const TRingShape& Shape) {
    TRingJobOptions options;
    options.StartMs = Shape.StartMs;
    options.EndMs = Shape.EndMs;
    options.FadeInMs = Shape.FadeInMs;
    options.FadeOutMs = Shape.FadeOutMs;
    options.Gain = Shape.Gain;
    options.Channels = Shape.Channels;
    options.NormalizeLufs = Shape.NormalizeLufs;
    options.Format = TRingFormat::WAV;
    options.FadeInShape = Shape.FadeInShape;
    options.FadeOutShape = Shape.FadeOutShape;
    options.SeamlessMs = Shape.SeamlessMs;
    // Only an alarm repeats its section.
    if (Shape.Repeats > 1) options.Type = TRingType::Alarm;
    options.Repeats = Shape.Repeats;
    return options;
}

// The ring maker's WAV ring of the shape's section: its data bytes, and the job's
// normalisation gain when it normalised.
struct TRing {
    TBytes Data;
    double GainDb = 0;
};

// Returns empty Data when the job fails or the file holds no more than a header, so callers assert
// that Data isn't empty before comparing. Otherwise two empty streams would count as equal.
TRing MakeRing(const std::string& Song, const TRingShape& Shape, const std::string& Out) {
    TRingJobRun job;
    TRingMaker& maker = job.Maker;
    TRing ring;
    if (!job.Run(Song, JobOptions(Shape), Out)) return ring;
    // GainDb stays 0 for a job that didn't normalise.
    if (maker.Encoder()->Normalized()) ring.GainDb = maker.Encoder()->Normalized()->GainDb;
    const TBytes file = ReadAll(Out);
    if (file.size() > kWavHeader) ring.Data.assign(file.begin() + kWavHeader, file.end());
    return ring;
}

// What the preview must play for a ring: the ring itself, a mono ring on both channels.
TBytes OnBothChannels(const TBytes& Ring, int32_t Bits, bool Mono) {
    // The preview keeps the song's two channels, while a mono ring has one, so only mono rings
    // need widening.
    if (!Mono) return Ring;
    const size_t width = static_cast<size_t>(Bits / 8);
    TBytes both;
    // Copies whole samples, not bytes: at 24 bits the width is 3 and the bytes a b c become a b c
    // a b c. A trailing partial sample would be dropped.
    for (size_t at = 0; at + width <= Ring.size(); at += width) {
        both.insert(both.end(), Ring.begin() + at, Ring.begin() + at + width);
        both.insert(both.end(), Ring.begin() + at, Ring.begin() + at + width);
    }
    return both;
}

// A song read from Percent on in blocks of uneven sizes (whole frames), each through Stage.
TBytes ThroughStage(TDCRingShape& Stage, const std::string& Song, double Percent, size_t Bytes) {
    TWAVDecoder decoder;
    EXPECT_TRUE(decoder.Open(Song, false));
    decoder.Seek(Percent);
    // The stage sees only blocks and can't tell where they lie in the song. It has to be told the
    // position after each seek, with the same fraction the decoder was given.
    Stage.Locate(Percent, decoder.FInfo.Duration);
    // Bytes in one stereo frame: 4 at 16 bits, 6 at 24 bits.
    const auto align = static_cast<uint32_t>(decoder.FInfo.BitsPerSample / 8 * 2);
    TBytes out;
    // The sizes are unrelated to fade or section bounds, so these fall in the middle of blocks,
    // and a one-frame block is covered too. A stage that worked out its gain per block instead of
    // per frame would fail.
    const uint32_t frames[] = {1, 397, 1024, 5, 2311};
    for (int n = 0; out.size() < Bytes; ++n) {
        TBytes block(frames[n % 5] * align);
        uint32_t size = static_cast<uint32_t>(block.size());
        const bool more = decoder.Read(block.data(), size);
        Stage.Process(block.data(), size, static_cast<uint8_t>(decoder.FInfo.BitsPerSample), 2,
                      decoder.FInfo.SampleRate);
        // The block is kept before the end of the song is acted on, so data delivered by the last
        // read isn't lost.
        out.insert(out.end(), block.begin(), block.begin() + size);
        if (!more) break;
    }
    // The last block usually runs past Bytes. The min keeps resize from padding a short result
    // with zeros, which could pass for silence.
    out.resize(std::min(out.size(), Bytes));
    return out;
}

// The values are positional: start, end, fade-in and fade-out in ms, gain, channels, loudness
// target, ceiling, then the fade curves, join length and repeats where given. A gain of 10000
// leaves the level alone, so 15000 on a 0.9 tone reaches 1.35 and clips. In the third row the
// fades need 1000 ms of a 600 ms section. Other tests pick rows 0 and 1 by index and count on both
// being 16-bit, the first stereo and the second mono.
const TShapeCase kShapes[] = {
    {"fades and a clipping gain", 16, {500, 2500, 400, 600, 15000, 2, {}, -1.0}},
    {"mono, half the gain", 16, {1000, 3000, 300, 300, 5000, 1, {}, -1.0}},
    {"fades too long for the section, mono", 24, {700, 1300, 500, 500, 12000, 1, {}, -1.0}},
    {"8-bit, fade-out only", 8, {0, 1500, 0, 800, 10000, 2, {}, -1.0}},
    {"32-bit, fade-in and gain", 32, {250, 1250, 900, 0, 20000, 2, {}, -1.0}},
    {"log in, exp out",
     16,
     {500, 2500, 400, 600, 15000, 2, {}, -1.0, TFadeShape::Log, TFadeShape::Exp}},
    {"S-curve in, equal-power out, mono",
     24,
     {700, 2300, 500, 700, 9000, 1, {}, -1.0, TFadeShape::SCurve, TFadeShape::EqualPower}},
    {"8-bit equal-power in, S-curve out",
     8,
     {0, 1500, 300, 800, 10000, 2, {}, -1.0, TFadeShape::EqualPower, TFadeShape::SCurve}},
};

// A song of one constant frame (Left, Right), 22050 Hz 16-bit: what a ring does to it shows as
// the gain of every frame.
std::string MakeLevelSong(const TTempDir& Dir, int32_t Ms, int32_t Left, int32_t Right) {
    TPcm pcm;
    pcm.SampleRate = 22050;
    const int64_t frames = 22050LL * Ms / 1000;
    for (int64_t f = 0; f < frames; ++f) {
        pcm.Samples.push_back(Left);
        pcm.Samples.push_back(Right);
    }
    const std::string file = Dir.File("level.wav");
    WriteWav(file, pcm);
    return file;
}

// The fade curves, each written out from its definition: amplitude at X (0 silent, 1 full).
double Curve(TFadeShape Shape, double X) {
    X = std::clamp(X, 0.0, 1.0);
    switch (Shape) {
        case TFadeShape::Linear:
            return X;
        case TFadeShape::Log:
            return std::log(1 + 99 * X) / std::log(100.0);
        case TFadeShape::Exp:
            return (std::pow(100.0, X) - 1) / 99;
        case TFadeShape::SCurve:
            return 0.5 - 0.5 * std::cos(std::numbers::pi * X);
        case TFadeShape::EqualPower:
            return std::sin(std::numbers::pi * X / 2);
    }
    return X;
}

// Despite the name this is a fraction from 0 to 1: a start of 500 ms in a 4000 ms song gives
// 0.125. DurationMs must be the real length of the song, or the seek lands elsewhere.
double Percent(const TRingShape& Shape, int32_t DurationMs) {
    return static_cast<double>(Shape.StartMs) / DurationMs;
}

class RingShape : public ::testing::Test {
protected:
    TTempDir Dir;
};

}  // namespace

// Demands byte equality over several bit depths, so rounding and clipping have to agree with the
// ring maker as well as the fades. The 4000 in Percent is MakeSong's default length.
TEST_F(RingShape, ABlockStreamComesOutAsTheRingMakersRing) {
    for (const TShapeCase& c : kShapes) {
        const std::string song = MakeSong(Dir, c.Bits);
        const TRing ring = MakeRing(song, c.Shape, Dir.File(std::string(c.Name) + ".wav"));
        ASSERT_FALSE(ring.Data.empty()) << c.Name;
        const TBytes expected = OnBothChannels(ring.Data, c.Bits, c.Shape.Channels == 1);
        TDCRingShape stage;
        stage.SetShape(c.Shape);
        stage.Enabled = true;
        const TBytes heard = ThroughStage(stage, song, Percent(c.Shape, 4000), expected.size());
        ASSERT_EQ(heard.size(), expected.size()) << c.Name;
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing both buffers.
        EXPECT_TRUE(heard == expected) << c.Name;
    }
}

// Each curve, frame by frame, in the ring and in the preview: the fade-in's frame k at
// Curve(k * 4 / fade-in bytes), the fade-out's frame p bytes before the end at
// Curve(p / fade-out bytes), within what the 1/10000 steps of the gain allow.
TEST_F(RingShape, EveryFadeShapeFollowsItsCurveInTheRingAndInThePreview) {
    const int32_t left = 30000, right = -20000;
    const std::string song = MakeLevelSong(Dir, 3000, left, right);
    const TFadeShape shapes[] = {TFadeShape::Linear, TFadeShape::Log, TFadeShape::Exp,
                                 TFadeShape::SCurve, TFadeShape::EqualPower};
    for (const TFadeShape in : shapes) {
        // The modulo keeps the index inside the five-entry array. The two ends get different
        // curves, so a mix-up of fade-in and fade-out would show.
        const TFadeShape out = shapes[(static_cast<int>(in) + 2) % 5];
        SCOPED_TRACE(std::string(FadeShapeName(in)) + " in, " + FadeShapeName(out) + " out");
        const TRingShape shape{500, 2500, 600, 800, 10000, 2, {}, -1.0, in, out};
        const TBytes ring = MakeRing(song, shape, Dir.File("ring.wav")).Data;
        // 500 ms is frame 11025 and 2500 ms is frame 55125. They are 44100 apart, and the one
        // extra is the end frame, which belongs to the section.
        ASSERT_EQ(ring.size(), (44100u + 1) * 4);
        TDCRingShape stage;
        stage.SetShape(shape);
        stage.Enabled = true;
        const TBytes heard = ThroughStage(stage, song, Percent(shape, 3000), ring.size());
        const double fadeIn = 22050 * 4 * 0.6;                       // bytes
        const double fadeOut = std::floor(22050 * 4 * 0.8 / 4) * 4;  // whole frames
        const auto total = static_cast<double>(ring.size());
        for (const TBytes* pcm : {&ring, &heard}) {
            ASSERT_EQ(pcm->size(), ring.size());
            int wrong = 0;
            for (size_t at = 0; at + 4 <= pcm->size(); at += 4) {
                double gain = 1.0;
                if (at <= fadeIn) gain = Curve(in, at / fadeIn);
                // Distance is counted from the end of the data, so the last frame has 4 bytes left
                // and X = 4 / 70560, just above silence. The fades don't overlap here: the first
                // ends at byte 52920 and the second starts at 105844.
                if (total - static_cast<double>(at) <= fadeOut) {
                    gain = Curve(out, (total - static_cast<double>(at)) / fadeOut);
                }
                for (const int c : {0, 1}) {
                    const int32_t level = c == 0 ? left : right;
                    // Joins two little-endian bytes; the cast to 16 bits restores the sign.
                    const auto v =
                        static_cast<int16_t>((*pcm)[at + 2 * c] | ((*pcm)[at + 2 * c + 1] << 8));
                    // One gain step of 1/10000 is 3 at level 30000 and 2 at 20000. The extra 1
                    // allows for rounding the sample itself, so the limits are 4 and 3.
                    if (std::fabs(v - level * gain) > std::abs(level) / 10000.0 + 1) ++wrong;
                }
            }
            EXPECT_EQ(wrong, 0) << (pcm == &ring ? "the ring" : "the preview");
        }
    }
}

// The window's loop: the section through Stage Passes times, each after a seek back to its
// start.
TBytes LoopThroughStage(TDCRingShape& Stage, const std::string& Song, const TRingShape& Shape,
                        size_t PassBytes, int Passes) {
    TBytes out;
    for (int n = 0; n < Passes; ++n) {
        const TBytes pass = ThroughStage(Stage, Song, Percent(Shape, 4000), PassBytes);
        out.insert(out.end(), pass.begin(), pass.end());
    }
    return out;
}

// A looped preview plays what the phone plays: the ring's passes with their joins, then the
// ring from its start again.
TEST_F(RingShape, TheLoopPlaysTheRingsJoinsAndPasses) {
    const TShapeCase cases[] = {
        {"seamless, 50 ms",
         16,
         {1000, 2500, 0, 0, 10000, 2, {}, -1.0, TFadeShape::Linear, TFadeShape::Linear, 50, 1}},
        {"alarm: 3 passes joined, fading out over the last",
         16,
         {800,
          1800,
          200,
          1000,
          12000,
          2,
          {},
          -1.0,
          TFadeShape::Linear,
          TFadeShape::EqualPower,
          80,
          3}},
        {"2 passes, mono, 24-bit, no join",
         24,
         {500, 1500, 0, 300, 10000, 1, {}, -1.0, TFadeShape::Linear, TFadeShape::Linear, 0, 2}},
    };
    for (const TShapeCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string song = MakeSong(Dir, c.Bits);
        const TBytes expected = OnBothChannels(MakeRing(song, c.Shape, Dir.File("ring.wav")).Data,
                                               c.Bits, c.Shape.Channels == 1);
        ASSERT_FALSE(expected.empty());
        TDCRingShape stage;
        stage.SetShape(c.Shape);
        stage.Enabled = true;
        if (c.Shape.SeamlessMs > 0) {
            // The material before the section comes from a probe, as in the window.
            TRingLoudnessProbe probe;
            auto decoder = std::make_unique<TWAVDecoder>();
            ASSERT_TRUE(decoder->Open(song, false));
            // The gain callback is left empty because these shapes don't normalise; only the join
            // material is wanted.
            probe.Start(std::move(decoder), c.Shape, {},
                        [&](const TRingShape& Measured, std::vector<uint8_t> PreRoll) {
                            stage.SetJoin(Measured, std::move(PreRoll));
                        });
            // Gives the probe about five seconds at least, then goes on, so a stuck probe ends in
            // a failed assertion instead of a hang.
            for (int i = 0; i < 5000 && probe.Running(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ASSERT_TRUE(stage.HasJoin());
        }
        // The ring holds Repeats passes of equal length. With 3 repeats the loop is run 4 times:
        // the first three must equal the whole ring, and the fourth its first pass again, without
        // the closing fade-out.
        const size_t pass = expected.size() / static_cast<size_t>(c.Shape.Repeats);
        const TBytes heard = LoopThroughStage(stage, song, c.Shape, pass, c.Shape.Repeats + 1);
        ASSERT_EQ(heard.size(), expected.size() + pass);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), heard.begin()));
        EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + static_cast<long>(pass),
                               heard.begin() + static_cast<long>(expected.size())));
    }
}

// A normalised alarm with joins: the probe reads the ring as the ring maker does, passes and
// joins and all, so the preview's gain is the ring's.
TEST_F(RingShape, TheProbeMeasuresARepeatedJoinedRingAsTheRingMakerDoes) {
    const TRingShape shape{
        800, 2300, 100, 500, 10000, 2, -16.0, -1.1, TFadeShape::Linear, TFadeShape::SCurve, 60, 3};
    const std::string song = MakeSong(Dir, 16, 4000, 0.3);
    const TRing ring = MakeRing(song, shape, Dir.File("ring.wav"));
    ASSERT_FALSE(ring.Data.empty());
    TRingShape single = shape;
    single.Repeats = 1;
    single.SeamlessMs = 0;
    const TRing once = MakeRing(song, single, Dir.File("once.wav"));
    TRingLoudnessProbe probe;
    auto decoder = std::make_unique<TWAVDecoder>();
    ASSERT_TRUE(decoder->Open(song, false));
    std::optional<double> gain;
    bool joined = false;
    probe.Start(
        std::move(decoder), shape, [&](const TRingShape&, double GainDb) { gain = GainDb; },
        [&](const TRingShape&, std::vector<uint8_t> PreRoll) { joined = !PreRoll.empty(); });
    for (int i = 0; i < 5000 && probe.Running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(gain.has_value());
    EXPECT_TRUE(joined);
    // Read in other pieces than the ring maker's: the same up to the rounding of the sums.
    EXPECT_NEAR(*gain, ring.GainDb, 1e-6);
    EXPECT_GT(std::fabs(ring.GainDb - once.GainDb),
              0.01);  // the passes and their fades count  // the passes and their fades count
}

// Expects the tail of the full ring, so a stage that restarted its fade-in after a seek would
// fail. The section is 1000 to 3000 ms with 300 ms fades, which puts 1100 inside the first fade
// and 2900 inside the last.
TEST_F(RingShape, AfterASeekTheBlocksAreShapedByWhereTheyLie) {
    const TShapeCase& c = kShapes[1];
    const std::string song = MakeSong(Dir, c.Bits);
    const TBytes expected =
        OnBothChannels(MakeRing(song, c.Shape, Dir.File("ring.wav")).Data, c.Bits, true);
    ASSERT_FALSE(expected.empty());
    TDCRingShape stage;
    stage.SetShape(c.Shape);
    stage.Enabled = true;
    const int64_t start = SeekFrame(Percent(c.Shape, 4000), 4000, 22050);
    // Into the fade-in, the middle, the fade-out.
    for (const int32_t ms : {1100, 2000, 2900}) {
        const double percent = ms / 4000.0;
        // Both positions go through SeekFrame, so the offset counts whole frames as a seek does.
        // For 1100 ms it is about 2205 frames, or 8820 bytes at 4 bytes a frame.
        const auto offset = static_cast<size_t>((SeekFrame(percent, 4000, 22050) - start) * 4);
        const TBytes heard = ThroughStage(stage, song, percent, expected.size() - offset);
        const TBytes wanted(expected.begin() + static_cast<long>(offset), expected.end());
        EXPECT_TRUE(heard == wanted) << "from " << ms << " ms";
    }
}

// Process is called while the stage is off as well, because the second block can only match the
// ring's second half if the stage kept counting the bytes of the first.
TEST_F(RingShape, SwitchedOffTheSongPlaysPlainAndTheNextBlockIsShapedInPlace) {
    const TShapeCase& c = kShapes[0];
    const std::string song = MakeSong(Dir, c.Bits);
    const TBytes ring = MakeRing(song, c.Shape, Dir.File("ring.wav")).Data;
    TWAVDecoder plain;
    ASSERT_TRUE(plain.Open(song, false));
    plain.Seek(Percent(c.Shape, 4000));
    // A second decoder at the same seek gives the untouched song to compare with.
    TBytes song16(ring.size());
    uint32_t size = static_cast<uint32_t>(song16.size());
    plain.Read(song16.data(), size);

    TDCRingShape stage;
    stage.SetShape(c.Shape);
    TWAVDecoder decoder;
    ASSERT_TRUE(decoder.Open(song, false));
    decoder.Seek(Percent(c.Shape, 4000));
    stage.Locate(Percent(c.Shape, 4000), decoder.FInfo.Duration);
    // Rounds down to a whole frame: 176404 / 2 = 88202 becomes 88200. A cut inside a frame would
    // shift the channels of the second block.
    const uint32_t half = static_cast<uint32_t>(ring.size() / 2 / 4 * 4);
    TBytes first(half), second(ring.size() - half);
    uint32_t a = half, b = static_cast<uint32_t>(second.size());
    decoder.Read(first.data(), a);
    stage.Process(first.data(), a, 16, 2, 22050);  // off: as the song has it
    stage.Enabled = true;
    decoder.Read(second.data(), b);
    stage.Process(second.data(), b, 16, 2, 22050);  // on: the ring's second half
    EXPECT_TRUE(std::equal(first.begin(), first.end(), song16.begin()));
    EXPECT_TRUE(std::equal(second.begin(), second.end(), ring.begin() + half));
    // Shows that shaping would have changed the first half, so its match with the plain song means
    // something.
    EXPECT_FALSE(std::equal(first.begin(), first.end(), ring.begin()));
}

TEST_F(RingShape, OutsideTheSectionThePreviewIsSilent) {
    const std::string song = MakeSong(Dir, 16);
    TDCRingShape stage;
    stage.SetShape({1000, 2000, 0, 0, 10000, 2, {}, -1.0});
    stage.Enabled = true;
    const TBytes heard = ThroughStage(stage, song, 0.0, 22050 * 4 * 3);
    // From and To are frames, turned into bytes at 4 a frame. Testing for zero bytes works because
    // 16-bit silence is 0, which wouldn't hold for 8-bit WAV data.
    auto silent = [&](int64_t From, int64_t To) {
        return std::all_of(heard.begin() + From * 4, heard.begin() + To * 4,
                           [](uint8_t v) { return v == 0; });
    };
    EXPECT_TRUE(silent(0, 22050));
    EXPECT_FALSE(silent(22050, 22050 + 100));
    // Starts one frame late because frame 44100, the end of the section, still sounds.
    EXPECT_TRUE(silent(44100 + 1, 22050 * 3));
}

TEST_F(RingShape, NormalisationUsesTheRingJobsGainAndKeepsPeaksBelowTheCeiling) {
    // A quiet song brought up so far that the peaks would pass the ceiling.
    // The ceiling of a WAV ring job.
    const TShapeCase c{"normalised", 16, {500, 3500, 200, 200, 10000, 2, -1.0, -1.1}};
    const std::string song = MakeSong(Dir, c.Bits, 4000, 0.2);
    const TRing ring = MakeRing(song, c.Shape, Dir.File("ring.wav"));
    ASSERT_FALSE(ring.Data.empty());
    TDCRingShape stage;
    stage.SetShape(c.Shape);
    stage.Enabled = true;
    // The user's gain plays until the measurement is there.
    TRingShape plainShape = c.Shape;
    // The same shape without a loudness target is what the stage should sound like before a gain
    // arrives.
    plainShape.NormalizeLufs.reset();
    TDCRingShape plainStage;
    plainStage.SetShape(plainShape);
    plainStage.Enabled = true;
    EXPECT_TRUE(ThroughStage(stage, song, Percent(c.Shape, 4000), 20000) ==
                ThroughStage(plainStage, song, Percent(c.Shape, 4000), 20000));

    TRingLoudnessProbe probe;
    auto decoder = std::make_unique<TWAVDecoder>();
    ASSERT_TRUE(decoder->Open(song, false));
    // The callback returns the shape that was measured along with the gain, so the stage can tell
    // whether the result still belongs to its current shape.
    probe.Start(std::move(decoder), c.Shape, [&](const TRingShape& Measured, double GainDb) {
        stage.SetNormalizeGain(Measured, GainDb);
    });
    for (int i = 0; i < 5000 && probe.Running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(stage.NormalizeGain().has_value());
    EXPECT_DOUBLE_EQ(*stage.NormalizeGain(), ring.GainDb);
    EXPECT_GT(ring.GainDb, 13.0);  // far up: the limiter has work

    const TBytes heard = ThroughStage(stage, song, Percent(c.Shape, 4000), ring.Data.size());
    // Decodes 16-bit stereo bytes, takes the highest absolute sample and measures loudness on the
    // samples scaled to -1..1. The meter is given a frame count, hence the division by 2.
    auto peakAndLoudness = [](const TBytes& Pcm) {
        int32_t peak = 0;
        std::vector<float> samples;
        for (size_t at = 0; at + 1 < Pcm.size(); at += 2) {
            const auto v = static_cast<int16_t>(Pcm[at] | (Pcm[at + 1] << 8));
            peak = std::max(peak, std::abs(static_cast<int32_t>(v)));
            samples.push_back(v / 32768.0f);
        }
        TLoudnessMeter meter(2, 22050, false);
        meter.Add(samples.data(), static_cast<int64_t>(samples.size() / 2));
        return std::make_pair(peak, meter.Result().IntegratedLufs);
    };
    const auto [peak, lufs] = peakAndLoudness(heard);
    const auto [ringPeak, ringLufs] = peakAndLoudness(ring.Data);
    // The ceiling of -1.1 dB as a sample value: 32768 * 10^(-1.1 / 20) is about 28870, rounded up
    // so that a sample exactly at the limit passes.
    const auto ceiling = static_cast<int32_t>(std::ceil(32768 * std::pow(10.0, -1.1 / 20)));
    EXPECT_LE(ringPeak, ceiling);
    EXPECT_LE(peak, ceiling);
    // Near the ring's loudness, though the limiters differ.
    EXPECT_NEAR(lufs, ringLufs, 1.0);

    // Another shape drops the gain measured for the old one.
    TRingShape other = c.Shape;
    other.EndMs = 3000;
    stage.SetShape(other);
    EXPECT_FALSE(stage.NormalizeGain().has_value());
    // A late result for the earlier shape must be refused, as a probe may finish after the user
    // has changed the section.
    stage.SetNormalizeGain(c.Shape, 3.0);
    EXPECT_FALSE(stage.NormalizeGain().has_value());
}

namespace {

// The player with a hand-clocked output, as the main window sets it up (no other effects).
class RingPreviewPlayer : public ::testing::Test {
protected:
    TTempDir Dir;
    TQueueDispatcher Dispatcher;
    std::shared_ptr<TTestSound> Sound = std::make_shared<TTestSound>();
    std::unique_ptr<TPlayer> Player;
    int States = 0;

    void SetUp() override {
        TPlayerFactories factories;
        factories.Decoder = [](TDecoderType Type) { return CreateDecoder(Type); };
        // The output holds its own shared pointer to Sound, so the test can read the bytes and
        // drive the clock while the player owns the output.
        factories.Output = [sound = Sound](uint8_t, int32_t,
                                           bool) -> std::unique_ptr<TOutputModule> {
            return std::make_unique<TTestOutput>(sound);
        };
        Player = std::make_unique<TPlayer>(factories);
        Player->SetVisualEnabled(false);
        Player->SetDSPProcessEnabled(false);
        Player->SetFadeEnabled(false);
        Player->OnPlayerStateChange = [this](TPlayerModule*, TPlayerState, TPlayerState) {
            ++States;
        };
    }
    // Destroys the player while States, which its callback changes, still exists. As a later
    // member, States would otherwise go first.
    void TearDown() override { Player.reset(); }

    bool WaitStates(int Count) {
        return Dispatcher.PumpUntil([&] { return States >= Count; }, 10000);
    }
    // Plays on by the hand clock until the output has Bytes since its last reset.
    bool Collect(size_t Bytes) {
        for (int i = 0; i < 2000; ++i) {
            if (Sound->With([&](TTestSound& s) { return s.Bytes.size() >= Bytes; })) return true;
            Sound->Advance(50);
            Dispatcher.PumpFor(2);
        }
        return false;
    }
    // Opens Song and plays it from the section start with the shape switched on.
    bool PlayShaped(const std::string& Song, const TRingShape& Shape) {
        Player->RingShape()->SetShape(Shape);
        Player->RingShape()->Enabled = true;
        Player->Open(Song, false, 0, 0, 0);
        if (!WaitStates(1)) return false;
        Player->Play(Percent(Shape, 6000));
        return WaitStates(2);
    }
    // Call this only after Collect has returned true for at least as many bytes, as the range
    // isn't checked here. It returns a copy made inside With, so the output can go on writing.
    TBytes Heard(size_t Bytes) {
        return Sound->With([&](TTestSound& s) {
            return TBytes(s.Bytes.begin(), s.Bytes.begin() + static_cast<long>(Bytes));
        });
    }
};

}  // namespace

// The pause falls about a third of the way in. A byte lost, repeated or shaped from the wrong
// place at the pause or the resume would break the equality.
TEST_F(RingPreviewPlayer, PlayingFromTheSectionStartThroughPausesGivesTheRing) {
    const TShapeCase& c = kShapes[1];
    const std::string song = MakeSong(Dir, c.Bits, 6000);
    const TBytes expected =
        OnBothChannels(MakeRing(song, c.Shape, Dir.File("ring.wav")).Data, c.Bits, true);
    ASSERT_FALSE(expected.empty());
    ASSERT_TRUE(PlayShaped(song, c.Shape));
    ASSERT_TRUE(Collect(expected.size() / 3));
    Player->Pause();
    ASSERT_TRUE(WaitStates(3));
    Player->Resume();
    ASSERT_TRUE(WaitStates(4));
    ASSERT_TRUE(Collect(expected.size()));
    EXPECT_TRUE(Heard(expected.size()) == expected);
}

TEST_F(RingPreviewPlayer, AJumpIsShapedFromWhereTheSongLanded) {
    const TShapeCase& c = kShapes[0];
    const std::string song = MakeSong(Dir, c.Bits, 6000);
    const TBytes expected = MakeRing(song, c.Shape, Dir.File("ring.wav")).Data;
    ASSERT_FALSE(expected.empty());
    ASSERT_TRUE(PlayShaped(song, c.Shape));
    ASSERT_TRUE(Collect(8192));
    // The reset count is read before the jump. Waiting for it to rise ensures that the bytes
    // collected afterwards belong to the new position, not to the 8192 played earlier.
    const int resets = Sound->With([](TTestSound& s) { return s.Resets; });
    const double into = 2200.0 / 6000;  // inside the fade-out
    Player->SetPosition(into);
    ASSERT_TRUE(Dispatcher.PumpUntil(
        [&] { return Sound->With([&](TTestSound& s) { return s.Resets > resets; }); }, 10000));
    const int64_t start = SeekFrame(Percent(c.Shape, 6000), 6000, 22050);
    // The jump lands 1700 ms into the section, about 37485 frames or 149940 bytes, and the
    // fade-out covers its last 600 ms.
    const auto offset = static_cast<size_t>((SeekFrame(into, 6000, 22050) - start) * 4);
    ASSERT_TRUE(Collect(expected.size() - offset));
    EXPECT_TRUE(Heard(expected.size() - offset) ==
                TBytes(expected.begin() + static_cast<long>(offset), expected.end()));
}

// Runs under ThreadSanitizer too: the window's thread switches and reshapes while the filler
// plays.
TEST_F(RingPreviewPlayer, SwitchingWhileTheFillerRunsTakesEffectAtTheNextBlock) {
    const std::string song = MakeSong(Dir, 16, 6000);
    Player->Open(song, false, 0, 0, 0);
    ASSERT_TRUE(WaitStates(1));
    Player->Play(0);
    ASSERT_TRUE(WaitStates(2));
    // One channel is what makes the final check work: a shaped block has equal left and right
    // samples, while the plain song's differ.
    TRingShape shape{0, 5000, 300, 300, 8000, 1, {}, -1.0};
    for (int i = 0; i < 200; ++i) {
        Player->RingShape()->Enabled = (i % 2) == 0;
        // Each round changes the gain, from 5000 up to 14950, so the filler keeps meeting a new
        // shape.
        shape.Gain = 5000 + 50 * i;
        Player->RingShape()->SetShape(shape);
        Sound->Advance(20);
        Dispatcher.PumpFor(1);
    }
    Player->RingShape()->Enabled = false;
    const size_t before = Sound->With([](TTestSound& s) { return s.Bytes.size(); });
    // Lets 16384 more bytes through but inspects only the last 4096, as blocks shaped before the
    // switch may still be on their way to the output.
    ASSERT_TRUE(Collect(before + 16384));
    // Off again: what is written from now on is the plain song (both channels differ).
    const TBytes tail =
        Sound->With([&](TTestSound& s) { return TBytes(s.Bytes.end() - 4096, s.Bytes.end()); });
    bool channelsDiffer = false;
    for (size_t at = 0; at + 4 <= tail.size(); at += 4) {
        channelsDiffer = channelsDiffer || std::memcmp(&tail[at], &tail[at + 2], 2) != 0;
    }
    EXPECT_TRUE(channelsDiffer);
}

TEST_F(RingShape, ACancelledMeasurementHandsNoGain) {
    const std::string song = MakeSong(Dir, 16);
    auto hooks = std::make_shared<TDecoderHooks>();
    auto decoder = std::make_unique<THookedWAVDecoder>(hooks);
    ASSERT_TRUE(decoder->Open(song, false));
    // Held after Open and before Start, so the worker is certain to stop at its seek, before it
    // can have measured anything.
    hooks->SeekGate.Hold();
    TRingLoudnessProbe probe;
    std::atomic<int> gains{0};
    probe.Start(std::move(decoder), {500, 3500, 0, 0, 10000, 2, -14.0, -1.0},
                [&](const TRingShape&, double) { ++gains; });
    for (int i = 0; i < 5000 && !hooks->SeekGate.Reached(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(hooks->SeekGate.Reached());
    // The worker is held at its seek while the cancel comes.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        hooks->SeekGate.Release();
    });
    probe.Cancel();
    release.join();
    EXPECT_FALSE(probe.Running());
    EXPECT_EQ(gains.load(), 0);
}
