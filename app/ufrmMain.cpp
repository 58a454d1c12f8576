/*
 * Runs the main window: it builds the controls and their helpers and passes the user's actions to
 * the player, the session and those helpers. A song comes from the open dialog, a drop, the
 * command socket or the remembered settings, goes through OpenSong to the player, and reaches the
 * session in SongOpened after the player reports its state. The session holds the song, section
 * and options, and SessionChanged brings its changes back to the fields, the bar and the ring
 * line. The constructor's order matters because helpers are given the player and controls made
 * before them, and FreeSharedObjects releases them in an order of its own.
 */
#include "app/ufrmMain.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMimeData>
#include <QUrl>
#include <algorithm>
#include <cmath>

#include "app/uAccessNames.h"
#include "app/uMainActions.h"
#include "app/uMainMemory.h"
#include "app/uOptionControls.h"
#include "app/uPlayback.h"
#include "app/uRingInfoLine.h"
#include "app/uRingKinds.h"
#include "app/uRingPreview.h"
#include "app/uRingSaving.h"
#include "app/uSectionMarking.h"
#include "app/uShortcuts.h"
#include "app/ufrmExportProgress.h"
#include "app/ufrmMainLayout.h"
#include "decoders/uTagInfo.h"
#include "link/UUserActionStatistics.h"
#include "link/ZNCmdStream.h"
#include "link/uCopyData.h"
#include "link/uLaunchSearch.h"
#include "platform/uCodePage.h"
#include "platform/uDebugTrace.h"
#include "platform/uDesktopShortcut.h"
#include "platform/uGlobalFunc.h"
#include "platform/uSameFile.h"
#include "player/uPlayer.h"
#include "ring/uRingEstimate.h"
#include "ring/uRingJob.h"
#include "ring/uRingMaker.h"
#include "ring/uRingTags.h"
#include "skin/uDefaultSkin.h"
#include "skin/uLumClickFilter.h"

