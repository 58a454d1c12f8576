#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <regex>
#include <thread>
#include <vector>

#include "platform/uDispatcher.h"
#include "ring/uLameExport.h"
#include "ring/uRingMaker.h"
#include "ring/uWAVEncoder.h"
#include "tests/fixtures/uFixtures.h"
#include "tests/ring/uPatternDecoder.h"

using namespace celdomo;
using namespace celdomo::test;

namespace {

namespace fs = std::filesystem;
using TBytes = std::vector<uint8_t>;

// Records the events of one ring maker and the thread each one arrived on.
struct TRecorder {
    int Finished = 0;
    int Errors = 0;
    void* ErrorSender = nullptr;
    std::vector<uint16_t> Progress;
    bool AllOnTestThread = true;
    std::thread::id TestThread = std::this_thread::get_id();

    void Attach(TRingMaker& m) {
        m.OnFinish = [this](void*) {
            Note();
            ++Finished;
        };
        m.OnError = [this](void* sender) {
            Note();
            ++Errors;
            ErrorSender = sender;
        };
        m.OnProgress = [this](void*, uint16_t percent) {
            Note();
            Progress.push_back(percent);
        };
    }
    void Note() {
        if (std::this_thread::get_id() != TestThread) AllOnTestThread = false;
    }
    bool Done() const { return Finished + Errors > 0; }
};

// A constant 16-bit stereo song: every output sample shows the gain it received.
std::string ConstantSong(const TTempDir& dir, const std::string& name, int64_t frames,
                         int32_t value) {
    TPcm pcm;
    pcm.SampleRate = 44100;
    pcm.Channels = 2;
    pcm.BitsPerSample = 16;
    pcm.Samples.assign(static_cast<size_t>(frames * 2), value);
    const std::string file = dir.File(name);
    WriteWav(file, pcm);
    return file;
}

int16_t Sample16(const TBytes& wav, int64_t frame, int channel, int channels = 2) {
    const size_t at = 44 + static_cast<size_t>((frame * channels + channel) * 2);
    return static_cast<int16_t>(wav[at] | (wav[at + 1] << 8));
}

// Names in a folder, sorted.
std::vector<std::string> Entries(const TTempDir& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.Path())) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

const TBytes kOldRing = {'o', 'l', 'd', ' ', 'r', 'i', 'n', 'g'};

std::unique_ptr<TPatternDecoder> SlowEndlessDecoder(int delayMs) {
    // About 24 s of audio: far longer than any test waits.
    auto d = std::make_unique<TPatternDecoder>(8000, 1, 16, TBytes(384000, 0x11));
    d->FReadDelayMs = delayMs;
    return d;
}

}  // namespace

TEST(RingMaker, ConvertsASectionOfAWAVSong) {
    TQueueDispatcher dispatcher;
    TTempDir dir;
    const std::string song = ConstantSong(dir, "song.wav", 44100, 12000);
    const std::string out = dir.File("ring.wav");
    TRingMaker maker;
    TRecorder rec;
    rec.Attach(maker);
    maker.Prepare(song, dtWAV, kEncoderWAV);
    ASSERT_NE(maker.Encoder(), nullptr);
    EXPECT_EQ(maker.Encoder()->Name(), "WAVE 文件输出");
    ASSERT_TRUE(maker.Convert(out, 250, 750, 0, 0, 5000, 2));
    // 500 ms: 88200 bytes, one frame more.
    EXPECT_EQ(maker.TotalBytes(), 88204);
    ASSERT_TRUE(dispatcher.PumpUntil([&] { return rec.Done(); }, 10000));
    EXPECT_EQ(rec.Finished, 1);
    EXPECT_EQ(rec.Errors, 0);
    EXPECT_TRUE(rec.AllOnTestThread);
    const TBytes f = ReadAll(out);
    ASSERT_EQ(f.size(), 88204u + 44);
    for (int64_t frame : {0, 10000, 22050}) {
        EXPECT_EQ(Sample16(f, frame, 0), 6000);
        EXPECT_EQ(Sample16(f, frame, 1), 6000);
    }
}

