#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "platform/uDebugTrace.h"
#include "sound/uSoundDevice.h"
#include "sound/uSoundDeviceList.h"
#include "sound/uWaveOut.h"
#include "tests/fixtures/uFixtures.h"

using namespace celdomo;

namespace {

// Samples are stored low byte first: 1000 (0x03E8) becomes E8 03. With an odd byte count the last
// byte has no partner and stays 0.
std::vector<uint8_t> Constant16(size_t Bytes, int16_t Value) {
    std::vector<uint8_t> out(Bytes);
    for (size_t i = 0; i + 1 < Bytes; i += 2) {
        out[i] = static_cast<uint8_t>(Value & 0xFF);
        out[i + 1] = static_cast<uint8_t>((Value >> 8) & 0xFF);
    }
    return out;
}

// The index counts samples, not bytes or frames, so in a stereo capture sample 19 is the right
// side of frame 9. The cast brings back the sign: FF FF is 65535 as an int and -1 as a sample.
int16_t At16(const std::vector<uint8_t>& b, size_t i) {
    return static_cast<int16_t>(b[2 * i] | (b[2 * i + 1] << 8));
}

// The callers pass exactly one ring of data. Starting at offset 0, that never passes the ring's
// end, so the first part holds it all and the second needs no copy. A failed ASSERT leaves only
// this helper; the calling test goes on.
void Fill(TSoundBuffer& buffer, const std::vector<uint8_t>& data) {
    void* p1 = nullptr;
    void* p2 = nullptr;
    uint32_t n1 = 0, n2 = 0;
    ASSERT_TRUE(buffer.Lock(0, static_cast<uint32_t>(data.size()), &p1, &n1, &p2, &n2));
    std::memcpy(p1, data.data(), n1);
    ASSERT_TRUE(buffer.Unlock(p1, n1, p2, n2));
}

bool WaitUntil(const std::function<bool()>& done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One more check after the deadline, so a condition that came true during the last sleep still
    // counts.
    return done();
}

// How fast a playing buffer's cursor moves, as a fraction of its format's rate, measured
// over SpanMs. A starved thread (the device's or this one) only ever makes the cursor look
// late, never early: the least late reading near each end of the span shows the device's
// own clock, so the rate is taken between those two.
double CursorRate(TSoundBuffer& Buffer, int SpanMs) {
    using namespace std::chrono;
    const double bytesPerSec = Buffer.Format().AvgBytesPerSec;
    const auto origin = steady_clock::now();
    auto secondsAt = [&](steady_clock::time_point t) {
        return duration<double>(t - origin).count();
    };
    struct TReading {
        double Seconds;
        double Bytes;
    };
    std::vector<TReading> readings;
    // Bytes played since the first reading, with the wraps undone. In a ring of 705600 bytes,
    // going from 705000 to 400 adds (400 + 705600 - 705000) % 705600 = 1000. The size is added
    // before the subtraction to keep the unsigned sum from going below zero.
    uint64_t total = 0;
    uint32_t last = 0;
    bool first = true;
    while (secondsAt(steady_clock::now()) < SpanMs / 1000.0) {
        const auto before = steady_clock::now();
        uint32_t play = 0;
        if (!Buffer.GetCurrentPosition(play)) return 0.0;
        const auto after = steady_clock::now();
        // The ring wraps; readings 5 ms apart never miss a whole turn.
        if (!first) total += (play + Buffer.Size() - last) % Buffer.Size();
        first = false;
        last = play;
        // A reading is kept only if the call took less than 1 ms, which puts its midpoint time
        // within half a millisecond of the truth. A slow one still counts towards the total, or
        // the next step would be wrong.
        if (after - before < milliseconds(1)) {
            readings.push_back({(secondsAt(before) + secondsAt(after)) / 2, double(total)});
        }
        std::this_thread::sleep_for(milliseconds(5));
    }
    const double window = 0.3;
    const double end = readings.empty() ? 0.0 : readings.back().Seconds;
    // Picks the reading whose cursor is furthest ahead of the clock. At 176400 bytes per second,
    // 88200 bytes seen at 0.52 s are 0.02 s late and win over a reading that is 0.05 s late.
    auto leastLate = [&](double From, double To) {
        const TReading* best = nullptr;
        for (const TReading& r : readings) {
            if (r.Seconds < From || r.Seconds > To) continue;
            if (best == nullptr ||
                r.Bytes / bytesPerSec - r.Seconds > best->Bytes / bytesPerSec - best->Seconds)
                best = &r;
        }
        return best;
    };
    const TReading* a = leastLate(0.0, window);
    const TReading* b = leastLate(end - window, end);
    // Too few readings, or two that lie closer than one window, give no usable slope. The result
    // 0.0 is far from 1.0, so the caller's check fails rather than passing on poor data.
    if (a == nullptr || b == nullptr || b->Seconds - a->Seconds < window) return 0.0;
    return (b->Bytes - a->Bytes) / bytesPerSec / (b->Seconds - a->Seconds);
}

}  // namespace