namespace celdomo {

namespace {

// Doubles as a marker: btnSearchClick takes a field holding exactly this text as one with no
// keyword.
const char* const kSearchPrompt = "请输入你要搜索的歌曲名/歌手";

}  // namespace

// ---- the window

TfrmMain::TfrmMain(TMainWindowSettings Settings, QWidget* Parent)
    : QWidget(Parent), FSettings(std::move(Settings)) {
    // Empty settings take the program's own places. The folders get a closing slash because file
    // names are appended to them directly, as RecordingFolder does with "recordings/".
    if (FSettings.DataFolder.empty()) FSettings.DataFolder = AppDataFolder();
    FSettings.DataFolder = WithSlash(FSettings.DataFolder);
    if (FSettings.CacheFolder.empty()) FSettings.CacheFolder = AppCacheFolder();
    FSettings.CacheFolder = WithSlash(FSettings.CacheFolder);
    if (FSettings.ProgramFile.empty()) FSettings.ProgramFile = ProgramFile();
    if (FSettings.SearchFolder.empty()) FSettings.SearchFolder = AppFolder();
    if (FSettings.RingFolder.empty()) FSettings.RingFolder = DefaultRingFolder().toStdString();
    FSettings.RingFolder = WithSlash(FSettings.RingFolder);
    if (FSettings.ConfigFile.empty()) FSettings.ConfigFile = DefaultSettingsFile().toStdString();
    Dialogs = FSettings.Dialogs;
    // Dialogs passed in stay the caller's and must outlive the window; only the default ones are
    // owned here.
    if (Dialogs == nullptr) {
        FOwnDialogs = std::make_unique<TQtDialogs>();
        Dialogs = FOwnDialogs.get();
    }
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(Utf8Text("Celdomo铃声制作软件"));
    QFont font;
    font.setFamilies(MainFontFamilies());
    font.setPixelSize(12);
    setFont(font);

    FDispatcher = std::make_unique<TQtDispatcher>();
    DiskManager = std::make_unique<TDiskManager>(FSettings.DiskRoot);
    if (FSettings.SpaceQuery) DiskManager->FSpaceQuery = FSettings.SpaceQuery;

    // Comes before the lines that set the player's events and before the helpers that take the
    // player or the ring maker by reference.
    CreateSharedObjects();
    OpenFilter = Utf8Text(
        "所有音频文件|*.WMA;*.WAV;*.MP1;*.MP2;*.MP3;*.OGG;*.APE;*.FLAC;*.CDA;*.MP4;*.M4A;*.AAC;"
        "*.OPUS;*.MKV;*.WEBM;*.MOV|所有文件|*.*|"
        "MP3音乐文件(*.mp3)|*.mp3|WMA文件(*.wma)|*.wma|波形文件(*.wav)|*.wav|"
        "APE无损音频文件(*.ape)|*.ape|OGG(*.ogg)|*.ogg|FLAC无损音频文件(*.flac)|*.flac|"
        "CD音轨文件(*.cda)|*.cda|M4A/AAC音乐文件(*.m4a;*.aac)|*.m4a;*.aac|"
        "Opus音乐文件(*.opus)|*.opus|"
        "视频文件，取其声音(*.mp4;*.mkv;*.webm;*.mov)|*.mp4;*.mkv;*.webm;*.mov|");
    Player->SetVisualEnabled(false);
    Player->SetDSPProcessEnabled(false);
    Player->SetFadeEnabled(false);
    // This handler and the state handler use Playback without a test, although it is made further
    // down. That holds because no song is opened until the end of the constructor.
    Player->OnFileFinishPlay = [this](TPlayerModule*) { Playback->Finished(); };
    Player->OnPlayerStateChange = [this](TPlayerModule*, TPlayerState Cur, TPlayerState) {
        PlayerStateChange(Cur);
    };
    Player->OnOpenFileError = [this](TPlayerModule*) { PlayerOpenError(); };
    Player->SetVolume(100);

    CreateControls();
    // The struct takes the control pointers as they are at this moment, so CreateControls has to
    // run first. The same goes for the other helpers below that are given widgets.
    Playback = std::make_unique<TPlayback>(
        FSession, *Player,
        TPlaybackWidgets{tbProgress, ldPlayTime, tbSelectSection, btnPlay, btnPause});
    Options = std::make_unique<TOptionControls>(FSession, TOptionWidgets{btnMp3Enable,
                                                                         btnMp3UnEnable,
                                                                         btnWavEnable,
                                                                         btnWavUnEnable,
                                                                         lblMp3,
                                                                         lblQuality,
                                                                         lblQualityHint,
                                                                         lblWav,
                                                                         cbxRingQuality,
                                                                         cbxChannel,
                                                                         cbxFormat,
                                                                         cbxPreset,
                                                                         btnHeadFadeCheck,
                                                                         btnHeadFadeUnCheck,
                                                                         edtHeadFade,
                                                                         btnTailFadeCheck,
                                                                         btnTailFadeUnCheck,
                                                                         edtTailFade,
                                                                         btnAmplifyVolumeCheck,
                                                                         btnAmplifyVolumeUnCheck,
                                                                         tbAmplifyVolume,
                                                                         lblAmp,
                                                                         btnNormalizeCheck,
                                                                         btnNormalizeUnCheck});
    ConnectControls();
    Marking = std::make_unique<TSectionMarking>(
        FSession, *Player, *Dialogs,
        TMarkingWidgets{this, tbSelectSection, edtCutStartMin, edtCutStartSec, edtCutEndMin,
                        edtCutEndSec, btnCutStartMinUp, btnCutStartMinDown, btnCutStartSecUp,
                        btnCutStartSecDown, btnCutEndMinUp, btnCutEndMinDown, btnCutEndSecUp,
                        btnCutEndSecDown});
    Marking->OnSuggested = [this] { btnListenRingClick(); };
    // Song and job options are passed as functions, so the preview can ask for the current section
    // and settings instead of keeping those of the moment it was made.
    RingPreview = std::make_unique<TRingPreview>(
        *this, QRect(477, kMarkingY + 51, 112, 20), *Player,
        [this] { return std::make_pair(SongFile(), Player->DecoderType()); },
        [this] { return FSession.Options().JobOptions(FSession.StartMs(), FSession.EndMs()); });
    Playback->OnPreview = [this] { RingPreview->Refresh(); };
    RingInfo = std::make_unique<TRingInfoLine>(
        FSession,
        TRingInfoWidgets{lblRingInfo, lblClipWarn, lblSizeWarnInfo, RingPreview->CheckBox()},
        [this] { return SongLoaded(); }, [this] { return Player->Controler().Info(); });
    Saving =
        std::make_unique<TRingSaving>(FSession, *RingMaker, *Dialogs, *this,
                                      TRingFolders{FSettings.CacheFolder, FSettings.RingFolder,
                                                   FSettings.DesktopFolder, FSettings.ProgramFile});
    Saving->OnJobStarting = [this] { Playback->StopForRing(); };
    // FMemory is still empty at this point. The callback reads the member only when a folder is
    // chosen, and the constructor has filled it by then.
    Saving->OnFolderChosen = [this](const QString& Path) { FMemory->SaveFolderChosen(Path); };
    Playback->OnTick = [this](int32_t PlayMs) {
        Marking->ShowPlayTime(PlayMs);
        RingPreview->Refresh();  // the options as they stand now
    };
    Playback->LoopPreview = [this] { return Marking->LoopPreview(); };
    sknfrmMain->SetSeparatePoint(DefaultSkin::MainSplit());
    // Listening starts once the options and the ring line exist, since SessionChanged uses them.
    // Actions is made later and is therefore tested for null there.
    FSession.Listen([this](const TSessionChange& Change) { SessionChanged(Change); });
    RingInfo->SetText(Utf8Text("铃声信息：未截取"));
    lblFileName->setText(Utf8Text("歌曲名称：未读取"));
    lblSongInfo->setText(Utf8Text("歌曲信息：未读取"));
    Options->UpdateOptionControls();
    FTagInfo = std::make_unique<TTagInfo>();
    // Gives the bar a section to show while no song is open; OpenSong spreads it over the whole
    // bar.
    tbSelectSection->SetSelStart(150);
    tbSelectSection->SetSelEnd(850);
    // Runs btnShowExConfigClick, so the extra lists start out shown. The height that method fixes
    // is replaced by setFixedSize just below.
    btnShowExConfig->Click();
    resize(kMainWidth, kMainHeight);
    setFixedSize(kMainWidth, kMainHeight);
    edtSearch->setText(Utf8Text(kSearchPrompt));
    pnlHot->setText(Utf8Text("推荐铃声列表获取中..."));
    // Made before the loop that turns off drops on the children, so the frame's own widgets are
    // covered by it too.
    if (FSettings.CreateRingFrame) FRingFrame = FSettings.CreateRingFrame(*this, pnlHot);
    Kinds = std::make_unique<TRingKinds>(*this, static_cast<const TMainControls&>(*this));
    Actions = std::make_unique<TMainActions>(*this);
    // The keys call the same methods as the window's actions, so a key press is counted and
    // checked in the same way as a click. Marking has to exist already, as its plain pointer is
    // copied here.
    TMainKeyboard keyboard{*this, *this, FSession, *Actions, *Dialogs, Marking.get()};
    keyboard.Open = [this] { btnOpenClick(); };
    keyboard.PlayPause = [this] { btnPlayClick(); };
    keyboard.MarkStart = [this] { btnCutStartClick(); };
    keyboard.MarkEnd = [this] { btnCutEndClick(); };
    keyboard.Preview = [this] { btnListenRingClick(); };
    keyboard.Save = [this] { btnSaveRingClick(); };
    keyboard.Send = [this] { btnSendToPhoneClick(); };
    keyboard.Search = [this] { btnSearchClick(); };
    keyboard.SongLoaded = [this] { return SongLoaded(); };
    // Gives 0 when there is no player, as after FreeSharedObjects has released it.
    keyboard.SongLength = [this] { return Player ? int64_t{Player->GetLength()} : int64_t{0}; };
    InstallMainKeyboard(keyboard);
    NameMainControls(*this, *this);

    // A file dropped anywhere on the window opens: the edits and lists would take it as text.
    for (QWidget* child : findChildren<QWidget*>()) child->setAcceptDrops(false);
    // The loop above does not include the window itself. With the children refusing drops, Qt
    // looks up the parents and delivers the drop here.
    setAcceptDrops(true);
    // Connections are served by the event loop, so no command can reach OpenSong before FMemory is
    // made below.
    ListenForCommands();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(kMainWidth / 2, kMainHeight / 2));
    }
    FMemory = std::make_unique<TMainMemory>(
        TMemoryParts{*this, btnOpen, FSession, *Options, *Saving, *Dialogs,
                     RingPreview ? RingPreview->CheckBox() : nullptr,
                     [this](const QString& Song) { OpenSong(Song); },
                     [this] { return SongLoaded(); }},
        QString::fromStdString(FSettings.ConfigFile));
    // Comes last because it can open a song through the callback above, and OpenSong needs the
    // player, Playback, Saving, Options and FMemory itself.
    FMemory->Restore();
}

