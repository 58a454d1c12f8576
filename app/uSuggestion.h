#pragma once
#include <QObject>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "analysis/uChorusFinder.h"

class QPushButton;
class QTimer;

namespace celdomo {

class TRingSession;
class TSectionTrackBar;
struct TSessionChange;

// What the window says when no suggestion was found: the analysis's Reason (its ringcut
// wording) in the window's language; Opened, whether the song could be read at all.
QString NoSuggestionText(bool Opened, const std::string& Reason);

// The suggested sections of the open song: the chorus finder's best few, found on a thread of
// their own while the window goes on, shown as numbered flags on the section bar. The suggest
// button finds them (and then reads "取消" until they are found, the bar telling how far the
// search is), takes the best and previews it; pressed again it takes the next one in turn. A
// flag takes its own. Each take is one undo step of the session.
// Threading: window thread only; the search reports through queued calls and an atomic share.
class TSuggestion : public QObject {
public:
    static constexpr int kShown = 3;
    static constexpr int kProgressMs = 100;

    // Preview plays the section just taken; Tell shows a message (no suggestion found).
    TSuggestion(QObject* Parent, TRingSession& Session, TSectionTrackBar& Bar, QPushButton& Button,
                std::function<void()> Preview, std::function<void(const QString&)> Tell);
    ~TSuggestion() override;

    // A new song: the old one's candidates and search are dropped.
    void SongOpened();
    // What the suggest button does: find, cancel the search, or take the next candidate.
    void Click();
    // Takes candidate Index (0 is the best) as the section and previews it.
    void Take(int Index);
    // Stops a running search; its candidates do not come.
    void Cancel();

    bool Busy() const { return FThread.joinable() && !FDone; }
    const std::vector<TChorusCandidate>& Candidates() const { return FCandidates; }
    // The candidate the section is now, -1 when it is none of them.
    int Current() const { return FCurrent; }

private:
    void Start();
    void Found(bool Ok, std::vector<TChorusCandidate> Candidates, const std::string& Error);
    void ShowIdle();
    void ShowProgress();
    void SectionChanged(const TSessionChange& Change);
    void Join();

    TRingSession& FSession;
    TSectionTrackBar& FBar;
    QPushButton& FButton;
    std::function<void()> FPreview;
    std::function<void(const QString&)> FTell;
    int FListener = 0;
    QTimer* FTick = nullptr;

    std::string FFile;        // the song the candidates are of
    bool FOpened = true;      // the last search could open its song
    std::string FSearchFile;  // the song being searched
    std::vector<TChorusCandidate> FCandidates;
    int FCurrent = -1;
    int FNext = 0;  // the candidate the button takes next

    std::thread FThread;
    std::atomic<bool> FCancel{false};
    std::atomic<bool> FDone{false};
    std::atomic<int> FPermille{0};
    int FGeneration = 0;
};

}  // namespace celdomo
