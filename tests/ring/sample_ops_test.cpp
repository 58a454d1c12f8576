/*
 * Checks gain, mono mixing and fades on raw little-endian PCM, which the operations change in
 * place. Small helpers turn sample values into bytes, and tables of hand-worked results pin down
 * rounding, saturation and the handling of partial frames. The fades get extra care because a job
 * calls them chunk by chunk: the caller carries a running byte count for the fade-in and passes
 * the bytes still remaining for the fade-out. The last test compares ApplyGain with a slow
 * per-sample reference over many widths and gains.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "ring/uSampleOps.h"

using namespace celdomo;

namespace {

using TBytes = std::vector<uint8_t>;

// Writes the low byte first and drops what lies above the width, so negative values keep their
// two's complement form: Le(-3, 2) gives FD FF.
TBytes Le(int32_t v, int width) {
    TBytes b;
    for (int i = 0; i < width; ++i)
        b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
    return b;
}

// Joins samples in the order given; how many of them make a frame is decided by the channel count
// passed to the operation.
TBytes Frames16(const std::vector<int16_t>& s) {
    TBytes b;
    for (int16_t v : s) {
        const TBytes x = Le(v, 2);
        b.insert(b.end(), x.begin(), x.end());
    }
    return b;
}

// The index counts samples, not frames: in stereo, frame f has its left sample at 2 * f and its
// right one at 2 * f + 1.
int16_t At16(const TBytes& b, size_t sample) {
    return static_cast<int16_t>(b[2 * sample] | (b[2 * sample + 1] << 8));
}

}  // namespace

TEST(SampleOps, GainSaturatesInEveryWidth) {
    struct TCase {
        const char* Name;
        int Bits;
        TBytes In;
        int32_t Gain;
        TBytes Out;
    };
    // Gain is in ten-thousandths, so 10000 leaves a sample as it is. 8-bit samples are scaled
    // around 128: 100 at 15000 is -28 * 1.5 = -42, stored as 86. In 32 bits the lower limit is
    // -2147483647, so INT32_MIN changes even at a gain of 10000.
    const TCase cases[] = {
        {"16: x11 needs a 64-bit product", 16, Le(20000, 2), 110000, Le(32767, 2)},
        {"16: negative limit", 16, Le(-20000, 2), 30000, Le(-32768, 2)},
        {"16: halves truncate towards zero", 16, Le(-3, 2), 5000, Le(-1, 2)},
        {"16: gain beyond 32 bits of product", 16, Le(32767, 2), INT32_MAX, Le(32767, 2)},
        {"16: silence", 16, Le(-12345, 2), 0, Le(0, 2)},
        {"8: upper limit", 8, {200}, 20000, {255}},
        {"8: lower limit", 8, {0}, 20000, {0}},
        {"8: silence stays", 8, {128}, 110000, {128}},
        {"8: scaled", 8, {100}, 15000, {86}},
        {"24: halved", 24, {0x00, 0x00, 0x80}, 5000, {0x00, 0x00, 0xC0}},
        {"24: upper limit", 24, {0xFF, 0xFF, 0x3F}, 30000, {0xFF, 0xFF, 0x7F}},
        {"24: lower limit", 24, {0x00, 0x00, 0x80}, 20000, {0x00, 0x00, 0x80}},
        {"24: low bytes carry", 24, Le(-1000001, 3), 10000, Le(-1000001, 3)},
        {"32: symmetric lower limit", 32, Le(INT32_MIN, 4), 10000, Le(-2147483647, 4)},
        {"32: upper limit", 32, Le(1000000000, 4), 30000, Le(2147483647, 4)},
        {"32: scaled", 32, Le(-2000000000, 4), 2500, Le(-500000000, 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TBytes buf = c.In;
        ApplyGain(buf.data(), static_cast<uint32_t>(buf.size()), c.Bits, 1, c.Gain);
        EXPECT_EQ(buf, c.Out);
    }
}

TEST(SampleOps, GainTouchesWholeFramesOnlyAndKnownWidthsOnly) {
    TBytes three = {0x10, 0x27, 0x10};  // 1.5 samples of 16-bit stereo: no whole frame
    const TBytes before = three;
    ApplyGain(three.data(), 3, 16, 2, 20000);
    EXPECT_EQ(three, before);

    // Five bytes hold one whole 4-byte frame and a stray byte: the frame is doubled, the stray
    // byte stays.
    TBytes five = Frames16({1000, -1000});
    five.push_back(0x10);
    ApplyGain(five.data(), 5, 16, 2, 20000);
    EXPECT_EQ(At16(five, 0), 2000);
    EXPECT_EQ(At16(five, 1), -2000);
    EXPECT_EQ(five[4], 0x10);

    // A gain of 0 would clear these bytes if 12 bits were taken for a supported width, so their
    // survival shows the call did nothing.
    TBytes odd = {1, 2, 3, 4};
    ApplyGain(odd.data(), 4, 12, 1, 0);
    EXPECT_EQ(odd, (TBytes{1, 2, 3, 4}));
}

// The mono samples are packed to the front of the same buffer. What remains behind them is
// leftover source, so the check compares just the packed part.
TEST(SampleOps, MixToMonoAveragesAndPacks) {
    struct TCase {
        const char* Name;
        int Bits;
        int Channels;
        TBytes In;
        TBytes Out;  // the packed front of the buffer
    };
    auto cat = [](std::initializer_list<TBytes> parts) {
        TBytes b;
        for (const auto& p : parts) b.insert(b.end(), p.begin(), p.end());
        return b;
    };
    // The sum needs more bits than the sample, and its half truncates towards zero: -5 and -8 give
    // -6. 8-bit samples are averaged around 128, so 0 and 255 give (-128 + 127) / 2 = 0, stored as
    // 128, where a plain average of the bytes would give 127.
    const TCase cases[] = {
        {"16: truncates towards zero", 16, 2, Frames16({-3, 0}), Le(-1, 2)},
        {"16: no overflow at full scale", 16, 2, Frames16({32767, 32767}), Le(32767, 2)},
        {"16: two frames", 16, 2, Frames16({100, 300, -5, -8}), cat({Le(200, 2), Le(-6, 2)})},
        {"8: opposite extremes", 8, 2, {0, 255}, {128}},
        {"8: two frames", 8, 2, {200, 100, 255, 255}, {150, 255}},
        {"24: negative full scale", 24, 2, cat({Le(-8388608, 3), Le(-8388608, 3)}),
         Le(-8388608, 3)},
        {"24: sum beyond 24 bits", 24, 2, cat({Le(8388607, 3), Le(8388605, 3)}), Le(8388606, 3)},
        {"32: sum needs 64 bits", 32, 2, cat({Le(INT32_MAX, 4), Le(INT32_MAX - 2, 4)}),
         Le(INT32_MAX - 1, 4)},
        {"32: symmetric limit", 32, 2, cat({Le(INT32_MIN, 4), Le(INT32_MIN, 4)}),
         Le(-2147483647, 4)},
        {"mono is rewritten unchanged", 16, 1, Frames16({-7, 9}), Frames16({-7, 9})},
        {"5.1: the front pair, as the lossy rings mix it", 16, 6,
         Frames16({100, 300, 9999, 9999, 9999, 9999, -5, -8, 7, 7, 7, 7}),
         cat({Le(200, 2), Le(-6, 2)})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TBytes buf = c.In;
        MixToMono(buf.data(), static_cast<uint32_t>(buf.size()), c.Bits, c.Channels);
        EXPECT_EQ(TBytes(buf.begin(), buf.begin() + static_cast<long>(c.Out.size())), c.Out);
    }
}

TEST(SampleOps, FadeInRampOfTwoSecondsAtCdRate) {
    const int32_t fadeBytes = 352800;  // 2 s of 44100 Hz 16-bit stereo
    // The fade covers 88200 frames; the 100 frames after it show that full gain holds within the
    // same chunk.
    const uint32_t frames = 88300;
    TBytes buf = Frames16(std::vector<int16_t>(frames * 2, 10000));
    int32_t done = 0;
    ApplyFadeIn(buf.data(), static_cast<uint32_t>(buf.size()), 16, 2, fadeBytes, done);
    // The count grows by the whole chunk, 353200 bytes, and does not stop at the fade's length.
    EXPECT_EQ(done, static_cast<int32_t>(frames * 4));
    struct TExpect {
        uint32_t Frame;
        int16_t Value;  // sample 10000 times the frame's gain
    };
    // A frame's gain is its byte offset * 10000 / 352800, truncated. Frame 100 starts at byte 400
    // and gets 11; frame 88199 gets 9999, and full gain comes with frame 88200.
    const TExpect expected[] = {{0, 0},        {1, 0},        {100, 11},      {44100, 5000},
                                {66150, 7500}, {88199, 9999}, {88200, 10000}, {88299, 10000}};
    for (const auto& e : expected) {
        SCOPED_TRACE(e.Frame);
        EXPECT_EQ(At16(buf, 2 * e.Frame), e.Value);
        // Both channels of a frame share one gain, so the stereo image does not drift during the
        // ramp.
        EXPECT_EQ(At16(buf, 2 * e.Frame + 1), e.Value);
    }
    // Once done has passed the fade, later chunks are left alone.
    TBytes later = Frames16({1234, 1234});
    ApplyFadeIn(later.data(), 4, 16, 2, fadeBytes, done);
    EXPECT_EQ(At16(later, 0), 1234);
}

TEST(SampleOps, FadeRampsDoNotDependOnChunking) {
    // 10000 frames. With chunks of 4096 bytes the fade ends inside the tenth one, so a single call
    // has to handle both the ramp and the untouched rest.
    const int32_t fadeBytes = 40000;
    TBytes whole = Frames16(std::vector<int16_t>(30000 * 2, -20000));
    TBytes chunked = whole;
    int32_t doneWhole = 0;
    ApplyFadeIn(whole.data(), static_cast<uint32_t>(whole.size()), 16, 2, fadeBytes, doneWhole);
    int32_t done = 0;
    for (size_t at = 0; at < chunked.size(); at += 4096) {
        const auto n = static_cast<uint32_t>(std::min<size_t>(4096, chunked.size() - at));
        ApplyFadeIn(chunked.data() + at, n, 16, 2, fadeBytes, done);
    }
    EXPECT_EQ(whole, chunked);

    // Fade-out: Remaining counts down chunk by chunk.
    TBytes out1 = Frames16(std::vector<int16_t>(10000 * 2, 30000));
    TBytes out2 = out1;
    const auto size = static_cast<int32_t>(out1.size());
    ApplyFadeOut(out1.data(), static_cast<uint32_t>(size), 16, 2, size, size);
    for (int32_t at = 0; at < size; at += 4000) {
        // Remaining is counted from the start of the chunk to the end of the ring, so it must drop
        // by exactly the bytes already passed; otherwise the ramp would jump at a chunk's edge.
        ApplyFadeOut(out2.data() + at, 4000, 16, 2, size, size - at);
    }
    EXPECT_EQ(out1, out2);
}

TEST(SampleOps, FadeOutRampEndsAboveZero) {
    const int32_t fadeBytes = 352800;
    TBytes buf = Frames16(std::vector<int16_t>(88200 * 2, 10000));
    // The buffer is exactly as long as the fade, so the ramp starts on its first frame. A frame's
    // gain comes from the bytes remaining at its start.
    ApplyFadeOut(buf.data(), static_cast<uint32_t>(buf.size()), 16, 2, fadeBytes, fadeBytes);
    EXPECT_EQ(At16(buf, 0), 10000);         // first faded frame: 10000
    EXPECT_EQ(At16(buf, 2 * 44100), 5000);  // half-way
    EXPECT_EQ(At16(buf, 2 * 88199), 0);     // Trunc(4 / 352800 * 10000)
    // A short fade ends on 10000 * BlockAlign / FadeOutBytes, not on 0.
    TBytes shortFade = Frames16(std::vector<int16_t>(100 * 2, 10000));
    ApplyFadeOut(shortFade.data(), 400, 16, 2, 400, 400);
    // The last frame has 4 of 400 bytes left, so its gain is 100 ten-thousandths, and the one
    // before it has 8, which gives 200.
    EXPECT_EQ(At16(shortFade, 2 * 99), 100);
    EXPECT_EQ(At16(shortFade, 2 * 98), 200);
    // Before the fade-out region (Remaining above the fade length) nothing changes.
    TBytes early = Frames16({10000, 10000});
    ApplyFadeOut(early.data(), 4, 16, 2, fadeBytes, fadeBytes + 4);
    EXPECT_EQ(At16(early, 0), 10000);
}

TEST(SampleOps, FadesInOtherWidths) {
    // First frame of a fade-in is silence in every width; 8-bit silence is 128.
    struct TCase {
        int Bits;
        TBytes Frame;
        TBytes Silent;
    };
    const TCase cases[] = {{8, {250, 3}, {128, 128}},
                           {24, {1, 2, 3, 4, 5, 6}, {0, 0, 0, 0, 0, 0}},
                           {32, Le(-5, 4), {0, 0, 0, 0}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Bits);
        TBytes buf = c.Frame;
        // One frame per case: 2 and 6 bytes make stereo at 8 and 24 bits, 4 bytes make mono at 32
        // bits.
        const int channels = static_cast<int>(c.Frame.size()) / (c.Bits / 8);
        int32_t done = 0;
        ApplyFadeIn(buf.data(), static_cast<uint32_t>(buf.size()), c.Bits, channels, 1000, done);
        EXPECT_EQ(buf, c.Silent);
    }
}

namespace {

// ApplyGain written straight from its definition, one sample at a time in 64 bits.
TBytes ReferenceGain(TBytes Bytes, int Bits, int Channels, int32_t Gain) {
    const size_t width = static_cast<size_t>(Bits / 8);
    // The division drops a partial frame, so its bytes are returned unchanged, as ApplyGain must
    // leave them.
    const size_t samples =
        Bytes.size() / width / static_cast<size_t>(Channels) * static_cast<size_t>(Channels);
    const int64_t hi = Bits == 32 ? 2147483647 : (int64_t{1} << (Bits - 1)) - 1;
    const int64_t lo = Bits == 32 ? -2147483647 : -(int64_t{1} << (Bits - 1));
    for (size_t i = 0; i < samples; ++i) {
        uint8_t* p = Bytes.data() + i * width;
        uint32_t u = 0;
        for (size_t b = 0; b < width; ++b) u |= static_cast<uint32_t>(p[b]) << (8 * b);
        // 8-bit samples are unsigned around 128. For the others, shifting the value to the top of
        // 32 bits and back down copies its sign bit into the upper bits.
        int64_t v =
            Bits == 8 ? static_cast<int64_t>(u) - 128
                      : static_cast<int64_t>(static_cast<int32_t>(u << (32 - Bits)) >> (32 - Bits));
        // The product stays within 2^62, so 64 bits are enough for any sample and gain. Dividing
        // before clamping truncates towards zero, and only the final value is limited.
        int64_t r = std::clamp<int64_t>(v * Gain / 10000, lo, hi);
        if (Bits == 8) r += 128;
        for (size_t b = 0; b < width; ++b)
            p[b] = static_cast<uint8_t>(static_cast<uint64_t>(r) >> (8 * b));
    }
    return Bytes;
}

}  // namespace

TEST(SampleOps, GainMatchesThePerSampleDefinitionForEveryWidthAndGain) {
    // Besides ordinary gains these sit around 10000, at the edges of 16 and 24 bits and at both
    // ends of int32_t; the negative ones turn the waveform over.
    const int32_t gains[] = {0,        1,         5000,      9999,         10000,  10001,
                             15000,    20000,     65535,     65536,        110000, 214748,
                             16777215, 16777216,  -1,        -10000,       -20000, -65535,
                             -65536,   INT32_MAX, INT32_MIN, INT32_MIN + 1};
    for (int bits : {8, 16, 24, 32}) {
        const int width = bits / 8;
        const int64_t hi = bits == 8 ? 255 : (int64_t{1} << (bits - 1)) - 1;
        const int64_t lo = bits == 8 ? 0 : -(int64_t{1} << (bits - 1));
        // The stored edge values first, then noise; 3 blocks and a tail of samples, and a byte
        // of a frame that is not whole.
        TBytes in;
        for (int64_t v : {lo, lo + 1, lo / 2, int64_t{-1}, int64_t{0}, int64_t{1}, int64_t{127},
                          int64_t{128}, int64_t{129}, hi / 2, hi - 1, hi}) {
            const TBytes b = Le(static_cast<int32_t>(v), width);
            in.insert(in.end(), b.begin(), b.end());
        }
        // A fixed seed gives the same noise on each run, so a failure can be repeated. Unsigned
        // overflow wraps by definition.
        uint32_t x = 99;
        while (in.size() < static_cast<size_t>(width) * 2 * 201) {
            x = x * 1103515245 + 12345;
            in.push_back(static_cast<uint8_t>(x >> 16));
        }
        // In 8-bit mono this byte is a whole frame and is scaled; in the other layouts it must
        // come back unchanged.
        in.push_back(0x5A);
        for (int channels : {1, 2}) {
            for (int32_t gain : gains) {
                SCOPED_TRACE(testing::Message()
                             << bits << " bits, " << channels << " channels, gain " << gain);
                // ApplyGain works in place, so each gain starts from a fresh copy.
                TBytes out = in;
                ApplyGain(out.data(), static_cast<uint32_t>(out.size()), bits, channels, gain);
                EXPECT_EQ(out, ReferenceGain(in, bits, channels, gain));
            }
        }
    }
}