TfrmMain::~TfrmMain() {
    // Has to run while the player and the controls still exist, since the next call starts
    // releasing what the saved state is read from.
    if (FMemory) FMemory->Save();
    FreeSharedObjects();
}

void TfrmMain::CreateSharedObjects() {
    Player = FSettings.CreatePlayer ? FSettings.CreatePlayer() : std::make_unique<TPlayer>();
    RingMaker = std::make_unique<TRingMaker>();
    ActionStatistics = std::make_unique<TUserActionStatistics>();
}

void TfrmMain::FreeSharedObjects() {
    // Lets a second call return at once, so the counters are saved a single time.
    if (FFreed) return;
    FFreed = true;
    Kinds.reset();        // ends a recording under way, leaving no file
    Marking.reset();      // stops the waveform scan and a suggestion under way
    RingPreview.reset();  // its loudness worker hands its result to the player
    RingInfo.reset();     // its clip guard stops measuring
    // The recommended-ring frame first: its loader may still call into this window.
    delete FRingFrame;
    FRingFrame = nullptr;
    if (FCommandServer != nullptr) FCommandServer->close();
    FTagInfo.reset();
    if (Player) {
        // These handlers reach Playback, which goes next. Left in place, a state change reported
        // while the player shuts down would run on a released object.
        Player->OnPlayerStateChange = nullptr;
        Player->OnOpenFileError = nullptr;
        Player->OnFileFinishPlay = nullptr;
    }
    // Holds the player by reference, so it has to go before the player does.
    Playback.reset();
    Player.reset();
    RingMaker.reset();
    if (ActionStatistics) {
        std::string error;
        // A failed save costs only the counters: the reason is traced and the shutdown goes on.
        if (!ActionStatistics->SaveToFileAt(FSettings.DataFolder + TUserActionStatistics::kFileName,
                                            &error)) {
            DebugTrace("usage counters not saved: " + error);
        }
        ActionStatistics.reset();
    }
    if (Saving) Saving->RemoveTempRings();
}

