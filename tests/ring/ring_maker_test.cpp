#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/uDispatcher.h"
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
    EXPECT_EQ(rec.Finished, 1);  // the source ended early: a shorter ring, still a ring
    EXPECT_EQ(fs::file_size(dir.File("r.wav")), 176400u + 44);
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
    ASSERT_TRUE(fs::exists(out));
    ASSERT_TRUE(dispatcher.PumpUntil([&] { return !fs::exists(out); }, 10000));
    dispatcher.PumpFor(200);
    EXPECT_EQ(rec.Finished + rec.Errors, 0);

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
// comes from the worker and the partial file is deleted.
TEST(RingMaker, DiskFullDuringAJobDeletesThePartialFile) {
    TQueueDispatcher dispatcher;
    TTempDir dir;
    const std::string song = ConstantSong(dir, "song.wav", 44100 * 2, 100);
    const std::string out = dir.File("full.wav");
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
    EXPECT_FALSE(fs::exists(out));
}
