// The ring session without a window: the section rules, what can be saved, the last ring made,
// the undo history with its merged gestures, and the listeners.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/uRingSession.h"

using namespace celdomo;

namespace {

// Fills in a song record without touching any file, so the path is only a name to tell songs
// apart. LengthMs becomes the duration the session holds its marks to, and 0 stands for a length
// that is not known.
TSessionSong Song(const std::string& File, int32_t LengthMs) {
    TSessionSong song;
    song.File = File;
    song.Info.Duration = LengthMs;
    song.Info.SampleRate = 44100;
    song.Info.Channels = 2;
    song.Info.BitsPerSample = 16;
    song.Type = dtWAV;
    return song;
}

// A session with a 200 s song open.
struct TOpened {
    // Each table case makes its own one of these, so no section, undo step or last ring carries
    // over from the case before. It starts with the section 0 to 200000 and nothing to undo.
    TRingSession Session;
    TOpened() { Session.SetSong(Song("/music/a.wav", 200000), {}); }
};

}  // namespace

TEST(RingSession, OpeningASongSelectsItWhole) {
    TRingSession s;
    EXPECT_FALSE(s.SongLoaded());
    EXPECT_EQ(s.CanSave(), TCannotSave::NoSong);
    s.SetSong(Song("/music/a.wav", 200000), {});
    EXPECT_EQ(s.Section(), (TSessionSection{0, 200000}));
    EXPECT_EQ(s.CanSave(), TCannotSave::None);
    // A file asked for but not open yet cannot be cut.
    s.SetSongFile("/music/b.wav");
    EXPECT_EQ(s.CanSave(), TCannotSave::NoSong);
}

// The cause passed to SetSection names the mark that moved, and this decides which of the two
// gives way when they cross.
TEST(RingSession, SectionRulesByTheMarkMoved) {
    struct TCase {
        const char* Name;
        TSessionSection Before;
        TSessionSection Want;
        TSectionCause Why;
        TSessionSection After;
    };
    // The moved mark keeps its value. A start put at 40000 pulls an end of 20000 up to 40000, but
    // an end put at 20000 under a start of 40000 turns the start into -1, which means no valid
    // start. Values outside the song are held to 0 and 200000.
    const TCase cases[] = {
        {"start past the end takes the end along",
         {10000, 20000},
         {40000, 20000},
         TSectionCause::MarkStart,
         {40000, 40000}},
        {"end before the start leaves no valid start",
         {40000, 60000},
         {40000, 20000},
         TSectionCause::MarkEnd,
         {-1, 20000}},
        {"end at 0 before the start too",
         {40000, 60000},
         {40000, 0},
         TSectionCause::MarkEnd,
         {-1, 0}},
        {"a start marked again is valid",
         {-1, 20000},
         {5000, 20000},
         TSectionCause::MarkStart,
         {5000, 20000}},
        {"typed end past the song stops at its end",
         {0, 20000},
         {0, 250000},
         TSectionCause::TypeEnd,
         {0, 200000}},
        {"a negative start is the song's start",
         {1000, 20000},
         {-500, 20000},
         TSectionCause::Drag,
         {0, 20000}},
        {"a suggestion past the end is cut to it",
         {0, 20000},
         {190000, 230000},
         TSectionCause::Suggest,
         {190000, 200000}},
        {"snap keeps the end after the start",
         {1000, 1000},
         {1200, 1000},
         TSectionCause::Snap,
         {1200, 1200}},
        {"the end of a missing start keeps it missing",
         {-1, 20000},
         {-1, 30000},
         TSectionCause::StepEnd,
         {-1, 30000}},
    };
    for (const TCase& c : cases) {
        TOpened o;
        // The History cause takes the marks as given, which is how a case can begin with a start
        // of -1 that the next call must then deal with.
        o.Session.SetSection(c.Before.StartMs, c.Before.EndMs, TSectionCause::History);
        o.Session.SetSection(c.Want.StartMs, c.Want.EndMs, c.Why);
        EXPECT_EQ(o.Session.Section(), c.After) << c.Name;
    }
}

TEST(RingSession, AStartStepsAndKeysStayInTheSong) {
    struct TCase {
        const char* Name;
        TSessionSection Before;
        // True steps the end mark, false the start mark.
        bool End;
        int32_t Step;
        TSessionSection After;
        // What StepMark must return: whether the section really changed, not whether a step was
        // asked for.
        bool Changed;
    };
    // A missing start counts as 0 and not as -1, so +1000 gives 1000 rather than 999, and -100
    // gives 0, which is still a change. An end of 199950 stepped by 100 would be 200050 and stops
    // at 200000.
    const TCase cases[] = {
        {"down from 30 s stops at 0", {30000, 50000}, false, -60000, {0, 50000}, true},
        {"down at 0 changes nothing", {0, 50000}, false, -60000, {0, 50000}, false},
        {"a missing start steps down to 0", {-1, 50000}, false, -100, {0, 50000}, true},
        {"up from a missing start counts from 0", {-1, 50000}, false, 1000, {1000, 50000}, true},
        {"up stops at the song's end", {0, 199950}, true, 100, {0, 200000}, true},
        {"a start stepped past the end takes it along",
         {49950, 50000},
         false,
         100,
         {50050, 50050},
         true},
        {"an end stepped below the start", {30000, 30050}, true, -100, {-1, 29950}, true},
    };
    for (const TCase& c : cases) {
        TOpened o;
        o.Session.SetSection(c.Before.StartMs, c.Before.EndMs, TSectionCause::History);
        EXPECT_EQ(o.Session.StepMark(c.End, c.Step), c.Changed) << c.Name;
        EXPECT_EQ(o.Session.Section(), c.After) << c.Name;
    }
    // A song of unknown length has no upper limit.
    TRingSession unknown;
    // With a duration of 0 the end must still be free to move up. Taking 0 as a limit would pin it
    // there.
    unknown.SetSong(Song("/music/stream.mp3", 0), {});
    unknown.StepMark(true, 60000);
    EXPECT_EQ(unknown.EndMs(), 60000);
}

