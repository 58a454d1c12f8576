/*
 * Searches for sections on a worker thread and brings the result back to the window thread by a
 * queued call. Start launches the search, the queued call passes its result to Found, and Found
 * sets the flags and takes the first candidate through Take, which later clicks on the button or a
 * flag use too. The worker gets the file name and generation as copies and shares only the atomics
 * FCancel, FDone and FPermille. A search must be joined before another starts, and FGeneration
 * tells a wanted result from a stale one.
 */
#include "app/uSuggestion.h"

#include <QPushButton>
#include <QTimer>
#include <algorithm>

#include "app/uWindowTexts.h"
#include "decoders/uSongReader.h"
#include "ring/uRingRules.h"
#include "session/uRingSession.h"
#include "skin/uSectionTrackBar.h"
#include "translations/uLanguage.h"

namespace celdomo {

TSuggestion::TSuggestion(QObject* Parent, TRingSession& Session, TSectionTrackBar& Bar,
                         QPushButton& Button, std::function<void()> Preview,
                         std::function<void(const QString&)> Tell)
    : QObject(Parent),
      FSession(Session),
      FBar(Bar),
      FButton(Button),
      FPreview(std::move(Preview)),
      FTell(std::move(Tell)) {
    FTick = new QTimer(this);
    FTick->setInterval(kProgressMs);
    connect(FTick, &QTimer::timeout, this, &TSuggestion::ShowProgress);
    FBar.OnCandidateClick = [this](int Index) { Take(Index); };
    FListener = FSession.Listen([this](const TSessionChange& Change) { SectionChanged(Change); });
}

// The session and the bar hold callbacks into this object, so both are withdrawn first. The thread
// must be joined before the members go, since destroying a joinable std::thread ends the program.
TSuggestion::~TSuggestion() {
    FSession.Unlisten(FListener);
    FBar.OnCandidateClick = nullptr;
    Join();
}

// Blocks the window thread until the worker has returned. FCancel is cleared only after the join;
// left set, it would stop the next search as well.
void TSuggestion::Join() {
    ++FGeneration;  // a result on its way is no longer wanted
    FCancel = true;
    if (FThread.joinable()) FThread.join();
    FCancel = false;
    FTick->stop();
}

void TSuggestion::Cancel() {
    if (!Busy()) return;
    Join();
    ShowIdle();
}

void TSuggestion::SongOpened() {
    // Opened again to play: its candidates, or the search for them, go on.
    const std::string& file = FSession.Song().File;
    // FFile names a song only once its result has arrived, so a search still running is matched by
    // FSearchFile.
    if ((file == FFile && !FCandidates.empty()) || (Busy() && file == FSearchFile)) return;
    Join();
    FFile.clear();
    FCandidates.clear();
    FCurrent = -1;
    FNext = 0;
    FBar.SetCandidates({});
    ShowIdle();
}

void TSuggestion::ShowIdle() {
    FBar.SetNote(QString());
    FButton.setText(Utf8Text("推荐片段"));
    FButton.setToolTip(FCandidates.size() > 1
                           ? Utf8Text("换下一个推荐片段并试听（点波形上的小旗也可直接选用）")
                           : Utf8Text("把片段设为歌曲里最常重复的一段并试听"));
    FButton.setEnabled(FSession.SongLoaded());
}

void TSuggestion::ShowProgress() {
    const int percent = FPermille.load() / 10;
    FBar.SetNote(Utf8Text("正在寻找推荐片段…… %1%").arg(percent));
}

void TSuggestion::Click() {
    if (!FSession.SongLoaded()) return;
    if (Busy()) {
        Cancel();
        return;
    }
    // After a search that found nothing FCandidates is empty, so the next click searches the same
    // song again.
    if (FFile == FSession.Song().File && !FCandidates.empty()) {
        Take(FNext);
        return;
    }
    Start();
}

QString NoSuggestionText(bool Opened, const std::string& Reason) {
    // The analysis words its reasons for ringcut; the window says them in its language.
    if (Reason == "cancelled") return Utf8Text("没有找到推荐片段：已取消。");
    if (Reason.rfind("no music", 0) == 0 || Reason == "the song holds no sound")
        return Utf8Text("没有找到推荐片段：歌曲中没有音乐。");
    // An empty reason means the search succeeded but left no candidate. A song that opened and
    // then failed for another reason gets the last text.
    if (Opened && Reason.empty()) return Utf8Text("没有找到推荐片段：歌曲中没有重复的段落。");
    return Utf8Text("没有找到推荐片段：歌曲无法读取。");
}

void TSuggestion::Start() {
    Join();
    FDone = false;
    FPermille = 0;
    const int generation = FGeneration;
    const std::string file = FSession.Song().File;
    FSearchFile = file;
    FButton.setText(Utf8Text("取消"));
    FButton.setToolTip(Utf8Text("停止寻找推荐片段"));
    ShowProgress();
    FTick->start();
    FThread = std::thread([this, generation, file] {
        TSongReader song;
        std::vector<TChorusCandidate> found;
        std::string error;
        const bool opened = song.Open(file, error);
        bool ok = opened;
        if (ok) {
            TSuggestOptions options;
            options.LengthMs = 0;  // the chorus's own length
            options.Candidates = kShown;
            options.Cancel = &FCancel;
            options.OnProgress = [this](double Share) {
                // Thousandths in an integer: a share of 0.456 is stored as 456, which ShowProgress
                // cuts to 45%.
                FPermille = static_cast<int>(std::clamp(Share, 0.0, 1.0) * 1000);
            };
            const TSuggestStatus status = SuggestCandidates(song, options, found, error);
            ok = status == TSuggestStatus::Ok;
            // With the reason left empty, NoSuggestionText would report that no passage repeats
            // instead of that there is no music.
            if (status == TSuggestStatus::NoMusic && error.empty())
                error = "the song holds no sound";
        }
        FDone = true;
        QMetaObject::invokeMethod(
            this,
            [this, generation, file, ok, opened, found = std::move(found), error]() mutable {
                // Compared on the window thread, the only one that changes FGeneration. A search
                // started at generation 1 and then cancelled finds 2 here, so its late result is
                // dropped.
                if (generation != FGeneration) return;
                if (FThread.joinable()) FThread.join();
                FTick->stop();
                FFile = file;
                FOpened = opened;
                Found(ok, std::move(found), error);
            },
            Qt::QueuedConnection);
    });
}

void TSuggestion::Found(bool Ok, std::vector<TChorusCandidate> Candidates,
                        const std::string& Error) {
    // Candidates without any length go before the cut to kShown, so they take no place from usable
    // ones.
    Candidates.erase(std::remove_if(Candidates.begin(), Candidates.end(),
                                    [](const TChorusCandidate& C) { return C.EndMs <= C.StartMs; }),
                     Candidates.end());
    if (Candidates.size() > static_cast<size_t>(kShown)) Candidates.resize(kShown);
    FCandidates = Ok ? std::move(Candidates) : std::vector<TChorusCandidate>{};
    const int32_t length = FSession.LengthMs();
    std::vector<TSectionTrackBar::TCandidate> flags;
    // Flags keep the order of FCandidates, so the index a flag click hands to Take names the same
    // candidate.
    for (size_t i = 0; i < FCandidates.size(); ++i) {
        const TChorusCandidate& c = FCandidates[i];
        const QString tip = Utf8Text("推荐片段 %1：%2:%3 - %4:%5，点击选用")
                                .arg(i + 1)
                                .arg(MinutesText(c.StartMs), TenthsText(c.StartMs),
                                     MinutesText(c.EndMs), TenthsText(c.EndMs));
        flags.push_back({MsToPosition(c.StartMs, FBar.Max(), length),
                         MsToPosition(c.EndMs, FBar.Max(), length), tip});
    }
    FBar.SetCandidates(flags);
    ShowIdle();
    if (FCandidates.empty()) {
        FTell(NoSuggestionText(FOpened, Error));
        return;
    }
    Take(0);
}

void TSuggestion::Take(int Index) {
    if (Index < 0 || Index >= static_cast<int>(FCandidates.size())) return;
    TChorusCandidate& c = FCandidates[static_cast<size_t>(Index)];
    FSession.SetSection(c.StartMs, c.EndMs, TSectionCause::Suggest);
    // As the session's rules keep it, so that an undo back to it finds its flag.
    c.StartMs = FSession.StartMs();
    c.EndMs = FSession.EndMs();
    FCurrent = Index;
    FBar.SetCurrentCandidate(Index);
    // Wraps round: with three candidates, taking index 2 sets FNext to 0. Taking a flag moves it
    // too, so the button goes on from there.
    FNext = (Index + 1) % static_cast<int>(FCandidates.size());
    ShowIdle();
    FPreview();
}

void TSuggestion::SectionChanged(const TSessionChange& Change) {
    if (!Change.Section) return;
    // The flag of the candidate the section now is (an undo may bring one back).
    FCurrent = -1;
    // Start and end must both match to the millisecond. FNext is left alone, so an undo does not
    // change which candidate the button takes next.
    for (size_t i = 0; i < FCandidates.size(); ++i) {
        if (FCandidates[i].StartMs == FSession.StartMs() &&
            FCandidates[i].EndMs == FSession.EndMs()) {
            FCurrent = static_cast<int>(i);
            break;
        }
    }
    FBar.SetCurrentCandidate(FCurrent);
}

}  // namespace celdomo
