/*
 * Builds the row with the snap mode, the trim button and its result text, and finds the open
 * song's tempo in the background. SongOpened starts a thread that reads the song with its own
 * reader and posts the tempo to the window thread, where ShowTempo appends it to the information
 * line. FGeneration, FTempoFile and the other plain fields are touched on the window thread alone;
 * the worker shares just the atomic FCancel. Trimming runs on the window thread, takes the section
 * from the session and writes it back there, and needs OpenReader to be set by the owner.
 */
#include "app/uSnapRow.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <cmath>
#include <cstdlib>

#include "analysis/uBeats.h"
#include "analysis/uSnap.h"
#include "decoders/uSongReader.h"
#include "session/uRingSession.h"
#include "skin/uDefaultSkin.h"
#include "skin/uSkinCombobox.h"
#include "translations/uLanguage.h"

namespace celdomo {

TSnapRow::TSnapRow(QWidget& Window, int Y, TRingSession& Session, QLabel& SongInfo)
    : QObject(&Window), FSession(Session), FSongInfo(SongInfo) {
    auto* label = new QLabel(Utf8Text("起点对齐："), &Window);
    label->setObjectName(QStringLiteral("lblSnap"));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, DefaultSkin::Text());
    label->setPalette(palette);
    // Sized before placing, because each control's position is derived from the right edge of the
    // one before it.
    label->adjustSize();
    label->move(20, Y + 3);
    label->show();
    auto* combo = new TSkinComboBox(&Window);
    combo->SetArrowButtonPic(DefaultSkin::Picture(QStringLiteral("comboArrow")));
    combo->SetBorderColor(QColor(0xC9, 0xD6, 0xE6));
    cbxSnap = combo;
    cbxSnap->setObjectName(QStringLiteral("cbxSnap"));
    // Mode goes by the index of these items, so their order must match its cases.
    cbxSnap->addItem(Utf8Text("过零点"));
    cbxSnap->addItem(Utf8Text("节拍"));
    cbxSnap->addItem(Utf8Text("小节"));
    cbxSnap->setToolTip(Utf8Text("拖动起点松开时，起点移到最近的过零点、节拍或小节的第一拍"));
    cbxSnap->setGeometry(label->geometry().right() + 4, Y, 100, 22);
    cbxSnap->setAccessibleName(label->text());
    cbxSnap->show();
    btnTrimSilence = new QPushButton(Utf8Text("去掉首尾静音"), &Window);
    btnTrimSilence->setObjectName(QStringLiteral("btnTrimSilence"));
    btnTrimSilence->setToolTip(Utf8Text("把片段的起点移过开头的静音，终点移到结尾的静音之前"));
    btnTrimSilence->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %3; "
                       "border-radius: 3px; padding: 0 6px; }"
                       "QPushButton:disabled { color: %4; }")
            .arg(DefaultSkin::Accent().name(), DefaultSkin::Body().name(),
                 DefaultSkin::Line().name(), DefaultSkin::MutedText().name()));
    btnTrimSilence->adjustSize();
    btnTrimSilence->setGeometry(cbxSnap->geometry().right() + 20, Y + 1, btnTrimSilence->width(),
                                20);
    // Stays disabled until SongOpened finds a song loaded in the session.
    btnTrimSilence->setEnabled(false);
    btnTrimSilence->setCursor(Qt::PointingHandCursor);
    btnTrimSilence->show();
    connect(btnTrimSilence, &QPushButton::clicked, this, &TSnapRow::TrimSilence);
    lblTrimInfo = new QLabel(&Window);
    lblTrimInfo->setObjectName(QStringLiteral("lblTrimInfo"));
    lblTrimInfo->setPalette(palette);
    // Fills the rest of the row up to a 20 pixel margin: in a window 600 wide with the button
    // ending at 300, it starts at 310 and is 270 wide, ending at 580.
    lblTrimInfo->setGeometry(btnTrimSilence->geometry().right() + 10, Y + 3,
                             Window.width() - 20 - btnTrimSilence->geometry().right() - 10, 18);
    lblTrimInfo->show();
}

// The thread uses this object, and destroying a std::thread that is still joinable ends the
// program, so it is joined first.
TSnapRow::~TSnapRow() { StopTempo(); }