TEST(RingSession, KeysNeverLeaveAnEmptySection) {
    struct TCase {
        const char* Name;
        TSessionSection Before;
        bool End;
        // A position in the song, unlike the signed distance that StepMark takes.
        int32_t To;
        TSessionSection After;
    };
    // Keys keep the marks 100 ms apart: a start sent to 200000 stops at 50000 - 100 = 49900, and
    // an end sent to 0 stops at 30000 + 100 = 30100. A section already shorter, such as 30000 to
    // 30050, is not widened by force; a move that would shrink it leaves it as it is.
    const TCase cases[] = {
        {"Home on the start mark", {30000, 50000}, false, 0, {0, 50000}},
        {"End on the start mark stops before the end",
         {30000, 50000},
         false,
         200000,
         {49900, 50000}},
        {"End on the end mark", {30000, 50000}, true, 200000, {30000, 200000}},
        {"Home on the end mark stops after the start", {30000, 50000}, true, 0, {30000, 30100}},
        {"a short section only grows", {30000, 30050}, true, 0, {30000, 30050}},
        {"a short section's start only moves away", {30000, 30050}, false, 30050, {30000, 30050}},
        {"nor does its end", {30000, 30050}, true, 30150, {30000, 30150}},
        {"PageUp on the end mark moves it by its step",
         {30000, 50000},
         true,
         60000,
         {30000, 60000}},
    };
    for (const TCase& c : cases) {
        TOpened o;
        o.Session.SetSection(c.Before.StartMs, c.Before.EndMs, TSectionCause::History);
        o.Session.MoveMarkByKey(c.End, c.To);
        EXPECT_EQ(o.Session.Section(), c.After) << c.Name;
        EXPECT_EQ(o.Session.CanSave(), TCannotSave::None) << c.Name;
    }
}

TEST(RingSession, OneMeaningOfWhatCanBeSaved) {
    struct TCase {
        TSessionSection Section;
        TCannotSave Want;
    };
    // One millisecond is enough to save, so the 100 ms gap belongs to the keys and not to saving.
    // Equal marks, crossed marks and a start of -1 all give the same answer.
    const TCase cases[] = {
        {{0, 1}, TCannotSave::None},
        {{10000, 10000}, TCannotSave::BadSection},
        {{-1, 10000}, TCannotSave::BadSection},
        {{20000, 10000}, TCannotSave::BadSection},
    };
    for (const TCase& c : cases) {
        TOpened o;
        o.Session.SetSection(c.Section.StartMs, c.Section.EndMs, TSectionCause::History);
        EXPECT_EQ(o.Session.CanSave(), c.Want) << c.Section.StartMs << "-" << c.Section.EndMs;
    }
}

TEST(RingSession, TheLastRingCountsWhileItsKeyMatches) {
    TOpened o;
    TRingSession& s = o.Session;
    s.SetSection(10000, 20000, TSectionCause::Drag);
    // Ties the ring to the song, section and options of this moment. LastRing gives the path only
    // while all three are the same, and an empty text otherwise.
    s.SetLastRing("/rings/a.mp3");
    EXPECT_EQ(s.LastRing(), "/rings/a.mp3");
    // A change of the section forgets it, and going back finds it again.
    s.SetSection(10000, 21000, TSectionCause::Drag);
    EXPECT_EQ(s.LastRing(), "");
    // Undo only has to bring the old section back; the path was kept all along and matches again.
    s.Undo();
    EXPECT_EQ(s.LastRing(), "/rings/a.mp3");
    // So does a change of the options.
    TRingOptionsState options = s.Options();
    options.FadeOutOn = true;
    s.SetOptions(options);
    EXPECT_EQ(s.LastRing(), "");
    options.FadeOutOn = false;
    s.SetOptions(options);
    EXPECT_EQ(s.LastRing(), "/rings/a.mp3");
    // Another song with the same section and options is another ring.
    s.SetSong(Song("/music/b.wav", 200000), s.Options());
    // Opening a song selects it whole, so the section is set again here. With the options handed
    // over too, the song is the only part of the key that differs.
    s.SetSection(10000, 20000, TSectionCause::Drag);
    EXPECT_EQ(s.LastRing(), "");
    s.SetLastRing("/rings/b.mp3");
    // Nothing in the key has changed since the ring was set, so only this call can make the path
    // go away.
    s.ForgetLastRing();
    EXPECT_EQ(s.LastRing(), "");
}