TEST(RingMaker, TotalBytesOfTenSecondsGrowsByOneFrame) {
    TQueueDispatcher dispatcher;
    TTempDir dir;
    // The song is one second long; the count is the section's, whatever the song holds.
    const std::string song = ConstantSong(dir, "song.wav", 44100, 100);
    TRingMaker maker;
    TRecorder rec;
    rec.Attach(maker);
    maker.Prepare(song, dtWAV, kEncoderWAV);
    ASSERT_TRUE(maker.Convert(dir.File("r.wav"), 0, 10000, 0, 0, 10000, 2));
    EXPECT_EQ(maker.TotalBytes(), 1764004);
    ASSERT_TRUE(dispatcher.PumpUntil([&] { return rec.Done(); }, 10000));
    // The song ended nine seconds before the section did: no ring, and the reason says so.
    EXPECT_EQ(rec.Finished, 0);
    EXPECT_EQ(rec.Errors, 1);
    EXPECT_NE(maker.LastError().find("9000 ms before the section's end"), std::string::npos)
        << maker.LastError();
    EXPECT_EQ(Entries(dir), std::vector<std::string>{"song.wav"});
}

// A job ends with OnFinish only when the decoder delivered the whole section: up to the last
// partial frame anywhere, and up to 250 ms within the end of the song's stated length, which
// containers state a little longer than their audio.
TEST(RingMaker, AJobThatGetsLessThanTheSectionFails) {
    TQueueDispatcher dispatcher;
    TTempDir dir;
    struct TCase {
        const char* Name;
        int64_t EndAt;       // bytes after which the decoder ends (-1: its whole data)
        int32_t Duration;    // the song's stated length (ms)
        int32_t Start, End;  // the section (ms)
        bool Whole;
    };
    // 5 s of 8 kHz 16-bit mono: 16000 bytes a second.
    const TCase cases[] = {
        {"the whole section", -1, 5000, 1000, 4000, true},
        {"the whole song", -1, 5000, 0, 5000, true},
        {"a stated length 46 ms beyond the audio", -1, 5046, 0, 5046, true},
        {"a read error in the middle of the song", 40000, 5000, 0, 4000, false},
        {"a song that ends 300 ms early", 80000 - 4800, 5000, 0, 5000, false},
        {"a section past the song's end", -1, 5000, 4000, 6000, false},
    };
    for (const uint8_t kind : {kEncoderWAV, kEncoderMP3}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.Name) + (kind == kEncoderMP3 ? " (MP3)" : " (WAV)"));
            if (kind == kEncoderMP3 && !LameLoaded()) continue;
            auto d = std::make_unique<TPatternDecoder>(8000, 1, 16, DistinctPcm16(40000, 1));
            d->FEndAt = c.EndAt;
            d->FInfo.Duration = c.Duration;
            const std::string out = dir.File(kind == kEncoderMP3 ? "r.mp3" : "r.wav");
            TRingMaker maker;
            TRecorder rec;
            rec.Attach(maker);
            maker.PrepareWith(std::move(d), CreateEncoder(kind));
            ASSERT_TRUE(maker.Convert(out, c.Start, c.End, 0, 0, 10000, 2));
            ASSERT_TRUE(dispatcher.PumpUntil([&] { return rec.Done(); }, 20000));
            EXPECT_EQ(rec.Finished, c.Whole ? 1 : 0);
            EXPECT_EQ(rec.Errors, c.Whole ? 0 : 1);
            EXPECT_EQ(fs::exists(out), c.Whole);
            if (!c.Whole) {
                EXPECT_NE(maker.LastError().find("ms before the section's end"), std::string::npos)
                    << maker.LastError();
            }
            EXPECT_EQ(Entries(dir).size(), c.Whole ? 1u : 0u);
            fs::remove(out);
        }
    }
}