TEST(SoundBuffer, LockSplitsAtTheRingEnd) {
    TVirtualSoundDevice device;
    std::string error;
    auto buffer = device.CreateBuffer(MakeWaveFormat(44100, 2, 16), 4096, error);
    ASSERT_NE(buffer, nullptr) << error;
    void* p1 = nullptr;
    void* p2 = nullptr;
    uint32_t n1 = 0, n2 = 0;
    ASSERT_TRUE(buffer->Lock(3000, 2000, &p1, &n1, &p2, &n2));
    // 3000 + 2000 runs past the ring of 4096: 4096 - 3000 = 1096 bytes fit before the end, and the
    // other 904 start again at offset 0.
    EXPECT_EQ(n1, 1096u);
    EXPECT_EQ(n2, 904u);
    EXPECT_NE(p2, nullptr);
    // One lock at a time.
    void* q1 = nullptr;
    uint32_t m1 = 0;
    EXPECT_FALSE(buffer->Lock(0, 10, &q1, &m1, nullptr, nullptr));
    std::memset(p1, 1, n1);
    std::memset(p2, 2, n2);
    ASSERT_TRUE(buffer->Unlock(p1, n1, p2, n2));
    ASSERT_TRUE(buffer->Lock(0, 0, &p1, &n1, &p2, &n2));  // the whole ring
    EXPECT_EQ(n1, 4096u);
    EXPECT_EQ(n2, 0u);
    const auto* ring = static_cast<const uint8_t*>(p1);
    EXPECT_EQ(ring[0], 2);
    EXPECT_EQ(ring[903], 2);
    // The first byte after the wrapped part was never written, so this also shows that a new
    // buffer starts out zeroed.
    EXPECT_EQ(ring[904], 0);
    EXPECT_EQ(ring[3000], 1);
    EXPECT_EQ(ring[4095], 1);
    // Nothing was written, yet the lock must be given back. Otherwise the next Lock would be
    // refused for the lock still held, not for its offset.
    EXPECT_TRUE(buffer->Unlock(p1, 0, nullptr, 0));
    EXPECT_FALSE(buffer->Lock(4096, 10, &p1, &n1, &p2, &n2));  // offset outside the ring
}

TEST(SoundBuffer, LoopsAndStopsAtTheEndWhenNotLooping) {
    TVirtualSoundDevice device;
    std::string error;
    auto looped = device.CreateBuffer(MakeWaveFormat(8000, 1, 16), 1000, error);
    auto once = device.CreateBuffer(MakeWaveFormat(8000, 1, 16), 1000, error);
    ASSERT_TRUE(looped && once);
    ASSERT_TRUE(looped->Play(true));
    ASSERT_TRUE(once->Play(false));
    device.Advance(300);  // 600 bytes
    uint32_t a = 0, b = 0;
    ASSERT_TRUE(looped->GetCurrentPosition(a));
    ASSERT_TRUE(once->GetCurrentPosition(b));
    EXPECT_EQ(a, 600u);
    EXPECT_EQ(b, 600u);
    device.Advance(300);
    ASSERT_TRUE(looped->GetCurrentPosition(a));
    ASSERT_TRUE(once->GetCurrentPosition(b));
    // 600 frames are 1200 bytes, 200 past the ring's end. The looping cursor carries on from
    // there, while the other buffer stops and its cursor goes back to 0.
    EXPECT_EQ(a, 200u);
    EXPECT_EQ(b, 0u);
    EXPECT_TRUE(looped->IsPlaying());
    EXPECT_FALSE(once->IsPlaying());
}