TSnapMode TSnapRow::Mode() const {
    switch (cbxSnap->currentIndex()) {
        case 1:
            return TSnapMode::Beat;
        case 2:
            return TSnapMode::Bar;
        // Covers the first item and also -1, when nothing is selected.
        default:
            return TSnapMode::ZeroCrossing;
    }
}

void TSnapRow::StopTempo() {
    // A result may already be queued when the search is cancelled; the new generation makes that
    // call drop itself.
    ++FGeneration;
    FCancel = true;
    if (FThread.joinable()) FThread.join();
    // Reset only after the join, or a running search could miss the request. The window thread
    // waits in the join until the search gives up.
    FCancel = false;
}

void TSnapRow::SongOpened() {
    btnTrimSilence->setEnabled(FSession.SongLoaded());
    const std::string file = FSession.Song().File;
    if (file == FTempoFile) {
        // A song whose tempo was not found also ends up here with FBpm 0, so it is not searched
        // again.
        ShowTempo();  // opened again: the line was written anew
        return;
    }
    // The thread stays joinable until the queued call joins it, so this also holds when the search
    // is over but its result has not arrived.
    if (FThread.joinable() && file == FPendingFile) return;  // its tempo is on its way
    lblTrimInfo->clear();
    // Comes before the new thread, as assigning to a joinable std::thread ends the program, and
    // before the generation is read, as it changes it.
    StopTempo();
    FTempoFile.clear();
    FBpm = 0;
    const int generation = FGeneration;
    FPendingFile = file;
    FThread = std::thread([this, generation, file] {
        TSongReader song;
        std::string error;
        double bpm = 0;
        // Failure and cancelling both give 0, which ShowTempo takes as no tempo.
        if (!song.Open(file, error) || !SongTempo(song, bpm, error, &FCancel)) bpm = 0;
        QMetaObject::invokeMethod(
            this,
            [this, generation, file, bpm] {
                if (generation != FGeneration) return;
                // Posting this call is the thread's last act, so the wait is short.
                if (FThread.joinable()) FThread.join();
                FTempoFile = file;
                FBpm = bpm;
                ShowTempo();
            },
            Qt::QueuedConnection);
    });
}

void TSnapRow::ShowTempo() {
    if (FBpm <= 0 || FSession.Song().File != FTempoFile) return;
    const QString tempo = Utf8Text("，速度 %1 BPM").arg(std::lround(FBpm));
    // The line may still carry the tempo if it was not rewritten, so it is not added twice.
    if (!FSongInfo.text().endsWith(tempo)) FSongInfo.setText(FSongInfo.text() + tempo);
}

void TSnapRow::TrimSilence() {
    TSongReader* song = OpenReader ? OpenReader() : nullptr;
    const int32_t start = FSession.StartMs();
    const int32_t end = FSession.EndMs();
    // Without a reader or a section of positive length, nothing changes, not even the text.
    if (song == nullptr || start < 0 || end <= start) return;
    int32_t trimmedStart = start;
    int32_t trimmedEnd = end;
    std::string error;
    // The namespace is needed because the method of the same name hides the free function.
    if (!celdomo::TrimSilence(*song, start, end, kTrimThresholdDbfs, trimmedStart, trimmedEnd,
                              error)) {
        lblTrimInfo->setText(Utf8Text("没有去掉静音：") + QString::fromStdString(error));
        return;
    }
    // The search goes by 10 ms blocks: a section trimmed once may move a block more on a
    // second try, which is no silence a listener hears.
    if (std::abs(trimmedStart - start) < kTrimSlackMs &&
        std::abs(end - trimmedEnd) < kTrimSlackMs) {
        // Both ends must have moved less than 20 ms to get here: 10 ms at the start and 0 at the
        // end leaves the section alone, while 10 and 500 trims both.
        lblTrimInfo->setText(Utf8Text("片段首尾没有静音"));
        return;
    }
    FSession.SetSection(trimmedStart, trimmedEnd, TSectionCause::Snap);
    // Shown in seconds with one decimal: a start moved from 1000 to 1340 reads 0.3, and an end
    // left in place reads 0.0.
    lblTrimInfo->setText(Utf8Text("已去掉静音：开头 %1 秒，结尾 %2 秒")
                             .arg((trimmedStart - start) / 1000.0, 0, 'f', 1)
                             .arg((end - trimmedEnd) / 1000.0, 0, 'f', 1));
}

}  // namespace celdomo