TEST(RingSession, AHeldGestureIsOneUndoStep) {
    TOpened o;
    TRingSession& s = o.Session;
    s.SetSection(10000, 50000, TSectionCause::MarkStart);
    // A 2 s hold of +1 s: the first step and 27 repeats, all of one gesture.
    const uint64_t hold = s.NewGesture();
    // Every repeat passes the same gesture number, which is what merges them: 10000 + 28 * 1000 =
    // 38000 in one step. With the section set before it, the count is 2.
    for (int i = 0; i < 28; ++i) s.StepMark(false, 1000, hold);
    EXPECT_EQ(s.StartMs(), 38000);
    EXPECT_EQ(s.UndoCount(), 2u);
    s.Undo();
    EXPECT_EQ(s.Section(), (TSessionSection{10000, 50000}));
    s.Redo();
    EXPECT_EQ(s.StartMs(), 38000);
    // Two clicks are two steps.
    s.StepMark(false, 1000, s.NewGesture());
    // A new number for each click keeps them apart, taking the count from 2 to 4.
    s.StepMark(false, 1000, s.NewGesture());
    EXPECT_EQ(s.UndoCount(), 4u);
    // Changes without a gesture never merge.
    s.SetSection(0, 1000, TSectionCause::TypeStart);
    s.SetSection(0, 2000, TSectionCause::TypeEnd);
    EXPECT_EQ(s.UndoCount(), 6u);
    // A step after an undo does not merge into the step undone and redone.
    const uint64_t drag = s.NewGesture();
    s.SetSection(0, 3000, TSectionCause::Drag, drag);
    s.Undo();
    s.Redo();
    // The drag made step 7, and undo and redo leave it at 7. The same gesture number would
    // normally merge this change, but it must become step 8.
    s.SetSection(0, 4000, TSectionCause::Drag, drag);
    EXPECT_EQ(s.UndoCount(), 8u);
}

TEST(RingSession, HistoryHoldsOptionsTooAndForgetsOnANewSong) {
    TOpened o;
    TRingSession& s = o.Session;
    TRingOptionsState options = s.Options();
    const uint64_t bar = s.NewGesture();
    // Thirty option changes under one gesture count as one step, so a single undo goes back to
    // position 0 with the gain off.
    for (int p = 1; p <= 30; ++p) {
        options.GainPosition = p;
        options.GainOn = true;
        s.SetOptions(options, true, bar);
    }
    EXPECT_EQ(s.UndoCount(), 1u);
    // What follows the song is no step of the user's.
    options.BitrateKbps = 192;
    // The false applies the options without recording a step, so the count stays at 1 and the next
    // undo takes back the gain gesture.
    s.SetOptions(options, false);
    EXPECT_EQ(s.UndoCount(), 1u);
    s.Undo();
    EXPECT_FALSE(s.Options().GainOn);
    EXPECT_EQ(s.Options().GainPosition, 0);
    EXPECT_TRUE(s.CanRedo());
    // A new step drops what could be redone.
    s.SetSection(0, 1000, TSectionCause::Drag);
    EXPECT_FALSE(s.CanRedo());
    s.SetSong(Song("/music/b.wav", 100000), s.Options());
    EXPECT_FALSE(s.CanUndo());
    // The history keeps its last steps only.
    for (int i = 1; i <= static_cast<int>(TRingSession::kHistorySteps) + 20; ++i)
        s.SetSection(0, i * 10, TSectionCause::Drag);
    EXPECT_EQ(s.UndoCount(), TRingSession::kHistorySteps);
}

TEST(RingSession, EveryListenerHearsEachChangeOnce) {
    TRingSession s;
    std::vector<std::string> heard;
    // Makes a listener that writes its name and the parts flagged as changed into one entry, so a
    // call too many or a wrong flag shows up in the list.
    const auto note = [&heard](const char* Who) {
        return [&heard, Who](const TSessionChange& C) {
            heard.push_back(std::string(Who) + (C.Song ? " song" : "") +
                            (C.Section ? " section" : "") + (C.Options ? " options" : ""));
        };
    };
    // The number returned is the only handle for taking this listener off again.
    const int first = s.Listen(note("a"));
    s.Listen(note("b"));
    s.SetSong(Song("/music/a.wav", 100000), {});
    s.SetSection(0, 5000, TSectionCause::Drag);
    s.SetSection(0, 5000, TSectionCause::Drag);  // no change, nothing heard
    s.Unlisten(first);
    TRingOptionsState options;
    options.Channels = 1;
    s.SetOptions(options);
    // Opening a song reports song, section and options in one call, not three. Listeners are
    // called in the order they were added, and after Unlisten only b hears the options change.
    const std::vector<std::string> want = {"a song section options", "b song section options",
                                           "a section", "b section", "b options"};
    EXPECT_EQ(heard, want);
}
