/*
 * Runs a TPlayer against a scripted WAV decoder and a test output whose sound moves by hand, and
 * compares the events, play times and written bytes with exact expectations. Player calls are
 * handled in turn on the player's own threads, while its callbacks append to Events when the test
 * pumps Dispatcher. Tests therefore wait by pumping, and use a later call's event as proof that
 * the calls before it were handled. Hooks holds or ends decoding at chosen points, and Sound
 * records what reached the output. The two rule tests at PlayerRules need no player and check pure
 * calculations from tables.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "platform/uDebugTrace.h"
#include "platform/uDispatcher.h"
#include "player/uPlayer.h"
#include "tests/fixtures/uFixtures.h"
#include "tests/player/uPlayerTestKit.h"

using namespace celdomo;
using namespace celdomo::test;

namespace {

// The new state comes first, so opening from psReady gives "state 4<-0". The waiting helpers
// compare the first eight characters, such as "state 4<", to accept any old state.
std::string StateText(TPlayerState Cur, TPlayerState Old) {
    return "state " + std::to_string(Cur) + "<-" + std::to_string(Old);
}

// Each test gets a new fixture, so hooks and counters need no cleanup at its end. Events has no
// lock because its callbacks run while the test thread pumps; Traces has one because other threads
// may trace.
class PlayerTest : public ::testing::Test {
protected:
    TTempDir Dir;
    TQueueDispatcher Dispatcher;
    // Shared by every output the factory makes, so its counts and recorded bytes outlive an output
    // that is replaced or destroyed.
    std::shared_ptr<TTestSound> Sound = std::make_shared<TTestSound>();
    // Shared with every hooked decoder; a test can change it between opens or while a decoder is
    // running.
    std::shared_ptr<TDecoderHooks> Hooks = std::make_shared<TDecoderHooks>();
    std::vector<std::string> Events;
    std::mutex TraceLock;
    std::vector<std::string> Traces;  // guarded by TraceLock
    TDebugSink PreviousSink;
    // Declared last so that it would also be destroyed first, before the sound, hooks and event
    // list its threads and callbacks use.
    std::unique_ptr<TPlayer> Player;

    void SetUp() override {
        // Installed before the player exists, so traces from its construction are kept too.
        PreviousSink = SetDebugTraceSink([this](const std::string& t) {
            std::lock_guard<std::mutex> guard(TraceLock);
            Traces.push_back(t);
        });
        Player = MakePlayer();
    }
    void TearDown() override {
        // The player has to go before the sink is put back: its threads may trace until they have
        // ended, and the sink writes into this fixture.
        Player.reset();
        SetDebugTraceSink(PreviousSink);
    }

    // Builds the player with both factories replaced. The lambdas hold their own shared pointers,
    // so decoders and outputs made later do not depend on the fixture's members.
    std::unique_ptr<TPlayer> MakePlayer() {
        TPlayerFactories factories;
        factories.Decoder = [hooks = Hooks](TDecoderType Type) -> std::unique_ptr<TDecoderModule> {
            // WAV is the one type with hooks; other types get the real decoder, so probing unknown
            // content still goes through the normal ones.
            if (Type == dtWAV) return std::make_unique<THookedWAVDecoder>(hooks);
            return CreateDecoder(Type);
        };
        factories.Output = [sound = Sound](uint8_t Type, int32_t,
                                           bool) -> std::unique_ptr<TOutputModule> {
            // A null output stands for a kind that does not exist. The open error test reaches
            // this with type 7.
            if (Type > 2) return nullptr;
            return std::make_unique<TTestOutput>(sound);
        };
        auto player = std::make_unique<TPlayer>(factories);
        // As the main window sets it up.
        player->SetVisualEnabled(false);
        player->SetDSPProcessEnabled(false);
        // Set after construction, where an output was already made for the fading choice. The
        // first open therefore replaces that output, which the Created counts below include.
        player->SetFadeEnabled(false);
        player->OnPlayerStateChange = [this](TPlayerModule*, TPlayerState Cur, TPlayerState Old) {
            Events.push_back(StateText(Cur, Old));
        };
        player->OnOpenFileError = [this](TPlayerModule*) { Events.push_back("error"); };
        player->OnFileFinishPlay = [this](TPlayerModule*) { Events.push_back("finish"); };
        return player;
    }

    // Matches the whole trace text, not a part of it. The lock is needed because the sink can add
    // to the vector during the search.
    bool HasTrace(const std::string& Text) {
        std::lock_guard<std::mutex> guard(TraceLock);
        return std::find(Traces.begin(), Traces.end(), Text) != Traces.end();
    }

    // A WAV song of Ms milliseconds.
    std::string Song(const std::string& Name, int Ms, int Rate = 44100, int Channels = 2,
                     int Bits = 16) {
        const std::string file = Dir.File(Name);
        // The frame count is rate times milliseconds over 1000, so 300 ms at 44100 Hz is 13230
        // frames. Widening first keeps the product from overflowing an int with long songs.
        WriteWav(file, MakeTone(Rate, Channels, Bits, static_cast<int64_t>(Rate) * Ms / 1000));
        return file;
    }

    // Pumps while it waits, because a plain sleep would leave the player's queued callbacks
    // undelivered. Returns false when Ms run out, so callers must check the result.
    bool WaitFor(const std::function<bool()>& Done, int Ms = 10000) {
        return Dispatcher.PumpUntil(Done, Ms);
    }
    // An event that is already in the list counts at once. When a test repeats a transition it
    // must pass From, or the wait ends on the earlier one.
    bool WaitEvent(const std::string& Event, size_t From = 0) {
        return WaitFor([&] {
            // From is held to the list's size so that the search never starts beyond its end.
            return std::find(Events.begin() + static_cast<long>(std::min(From, Events.size())),
                             Events.end(), Event) != Events.end();
        });
    }
    int Count(const std::string& Event) {
        return static_cast<int>(std::count(Events.begin(), Events.end(), Event));
    }
    // Expects the first event after the call to be the change to psOpen, so an error or a stray
    // event fails here. The parameter order is start, end, hint, while Player->Open takes the hint
    // first.
    void OpenAndWait(const std::string& File, uint32_t Start = 0, uint32_t End = 0,
                     int32_t Hint = 0) {
        // Taken before the call, so that the event this open causes is the one examined.
        const size_t from = Events.size();
        Player->Open(File, false, Hint, Start, End);
        ASSERT_TRUE(WaitFor([&] { return Events.size() > from; }));
        ASSERT_EQ(Events[from].substr(0, 8), "state 4<") << Events[from];
    }
    // As with opening, the first new event must be the change to psPlaying. Because calls are
    // handled in order, that event also shows that everything posted earlier is done.
    void PlayAndWait(double Percent) {
        const size_t from = Events.size();
        Player->Play(Percent);
        ASSERT_TRUE(WaitFor([&] { return Events.size() > from; }));
        ASSERT_EQ(Events[from].substr(0, 8), "state 1<") << Events[from];
    }
    // Lets the sound play on (by the hand clock) until the song has ended.
    bool PlayToEnd(int MaxSteps = 4000) {
        // Each step plays 100 ms of sound but gives the threads just 2 ms of real time. The search
        // covers the whole list, so a test that plays several songs has to clear Events first, or
        // an old "finish" ends the wait at once.
        for (int i = 0; i < MaxSteps; ++i) {
            if (std::find(Events.begin(), Events.end(), "finish") != Events.end()) return true;
            Sound->Advance(100);
            Dispatcher.PumpFor(2);
        }
        return false;
    }
    // Waits until the filler has filled the output up (it refills every 20 ms).
    bool WaitFull() {
        // Written minus Played is what is still queued, so this asks for less than one 2048-byte
        // write of room. A song shorter than the output never fills it, hence the second way out
        // once the last write was seen.
        return WaitFor([&] {
            return Sound->With([](TTestSound& s) {
                return s.Capacity - (s.Written - s.Played) < 2048 || s.LastSeen;
            });
        });
    }
    // Used before the clock is moved, so that there is sound for it to play.
    bool WaitWritten() {
        return WaitFor([&] { return Sound->With([](TTestSound& s) { return s.Written > 0; }); });
    }
};

}  // namespace

// Walks through the state changes, mixing in calls that do not fit the current state. Those must
// leave no event at all, which the comparison of the full list at the end proves.
TEST_F(PlayerTest, StateTableWithItsEventsInOrder) {
    const std::string song = Song("a.wav", 300);
    EXPECT_EQ(Player->PlayState(), psReady);
    Player->Stop();   // nothing open: dropped
    Player->Pause();  // nothing playing: dropped
    OpenAndWait(song);
    EXPECT_EQ(Player->DecoderType(), dtWAV);
    EXPECT_EQ(Player->FileType(), "wav");
    EXPECT_EQ(Player->GetSampleRate(), 44100);
    EXPECT_EQ(Player->GetChannels(), 2);
    Player->Pause();  // not playing: dropped
    PlayAndWait(0);
    Player->Resume();  // playing: dropped
    Player->Play(0);   // playing: dropped
    Player->Pause();
    ASSERT_TRUE(WaitEvent(StateText(psPaused, psPlaying)));
    Player->Resume();
    ASSERT_TRUE(WaitEvent(StateText(psPlaying, psPaused)));
    // Three calls without a wait between them: each must still be carried out in turn, giving
    // paused, playing and then stopped in the expected list.
    Player->Pause();
    Player->Play(0);  // Play on a paused song continues it
    Player->Stop();
    ASSERT_TRUE(WaitEvent(StateText(psStopped, psPlaying)));
    // After a stop the decoder is closed, so the format queries fall back to their empty values.
    EXPECT_EQ(Player->DecoderType(), dtNone);
    EXPECT_EQ(Player->FileType(), "");
    EXPECT_EQ(Player->GetSampleRate(), 0);
    OpenAndWait(song);
    PlayAndWait(0);
    ASSERT_TRUE(PlayToEnd());
    EXPECT_EQ(Player->PlayState(), psPlayEnd);
    EXPECT_EQ(Player->DecoderType(), dtWAV);  // the decoder stays open at the end
    Player->Resume();                         // from psPlayEnd: plays again and ends at once
    // Counts instead of using WaitEvent, which would be satisfied by the first "finish".
    ASSERT_TRUE(WaitFor([&] { return Count("finish") == 2; }));

    const std::vector<std::string> expected = {StateText(psOpen, psReady),
                                               StateText(psPlaying, psOpen),
                                               StateText(psPaused, psPlaying),
                                               StateText(psPlaying, psPaused),
                                               StateText(psPaused, psPlaying),
                                               StateText(psPlaying, psPaused),
                                               StateText(psStopped, psPlaying),
                                               StateText(psOpen, psStopped),
                                               StateText(psPlaying, psOpen),
                                               StateText(psPlayEnd, psPlaying),
                                               "finish",
                                               StateText(psPlaying, psPlayEnd),
                                               StateText(psPlayEnd, psPlaying),
                                               "finish"};
    EXPECT_EQ(Events, expected);
}

// The spectrum's timer runs while a song plays with the spectrum on, and at no other time:
// with the spectrum off (as the main window has it) it never runs.
TEST_F(PlayerTest, TimerFollowsTheStateOnlyWithTheSpectrumOn) {
    // SetVisualEnabled is checked straight after the call, without pumping, so it has to switch
    // the timer itself. Pause and Resume are checked after their events.
    const std::string song = Song("a.wav", 300);
    EXPECT_FALSE(Player->Timer()->Enabled());
    OpenAndWait(song);
    EXPECT_FALSE(Player->Timer()->Enabled());
    PlayAndWait(0);
    EXPECT_FALSE(Player->Timer()->Enabled());  // the spectrum is off
    Player->SetVisualEnabled(true);
    EXPECT_TRUE(Player->Timer()->Enabled());
    Player->Pause();
    ASSERT_TRUE(WaitEvent(StateText(psPaused, psPlaying)));
    EXPECT_FALSE(Player->Timer()->Enabled());
    // Switching the spectrum off and on again must not start the timer by itself; the playing
    // state is needed as well.
    Player->SetVisualEnabled(false);
    Player->SetVisualEnabled(true);
    EXPECT_FALSE(Player->Timer()->Enabled());  // paused: still off
    Player->Resume();
    ASSERT_TRUE(WaitEvent(StateText(psPlaying, psPaused)));
    EXPECT_TRUE(Player->Timer()->Enabled());
    Player->SetVisualEnabled(false);
    EXPECT_FALSE(Player->Timer()->Enabled());
}

TEST_F(PlayerTest, ABurstOfOpensOpensOnlyTheLast) {
    const std::string first = Song("first.wav", 200);
    const std::string skipped = Song("skipped.wav", 200);
    const std::string last = Song("last.wav", 200, 22050, 1);
    // Held before the first open, so the control thread stops inside it and the next two opens are
    // certain to queue up behind.
    Hooks->OpenGate.Hold();
    Player->Open(first, false, 0, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return Hooks->OpenGate.Reached(); }));
    // Both wait in the queue while the control thread is still busy with the first.
    Player->Open(skipped, false, 0, 0, 0);
    Player->Open(last, false, 0, 0, 0);
    Hooks->OpenGate.Release();
    // Both conditions are needed: the sample rate belongs to the last song alone, and the two open
    // events show that the callbacks have arrived too.
    ASSERT_TRUE(WaitFor([&] {
        return Player->GetSampleRate() == 22050 && Count("state 4<-0") + Count("state 4<-4") == 2;
    }));
    // The stop is handled after every earlier open, so its event coming third proves that the
    // skipped song caused none.
    Player->Stop();
    ASSERT_TRUE(WaitEvent(StateText(psStopped, psOpen)));
    EXPECT_EQ(Events,
              (std::vector<std::string>{StateText(psOpen, psReady), StateText(psOpen, psOpen),
                                        StateText(psStopped, psOpen)}));
    // The names are recorded while decoders open, away from the test thread, so reading them takes
    // their lock.
    std::lock_guard<std::mutex> guard(Hooks->NamesLock);
    EXPECT_EQ(Hooks->OpenedNames, (std::vector<std::string>{first, last}));
}

// The first jump is held inside the decoder while eight more, 0.2 to 0.9, queue up. Of those just
// 0.9 may be carried out, which makes two seeks in all.
TEST_F(PlayerTest, ManyPositionWritesPerformOnlyTheLast) {
    const std::string song = Song("a.wav", 2000);
    OpenAndWait(song);
    PlayAndWait(0);
    Hooks->SeekGate.Hold();
    Player->SetPosition(0.1);
    ASSERT_TRUE(WaitFor([&] { return Hooks->SeekGate.Reached(); }));
    for (int i = 2; i <= 9; ++i) Player->SetPosition(i / 10.0);
    Hooks->SeekGate.Release();
    Player->Pause();  // its event tells that every position before it was handled
    ASSERT_TRUE(WaitEvent(StateText(psPaused, psPlaying)));
    EXPECT_EQ(Hooks->Seeks.load(), 2);
    EXPECT_DOUBLE_EQ(Hooks->LastSeek.load(), 0.9);
    Player->Resume();
    ASSERT_TRUE(WaitEvent(StateText(psPlaying, psPaused)));
    // 0.9 of 2000 ms. The value is exact because the clock was not moved after the jump.
    EXPECT_EQ(Player->GetPlayTime(), 1800);
}

TEST_F(PlayerTest, PlayAFractionJumpsPlayZeroDoesNot) {
    const std::string song = Song("a.wav", 2000);
    OpenAndWait(song);
    // A quarter of 2000 ms is 500 ms, reached by one seek before any sound is heard.
    PlayAndWait(0.25);
    EXPECT_EQ(Hooks->Seeks.load(), 1);
    EXPECT_DOUBLE_EQ(Hooks->LastSeek.load(), 0.25);
    EXPECT_EQ(Player->GetPlayTime(), 500);
    EXPECT_DOUBLE_EQ(Player->GetPosition(), 0.25);
    Player->Stop();
    ASSERT_TRUE(WaitEvent(StateText(psStopped, psPlaying)));
    OpenAndWait(song);
    PlayAndWait(0);
    // The count runs on from the first half of the test, so a value still at 1 means that Play(0)
    // did not seek.
    EXPECT_EQ(Hooks->Seeks.load(), 1);
    EXPECT_EQ(Player->GetPlayTime(), 0);
    // Position 0 does move the decoder and drops what was queued.
    ASSERT_TRUE(WaitWritten());
    Sound->Advance(300);
    EXPECT_EQ(Player->GetPlayTime(), 300);
    Player->SetPosition(0);
    // Serves as a marker: once its event arrives, the jump to 0 has been handled and the seek
    // count is final.
    Player->Pause();
    ASSERT_TRUE(WaitEvent(StateText(psPaused, psPlaying)));
    EXPECT_EQ(Hooks->Seeks.load(), 2);
    EXPECT_EQ(Hooks->LastSeek.load(), 0.0);
}

// Checks that the reported time drops to 0 in a pause, yet comes back with its old value on
// resuming. The 500 ms advanced during the pause must not appear in it.
TEST_F(PlayerTest, PauseKeepsThePlayTimeAndResumeContinues) {
    const std::string song = Song("a.wav", 2000);
    OpenAndWait(song);
    PlayAndWait(0);
    ASSERT_TRUE(WaitWritten());
    Sound->Advance(300);
    EXPECT_EQ(Player->GetPlayTime(), 300);
    EXPECT_NEAR(Player->GetPosition(), 0.15, 1e-9);
    Player->Pause();
    ASSERT_TRUE(WaitEvent(StateText(psPaused, psPlaying)));
    EXPECT_EQ(Player->GetPlayTime(), 0);
    EXPECT_EQ(Player->GetPosition(), 0.0);
    Sound->Advance(500);  // paused: nothing plays
    Player->Play(0);
    ASSERT_TRUE(WaitEvent(StateText(psPlaying, psPaused)));
    EXPECT_EQ(Player->GetPlayTime(), 300);
    // Tops the output up first, so that 200 ms of sound are there to be played and the time can
    // reach exactly 500.
    ASSERT_TRUE(WaitFull());
    Sound->Advance(200);
    EXPECT_EQ(Player->GetPlayTime(), 500);
    Player->Pause();
    // Events 0 to 3 are open, playing, paused and playing. Starting at 3 skips the first pause at
    // 2, and starting at 4 below skips the first resume at 3.
    ASSERT_TRUE(WaitEvent(StateText(psPaused, psPlaying), 3));
    Player->Resume();
    ASSERT_TRUE(WaitEvent(StateText(psPlaying, psPaused), 4));
    EXPECT_EQ(Player->GetPlayTime(), 500);
}

// The table fits this rule: the hint wins if it lies from a third to twice the decoder's length
// and in a different whole second. So 200900 loses to 200000, both being second 200, while 1000
// beats 999. Both limits are included: 400000 and 66666 pass, 400001 and 66665 do not.
TEST(PlayerRules, TrustedDuration) {
    const struct {
        int32_t Decoder, Hint, Expected;
    } cases[] = {
        {200000, 0, 200000},
        {200000, 200900, 200000},
        {200000, 150000, 150000},
        {200000, 500000, 200000},
        {200000, 60000, 200000},
        {200000, 400000, 400000},
        {200000, 400001, 200000},
        {200000, 66666, 66666},
        {200000, 66665, 200000},
        {200000, -5000, 200000},
        {0, 1000, 0},
        {999, 1000, 1000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TPlayerMsgControler::TrustedDuration(c.Decoder, c.Hint), c.Expected)
            << c.Decoder << " " << c.Hint;
    }
}

// Maps a position within a section to one within the whole song. For 0.5 of 10000 to 20000 ms in
// 100000 ms that is (10000 + 0.5 * 10000) / 100000 = 0.15. With an end of 0 the percentage comes
// back unchanged, even when a start is given.
TEST(PlayerRules, SectionPercent) {
    const struct {
        double Percent;
        uint32_t Start, End;
        int32_t Duration;
        double Expected;
    } cases[] = {
        {0.5, 10000, 20000, 100000, 0.15}, {0.0, 10000, 20000, 100000, 0.1},
        {1.0, 10000, 20000, 100000, 0.2},  {0.5, 0, 0, 100000, 0.5},
        {0.7, 5000, 0, 100000, 0.7},       {0.25, 0, 40000, 100000, 0.1},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(TPlayerMsgControler::SectionPercent(c.Percent, c.Start, c.End, c.Duration),
                    c.Expected, 1e-12);
    }
}

// A hint of 3000 ms replaces 2000, but 2500 does not, as it falls in the same whole second. A
// section from 500 to 9000 ms is cut at 2000 and leaves 1500.
TEST_F(PlayerTest, DurationHintAndSectionReachTheLength) {
    const std::string song = Song("a.wav", 2000);
    const struct {
        int32_t Hint;
        uint32_t Start, End;
        int32_t Length;
    } cases[] = {{0, 0, 0, 2000},     {3000, 0, 0, 3000},   {2500, 0, 0, 2000},
                 {0, 400, 1200, 800}, {0, 1200, 400, 2000},  // start after end: whole song
                 {0, 500, 9000, 1500}};                      // the end is held to the song
    for (const auto& c : cases) {
        // Nothing is stopped between cases, so each open also has to replace the hint and section
        // of the one before.
        OpenAndWait(song, c.Start, c.End, c.Hint);
        EXPECT_EQ(Player->GetLength(), c.Length) << c.Hint << " " << c.Start << " " << c.End;
    }
}

TEST_F(PlayerTest, PlayInASectionCountsFromTheSectionStart) {
    const std::string song = Song("a.wav", 2000);
    OpenAndWait(song, 400, 1200);
    PlayAndWait(0.5);
    EXPECT_NEAR(Hooks->LastSeek.load(), 0.4, 1e-12);  // (800 * 0.5 + 400) / 2000
    EXPECT_EQ(Player->GetLength(), 800);
    // Half of the 800 ms section: time and position are relative to the section, while the
    // decoder's seek is relative to the song.
    EXPECT_EQ(Player->GetPlayTime(), 400);
    EXPECT_DOUBLE_EQ(Player->GetPosition(), 0.5);
}

// One section from the song's start to End, in milliseconds. Capacity is the output's room in
// bytes, and SectionBytes is what must be written, rounded down to whole frames.
struct TSectionCase {
    const char* Name;
    int Rate, Channels, Bits, SongMs;
    uint32_t End;
    int32_t Capacity;
    int64_t SectionBytes;
};

class SectionEnd : public PlayerTest, public ::testing::WithParamInterface<TSectionCase> {};

// Checks the byte limit twice: as calculated at opening and as the output received it. A limit
// that is too long would repeat or add sound, and one that is too short would lose the tail.
TEST_P(SectionEnd, PlaysExactlyTheSectionThenEnds) {
    const TSectionCase& c = GetParam();
    // Set before the song is opened, so the filler works with this room from its first write.
    Sound->Capacity = c.Capacity;
    const std::string song = Song("s.wav", c.SongMs, c.Rate, c.Channels, c.Bits);
    OpenAndWait(song, 0, c.End);
    EXPECT_EQ(Player->Controler().Filler().SectionBytes(), c.SectionBytes);
    PlayAndWait(0);
    ASSERT_TRUE(PlayToEnd());
    // Copied in a single call, so that the three values describe the same moment.
    const auto [written, last, bytes] =
        Sound->With([](TTestSound& s) { return std::make_tuple(s.Written, s.LastSeen, s.Bytes); });
    EXPECT_EQ(written, c.SectionBytes);
    EXPECT_TRUE(last);
    // Exactly the song's first bytes, nothing repeated or lost.
    const std::vector<uint8_t> file = ReadAll(song);
    // The sound data starts after the 44-byte WAV header. This check keeps the comparison below
    // from reading past the end of the file.
    ASSERT_GE(file.size(), 44 + bytes.size());
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), file.begin() + 44));
    ASSERT_GE(Events.size(), 2u);
    // The state change has to come before the finish event, and nothing may follow them.
    EXPECT_EQ(Events[Events.size() - 2], StateText(psPlayEnd, psPlaying));
    EXPECT_EQ(Events.back(), "finish");
}

// The first case is 700 ms at 176400 bytes a second, or 123480 bytes: 60 writes of 2048 and a last
// one of 600. The second is 512 ms at 8 bytes a millisecond, exactly two full writes, so no
// shorter write marks its end. The lambda turns Name into the test's suffix, so names must be
// unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Sections, SectionEnd,
                         ::testing::Values(
                             // End inside a chunk: the last write is cut to the section.
                             TSectionCase{"InsideAChunk", 44100, 2, 16, 2000, 700, 65536, 123480},
                             // The section ends exactly where a full write ends.
                             TSectionCase{"OnAWriteBoundary", 8000, 1, 8, 1000, 512, 2048, 4096},
                             // The section is the whole song.
                             TSectionCase{"WholeSong", 22050, 1, 16, 1000, 1000, 65536, 44100},
                             // 88111.8 bytes of 6-byte frames: the section ends on a frame.
                             TSectionCase{"WideFrames", 44100, 2, 24, 1000, 333, 65536, 88110}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(PlayerTest, SongEndingOnAWriteBoundaryIsHeardToTheEnd) {
    // 512 ms of 8 kHz 8-bit mono: 4096 bytes, two full writes of 2048.
    Sound->Capacity = 2048;
    const std::string song = Song("b.wav", 512, 8000, 1, 8);
    OpenAndWait(song);
    PlayAndWait(0);
    ASSERT_TRUE(PlayToEnd());
    EXPECT_EQ(Sound->With([](TTestSound& s) { return s.Written; }), 4096);
    // Nothing may be left in the output at "finish": the end is reported when the last write has
    // been heard, not when it was made.
    EXPECT_EQ(Sound->Buffered(), 0);
}

// An end message is posted once with nothing open and once with a song open but not playing. The
// messages are handled in order, so when the change to psPlaying arrives both have been dealt with
// and must have had no effect.
TEST_F(PlayerTest, LatePlayFinishIsDropped) {
    const std::string song = Song("a.wav", 500);
    OpenAndWait(song);
    PlayAndWait(0);
    Player->Stop();
    ASSERT_TRUE(WaitEvent(StateText(psStopped, psPlaying)));
    Player->Controler().Post(WM_PLAYFINISH);  // as a filler that ended just before the stop
    OpenAndWait(song);
    Player->Controler().Post(WM_PLAYFINISH);  // after a new open
    PlayAndWait(0);
    EXPECT_EQ(Count("finish"), 0);
    EXPECT_EQ(Count(StateText(psPlayEnd, psPlaying)), 0);
    EXPECT_EQ(Player->PlayState(), psPlaying);
}

TEST_F(PlayerTest, OpenErrorsLeaveNothingOpen) {
    const std::string good = Song("good.wav", 300);
    const std::string noise = Dir.File("noise.xyz");
    std::vector<uint8_t> bytes(5000);
    // A fixed formula gives the same noise in every run, so the outcome of probing the file cannot
    // vary.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7919 % 251);
    WriteAll(noise, bytes);
    const struct {
        const char* Name;
        std::string File;
        bool FailOutput;
        uint8_t OutputType;
    } cases[] = {{"missing", Dir.File("missing.wav"), false, 0},
                 {"unknown content", noise, false, 0},
                 {"output cannot open", good, true, 0},
                 {"no such output kind", good, false, 7}};
    // Each round first opens a good song, so that a failed open has something to close. The fault
    // is set after that, or the good open would fail as well.
    for (const auto& c : cases) {
        Sound->With([&](TTestSound& s) { return s.FailOpen = false; });
        ASSERT_TRUE(Player->SetOutputDevice(0, 0));
        OpenAndWait(good);
        ASSERT_EQ(Player->DecoderType(), dtWAV);
        Sound->With([&](TTestSound& s) { return s.FailOpen = c.FailOutput; });
        // An unknown kind is accepted here; the error comes at the next open, when the factory
        // returns no output.
        ASSERT_TRUE(Player->SetOutputDevice(c.OutputType, 0));
        const size_t from = Events.size();
        Player->Open(c.File, false, 0, 0, 0);
        ASSERT_TRUE(WaitFor([&] { return Events.size() > from; })) << c.Name;
        EXPECT_EQ(Events[from], "error") << c.Name;
        EXPECT_EQ(Events.size(), from + 1) << c.Name;
        EXPECT_EQ(Player->DecoderType(), dtNone) << c.Name;
        EXPECT_EQ(Player->PlayState(), psOpen) << c.Name;  // the state is left as it was
        EXPECT_EQ(Player->GetBitRate(), 0) << c.Name;
        // Any event from this call would be the first one seen by the next OpenAndWait, which then
        // fails.
        Player->Play(0);  // nothing open: dropped
    }
    Sound->With([&](TTestSound& s) { return s.FailOpen = false; });
    ASSERT_TRUE(Player->SetOutputDevice(0, 0));
    OpenAndWait(good);  // and the player still works
    EXPECT_FALSE(Player->SetOutputDevice(0, -1));
    EXPECT_EQ(Player->OutputType(), 0);
}

TEST_F(PlayerTest, VolumeBalanceAndMuteClamps) {
    const std::string song = Song("a.wav", 300);
    OpenAndWait(song);
    // These read the latest value the output was given. The open has already sent the current
    // volume and balance, so the lists are not empty here.
    auto lastVolume = [&] { return Sound->With([](TTestSound& s) { return s.Volumes.back(); }); };
    auto lastBalance = [&] { return Sound->With([](TTestSound& s) { return s.Balances.back(); }); };
    EXPECT_EQ(lastVolume(), 100);
    EXPECT_EQ(lastBalance(), 50);
    // Values are held to 0 to 100, so 150 becomes 100 and -5 becomes 0. The last row leaves the
    // balance at 0, which the unchanged call below relies on.
    const struct {
        int32_t In, Stored;
    } cases[] = {{150, 100}, {-5, 0}, {42, 42}, {100, 100}, {0, 0}};
    for (const auto& c : cases) {
        Player->SetVolume(c.In);
        EXPECT_EQ(Player->Volume(), c.Stored);
        EXPECT_EQ(lastVolume(), c.Stored);
        Player->SetBalance(c.In);
        EXPECT_EQ(Player->Balance(), c.Stored);
        EXPECT_EQ(lastBalance(), c.Stored);
    }
    const size_t balances = Sound->With([](TTestSound& s) { return s.Balances.size(); });
    Player->SetBalance(0);  // unchanged: the output is not called
    EXPECT_EQ(Sound->With([](TTestSound& s) { return s.Balances.size(); }), balances);

    Player->SetVolume(60);
    Player->SetMute(true);
    // Muting sends 0 to the output but leaves the stored volume alone. That is why 80, set while
    // muted, is what the output gets when the mute ends.
    EXPECT_EQ(lastVolume(), 0);
    Player->SetVolume(80);
    EXPECT_EQ(Player->Volume(), 80);
    EXPECT_EQ(lastVolume(), 0);  // stays silent
    OpenAndWait(song);           // a fresh output is muted too
    EXPECT_EQ(lastVolume(), 0);
    Player->SetMute(false);
    EXPECT_EQ(lastVolume(), 80);
}

TEST_F(PlayerTest, VolumeCallsDuringOutputChangesAreSafe) {
    // The output is replaced at every open (the fade choice flips); volume calls keep coming.
    const std::string song = Song("a.wav", 200);
    for (int i = 0; i < 20; ++i) {
        Player->SetFadeEnabled(i % 2 == 0);
        // Not waited for, so the calls below overlap with the control thread closing and replacing
        // the output.
        Player->Open(song, false, 0, 0, 0);
        for (int v = 0; v < 20; ++v) {
            Player->SetVolume(v * 5);
            Player->SetBalance(v * 5);
            Player->SetMute(v % 3 == 0);
        }
    }
    // Opens that queue up may be merged, so the number of events is not fixed and one is enough.
    // For the same reason the count of created outputs below has a lower limit, not an exact
    // value.
    ASSERT_TRUE(WaitFor([&] { return Count("state 4<-4") + Count("state 4<-0") >= 1; }));
    Player->SetMute(false);
    Player->Stop();
    ASSERT_TRUE(WaitEvent(StateText(psStopped, psOpen)));
    EXPECT_GE(Sound->With([](TTestSound& s) { return s.Created; }), 2);
}

TEST_F(PlayerTest, DestroyingWhilePlayingReturnsPromptly) {
    const std::string song = Song("a.wav", 3000);
    OpenAndWait(song);
    PlayAndWait(0);
    ASSERT_TRUE(WaitWritten());
    const auto start = std::chrono::steady_clock::now();
    // Has to end the player's threads while the filler still has sound to write and nobody moves
    // the clock.
    Player.reset();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    EXPECT_LT(ms, 2000);  // a hang would never return; a few filler ticks are expected
    // Every output created so far was destroyed along with the player.
    EXPECT_EQ(Sound->With([](TTestSound& s) { return s.Created - s.Destroyed; }), 0);
    Dispatcher.PumpFor(20);  // queued events of the gone player are dropped, not run
}

TEST_F(PlayerTest, DecoderFailingMidSongEndsTheSong) {
    const std::string song = Song("a.wav", 2000);
    // 100000 of the song's 352800 bytes, so decoding fails after about 567 ms. What was decoded is
    // still played, and the song then ends in the usual way with "finish".
    Hooks->FailAfterBytes = 100000;
    OpenAndWait(song);
    PlayAndWait(0);
    ASSERT_TRUE(PlayToEnd());
    EXPECT_TRUE(HasTrace("FillPlayBufferError!"));
    EXPECT_EQ(Player->PlayState(), psPlayEnd);
    // A negative value switches the failure off for decoders opened from now on.
    Hooks->FailAfterBytes = -1;
    OpenAndWait(song);  // the player goes on
    PlayAndWait(0);
}

TEST_F(PlayerTest, DecoderDeliveringNothingEndsTheSong) {
    const std::string song = Song("a.wav", 500);
    // The filler has to give up on a decoder that yields no data. If it kept asking, the song
    // would never end and PlayToEnd would return false.
    Hooks->EmptyForever = true;
    OpenAndWait(song);
    PlayAndWait(0);
    ASSERT_TRUE(PlayToEnd());
    EXPECT_TRUE(HasTrace("Decoder delivers nothing"));
}

// With 6-byte frames, one 2048-byte write takes 341 frames and 2 bytes of the next. The remaining
// 4 bytes stay pending, and room calculated from them would not be a whole number of frames.
TEST_F(PlayerTest, DecoderIsAskedForWholeFramesOnly) {
    // Writes are taken in 2048-byte units, which 3-, 6- and 12-byte frames do not divide:
    // what is left pending ends inside a frame, and the next read must still be whole frames.
    const struct {
        int Rate, Channels, Bits;
    } cases[] = {{48000, 2, 24}, {44100, 6, 16}, {22050, 1, 24}, {44100, 6, 32}};
    for (const auto& c : cases) {
        const std::string name = std::to_string(c.Channels) + " ch " + std::to_string(c.Bits);
        const std::string song = Song("w.wav", 700, c.Rate, c.Channels, c.Bits);
        // Without this, PlayToEnd would find the previous case's "finish" and return before the
        // new song had played.
        Events.clear();
        Hooks->PartFrameReads = 0;
        OpenAndWait(song);
        PlayAndWait(0);
        ASSERT_TRUE(PlayToEnd()) << name;
        EXPECT_EQ(Hooks->PartFrameReads.load(), 0) << name;
        const std::vector<uint8_t> file = ReadAll(song);
        const auto bytes = Sound->With([](TTestSound& s) { return s.Bytes; });
        // Equal sizes show that the last partial write was not lost, and also keep the comparison
        // below within the file.
        ASSERT_EQ(bytes.size(), file.size() - 44) << name;
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), file.begin() + 44)) << name;
    }
    EXPECT_FALSE(HasTrace("Decoder delivers nothing"));
}

// 300000 bytes are about 1700.7 ms, and stopping some 299 ms before the end is still accepted.
// 264600 bytes are 1500 ms, beyond a section that ends at 1000. In the last case 176400 bytes are
// 1000 ms, counted from the section's start at 200, so decoding stops at 1200.
TEST_F(PlayerTest, SongEndingBeforeItsLengthIsTraced) {
    // 2000 ms of 44.1 kHz 16-bit stereo: 176.4 bytes a millisecond.
    const struct {
        const char* Name;
        uint32_t Start, End;
        int64_t EndAfterBytes;
        bool Early;
    } cases[] = {
        {"whole song", 0, 0, -1, false},
        {"decoder stops at 500 ms", 0, 0, 88200, true},
        {"decoder stops 300 ms before the end", 0, 0, 300000, false},
        {"section ends before the decoder does", 0, 1000, 264600, false},
        {"decoder stops inside the section", 200, 1800, 176400, true},  // at 1200 ms
    };
    const std::string song = Song("a.wav", 2000);
    for (const auto& c : cases) {
        {
            // The lock is released before the song plays: the sink needs it, and a thread that
            // traces would otherwise wait for this test.
            std::lock_guard<std::mutex> guard(TraceLock);
            Traces.clear();
        }
        Events.clear();
        Hooks->EndAfterBytes = c.EndAfterBytes;
        OpenAndWait(song, c.Start, c.End);
        PlayAndWait(0);
        ASSERT_TRUE(PlayToEnd()) << c.Name;
        std::lock_guard<std::mutex> guard(TraceLock);
        const bool early = std::any_of(Traces.begin(), Traces.end(), [](const std::string& t) {
            return t.rfind("Song ended early: decoding stopped at ", 0) == 0;
        });
        EXPECT_EQ(early, c.Early) << c.Name;
    }
    std::lock_guard<std::mutex> guard(TraceLock);
    // The traces were cleared at the start of each round, so these come from the last case alone.
    // The text gives both times from the song's start, not the section's.
    EXPECT_NE(std::find(Traces.begin(), Traces.end(),
                        "Song ended early: decoding stopped at 1200 of 1800 ms"),
              Traces.end());
}

TEST_F(PlayerTest, HookLengtheningBlocksIsHeldToTheRoom) {
    const std::string song = Song("a.wav", 500);
    Player->SetDSPProcessEnabled(true);
    // The hook claims a far longer block than it was given, on every call. The player must cut the
    // length to its buffer's 65536 bytes and still reach the end of the song.
    Player->SetOnDSPProcessPCMData(
        [](void*, void*, uint32_t& Len, uint8_t, uint8_t, int32_t) { Len += 1000000; });
    OpenAndWait(song);
    PlayAndWait(0);
    ASSERT_TRUE(PlayToEnd());
    EXPECT_TRUE(HasTrace("DSP block held to 65536 bytes"));
}

TEST_F(PlayerTest, SpectrumEventsWhilePlaying) {
    const std::string song = Song("a.wav", 2000);
    // Switched on before opening, so the timer starts with the song.
    Player->SetVisualEnabled(true);
    int frames = 0;
    float peak = 0;
    Player->OnFFTData = [&](TPlayerModule*, const TFFTData& Bands) {
        ++frames;
        EXPECT_EQ(Bands.size(), 512u);
        peak = std::max(peak, *std::max_element(Bands.begin(), Bands.end()));
    };
    OpenAndWait(song);
    PlayAndWait(0);
    ASSERT_TRUE(WaitWritten());
    // Goes on until three spectra have come and one shows sound, since the first may be taken
    // before the tone is heard. The limit of 200 steps ends the loop if none arrives.
    for (int i = 0; i < 200 && (frames < 3 || peak == 0); ++i) {
        Sound->Advance(40);
        Dispatcher.PumpFor(10);
    }
    EXPECT_GE(frames, 3);
    EXPECT_GT(peak, 0.0f);  // the tone shows
}

// Jumps back while the output still holds the song's tail, then delivers the first pass's end
// message late. The message carries its pass's stream number, which is how the player can tell
// that it is out of date.
TEST_F(PlayerTest, JumpBackAfterTheLastWritePlaysOn) {
    // The whole song fits the output: decoding has ended while the sound still plays.
    const std::string song = Song("a.wav", 300);
    // 300 ms at 4 bytes a frame, or 52920 bytes.
    const int64_t songBytes = 44100 * 4 * 300 / 1000;
    OpenAndWait(song);
    PlayAndWait(0);
    ASSERT_TRUE(WaitFor([&] { return Sound->With([](TTestSound& s) { return s.LastSeen; }); }));
    Sound->Advance(100);
    // Read before the jump, because the jump starts a new stream with another number.
    const uint32_t before = Player->Controler().Filler().GetStream();
    const int resets = Sound->With([](TTestSound& s) { return s.Resets; });
    Player->SetPosition(0);
    // Until the jump has been handled the output still holds the first pass, which looks
    // just like the second one: wait for its reset first.
    ASSERT_TRUE(
        WaitFor([&] { return Sound->With([&](TTestSound& s) { return s.Resets > resets; }); }));
    // The first pass may have ended just before the jump was handled: its end, posted then,
    // arrives now and must not stop the new pass.
    Player->Controler().Post(WM_PLAYFINISH, before);
    const size_t from = Events.size();
    Player->Pause();  // handled after that end: the song must still be playing
    ASSERT_TRUE(WaitFor([&] { return Events.size() > from; }));
    // Had the late end been accepted, the first new event would be the change to psPlayEnd.
    ASSERT_EQ(Events[from], StateText(psPaused, psPlaying));
    Player->Resume();
    ASSERT_TRUE(WaitEvent(StateText(psPlaying, psPaused), from));
    // The song comes again from its start, whole, and then ends once.
    ASSERT_TRUE(WaitFor([&] {
        // The written count starts again at a reset, so reaching the song's full size means the
        // second pass was written whole.
        return Sound->With([&](TTestSound& s) { return s.LastSeen && s.Written == songBytes; });
    }));
    ASSERT_TRUE(PlayToEnd());
    EXPECT_EQ(Count("finish"), 1);
    const std::vector<uint8_t> file = ReadAll(song);
    const auto bytes = Sound->With([](TTestSound& s) { return s.Bytes; });
    ASSERT_EQ(static_cast<int64_t>(bytes.size()), songBytes);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), file.begin() + 44));
}

// While the output is full the filler sleeps until the output calls it: it does not look
// again and again. Room, a jump and the end of the sound each wake it at once.
TEST_F(PlayerTest, FillerSleepsUntilTheOutputHasRoom) {
    // Makes the output call the filler when room appears, in place of regular looking.
    Sound->With([](TTestSound& s) { s.WakeOnRoom = true; });
    const std::string song = Song("a.wav", 1500);  // 264600 bytes: four fills of 65536
    auto looks = [&] { return Sound->With([](TTestSound& s) { return s.FreeQueries; }); };
    auto written = [&] { return Sound->With([](TTestSound& s) { return s.Written; }); };
    OpenAndWait(song);
    PlayAndWait(0);
    ASSERT_TRUE(WaitFull());
    // Looking every 20 ms would add about 15 queries in the 300 ms below. One is allowed for a
    // look that was already under way.
    const int before = looks();
    Dispatcher.PumpFor(300);
    EXPECT_LE(looks() - before, 1);  // not one look every 20 ms
    // Room: a fill well within the 10 s the filler was given.
    const int64_t full = written();
    Sound->Advance(100);
    // The 3 s limit is well below the filler's 10 s sleep, so a filler that merely timed out would
    // fail here.
    ASSERT_TRUE(WaitFor([&] { return written() > full; }, 3000));
    ASSERT_TRUE(WaitFull());
    // A jump empties the output: the new sound comes at once.
    const int resets = Sound->With([](TTestSound& s) { return s.Resets; });
    Player->SetPosition(0.5);
    ASSERT_TRUE(WaitFor(
        [&] {
            return Sound->With([&](TTestSound& s) { return s.Resets > resets && s.Written > 0; });
        },
        3000));
    // The end: heard by the hand clock, reported without waiting out the 10 s.
    for (int i = 0; i < 20 && Count("finish") == 0; ++i) {
        Sound->Advance(200);
        Dispatcher.PumpFor(50);
    }
    ASSERT_TRUE(WaitFor([&] { return Count("finish") == 1; }, 3000));
}

TEST_F(PlayerTest, OutputIsRemadeOnlyWhenTheChoiceChanged) {
    const std::string song = Song("a.wav", 2000);
    // Created minus Destroyed is the number of outputs alive, and it must stay at one through
    // every change.
    auto made = [&] { return Sound->With([](TTestSound& s) { return s.Created; }); };
    auto freed = [&] { return Sound->With([](TTestSound& s) { return s.Destroyed; }); };
    OpenAndWait(song);  // made at creation for the fading choice, remade without fading
    EXPECT_EQ(made(), 2);
    EXPECT_EQ(freed(), 1);
    PlayAndWait(0);
    // A new song while one plays: straight to psOpen, no psStopped, the same output.
    OpenAndWait(song);
    EXPECT_EQ(Events.back(), StateText(psOpen, psPlaying));
    EXPECT_EQ(Count(StateText(psStopped, psPlaying)), 0);
    EXPECT_EQ(made(), 2);
    // Choices change nothing until the next open.
    Player->SetFadeEnabled(true);
    ASSERT_TRUE(Player->SetOutputDevice(1, 0));
    // Plays with the old output although fading and device type have both changed. The open after
    // it applies both with a single replacement.
    PlayAndWait(0);
    EXPECT_EQ(made(), 2);
    OpenAndWait(song);
    EXPECT_EQ(made(), 3);
    EXPECT_EQ(freed(), 2);
}
