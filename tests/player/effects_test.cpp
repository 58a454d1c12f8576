/*
 * Checks the sound effects with computed samples: the stereo widener, the amplifier, the
 * equalizer, the spectrum analyser and the player settings that drive them. Helpers turn lists of
 * sample values into raw little blocks and back, so a test can process bytes in place and compare
 * plain numbers. The player tests cover two things: how a user setting maps to an effect
 * parameter, and in which order ProcessPCM runs the effects. The component tests then check each
 * effect's arithmetic without a player.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "platform/uDispatcher.h"
#include "player/uDSPComponents.h"
#include "player/uDSPSound3D.h"
#include "player/uPcmAccess.h"
#include "player/uPlayerModule.h"

using namespace celdomo;

namespace {

// Takes int32_t so that results of Samples16 and Tone16 fit in directly; the values themselves
// have to be within the 16-bit range.
std::vector<uint8_t> Frames16(const std::vector<int32_t>& Samples) {
    std::vector<uint8_t> bytes(Samples.size() * 2);
    for (size_t i = 0; i < Samples.size(); ++i) StoreSample(&bytes[2 * i], 16, Samples[i]);
    return bytes;
}

std::vector<int32_t> Samples16(const std::vector<uint8_t>& Bytes) {
    std::vector<int32_t> s(Bytes.size() / 2);
    for (size_t i = 0; i < s.size(); ++i) s[i] = LoadSample(&Bytes[2 * i], 16);
    return s;
}

// Interleaved 16-bit tone of Frames frames on every channel.
std::vector<int32_t> Tone16(double Hz, double Amplitude, int Frames, int Channels, int Rate) {
    std::vector<int32_t> s;
    for (int f = 0; f < Frames; ++f) {
        const double v = Amplitude * 32767 * std::sin(2 * std::numbers::pi * Hz * f / Rate);
        for (int c = 0; c < Channels; ++c) s.push_back(static_cast<int32_t>(std::lround(v)));
    }
    return s;
}

// From is an index into the interleaved samples, not a frame number, and must be below the size,
// or the division has no samples to count.
double Rms(const std::vector<int32_t>& S, size_t From) {
    double sum = 0;
    for (size_t i = From; i < S.size(); ++i) sum += static_cast<double>(S[i]) * S[i];
    return std::sqrt(sum / static_cast<double>(S.size() - From));
}

}  // namespace

// ---- 3D effect

struct TWidenCase {
    // Becomes the suffix of the test's name, so it has to be unique and made of letters and digits
    // only.
    const char* Name;
    uint8_t Bits;
    bool Float;
    uint16_t Volume;
    double InL, InR;    // sample values (8-bit: without the bias)
    double OutL, OutR;  // expected
};

class Sound3DCases : public ::testing::TestWithParam<TWidenCase> {};

TEST_P(Sound3DCases, WidensOneFrame) {
    const TWidenCase& c = GetParam();
    TDSPSound3D effect;
    effect.Enabled = true;
    effect.Volume = c.Volume;
    std::vector<uint8_t> frame(c.Bits / 8 * 2);
    // Writes one sample in the case's own format, so the same table row can serve integer and
    // float data.
    auto put = [&](uint8_t* p, double v) {
        if (c.Float) {
            StoreFloat(p, static_cast<float>(v));
        } else {
            StoreSample(p, c.Bits, static_cast<int32_t>(v));
        }
    };
    auto get = [&](const uint8_t* p) -> double {
        return c.Float ? static_cast<double>(LoadFloat(p))
                       : static_cast<double>(LoadSample(p, c.Bits));
    };
    put(frame.data(), c.InL);
    put(frame.data() + c.Bits / 8, c.InR);
    // A single stereo frame is enough, as the result depends only on the two samples of that
    // frame.
    effect.Process(frame.data(), static_cast<uint32_t>(frame.size()), c.Bits, 2, c.Float);
    if (c.Float) {
        EXPECT_NEAR(get(frame.data()), c.OutL, 1e-5);
        EXPECT_NEAR(get(frame.data() + 4), c.OutR, 1e-5);
    } else {
        // Exact comparison works because a double holds every 32-bit integer without loss.
        EXPECT_EQ(get(frame.data()), c.OutL);
        EXPECT_EQ(get(frame.data() + c.Bits / 8), c.OutR);
    }
}

// The expected values fit a gain on half the difference of left and right, 0.5 + Volume *
// 0.00032768, with their mean left alone. Volume 10000 gives 3.7768, so 1000 becomes 3777; volume
// 1000 gives 0.82768, so 1000 becomes 828; 1526 comes out at almost exactly 1. Integer results are
// rounded and clamped to their width, while the float row goes past 1.0 unclamped. Widest32
// expects a multiple of 32768, not the exact product.
INSTANTIATE_TEST_SUITE_P(
    Frames, Sound3DCases,
    ::testing::Values(
        TWidenCase{"Unity16", 16, false, 1526, 1000, -1000, 1000, -1000},
        TWidenCase{"Widest16", 16, false, 10000, 1000, -1000, 3777, -3777},
        TWidenCase{"Clamp16", 16, false, 10000, 20000, -20000, 32767, -32768},
        TWidenCase{"MiddleStays16", 16, false, 10000, 1234, 1234, 1234, 1234},
        TWidenCase{"Narrow16", 16, false, 1000, 1000, -1000, 828, -828},
        TWidenCase{"Widest8", 8, false, 10000, 20, -20, 76, -76},
        TWidenCase{"Clamp8", 8, false, 10000, 50, -50, 127, -128},
        TWidenCase{"Widest24", 24, false, 10000, 1000000, -1000000, 3776800, -3776800},
        TWidenCase{"Clamp24", 24, false, 10000, 8000000, -8000000, 8388607, -8388608},
        TWidenCase{"Widest32", 32, false, 10000, 32768.0 * 1000, -32768.0 * 1000, 32768.0 * 3777,
                   -32768.0 * 3777},
        TWidenCase{"Clamp32", 32, false, 10000, 2000000000, -2000000000, 2147483647, -2147483647},
        TWidenCase{"Float32", 32, true, 10000, 0.5, -0.5, 1.8884, -1.8884}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(Sound3D, LeavesMonoDisabledAndOddFormatsAlone) {
    TDSPSound3D effect;
    effect.Volume = 10000;
    std::vector<uint8_t> block = Frames16({1000, -1000, 500, 0});
    const auto original = block;
    effect.Process(block.data(), 8, 16, 2, false);  // not enabled
    EXPECT_EQ(block, original);
    effect.Enabled = true;
    effect.Process(block.data(), 8, 16, 1, false);  // mono
    EXPECT_EQ(block, original);
    // A width the effect does not know has to leave the bytes as they are, even when it is
    // enabled.
    effect.Process(block.data(), 8, 12, 2, false);  // no such width
    EXPECT_EQ(block, original);
}

TEST(Sound3D, EveryPieceOfABlockIsProcessed) {
    // Covers a size of zero, the smallest piece, one that does not divide the ten frames evenly
    // and one larger than the whole block.
    for (uint32_t sampleSize : {0u, 1u, 3u, 8192u}) {
        TDSPSound3D effect;
        effect.Enabled = true;
        effect.Volume = 10000;
        effect.SampleSize = sampleSize;
        std::vector<int32_t> in;
        for (int f = 0; f < 10; ++f) {
            in.push_back(1000);
            in.push_back(-1000);
        }
        std::vector<uint8_t> block = Frames16(in);
        effect.Process(block.data(), static_cast<uint32_t>(block.size()), 16, 2, false);
        // 3777 also proves that no sample is processed twice: a second pass would widen it to
        // about 14265.
        for (int32_t s : Samples16(block)) EXPECT_EQ(std::abs(s), 3777) << sampleSize;
    }
}

TEST(Sound3D, ProcessMessagesServesTheCallersQueue) {
    TQueueDispatcher dispatcher;
    int served = 0;
    // The test never runs the queue itself, so served can only rise if Process does it between
    // pieces.
    dispatcher.Post([&] { ++served; });
    TDSPSound3D effect;
    effect.Enabled = true;
    effect.ProcessMessages = true;
    // The smallest piece size makes Process go through this two-frame block in several pieces.
    effect.SampleSize = 1;
    std::vector<uint8_t> block = Frames16({1, 2, 3, 4});
    effect.Process(block.data(), static_cast<uint32_t>(block.size()), 16, 2, false);
    EXPECT_EQ(served, 1);
}

// ---- the player's effect settings

TEST(PlayerEffects, Sound3DVolumeMapsToTheEffect) {
    TQueueDispatcher dispatcher;
    TPlayerModule player;
    const struct {
        int In, Stored;
        uint16_t Volume;
        bool Enabled;
    } cases[] = {{0, 0, 1000, false},     {100, 100, 10000, true}, {50, 50, 5500, true},
                 {150, 100, 10000, true}, {-3, 0, 1000, false},    {1, 1, 1090, true}};
    for (const auto& c : cases) {
        player.SetSound3DVolume(c.In);
        EXPECT_EQ(player.Sound3DVolume(), c.Stored) << c.In;
        EXPECT_EQ(player.Sound3D()->Volume.load(), c.Volume) << c.In;
        EXPECT_EQ(player.Sound3D()->Enabled.load(), c.Enabled) << c.In;
    }
}

TEST(PlayerEffects, PreampClampsAndSetsTheGain) {
    TQueueDispatcher dispatcher;
    TPlayerModule player;
    const struct {
        int In, Stored, Gain;
    } cases[] = {{20, 12, 16000}, {-20, -12, 4000}, {0, 0, 10000}, {3, 3, 11500}};
    for (const auto& c : cases) {
        player.SetPreamp(c.In);
        EXPECT_EQ(player.Preamp(), c.Stored);
        EXPECT_EQ(player.Amplify()->Volume(0), c.Gain);
    }
    // One switch turns on both the amplifier and the equalizer.
    player.SetEQEnabled(true);
    EXPECT_TRUE(player.Amplify()->Enabled.load());
    EXPECT_TRUE(player.Equalizer()->Enabled.load());
    EXPECT_EQ(player.Equalizer()->FFTSize(), fts2048);
}

TEST(PlayerEffects, ChainRunsPreampThenEqualizerOnlyWhenSwitchedOn) {
    TQueueDispatcher dispatcher;
    TPlayerModule player;
    const int frames = 4096;
    std::vector<int32_t> dc(frames * 2, 1000);
    // Sends a fresh block of constant 1000s through the chain on each call. The equalizer keeps
    // its delayed samples between calls, so the order of the runs matters.
    auto run = [&] {
        std::vector<uint8_t> block = Frames16(dc);
        uint32_t len = static_cast<uint32_t>(block.size());
        player.ProcessPCM(nullptr, block.data(), len, 44100, 2, 16, len);
        EXPECT_EQ(len, block.size());
        return Samples16(block);
    };
    player.SetEQEnabled(true);
    player.SetPreamp(0);
    // A gain of 2 would turn the 1000s into 2000s, so a result near 1000 shows that the amplifier
    // was skipped.
    player.Amplify()->SetVolume(0, 20000);  // Preamp 0 keeps the amplifier out
    player.SetDSPProcessEnabled(false);
    EXPECT_EQ(run(), dc);  // the whole chain is off

    player.SetDSPProcessEnabled(true);
    // Empties the equalizer, so that the delay of this run begins with silence.
    player.Equalizer()->Flush();
    std::vector<int32_t> out = run();
    // Flat equalizer: the sound comes out unchanged after its delay of 1024 + 512 frames.
    const int delay = 1536;
    for (int f = 0; f < delay; ++f) ASSERT_EQ(out[2 * f], 0) << f;
    for (int f = delay + 1; f < frames; ++f) ASSERT_NEAR(out[2 * f], 1000, 1) << f;

    player.SetPreamp(2);  // gain 11000, ahead of the equalizer: its delay still holds 1000s
    out = run();
    for (int f = 0; f < delay; ++f) ASSERT_NEAR(out[2 * f + 1], 1000, 1) << f;
    for (int f = delay; f < frames; ++f) ASSERT_NEAR(out[2 * f + 1], 1100, 1) << f;
}

TEST(PlayerEffects, HookMayShortenButNotOutgrowTheRoom) {
    TQueueDispatcher dispatcher;
    TPlayerModule player;
    std::vector<uint8_t> block(4096, 0);
    const struct {
        uint32_t NewLen, Room, Expected;
    } cases[] = {{100, 4096, 100}, {4096, 4096, 4096}, {1000000, 4096, 4096}, {5000, 4500, 4500}};
    // A hook may also lengthen the block, as from 2048 to 4096, but the result is cut to the room
    // given: 1000000 becomes 4096.
    for (const auto& c : cases) {
        // The hook refers to the current case, so it is replaced in each round before ProcessPCM
        // calls it.
        player.SetOnDSPProcessPCMData(
            [&](void*, void*, uint32_t& Len, uint8_t, uint8_t, int32_t) { Len = c.NewLen; });
        uint32_t len = 2048;
        player.ProcessPCM(nullptr, block.data(), len, 44100, 2, 16, c.Room);
        EXPECT_EQ(len, c.Expected) << c.NewLen;
    }
}

TEST(PlayerEffects, SpectrumValuesBecomeBandsAndEvents) {
    TQueueDispatcher dispatcher;
    TPlayerModule player;
    std::vector<float> bands;
    float special = -1;
    player.OnFFTData = [&](TPlayerModule*, const TFFTData& b) { bands = b; };
    player.OnSpecialFFTData = [&](TPlayerModule*, float v) { special = v; };
    std::vector<int32_t> values(512, 0);
    values[0] = 0;
    values[1] = 20;
    values[2] = 40;
    values[3] = 45;
    values[4] = 60;
    // Both events arrive during this call, so their values can be checked right after it.
    player.SpectrumData(values);
    ASSERT_EQ(bands.size(), 512u);
    EXPECT_FLOAT_EQ(bands[0], 0.0f);
    // A band is the value divided by 40 and limited to 1: 20 gives 0.5, while 45 and 60 both give
    // 1.
    EXPECT_FLOAT_EQ(bands[1], 0.5f);
    EXPECT_FLOAT_EQ(bands[2], 1.0f);
    EXPECT_FLOAT_EQ(bands[3], 1.0f);
    EXPECT_FLOAT_EQ(bands[4], 1.0f);
    // The single value is the mean over all 512 bands: 0 + 0.5 + 1 + 1 + 1 = 3.5.
    EXPECT_FLOAT_EQ(special, 3.5f / 512);
    EXPECT_EQ(player.BandOut(), bands);
}

// ---- our component pack

TEST(Amplify, GainPerChannelWithUnityAt10000) {
    TDCAmplify amp;
    std::vector<uint8_t> block = Frames16({1000, 1000, -30000, 30000});
    const auto original = block;
    amp.SetVolume(0, 5000);
    amp.Process(block.data(), 8, 16, 2, false);
    EXPECT_EQ(block, original);  // not enabled
    amp.Enabled = true;
    amp.Process(block.data(), 8, 16, 2, false);
    // With Seperate off, the gain of channel 0 applies to both channels.
    EXPECT_EQ(Samples16(block), (std::vector<int32_t>{500, 500, -15000, 15000}));
    amp.Seperate = true;
    amp.SetVolume(0, 10000);
    amp.SetVolume(1, 30000);  // channel 1 three times louder, clamped
    amp.Process(block.data(), 8, 16, 2, false);
    // Continues from the halved block: 500 * 3 = 1500 on the right, and 15000 * 3 = 45000 is held
    // at 32767.
    EXPECT_EQ(Samples16(block), (std::vector<int32_t>{500, 1500, -15000, 32767}));
}

TEST(Amplify, EightBitKeepsItsBias) {
    TDCAmplify amp;
    amp.Enabled = true;
    amp.SetVolume(0, 20000);
    std::vector<uint8_t> block = {128, 138, 118, 250};
    amp.Process(block.data(), 4, 8, 1, false);
    // Silence is 128 in 8-bit sound, so the gain applies to the distance from it: 138 is +10 and
    // becomes 148, while 250 is +122 and is held at 255.
    EXPECT_EQ(block, (std::vector<uint8_t>{128, 148, 108, 255}));
}

TEST(Equalizer, BandsShapeTones) {
    const int rate = 44100;
    const struct {
        int Band;
        double Db;
        double ToneHz;
        double Gain;  // expected RMS ratio
        // Expected ratios are 10^(dB / 20): 12 dB gives 3.98 and -20 dB gives 0.1.
        double Tolerance;
    } cases[] = {{5, 12, 1000, 3.98, 0.25},   // the 1 kHz band raised 12 dB
                 {8, -20, 125, 1.0, 0.03},    // an 8 kHz cut leaves 125 Hz alone
                 {-1, -20, 1000, 0.1, 0.01},  // every band cut 20 dB
                 {-1, 0, 3000, 1.0, 0.01}};   // flat
    for (const auto& c : cases) {
        TDCEqualizer eq;
        eq.Enabled = true;
        eq.SampleRate = rate;
        for (int b = 0; b < TDCEqualizer::kBands; ++b)
            if (c.Band < 0 || b == c.Band) eq.SetBand(b, c.Db);
        // A tenth of full scale leaves headroom: raised 3.98 times it peaks near 0.4 and is not
        // clipped.
        const std::vector<int32_t> in = Tone16(c.ToneHz, 0.1, 16384, 2, rate);
        std::vector<uint8_t> block = Frames16(in);
        eq.Process(block.data(), static_cast<uint32_t>(block.size()), 16, 2, false);
        const std::vector<int32_t> out = Samples16(block);
        // Sample 8192 is frame 4096, well after the equalizer's delay has passed. RMS ignores
        // phase, so the delayed output can be compared with the input directly.
        const double ratio = Rms(out, 8192) / Rms(in, 8192);
        EXPECT_NEAR(ratio, c.Gain, c.Tolerance) << c.Band << " " << c.ToneHz;
    }
}

TEST(Spectrum, SineLandsOnItsBin) {
    const int rate = 44100;
    const int bin = 64;
    // The centre of bin 64, 2756.25 Hz. The tone completes exactly 64 cycles in 1024 frames, so
    // its energy does not smear over the linear spectrum.
    const double hz = bin * static_cast<double>(rate) / 1024;
    for (bool logarithmic : {false, true}) {
        TDCSpectrum spectrum;
        spectrum.Logarithmic = logarithmic;
        spectrum.MaxY = 60;
        std::vector<int32_t> delivered;
        spectrum.OnSpectrumData = [&](const std::vector<int32_t>& v) { delivered = v; };
        const std::vector<uint8_t> block = Frames16(Tone16(hz, 1.0, 2048, 2, rate));
        spectrum.Process(block.data(), static_cast<uint32_t>(block.size()), 16, 2, false);
        ASSERT_EQ(delivered.size(), 512u);
        const auto peak = std::max_element(delivered.begin(), delivered.end());
        EXPECT_EQ(peak - delivered.begin(), bin);
        // A full-scale sine reaches the top of the range, MaxY.
        EXPECT_EQ(*peak, 60);
        // Checked on the linear scale only, since a logarithmic one can lift small remainders
        // above 0.
        if (!logarithmic) {
            EXPECT_EQ(delivered[bin + 10], 0);
        }
        EXPECT_EQ(spectrum.Values(), delivered);
        spectrum.ClearData();
        for (int32_t v : spectrum.Values()) ASSERT_EQ(v, 0);
    }
}

TEST(Spectrum, SkippedSamplesStretchTheWindow) {
    // Every fourth frame of 4096: the analysed rate is a quarter, so a tone lands four bins
    // higher than it would without skipping.
    const int rate = 44100;
    TDCSpectrum spectrum;
    spectrum.Logarithmic = false;
    spectrum.MaxY = 60;
    spectrum.SampleSkip = 3;
    // About 172.3 Hz, which is bin 4 at the full rate and bin 16 once three of four frames are
    // skipped.
    const double hz = 16 * (rate / 4.0) / 1024;  // bin 16 of the decimated signal
    // 4096 frames leave 1024 after skipping, exactly one window.
    const std::vector<uint8_t> block = Frames16(Tone16(hz, 1.0, 4096, 2, rate));
    spectrum.Process(block.data(), static_cast<uint32_t>(block.size()), 16, 2, false);
    const auto v = spectrum.Values();
    EXPECT_EQ(std::max_element(v.begin(), v.end()) - v.begin(), 16);
}

TEST(Spectrum, SilenceGivesZeros) {
    TDCSpectrum spectrum;
    spectrum.PreEmphesis = 88;
    std::vector<uint8_t> block(8192, 0);
    spectrum.Process(block.data(), 8192, 16, 2, false);
    // Zero input has to give plain zeros, also with PreEmphesis set.
    for (int32_t v : spectrum.Values()) ASSERT_EQ(v, 0);
}