// Decoders may return True with nothing while they fill a pipeline (WMA at high bit rates):
// the ring is the whole section all the same. One that never delivers is a failed job, not a
// hang and not an empty ring.
TEST(RingMaker, EmptyReadsAreNoEndOfTheSong) {
    TQueueDispatcher dispatcher;
    TTempDir dir;
    const TBytes data = DistinctPcm16(16000, 1);
    {
        auto d = std::make_unique<TPatternDecoder>(8000, 1, 16, data);
        d->FEmptyReads = 40;
        TRingMaker maker;
        TRecorder rec;
        rec.Attach(maker);
        maker.PrepareWith(std::move(d), std::make_unique<TWAVEncoder>());
        ASSERT_TRUE(maker.Convert(dir.File("e.wav"), 0, 2000, 0, 0, 10000, 2));
        ASSERT_TRUE(dispatcher.PumpUntil([&] { return rec.Done(); }, 10000));
        EXPECT_EQ(rec.Finished, 1);
        const TBytes f = ReadAll(dir.File("e.wav"));
        EXPECT_EQ(TBytes(f.begin() + 44, f.end()), data);
    }
    {
        auto d = std::make_unique<TPatternDecoder>(8000, 1, 16, data);
        d->FEmptyForever = true;
        TRingMaker maker;
        TRecorder rec;
        rec.Attach(maker);
        maker.PrepareWith(std::move(d), std::make_unique<TWAVEncoder>());
        ASSERT_TRUE(maker.Convert(dir.File("never.wav"), 0, 2000, 0, 0, 10000, 2));
        ASSERT_TRUE(dispatcher.PumpUntil([&] { return rec.Done(); }, 20000));
        EXPECT_EQ(rec.Errors, 1);
        EXPECT_NE(maker.LastError().find("delivered nothing"), std::string::npos)
            << maker.LastError();
        EXPECT_FALSE(fs::exists(dir.File("never.wav")));
    }
}