// The writer's wake-up: once the cursor has moved on by the bytes asked for, across the
// ring's end and at another stream rate too, once only, and when the device goes.
TEST(SoundBuffer, NotificationComesWhenTheCursorHasMovedFarEnough) {
    const TWaveFormat stream = MakeWaveFormat(8000, 1, 16);
    TVirtualSoundDevice device(&stream);
    std::string error;
    auto same = device.CreateBuffer(MakeWaveFormat(8000, 1, 16), 1000, error);
    auto twice = device.CreateBuffer(MakeWaveFormat(16000, 1, 16), 1000, error);
    ASSERT_TRUE(same && twice) << error;
    ASSERT_TRUE(same->Play(true));
    ASSERT_TRUE(twice->Play(true));
    device.Advance(200);  // the first cursor at 400 of 1000 bytes, the second at 800
    int sameCalls = 0;
    int twiceCalls = 0;
    ASSERT_TRUE(same->SetNotification(1200, [&] { ++sameCalls; }));  // across the ring's end
    ASSERT_TRUE(twice->SetNotification(1200, [&] { ++twiceCalls; }));
    device.Advance(299);
    EXPECT_EQ(twiceCalls, 0);  // 1196 bytes moved
    device.Advance(1);
    EXPECT_EQ(twiceCalls, 1);
    EXPECT_EQ(sameCalls, 0);
    device.Advance(299);
    EXPECT_EQ(sameCalls, 0);  // 1198 bytes moved
    device.Advance(1);
    EXPECT_EQ(sameCalls, 1);
    device.Advance(2000);
    EXPECT_EQ(sameCalls, 1);  // once only
    EXPECT_EQ(twiceCalls, 1);

    // A new notification replaces the last; 0 bytes calls at once; cleared calls never.
    int first = 0;
    int second = 0;
    ASSERT_TRUE(same->SetNotification(10, [&] { ++first; }));
    ASSERT_TRUE(same->SetNotification(20, [&] { ++second; }));
    device.Advance(10);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    ASSERT_TRUE(same->SetNotification(0, [&] { ++first; }));
    EXPECT_EQ(first, 1);
    ASSERT_TRUE(same->SetNotification(2, [&] { ++first; }));
    same->ClearNotification();
    device.Advance(10);
    EXPECT_EQ(first, 1);

    // A stopped buffer's cursor stands: no call; a device that goes calls the waiting writer.
    ASSERT_TRUE(same->SetNotification(2, [&] { ++first; }));
    ASSERT_TRUE(same->Stop());
    device.Advance(10);
    EXPECT_EQ(first, 1);
    device.Disconnect();
    EXPECT_EQ(first, 2);
    EXPECT_FALSE(same->SetNotification(2, [&] { ++first; }));
}

