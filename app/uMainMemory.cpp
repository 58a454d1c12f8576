/*
 * Keeps the remembered state in step with the live window. The constructor loads it, Restore
 * pushes it into the session, the controls and the window, and Save collects the live values again
 * and writes them. Option changes reach Save through a short delay timer, while songs and folders
 * are written at once. The same state fills the Open button's menu, where a recent entry hands its
 * path to OpenSong.
 */
#include "app/uMainMemory.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <algorithm>

#include "app/uDialogs.h"
#include "app/uOptionControls.h"
#include "app/uRingSaving.h"
#include "session/uRingSession.h"
#include "skin/uLumSkinButton.h"
#include "translations/uLanguage.h"

namespace celdomo {

bool TitleBandOnScreen(const QRect& Band, const QList<QRect>& Screens) {
    // Enough of the band to grab it with the mouse: its whole height, and kMinBandPixels of
    // its width (all of it when it is narrower), on one screen.
    const int wanted = std::min(Band.width(), TMainMemory::kMinBandPixels);
    for (const QRect& screen : Screens) {
        const QRect seen = screen.intersected(Band);
        // A band 800 wide at x = -720 shows 80 pixels on a screen that starts at 0, too few; at x
        // = -700 it shows 100 and passes.
        if (seen.height() == Band.height() && seen.width() >= wanted) return true;
    }
    // Also the answer for an empty list. Parts on two screens are not added up: 60 pixels on each
    // do not make 100.
    return false;
}

namespace {

// A position counts when the window's title band lies on a screen that is there now.
bool OnSomeScreen(const QPoint& TopLeft, const QSize& Size) {
    QList<QRect> screens;
    // The available area leaves out panels and docks, so a title band hidden under one does not
    // count as reachable.
    for (const QScreen* screen : QGuiApplication::screens()) screens << screen->availableGeometry();
    return TitleBandOnScreen(QRect(TopLeft, QSize(Size.width(), TMainMemory::kTitleBandHeight)),
                             screens);
}

}  // namespace

TMainMemory::TMainMemory(TMemoryParts Parts, QString File)
    : FParts(std::move(Parts)), FFile(std::move(File)) {
    if (FFile != QLatin1String("-")) FState = LoadRemembered(FFile);
    FMenu = new QMenu(&FParts.Window);
    FMenu->setObjectName(QStringLiteral("mnuOpen"));
    TLumSkinButton* button = FParts.OpenButton;
    button->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(button, &QWidget::customContextMenuRequested, this,
            [this, button](const QPoint& At) { PopUp(button->mapToGlobal(At)); });
    FHold.setSingleShot(true);
    FHold.setInterval(kHoldMs);
    connect(&FHold, &QTimer::timeout, this, [this, button] {
        // The button lets go without a click: a release outside it, before the menu grabs
        // the mouse.
        QMouseEvent away(QEvent::MouseButtonRelease, QPointF(-1, -1),
                         button->mapToGlobal(QPointF(-1, -1)), Qt::LeftButton, Qt::NoButton,
                         Qt::NoModifier);
        // sendEvent delivers at once, so the button has dealt with the release before the menu
        // opens; a posted event would arrive after it.
        QCoreApplication::sendEvent(button, &away);
        PopUp(button->mapToGlobal(QPoint(0, button->height())));
    });
    button->installEventFilter(this);
    // The options are written when they change, so a session that ends by a signal (a logout)
    // keeps them.
    FSaveSoon.setSingleShot(true);
    FSaveSoon.setInterval(kSaveDelayMs);
    connect(&FSaveSoon, &QTimer::timeout, this, [this] { Save(); });
    FListener = FParts.Session.Listen([this](const TSessionChange& Change) {
        if (Change.Options) SaveSoon();
    });
    if (QCheckBox* preview = FParts.RingPreview)
        connect(preview, &QCheckBox::toggled, this, [this] { SaveSoon(); });
}

// The listener captures this, so it has to go first, and the session must still exist here.
// Nothing is saved: a write still waiting in FSaveSoon is dropped unless Save ran before.
TMainMemory::~TMainMemory() { FParts.Session.Unlisten(FListener); }

// Starting a running timer restarts it: changes at 0, 100 and 250 ms give one write at 550 ms.
void TMainMemory::SaveSoon() { FSaveSoon.start(); }

// Only watches the button to time the hold; the events still go on to it, so a short press stays a
// click.
bool TMainMemory::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == FParts.OpenButton) {
        if (Event->type() == QEvent::MouseButtonPress &&
            static_cast<QMouseEvent*>(Event)->button() == Qt::LeftButton)
            FHold.start();
        else if (Event->type() == QEvent::MouseButtonRelease || Event->type() == QEvent::Leave ||
                 Event->type() == QEvent::Hide)
            FHold.stop();
    }
    return QObject::eventFilter(Watched, Event);
}

void TMainMemory::PopUp(const QPoint& Global) {
    FillMenu();
    FMenu->popup(Global);
}