// The ring is written beside the target under a hidden temporary name and replaces the
// target (keeping its permissions) only once the job has succeeded.
TEST(RingMaker, TheRingReplacesTheTargetOnlyWhenDone) {
    TQueueDispatcher dispatcher;
    TTempDir dir;
    const std::string out = dir.File("t.wav");
    WriteAll(out, kOldRing);
    fs::permissions(out, fs::perms::owner_read | fs::perms::owner_write);
    TRingMaker maker;
    TRecorder rec;
    rec.Attach(maker);
    // 8 chunks of 50 ms each.
    auto d = std::make_unique<TPatternDecoder>(8000, 1, 16, DistinctPcm16(128000, 1));
    d->FReadDelayMs = 50;
    maker.PrepareWith(std::move(d), std::make_unique<TWAVEncoder>());
    ASSERT_TRUE(maker.Convert(out, 0, 16000, 0, 0, 10000, 2));
    ASSERT_TRUE(maker.Running());
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    EXPECT_EQ(ReadAll(out), kOldRing);
    const std::vector<std::string> during = Entries(dir);
    ASSERT_EQ(during.size(), 2u);
    EXPECT_TRUE(
        std::regex_match(during[0], std::regex(R"(\.t\.wav\.celdomo-[A-Za-z0-9]{6}\.part)")))
        << during[0];
    ASSERT_TRUE(dispatcher.PumpUntil([&] { return rec.Done(); }, 20000));
    EXPECT_EQ(rec.Finished, 1);
    EXPECT_FALSE(maker.Running());
    EXPECT_EQ(Entries(dir), std::vector<std::string>{"t.wav"});
    EXPECT_EQ(fs::file_size(out), 44u + 256000u);  // the song ends within the last frame
    EXPECT_EQ(fs::status(out).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

// A ring to a device (through a link) is written to it directly: the job finishes and the
// link stays.
TEST(RingMaker, ARingToADeviceIsWrittenDirectly) {
    TQueueDispatcher dispatcher;
    TTempDir dir;
    const std::string song = ConstantSong(dir, "song.wav", 4410, 100);
    const std::string out = dir.File("null.wav");
    fs::create_symlink("/dev/null", out);
    for (const uint8_t kind : {kEncoderWAV, kEncoderMP3}) {
        if (kind == kEncoderMP3 && !LameLoaded()) continue;
        TRingMaker maker;
        TRecorder rec;
        rec.Attach(maker);
        maker.Prepare(song, dtWAV, kind);
        ASSERT_TRUE(maker.Convert(out, 0, 100, 0, 0, 10000, 2));
        ASSERT_TRUE(dispatcher.PumpUntil([&] { return rec.Done(); }, 10000));
        EXPECT_EQ(rec.Finished, 1) << maker.LastError();
        EXPECT_TRUE(fs::is_symlink(out));
        EXPECT_EQ(Entries(dir), (std::vector<std::string>{"null.wav", "song.wav"}));
    }
}

// Cancel on a job far longer than the test: it must end well before the song would, within a
// second of the call, leaving the target as it was.
TEST(RingMaker, CancelEndsALongJobWithinASecond) {
    TQueueDispatcher dispatcher;
    TTempDir dir;
    const std::string out = dir.File("long.wav");
    WriteAll(out, kOldRing);
    for (const uint8_t kind : {kEncoderWAV, kEncoderMP3}) {
        SCOPED_TRACE(kind == kEncoderMP3 ? "MP3" : "WAV");
        if (kind == kEncoderMP3 && !LameLoaded()) continue;
        // 30 minutes at 5 ms a chunk: several seconds of work even for WAV.
        auto d = std::make_unique<TPatternDecoder>(8000, 1, 16, TBytes(28800000, 0x11));
        d->FReadDelayMs = 5;
        TPatternDecoder* decoder = d.get();
        TRingMaker maker;
        TRecorder rec;
        rec.Attach(maker);
        maker.PrepareWith(std::move(d), CreateEncoder(kind));
        ASSERT_TRUE(maker.Convert(out, 0, 1800000, 0, 0, 10000, 2));
        ASSERT_TRUE(dispatcher.PumpUntil([&] { return !rec.Progress.empty(); }, 10000));
        maker.Cancel();
        EXPECT_TRUE(dispatcher.PumpUntil([&] { return !maker.Running(); }, 1000));
        const int64_t reads = decoder->FReads.load();
        dispatcher.PumpFor(100);
        EXPECT_EQ(decoder->FReads.load(), reads);  // nothing read after the job ended
        EXPECT_LT(decoder->FPosition, static_cast<int64_t>(decoder->FData.size()) / 10);
        EXPECT_EQ(rec.Finished + rec.Errors, 0);
        EXPECT_EQ(ReadAll(out), kOldRing);
        EXPECT_EQ(Entries(dir), std::vector<std::string>{"long.wav"});
    }
}

TEST(RingMaker, NothingToConvertRaisesNoEvent) {
    TQueueDispatcher dispatcher;
    TTempDir dir;
    const std::string song = ConstantSong(dir, "song.wav", 4410, 100);
    struct TCase {
        const char* Name;
        std::string Song;
        TDecoderType Type;
        int32_t Start, End;
    };
    const TCase cases[] = {
        {"end equal to start", song, dtWAV, 500, 500},
        {"end before start", song, dtWAV, 80, 20},
        {"a section past the song's end", song, dtWAV, 700000, 710000},
        {"a start at the song's end", song, dtWAV, 100, 200},
        {"dtNone", song, dtNone, 0, 100},
        {"a file the decoder refuses", dir.File("missing.wav"), dtWAV, 0, 100},
        {"a CD track of no drive", dir.File("no-drive") + "/Track01.cda", dtCD, 0, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TRingMaker maker;
        TRecorder rec;
        rec.Attach(maker);
        maker.Prepare(c.Song, c.Type, kEncoderWAV);
        EXPECT_FALSE(maker.Convert(dir.File("r.wav"), c.Start, c.End, 0, 0, 10000, 2));
        dispatcher.PumpFor(20);
        EXPECT_EQ(rec.Finished + rec.Errors, 0);
        EXPECT_FALSE(fs::exists(dir.File("r.wav")));
    }
}

TEST(RingMaker, FadesLongerThanTheSectionAreHalved) {
    TQueueDispatcher dispatcher;
    TTempDir dir;
    const std::string song = ConstantSong(dir, "song.wav", 44100 * 4, 10000);
    TRingMaker maker;
    TRecorder rec;
    rec.Attach(maker);
    maker.Prepare(song, dtWAV, kEncoderWAV);
    ASSERT_TRUE(maker.Convert(dir.File("r.wav"), 0, 3000, 2000, 2000, 10000, 2));
    ASSERT_TRUE(dispatcher.PumpUntil([&] { return rec.Done(); }, 10000));
    ASSERT_EQ(rec.Finished, 1);
    const TBytes f = ReadAll(dir.File("r.wav"));
    // Fade-in of 1500 ms = 66150 frames: its middle frame has gain 5000 (with 2000 ms it
    // would be 3750); the fade-out region begins right after it.
    EXPECT_EQ(Sample16(f, 0, 0), 0);
    EXPECT_EQ(Sample16(f, 33075, 0), 5000);
    EXPECT_EQ(Sample16(f, 66149, 1), 9999);
    const int64_t frames = (static_cast<int64_t>(f.size()) - 44) / 4;
    EXPECT_EQ(frames, 132301);
    // The fade-out covers the last 264600 bytes: 66150 frames; its first frame is whole.
    EXPECT_EQ(Sample16(f, frames - 66150, 0), 10000);
    EXPECT_EQ(Sample16(f, frames - 66150 / 2, 0), 5000);
    EXPECT_EQ(Sample16(f, frames - 1, 0), 0);
}

TEST(RingMaker, ProgressArrivesOnTheCreatingThreadAndRises) {
    TQueueDispatcher dispatcher;
    TTempDir dir;
    TRingMaker maker;
    TRecorder rec;
    rec.Attach(maker);
    // 10 s of audio in 5 chunks of 150 ms each: a progress report after each but the last.
    auto d = std::make_unique<TPatternDecoder>(8000, 1, 16, TBytes(160000, 0x22));
    d->FReadDelayMs = 150;
    maker.PrepareWith(std::move(d), std::make_unique<TWAVEncoder>());
    ASSERT_TRUE(maker.Convert(dir.File("p.wav"), 0, 10000, 0, 0, 10000, 2));
    ASSERT_TRUE(dispatcher.PumpUntil([&] { return rec.Done(); }, 20000));
    EXPECT_EQ(rec.Finished, 1);
    EXPECT_TRUE(rec.AllOnTestThread);
    ASSERT_GE(rec.Progress.size(), 2u);
    EXPECT_TRUE(std::is_sorted(rec.Progress.begin(), rec.Progress.end()));
    EXPECT_LE(rec.Progress.back(), 100);
}

TEST(RingMaker, CancelDeletesTheFileAndTheNextJobRuns) {
    TQueueDispatcher dispatcher;
    TTempDir dir;
    const std::string out = dir.File("c.wav");
    TRingMaker maker;
    TRecorder rec;
    rec.Attach(maker);
    maker.OnProgress = [&](void*, uint16_t) { maker.Cancel(); };
    maker.PrepareWith(SlowEndlessDecoder(50), std::make_unique<TWAVEncoder>());
    ASSERT_TRUE(maker.Convert(out, 0, 20000, 0, 0, 10000, 2));
    EXPECT_EQ(Entries(dir).size(), 1u);  // the ring being written
    ASSERT_TRUE(dispatcher.PumpUntil([&] { return !maker.Running(); }, 10000));
    dispatcher.PumpFor(200);
    EXPECT_EQ(rec.Finished + rec.Errors, 0);
    EXPECT_TRUE(Entries(dir).empty());

    // The worker is waiting again, with the flag cleared: a short job finishes.
    const std::string song = ConstantSong(dir, "song.wav", 4410, 100);
    rec.Attach(maker);
    maker.Prepare(song, dtWAV, kEncoderWAV);
    ASSERT_TRUE(maker.Convert(out, 0, 100, 0, 0, 10000, 2));
    ASSERT_TRUE(dispatcher.PumpUntil([&] { return rec.Done(); }, 10000));
    EXPECT_EQ(rec.Finished, 1);
    EXPECT_TRUE(fs::exists(out));
}

// A ring written to a device (through a link, so a regression removes only the link):
// cancelling the job must not delete the device.
TEST(RingMaker, CancelLeavesADeviceAlone) {
    TQueueDispatcher dispatcher;
    TTempDir dir;
    const std::string out = dir.File("null.wav");
    fs::create_symlink("/dev/null", out);
    TRingMaker maker;
    TRecorder rec;
    rec.Attach(maker);
    bool cancelled = false;
    maker.OnProgress = [&](void*, uint16_t) {
        maker.Cancel();
        cancelled = true;
    };
    maker.PrepareWith(SlowEndlessDecoder(50), std::make_unique<TWAVEncoder>());
    ASSERT_TRUE(maker.Convert(out, 0, 20000, 0, 0, 10000, 2));
    ASSERT_TRUE(dispatcher.PumpUntil([&] { return cancelled; }, 10000));
    dispatcher.PumpFor(500);  // the worker stops at its next check and cleans up
    EXPECT_EQ(rec.Finished + rec.Errors, 0);
    EXPECT_TRUE(fs::is_symlink(out));
    EXPECT_TRUE(fs::exists("/dev/null"));
}

TEST(RingMaker, CancelAfterFinishKeepsTheFile) {
    TQueueDispatcher dispatcher;
    TTempDir dir;
    const std::string song = ConstantSong(dir, "song.wav", 4410, 100);
    TRingMaker maker;
    TRecorder rec;
    rec.Attach(maker);
    maker.Prepare(song, dtWAV, kEncoderWAV);
    ASSERT_TRUE(maker.Convert(dir.File("a.wav"), 0, 100, 0, 0, 10000, 2));
    ASSERT_TRUE(dispatcher.PumpUntil([&] { return rec.Done(); }, 10000));
    maker.Cancel();
    dispatcher.PumpFor(150);
    EXPECT_TRUE(fs::exists(dir.File("a.wav")));
    // The stale flag does not cancel the next job.
    maker.Prepare(song, dtWAV, kEncoderWAV);
    ASSERT_TRUE(maker.Convert(dir.File("b.wav"), 0, 100, 0, 0, 10000, 2));
    ASSERT_TRUE(dispatcher.PumpUntil([&] { return rec.Finished == 2; }, 10000));
    EXPECT_TRUE(fs::exists(dir.File("b.wav")));
}

TEST(RingMaker, DestroyWhileWaitingTouchesNoFile) {
    TQueueDispatcher dispatcher;
    TTempDir dir;
    const std::string song = ConstantSong(dir, "song.wav", 4410, 100);
    {
        TRingMaker idle;  // never given a job
    }
    auto maker = std::make_unique<TRingMaker>();
    TRecorder rec;
    rec.Attach(*maker);
    maker->Prepare(song, dtWAV, kEncoderWAV);
    ASSERT_TRUE(maker->Convert(dir.File("kept.wav"), 0, 100, 0, 0, 10000, 2));
    ASSERT_TRUE(dispatcher.PumpUntil([&] { return rec.Done(); }, 10000));
    const auto before = fs::file_size(dir.File("kept.wav"));
    maker.reset();
    EXPECT_TRUE(fs::exists(dir.File("kept.wav")));
    EXPECT_EQ(fs::file_size(dir.File("kept.wav")), before);
}

// Destroying the ring maker during a job waits for the worker while serving its progress
// calls (no deadlock); the unfinished ring is deleted and OnFinish never comes.
TEST(RingMaker, DestroyDuringAJobWaitsAndDeletesTheFile) {
    TQueueDispatcher dispatcher;
    TTempDir dir;
    const std::string out = dir.File("d.wav");
    auto maker = std::make_unique<TRingMaker>();
    TRecorder rec;
    rec.Attach(*maker);
    // 10 chunks of 60 ms each.
    auto d = std::make_unique<TPatternDecoder>(8000, 1, 16, TBytes(327680, 0x33));
    d->FReadDelayMs = 60;
    maker->PrepareWith(std::move(d), std::make_unique<TWAVEncoder>());
    ASSERT_TRUE(maker->Convert(out, 0, 20000, 0, 0, 10000, 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // the job is running
    maker.reset();
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(Entries(dir).empty());
    EXPECT_EQ(rec.Finished, 0);
    EXPECT_TRUE(rec.AllOnTestThread);
}

// Convert followed at once by destruction: either the job had already ended (OnFinish came,
// a whole ring stays) or it never finished (no file: not even the placeholder header).
TEST(RingMaker, DestroyRightAfterConvertLeavesNoPartialFile) {
    TQueueDispatcher dispatcher;
    TTempDir dir;
    const std::string song = ConstantSong(dir, "song.wav", 44100, 100);
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        // Appended, not "r" + ...: GCC 12 reports a false overlap in the literal's insertion.
        std::string name = "r";
        name += std::to_string(i);
        const std::string out = dir.File(name + ".wav");
        auto maker = std::make_unique<TRingMaker>();
        TRecorder rec;
        rec.Attach(*maker);
        maker->Prepare(song, dtWAV, kEncoderWAV);
        ASSERT_TRUE(maker->Convert(out, 0, 1000, 0, 0, 10000, 2));
        maker.reset();
        if (rec.Finished == 1) {
            EXPECT_EQ(fs::file_size(out), 176400u + 44);
        } else {
            EXPECT_FALSE(fs::exists(out));
        }
    }
}

TEST(RingMaker, OutputThatCannotBeCreatedRaisesOnError) {
    TQueueDispatcher dispatcher;
    TTempDir dir;
    const std::string song = ConstantSong(dir, "song.wav", 4410, 100);
    TRingMaker maker;
    TRecorder rec;
    rec.Attach(maker);
    maker.Prepare(song, dtWAV, kEncoderWAV);
    const std::string out = dir.File("missing/folder/r.wav");
    EXPECT_FALSE(maker.Convert(out, 0, 100, 0, 0, 10000, 2));
    EXPECT_EQ(rec.Errors, 1);
    EXPECT_EQ(rec.ErrorSender, &maker);
    EXPECT_FALSE(maker.LastError().empty());
    EXPECT_FALSE(fs::exists(out));
}

TEST(RingMaker, ExceptionInConvertRaisesOnError) {
    TQueueDispatcher dispatcher;
    TTempDir dir;
    TRingMaker maker;
    TRecorder rec;
    rec.Attach(maker);
    auto d = std::make_unique<TPatternDecoder>(8000, 1, 16, TBytes(16000, 0));
    d->FThrowOnSeek = true;
    maker.PrepareWith(std::move(d), std::make_unique<TWAVEncoder>());
    EXPECT_FALSE(maker.Convert(dir.File("x.wav"), 0, 500, 0, 0, 10000, 2));
    EXPECT_EQ(rec.Errors, 1);
    EXPECT_EQ(maker.LastError(), "seek failed");
}

// A disk that fills during the job, made by a file-size limit: the write fails, OnError
// comes from the worker, the partial ring is deleted and the file it was to replace stays.
TEST(RingMaker, DiskFullDuringAJobDeletesThePartialFile) {
    TQueueDispatcher dispatcher;
    TTempDir dir;
    const std::string song = ConstantSong(dir, "song.wav", 44100 * 2, 100);
    const std::string out = dir.File("full.wav");
    WriteAll(out, kOldRing);
    TRingMaker maker;
    TRecorder rec;
    rec.Attach(maker);
    maker.Prepare(song, dtWAV, kEncoderWAV);

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = 100000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const bool started = maker.Convert(out, 0, 2000, 0, 0, 10000, 2);
    const bool done = dispatcher.PumpUntil([&] { return rec.Done(); }, 10000);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    ASSERT_TRUE(started);
    ASSERT_TRUE(done);
    EXPECT_EQ(rec.Errors, 1);
    EXPECT_EQ(rec.Finished, 0);
    EXPECT_NE(rec.ErrorSender, nullptr);
    EXPECT_NE(rec.ErrorSender, &maker);  // the worker reports a failed job
    EXPECT_NE(maker.LastError().find("write"), std::string::npos) << maker.LastError();
    EXPECT_EQ(ReadAll(out), kOldRing);
    EXPECT_EQ(Entries(dir), (std::vector<std::string>{"full.wav", "song.wav"}));
}