void TfrmMain::CountAction(uint16_t ActionID) {
    // Does nothing once the counters are released, so an action arriving during shutdown passes
    // without effect.
    if (ActionStatistics) ActionStatistics->AddAction(ActionID, 1);
}

void TfrmMain::ConnectControls() {
    btnMin->OnClick = [this](QObject*) { showMinimized(); };
    btnExit->OnClick = [this](QObject*) { close(); };
    // The buttons of actions are connected by the action registry (uShortcuts).
    edtSearch->installEventFilter(this);
    // Enter goes through the button instead of calling btnSearchClick, so it takes whatever path a
    // mouse click on it takes.
    connect(edtSearch, &QLineEdit::returnPressed, this, [this] { btnSearch->Click(); });

    // The two events frame one drag: the first opens an undo gesture at its first step and moves
    // the section along, the second ends the gesture.
    tbSelectSection->OnChanging = [this](QObject*, TTrackKind K) { tbSelectSectionChanging(K); };
    tbSelectSection->OnChanged = [this](QObject*, TTrackKind K) { tbSelectSectionChanged(K); };

    // The step buttons are connected by the marking, which knows a held button from a click.

    btnShowExConfig->OnClick = [this](QObject*) { btnShowExConfigClick(); };
    btnHideExConfig->OnClick = [this](QObject*) { btnHideExConfigClick(); };

    lblHelp->installEventFilter(this);
}

bool TfrmMain::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == edtSearch) {
        if (Event->type() == QEvent::FocusIn) edtSearch->clear();
        if (Event->type() == QEvent::FocusOut) edtSearch->setText(Utf8Text(kSearchPrompt));
    } else if (Watched == lblHelp) {
        if (Event->type() == QEvent::Enter || Event->type() == QEvent::Leave) {
            const bool in = Event->type() == QEvent::Enter;
            // The palette and the font are changed as copies and set back, because Qt hands out
            // the widget's own ones read-only.
            QPalette p = lblHelp->palette();
            p.setColor(QPalette::WindowText,
                       in ? QColor(0x00, 0x99, 0x00) : QColor(0x4C, 0x61, 0x8F));
            lblHelp->setPalette(p);
            QFont f = lblHelp->font();
            f.setUnderline(in);
            lblHelp->setFont(f);
        }
    }
    // Events are watched and not consumed: the base class returns false, so the search field still
    // gets its focus and the label its own Enter and Leave.
    return QWidget::eventFilter(Watched, Event);
}