void TMainMemory::Restore() {
    TRingOptionsState options = FState.Options;
    // The rate the list will show; the song's own rate and the WAV rate follow its opening.
    const int32_t kbps = QualityKbps(options.Quality, -1);
    // No song's rate is known here, hence the -1, and a negative result leaves the rate alone.
    // Other formats keep the rate read from the file.
    if (options.Mp3() && kbps >= 0) options.BitrateKbps = kbps;
    FParts.Session.SetOptions(options, false);
    FParts.Options.UpdateOptionControls();
    // A changed switch fires toggled, which only starts the delay timer. A direct Save at this
    // point would overwrite FState.Position before it is used below.
    if (FParts.RingPreview) FParts.RingPreview->setChecked(FState.RingPreview);
    if (FState.Position && OnSomeScreen(*FState.Position, FParts.Window.size()))
        FParts.Window.move(*FState.Position);
    FParts.Dialogs.OpenFolder = FState.SongFolder;
}

void TMainMemory::SongOpened(const QString& Song) {
    const QFileInfo file(Song);
    // Absolute paths, so that one song reached in two ways is one entry; the loader also refuses
    // relative ones.
    FState.RecentSongs = WithRecentSong(FState.RecentSongs, file.absoluteFilePath());
    FState.SongFolder = file.absolutePath();
    FParts.Dialogs.OpenFolder = FState.SongFolder;
    Save();
}

void TMainMemory::SongFailed(const QString& Song) {
    const qsizetype before = FState.RecentSongs.size();
    // Must be the same absolute form that SongOpened stored, or nothing would match.
    FState.RecentSongs.removeAll(QFileInfo(Song).absoluteFilePath());
    if (FState.RecentSongs.size() != before) Save();
}

void TMainMemory::SaveFolderChosen(const QString& Path) {
    FState.SaveFolder = QFileInfo(Path).absolutePath();
    Save();
}

QString TMainMemory::OutputFolder() const {
    // A folder that is gone is passed over but not forgotten, so it is used again once it is back.
    if (!FState.SaveFolder.isEmpty() && QFileInfo(FState.SaveFolder).isDir())
        return FState.SaveFolder;
    return FParts.Saving.RingFolder();
}

void TMainMemory::RestoreDefaults() {
    const QStringList recent = FState.RecentSongs;
    FState = TRememberedState();
    FState.RecentSongs = recent;
    // The default quality's rate for the song loaded; one undo step.
    TRingOptionsState options;
    const int32_t kbps = QualityKbps(options.Quality, FParts.Session.Song().TagKbps);
    if (kbps >= 0) options.BitrateKbps = kbps;
    FParts.Options.ChangeOptions(options);
    if (FParts.SongLoaded()) FParts.Saving.SetOutFolder(FParts.Saving.RingFolder());
    FParts.Dialogs.OpenFolder.clear();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // An 800 x 600 window on a 1920 x 1080 area at 0,0 has the centre 959,539 and moves to
        // 559,239.
        FParts.Window.move(area.center() -
                           QPoint(FParts.Window.width() / 2, FParts.Window.height() / 2));
    }
    Save();
}

void TMainMemory::Save() {
    // This write covers the changes that were waiting, so the delayed one is not needed.
    FSaveSoon.stop();
    FState.Options = FParts.Session.Options();
    if (FParts.RingPreview) FState.RingPreview = FParts.RingPreview->isChecked();
    // pos() includes the window frame, as move() in Restore expects, so the window does not creep
    // from one start to the next.
    FState.Position = FParts.Window.pos();
    if (FFile != QLatin1String("-")) SaveRemembered(FFile, FState);
}

void TMainMemory::FillMenu() {
    FMenu->clear();
    // A song moved or deleted since is no longer offered.
    const qsizetype before = FState.RecentSongs.size();
    FState.RecentSongs.removeIf([](const QString& Song) { return !QFileInfo::exists(Song); });
    if (FState.RecentSongs.size() != before) Save();
    if (FState.RecentSongs.isEmpty()) {
        FMenu->addAction(Utf8Text("（没有最近打开的歌曲）"))->setEnabled(false);
    }
    for (const QString& song : FState.RecentSongs) {
        QString text = song;
        // A single & marks a shortcut letter in menu text: "R&B" would lose its &. The untouched
        // path goes into the data and the handler.
        text.replace(QLatin1Char('&'), QStringLiteral("&&"));
        QAction* action = FMenu->addAction(text);
        action->setData(song);
        connect(action, &QAction::triggered, this, [this, song] { FParts.OpenSong(song); });
    }
    FMenu->addSeparator();
    QAction* defaults = FMenu->addAction(Utf8Text("恢复默认设置"));
    defaults->setObjectName(QStringLiteral("actRestoreDefaults"));
    connect(defaults, &QAction::triggered, this, [this] {
        // Every option goes at once and cannot come back: asked first.
        if (FParts.Dialogs.Question(&FParts.Window,
                                    Utf8Text("所有铃声选项都将恢复为默认值，确定吗？")))
            RestoreDefaults();
    });
}

}  // namespace celdomo