TEST(SoundBuffer, TwoBuffersAreMixedAndClipped) {
    TVirtualSoundDevice device;
    std::string error;
    auto a = device.CreateBuffer(MakeWaveFormat(44100, 2, 16), 4096, error);
    auto b = device.CreateBuffer(MakeWaveFormat(44100, 2, 16), 4096, error);
    ASSERT_TRUE(a && b);
    Fill(*a, Constant16(4096, 1000));
    Fill(*b, Constant16(4096, 234));
    a->Play(true);
    b->Play(true);
    device.SetCapture(true);
    device.Advance(10);
    auto heard = device.Captured();
    // Ten stereo frames of 4 bytes each.
    ASSERT_EQ(heard.size(), 40u);
    EXPECT_EQ(At16(heard, 0), 1234);
    EXPECT_EQ(At16(heard, 19), 1234);
    Fill(*a, Constant16(4096, 30000));
    Fill(*b, Constant16(4096, 30000));
    device.Advance(1);
    heard = device.Captured();
    // Captured keeps the earlier sound, so sample 20 is the first one after the ten frames above.
    // The sum 60000 would come out as -5536 if it wrapped in 16 bits. The buffers were refilled
    // while playing, and the new data is heard at once.
    EXPECT_EQ(At16(heard, 20), 32767);  // held at full scale, not wrapped round
}

TEST(SoundBuffer, OtherFormatsAreConvertedToTheStream) {
    const TWaveFormat stream = MakeWaveFormat(48000, 2, 16);
    TVirtualSoundDevice device(&stream);
    std::string error;
    // 8 kHz 8-bit mono: 0xC0 is half of full scale.
    auto buffer = device.CreateBuffer(MakeWaveFormat(8000, 1, 8), 8000, error);
    ASSERT_NE(buffer, nullptr) << error;
    EXPECT_EQ(device.StreamFormat(), stream);
    Fill(*buffer, std::vector<uint8_t>(8000, 0xC0));
    buffer->Play(true);
    device.SetCapture(true);
    device.Advance(4800);  // 100 ms
    uint32_t play = 0;
    ASSERT_TRUE(buffer->GetCurrentPosition(play));
    // Advance counts frames of the stream, while the cursor counts bytes of the buffer's own
    // format: 100 ms at 8000 one-byte frames per second is 800.
    EXPECT_EQ(play, 800u);
    const auto heard = device.Captured();
    ASSERT_EQ(heard.size(), 4800u * 4);
    // 8-bit samples are unsigned with silence at 0x80, so 0xC0 is 64 above the middle, and 64 *
    // 256 = 16384. The mono sound must appear on both sides; sample 9599 is the right side of the
    // last frame.
    EXPECT_EQ(At16(heard, 0), 16384);
    EXPECT_EQ(At16(heard, 1), 16384);
    EXPECT_EQ(At16(heard, 9599), 16384);
}

TEST(SoundBuffer, BadFormatsAndSizesAreRefused) {
    TVirtualSoundDevice device;
    std::string error;
    struct Case {
        TWaveFormat format;
        uint32_t bytes;
    };
    // In turn: no sample rate, no channels, 12-bit samples, nine channels, and a buffer of 2
    // bytes, which is less than one 4-byte frame.
    for (const Case& c :
         {Case{MakeWaveFormat(0, 2, 16), 4096}, Case{MakeWaveFormat(44100, 0, 16), 4096},
          Case{MakeWaveFormat(44100, 2, 12), 4096}, Case{MakeWaveFormat(44100, 9, 16), 4096},
          Case{MakeWaveFormat(44100, 2, 16), 2}}) {
        // Cleared each time, so that a text left by the case before cannot satisfy the check.
        error.clear();
        EXPECT_EQ(device.CreateBuffer(c.format, c.bytes, error), nullptr);
        EXPECT_FALSE(error.empty());
    }
}

TEST(SoundBuffer, LostDeviceFailsEveryCall) {
    TVirtualSoundDevice device;
    std::string error;
    auto buffer = device.CreateBuffer(MakeWaveFormat(44100, 2, 16), 4096, error);
    ASSERT_NE(buffer, nullptr);
    buffer->Play(true);
    // The buffer object outlives the loss of its device; from here on its calls report failure,
    // and the device makes no new buffers.
    device.Disconnect();
    uint32_t play = 0;
    void* p1 = nullptr;
    uint32_t n1 = 0;
    EXPECT_TRUE(device.IsLost());
    EXPECT_FALSE(buffer->GetCurrentPosition(play));
    EXPECT_FALSE(buffer->Lock(0, 16, &p1, &n1, nullptr, nullptr));
    EXPECT_FALSE(buffer->Play(true));
    EXPECT_EQ(device.CreateBuffer(MakeWaveFormat(44100, 2, 16), 4096, error), nullptr);
}