// ---- opening

void TfrmMain::dragEnterEvent(QDragEnterEvent* Event) {
    // Tests only that there are addresses. Whether they are local files of an accepted type is
    // decided at the drop, where the user can be told why nothing opens.
    if (Event->mimeData()->hasUrls()) Event->acceptProposedAction();
}

void TfrmMain::dropEvent(QDropEvent* Event) {
    Event->acceptProposedAction();
    HandleDroppedUrls(Event->mimeData()->urls());
}

void TfrmMain::HandleDroppedUrls(const QList<QUrl>& Urls) {
    QStringList files;
    QString remote;
    for (const QUrl& url : Urls) {
        // Local files win over other addresses, and just the first of the others is kept for the
        // message. One file dropped with two web addresses opens the file and says nothing about
        // the rest.
        if (url.isLocalFile()) {
            files << url.toLocalFile();
        } else if (remote.isEmpty()) {
            remote = url.toDisplayString();
        }
    }
    // A web page's or a phone's address cannot be read here: the user is told rather than
    // left wondering why nothing opened.
    if (files.isEmpty() && !remote.isEmpty()) {
        Dialogs->Information(
            this, Utf8Text("只能打开本机上的文件，%1不是本机文件。请先把它下载或复制到电脑上。")
                      .arg(remote));
        return;
    }
    HandleDroppedFiles(files);
}

void TfrmMain::HandleDroppedFiles(const QStringList& Files) {
    QStringList accepted;
    for (const QString& f : Files)
        if (AcceptDroppedFile(f)) accepted << f;
    // Counts what is left after filtering: of three files with one accepted, that one opens; with
    // two accepted the user gets the message; with none accepted nothing happens.
    if (accepted.size() == 1) {
        OpenSong(accepted.front());
    } else if (accepted.size() > 1) {
        Dialogs->Information(this, Utf8Text("每次只能打开一个文件，请重新操作！"));
    }
}