TEST(SilentDevice, ConsumesSoundInRealTime) {
    auto device = OpenSilentSoundDevice();
    std::string error;
    // The ring holds four seconds, longer than this whole test normally plays, so the cursor can
    // be compared with the elapsed time without undoing a wrap.
    auto buffer = device->CreateBuffer(MakeWaveFormat(44100, 2, 16), 176400 * 4, error);
    ASSERT_NE(buffer, nullptr) << error;
    // The clock is read before Play and again after the cursor, so the elapsed time covers at
    // least what the device can have played. That is why the upper limit needs just one spare
    // frame (4 bytes).
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(buffer->Play(true));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    uint32_t play = 0;
    ASSERT_TRUE(buffer->GetCurrentPosition(play));
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Never early; late by at most 200 ms (a loaded machine, or a sanitizer build, may starve
    // the device thread for a while).
    EXPECT_LE(play, static_cast<uint32_t>(elapsed * 176400) + 4);
    EXPECT_GE(play, static_cast<uint32_t>((elapsed - 0.2) * 176400));
    EXPECT_GE(device->DeviceThreadCpuNs(), 0);
    // The start may be late; the rate itself must be right: a device running 5 % slow or
    // fast would let songs drift by seconds.
    EXPECT_NEAR(CursorRate(*buffer, 1500), 1.0, 0.04);
}

TEST(DeviceChoice, NullSettingGivesTheSilentDevice) {
    // The test runner sets CELDOMO_AUDIO_DEVICE=null.
    std::string error;
    auto device = OpenSoundDevice(TSoundDeviceId{}, error);
    ASSERT_NE(device, nullptr) << error;
    EXPECT_EQ(device->Name(), "silent");
}

TEST(DeviceChoice, PrimaryDeviceFallsBackToSilenceWhenNoAlsaDeviceOpens) {
    std::string error;
    std::shared_ptr<TSoundDevice> primary;
    std::shared_ptr<TSoundDevice> unknown;
    {
        test::TScopedEnv env("CELDOMO_AUDIO_DEVICE", "celdomo_no_such_device");
        primary = OpenSoundDevice(TSoundDeviceId{}, error);
        TSoundDeviceId other;
        // One non-zero byte is enough to make this something other than the primary device, whose
        // id is all zero.
        other.Bytes[0] = 7;
        unknown = OpenSoundDevice(other, error);
    }
    ASSERT_NE(primary, nullptr);
    EXPECT_EQ(primary->Name(), "silent");
    // Only the primary device falls back; a named device that is missing fails.
    EXPECT_EQ(unknown, nullptr);
    EXPECT_FALSE(error.empty());
}

TEST(DeviceList, PrimaryDeviceComesFirst) {
    const auto devices = EnumerateSoundDevices();
    ASSERT_FALSE(devices.empty());
    EXPECT_TRUE(devices[0].Id.IsZero());
    EXPECT_EQ(devices[0].AlsaName, "default");
    // Ids are derived from the ALSA name, so the same name gives the same id again. The loop does
    // nothing on a machine that lists just the primary device.
    for (size_t i = 1; i < devices.size(); ++i) {
        EXPECT_FALSE(devices[i].Id.IsZero());
        EXPECT_NE(devices[i].AlsaName, "default");
        EXPECT_EQ(devices[i].Id, SoundDeviceIdFor(devices[i].AlsaName));
    }
    EXPECT_NE(SoundDeviceIdFor("hw:0"), SoundDeviceIdFor("hw:1"));
}

// ALSA's "null" PCM takes sound like a card would, so the real path runs without one.
TEST(AlsaNullDevice, PlaysDrainsAndCloses) {
    std::string error;
    auto device = OpenAlsaSoundDevice("null", false, error);
    ASSERT_NE(device, nullptr) << error;
    EXPECT_EQ(device->Name(), "null");
    auto buffer = device->CreateBuffer(MakeWaveFormat(44100, 2, 16), 65536, error);
    ASSERT_NE(buffer, nullptr) << error;
    EXPECT_EQ(device->StreamFormat(), MakeWaveFormat(44100, 2, 16));
    Fill(*buffer, Constant16(65536, 1000));
    ASSERT_TRUE(buffer->Play(true));
    uint32_t play = 0;
    // 8192 bytes are about 46 ms of sound. The cursor is at or past that point for seven eighths
    // of each turn of the ring, so polling every 5 ms will not overlook it; the 5 seconds are only
    // a limit for a slow machine.
    EXPECT_TRUE(WaitUntil([&] { return buffer->GetCurrentPosition(play) && play >= 8192; }, 5000));
    ASSERT_TRUE(buffer->Stop());
    EXPECT_FALSE(device->IsLost());
    buffer.reset();
    device.reset();  // drains and closes the PCM
}

// The "null" device never blocks; the device thread still keeps to real time, at most one
// ALSA buffer (80 ms) ahead.
TEST(AlsaNullDevice, PositionsAdvanceInRealTime) {
    std::string error;
    auto device = OpenAlsaSoundDevice("null", false, error);
    ASSERT_NE(device, nullptr) << error;
    auto buffer = device->CreateBuffer(MakeWaveFormat(44100, 2, 16), 176400 * 4, error);
    ASSERT_NE(buffer, nullptr) << error;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(buffer->Play(true));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    uint32_t play = 0;
    ASSERT_TRUE(buffer->GetCurrentPosition(play));
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // At most one ALSA buffer ahead of the clock (and the 10 ms it may take to see the
    // cursor); late by at most 200 ms on a loaded machine.
    EXPECT_LE(play, static_cast<uint32_t>((elapsed + 0.09) * 176400));
    EXPECT_GE(play, static_cast<uint32_t>((elapsed - 0.2) * 176400));
    EXPECT_NEAR(CursorRate(*buffer, 1500), 1.0, 0.04);
}

TEST(AlsaNullDevice, BlockQueueCompletesEveryBlock) {
    std::string error;
    auto device = OpenAlsaSoundDevice("null", false, error);
    ASSERT_NE(device, nullptr) << error;
    // Atomic because the callback can run on the device's thread while this one polls. It is
    // declared before the queue, so it outlives the callback that refers to it.
    std::atomic<int> done{0};
    auto out = TWaveOut::OpenOn(
        device, WAVE_MAPPER, MakeWaveFormat(22050, 1, 16),
        [&](TWaveBlock*, uint32_t) { done.fetch_add(1); }, error);
    ASSERT_NE(out, nullptr) << error;
    std::vector<uint8_t> data(4096 * 3, 1);
    TWaveBlock blocks[3];
    for (int i = 0; i < 3; ++i) {
        blocks[i].Data = data.data() + 4096 * i;
        blocks[i].BufferLength = 4096;
        ASSERT_TRUE(out->Prepare(&blocks[i]));
        ASSERT_TRUE(out->Submit(&blocks[i]));
    }
    // Three blocks of 4096 bytes at 44100 bytes per second last about 0.28 s, far below the limit.
    EXPECT_TRUE(WaitUntil([&] { return done.load() == 3; }, 5000));
    EXPECT_EQ(out->GetPositionBytes(), 4096u * 3);
    for (auto& b : blocks) EXPECT_TRUE(b.Flags & WHDR_DONE);
}

TEST(AlsaDevice, UnknownNameFailsWithAText) {
    std::string error;
    // Opening by ALSA name has no fallback to silence, unlike opening the primary device through
    // OpenSoundDevice.
    EXPECT_EQ(OpenAlsaSoundDevice("celdomo_no_such_device", false, error), nullptr);
    EXPECT_FALSE(error.empty());
}