void TfrmMain::ListenForCommands() {
    std::string path = FSettings.CopyDataSocket;
    // "-" turns the socket off and an empty path asks for the default place. If no place is found
    // or listening fails, the reason is traced and the window works on without commands.
    if (path == "-") return;
    if (path.empty()) path = CopyDataSocketPath();
    if (path.empty()) {
        DebugTrace("no folder for the command socket");
        return;
    }
    FCommandServer = new QLocalServer(this);
    // Limits access to the user running the program. Qt applies the option when listening starts,
    // so it has to be set before listen.
    FCommandServer->setSocketOptions(QLocalServer::UserAccessOption);
    const QString name = QString::fromStdString(path);
    // On Unix a socket file left by a run that ended abruptly makes listen fail because the
    // address is in use, so the name is cleared first.
    QLocalServer::removeServer(name);
    if (!FCommandServer->listen(name)) {
        DebugTrace("command socket: " + FCommandServer->errorString().toStdString());
        return;
    }
    connect(FCommandServer, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = FCommandServer->nextPendingConnection()) {
            // A peer the check turns down is dropped before anything is read from it. The
            // disconnected handler is not connected yet for this socket, so its deletion is
            // requested here.
            if (!IsSameUserPeer(static_cast<int>(socket->socketDescriptor()))) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            // Each connection has its own reader, kept alive by the lambda's capture, because
            // bytes do not arrive in whole messages. One readyRead may bring half a message or
            // two: Feed takes the bytes and the loop hands on each message that Next can give.
            auto reader = std::make_shared<TCopyDataReader>();
            connect(socket, &QLocalSocket::readyRead, this, [this, socket, reader] {
                const QByteArray bytes = socket->readAll();
                // A stream that Feed refuses cannot be followed any further, so the connection is
                // ended and the disconnected handler deletes the socket.
                if (!reader->Feed(bytes.constData(), static_cast<size_t>(bytes.size()))) {
                    socket->abort();
                    return;
                }
                while (auto message = reader->Next()) {
                    HandleCopyData(*message);
                }
            });
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

void TfrmMain::HandleCopyData(const TCopyDataMessage& Message) {
    // A message without a usable song leaves a trace and nothing else: no dialog appears and the
    // current song stays open.
    const std::optional<std::string> path = SongToOpen(Message);
    if (!path) {
        DebugTrace("copy data: no song, or its name is not text of the message's code page");
        return;
    }
    OpenSong(QString::fromStdString(*path));
}

void TfrmMain::btnOpenClick() {
    const QString file = Dialogs->OpenFile(this, OpenFilter);
    if (!file.isEmpty()) OpenSong(file);
}

void TfrmMain::OpenSong(const QString& FileName) {
    CountAction(uaOpenSong);
    // Set before the player opens the file, so SongFile names the new song at once, while
    // SongLoaded and PlayerFileName go by what the player holds.
    FSession.SetSongFile(FileName.toStdString());
    // Comes before Open and Play because the state changes those calls cause are passed to
    // Playback->StateChanged.
    Playback->SongAsked();
    Player->Open(FileName.toStdString(), false, 0, 0, 0);
    Player->Play(0);
    // The drives are read anew for each song, so a card plugged in since the last one is noticed.
    // Its folder takes precedence; when DefaultOutputFolder finds none, the remembered folder is
    // used.
    DiskManager->RefreshDrives();
    const std::string removable = DefaultOutputFolder(*DiskManager);
    Saving->SetOutFolder(removable.empty() ? FMemory->OutputFolder()
                                           : QString::fromStdString(removable));
    // The quality chosen is a remembered option: it stays from song to song.
    Options->UpdateOptionControls();
    tbSelectSection->SetSelStart(0);
    tbSelectSection->SetSelEnd(tbSelectSection->Max());
    lblSizeWarnInfo->hide();
    FMemory->SongOpened(FileName);
}

bool TfrmMain::SongLoaded() const { return Player && !Player->FileName().empty(); }

// Needs a live player, unlike SongLoaded, which also answers after the player is released.
QString TfrmMain::PlayerFileName() const { return QString::fromStdString(Player->FileName()); }

void TfrmMain::PlayerStateChange(int CurPlayState) {
    // Playback sees every state and decides which one counts as the song being opened. Only a true
    // answer leads to reading the song's details; the others end here.
    if (Playback->StateChanged(static_cast<TPlayerState>(CurPlayState))) SongOpened();
}

namespace {

// Audio CD: 44100 Hz, 16 bits, two channels (its decoder states the byte rate instead).
constexpr int32_t kCdKbps = 1411;

}  // namespace

void TfrmMain::SongOpened() {
    // The song's own title (with its artist) where its tags hold one, else its file name.
    const TRingTags own = OwnSongTags(Player->FileName());
    QString name = QFileInfo(PlayerFileName()).fileName();
    // A title "Rain" by artist "Lee" is shown as "Lee - Rain", and without an artist as "Rain". An
    // artist without a title is not used: the file name stays.
    if (!own.Title.empty()) {
        name = QString::fromStdString(own.Title);
        if (!own.Artist.empty())
            name = QString::fromStdString(own.Artist) + QStringLiteral(" - ") + name;
    }
    lblFileName->setText(Utf8Text("歌曲名称：") + name);
    const QString channels = ChannelWord(Player->GetChannels());
    FTagInfo->LoadFromFile(Player->FileName());
    // The three texts go in with one arg call, which does not look for markers inside the texts it
    // inserts; the calls after it fill the lowest marker left, %4 and then %5. A length of 185000
    // ms is passed on as 185 seconds. The CD rate is 44100 * 16 * 2 = 1411200 bits a second, shown
    // as 1411.
    lblSongInfo->setText(
        Utf8Text("歌曲信息：%1，%2，%3声道，%4 kbps，%5 Hz")
            .arg(SecondsToText(Player->GetLength() / 1000, true),
                 QString::fromStdString(Player->FileType()), channels)
            .arg(ShownBitRate(
                FTagInfo->GetBitRate(),
                Player->DecoderType() == dtCD ? kCdKbps : Player->Controler().Info().BitRate,
                FTagInfo->VariableRate()))
            .arg(Player->GetSampleRate()));
    TSessionSong song;
    song.File = Player->FileName();
    song.Info = Player->Controler().Info();
    // Replaced by the player's length, which also scales the section bar, so times in the session
    // and positions on the bar share one measure.
    song.Info.Duration = Player->GetLength();
    song.Type = Player->DecoderType();
    song.TagKbps = FTagInfo->GetBitRate();
    // The rate of the entry the quality list shows, also when the song is opened again after
    // it ended, so the estimate and the encoder use what the list says.
    TRingOptionsState options = FSession.Options();
    if (options.Mp3()) {
        // A negative answer means the chosen entry gives no rate for this song, and entry 0 is
        // asked instead. So -1 falls back, while 0 is taken as it stands. The chosen entry itself
        // is left unchanged.
        const int32_t kbps = QualityKbps(options.Quality, song.TagKbps);
        options.BitrateKbps = kbps >= 0 ? kbps : QualityKbps(0, song.TagKbps);
    } else if (options.Format == TRingFormat::WAV) {
        // Follows from the song's own format, so it is worked out again for each song. Formats
        // other than MP3 and WAV keep the rate they had.
        options.BitrateKbps = WavRingKbps(song.Info);
    }
    // Song and options go in with one call, so the new rate is not set apart from the song it was
    // worked out for. The local song is moved from and must not be read after this.
    FSession.SetSong(std::move(song), options);
    // FreeSharedObjects releases Marking while the player's events are still hooked, so it can be
    // null here.
    if (Marking) Marking->SongOpened();
}

void TfrmMain::PlayerOpenError() {
    if (FMemory) FMemory->SongFailed(PlayerFileName());
    lblFileName->setText(Utf8Text("歌曲名称：") + QFileInfo(PlayerFileName()).fileName());
    lblSongInfo->setText(Utf8Text("歌曲信息：打开文件失败！"));
    RingInfo->SetText(Utf8Text("铃声信息：未截取"));
    // Clearly empty: nothing of the song before stays to be played, marked or saved.
    Playback->SongFailed();
    if (Marking) Marking->SongFailed();
    // With both sliders at 0 the bar shows no section, in place of the whole length that OpenSong
    // gave it before the failure was known.
    tbSelectSection->SetSelStart(0);
    tbSelectSection->SetSelEnd(0);
    ShowStartTime();
    ShowEndTime();
    if (Actions) Actions->UpdateButtons();
}

void TfrmMain::btnPlayClick() {
    Playback->PlayPause();
    CountAction(uaPlayPause);
}

void TfrmMain::btnSendToPhoneClick() {
    CountAction(uaSendToPhone);
    // Without a handler the click is counted and has no other effect.
    if (FSettings.SendToPhone) FSettings.SendToPhone(*this);
}

void TfrmMain::btnSearchClick() {
    QString keyword = edtSearch->text();
    // An untouched or empty field still searches, with the general word for ringtones as its
    // keyword.
    if (keyword == Utf8Text(kSearchPrompt) || keyword.isEmpty()) keyword = Utf8Text("铃声");
    if (!LaunchSearchIn(FSettings.SearchFolder, keyword.toStdString()))
        Dialogs->Information(this, Utf8Text("没有找到Zarnu播放器，无法搜索铃声！"));
}

// ---- section

void TfrmMain::ShowStartTime() {
    // Both fields are written from the session's time, so a typed value gives way to what the
    // session accepted.
    edtCutStartMin->setText(MinutesText(FSession.StartMs()));
    edtCutStartSec->setText(TenthsText(FSession.StartMs()));
}

void TfrmMain::ShowEndTime() {
    edtCutEndMin->setText(MinutesText(FSession.EndMs()));
    edtCutEndSec->setText(TenthsText(FSession.EndMs()));
}

void TfrmMain::SessionChanged(const TSessionChange& Change) {
    if (Change.Section) {
        ShowStartTime();
        ShowEndTime();
        // The bar being dragged is where the section comes from.
        if (Change.Cause != TSectionCause::Drag) SyncSectionBar();
    }
    if (Change.Options) Options->UpdateOptionControls();
    if (Change.Section || Change.Options) UpdateRingInfo();
    // UpdateRingInfo updates the buttons too, but it is skipped for other kinds of change and
    // returns early without a song, so they are updated here in any case.
    if (Actions) Actions->UpdateButtons();
}

void TfrmMain::UpdateRingInfo() {
    // RingInfo is tested as well because it is made late in the constructor and released early in
    // FreeSharedObjects.
    if (!SongLoaded() || !RingInfo) return;
    RingInfo->Update();
    // Save, send and preview follow the section.
    if (Actions) Actions->UpdateButtons();
}

void TfrmMain::SyncSectionBar() {
    const int32_t length = Player->GetLength();
    // Without a length there is no scale between times and positions, so the bar stays as it is.
    if (length <= 0) return;
    const int start = MsToPosition(FSession.StartMs(), tbSelectSection->Max(), length);
    const int end = MsToPosition(FSession.EndMs(), tbSelectSection->Max(), length);
    // The bar's two sliders swap roles when one passes the other: move the one that keeps
    // them apart first, so both land where the times say.
    if (start <= tbSelectSection->SelEnd()) {
        // From 300-400 to 100-200: moving the start first gives 100-400 and then 100-200. Moving
        // the end first would put it at 200, below the start still at 300.
        tbSelectSection->SetSelStart(start);
        tbSelectSection->SetSelEnd(end);
    } else {
        // From 100-200 to 300-400: the start would pass the old end at 200, so the end goes to 400
        // first and the start then follows to 300.
        tbSelectSection->SetSelEnd(end);
        tbSelectSection->SetSelStart(start);
    }
}

void TfrmMain::btnCutStartClick() {
    CountAction(uaCutStart);
    // The end is passed on unchanged. The cause tells the session which mark was set, which it
    // could not know from two times when the play time lies past the end.
    FSession.SetSection(Playback->PlayTimeMs(), FSession.EndMs(), TSectionCause::MarkStart);
}

void TfrmMain::btnCutEndClick() {
    CountAction(uaCutEnd);
    // A preview under way belongs to the section with the old end, so it is ended before the mark
    // moves.
    Playback->EndPreview();
    FSession.SetSection(FSession.StartMs(), Playback->PlayTimeMs(), TSectionCause::MarkEnd);
}

void TfrmMain::StepMark(bool End, int32_t StepMs, uint64_t Gesture) {
    FSession.StepMark(End, StepMs, Gesture);
}

void TfrmMain::tbSelectSectionChanging(TTrackKind Kind) {
    const int32_t length = Player->GetLength();
    const int max = tbSelectSection->Max();
    // Every step of one drag is one undo step.
    if (FDragGesture == 0) FDragGesture = FSession.NewGesture();
    // With a Max of 1000 and a song of 200000 ms, position 250 stands for 50000 ms. Both ends are
    // sent at every step because the sliders can swap roles during a drag. The cause Drag keeps
    // SessionChanged from writing to the bar.
    FSession.SetSection(PositionToMs(tbSelectSection->SelStart(), max, length),
                        PositionToMs(tbSelectSection->SelEnd(), max, length), TSectionCause::Drag,
                        FDragGesture);
    Playback->EndPreview();
    // Reads the dragged end back from the session, so the zoom shows the time as it was stored and
    // not the raw slider position.
    if (Marking) Marking->ShowZoom(Kind == tkSliderEnd ? FSession.EndMs() : FSession.StartMs());
}

void TfrmMain::tbSelectSectionChanged(TTrackKind Kind) {
    Playback->SectionReleased(Kind);
    // A start dropped without Shift lands on the zero crossing nearest to it.
    if (Kind == tkSliderStart && Marking && !Marking->KeepDrop()) Marking->SnapStart(FDragGesture);
    // Cleared only after SnapStart has used it: the snap joins the undo step of the drag it
    // belongs to, and the next drag asks for a new number.
    FDragGesture = 0;
}

void TfrmMain::btnListenRingClick() {
    CountAction(uaListenRing);
    // The click is counted with or without a song, but there is nothing to preview until one is
    // loaded.
    if (SongLoaded()) Playback->Preview();
}

// ---- options

bool TfrmMain::Mp3Chosen() const { return FSession.Options().Mp3(); }

QList<QWidget*> TfrmMain::ExtraOptionControls() const {
    // Showing and hiding both go through this list, so a control added here follows both buttons.
    return {cbxRingQuality, cbxFormat, cbxPreset, lblFormat, lblPreset};
}

void TfrmMain::btnShowExConfigClick() {
    CountAction(uaShowOptions);
    // A fixed height sets the minimum and maximum together, so the window resizes at once: 450
    // with the extra lists, 300 without them. The width keeps the value fixed in the constructor.
    setFixedHeight(450);
    for (QWidget* w : ExtraOptionControls()) w->show();
    update();
}

void TfrmMain::btnHideExConfigClick() {
    setFixedHeight(300);
    for (QWidget* w : ExtraOptionControls()) w->hide();
    update();
}

// Needs RingInfo to exist; unlike UpdateRingInfo it makes no test.
int32_t TfrmMain::EstimateRingKB() { return RingInfo->EstimateKB(); }

// ---- saving

void TfrmMain::btnSaveRingClick() {
    CountAction(uaSaveRing);
    // Playback is not stopped by the click itself: the constructor hooked that to OnJobStarting,
    // so the song plays on until Saving reports that a job starts.
    Saving->Save();
}

}  // namespace celdomo
