#include "app/ufrmMain.h"

#include <QApplication>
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
#include "app/uClipGuard.h"
#include "app/uMainActions.h"
#include "app/uMainMemory.h"
#include "app/uPlayback.h"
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
#include "skin/uDefaultSkin.h"
#include "skin/uLumClickFilter.h"

namespace celdomo {

namespace {

const char* const kSongPattern = "*.WMA;*.WAV;*.MP1;*.MP2;*.MP3;*.OGG;*.APE;*.FLAC;*.CDA";
const char* const kSearchPrompt = "请输入你要搜索的歌曲名/歌手";

}  // namespace

// ---- free helpers

QString SecondsToText(int32_t Seconds, bool Long) {
    if (Seconds < 0) return {};
    const int m = Seconds / 60, s = Seconds % 60;
    if (!Long) return QString::asprintf("%.1d:%.2d", m, s);
    if (m < 100) return QString::asprintf("%.2d:%.2d", m, s);
    return QString::asprintf("%.3d:%.2d", m, s);
}

QString MinutesText(int32_t Ms) {
    if (Ms < 0) return QStringLiteral("00");
    return QString::asprintf("%.2d", Ms / 60000);
}

QString TenthsText(int32_t Ms) {
    if (Ms < 0) return QStringLiteral("00.0");
    const int inMinute = Ms % 60000;
    // Whole tenths, truncated, as integers so 0.3 s never reads 0.2.
    return QString::asprintf("%.2d.%.1d", inMinute / 1000, (inMinute % 1000) / 100);
}

bool AcceptDroppedFile(const QString& FileName) {
    const QString name = FileName.mid(FileName.lastIndexOf(QLatin1Char('/')) + 1);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return false;
    const QString ext = name.mid(dot).toUpper();
    return QString::fromLatin1(kSongPattern).toUpper().contains(ext);
}

QString GainText(int Position) {
    if (Position <= 0) return Utf8Text("(原始)");
    // The factor the ring maker applies, so the label never promises another loudness.
    return QString::asprintf("%2.1f", GainFactor(Position)) + Utf8Text("倍");
}

QString ChannelWord(int32_t Channels) {
    if (Channels == 1) return Utf8Text("单");
    if (Channels == 2) return Utf8Text("双");
    return QString::number(Channels);
}

const char* WindowFormatName(TRingFormat Format) {
    switch (Format) {
        case TRingFormat::MP3:
            return "MP3";
        case TRingFormat::WAV:
            return "WAV";
        case TRingFormat::M4R:
            return "M4R";
        case TRingFormat::M4A:
            return "M4A";
        case TRingFormat::Ogg:
            return "Ogg";
        case TRingFormat::Opus:
            return "Opus";
    }
    return "";
}

QString RingFileFilter(TRingFormat Format) {
    switch (Format) {
        case TRingFormat::MP3:
            return Utf8Text("MP3音乐文件(*.mp3)|*.mp3");
        case TRingFormat::WAV:
            return Utf8Text("波形文件(*.wav)|*.wav");
        case TRingFormat::M4R:
            return Utf8Text("iPhone铃声(*.m4r)|*.m4r");
        case TRingFormat::M4A:
            return Utf8Text("AAC音乐文件(*.m4a)|*.m4a");
        case TRingFormat::Ogg:
            return Utf8Text("Ogg Vorbis音乐文件(*.ogg)|*.ogg");
        case TRingFormat::Opus:
            return Utf8Text("Opus音乐文件(*.opus)|*.opus");
    }
    return {};
}

QString SizeText(int32_t KB) {
    if (KB >= 1024) return QString::asprintf("%.1fM", KB / 1024.0);
    return QStringLiteral("%1KB").arg(KB);
}

QStringList MainFontFamilies() {
    QStringList families{QStringLiteral("SimSun")};
    const QStringList installed = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
    static const char* const preferred[] = {"WenQuanYi Micro Hei", "Noto Sans CJK SC",
                                            "Noto Sans SC",        "Source Han Sans SC",
                                            "WenQuanYi Zen Hei",   "AR PL UMing CN"};
    for (const char* name : preferred) {
        if (installed.contains(QString::fromLatin1(name))) {
            families << QString::fromLatin1(name);
            return families;
        }
    }
    for (const QString& f : installed) {
        if (f != families.front()) {
            families << f;
            break;
        }
    }
    return families;
}

// ---- the window

TfrmMain::TfrmMain(TMainWindowSettings Settings, QWidget* Parent)
    : QWidget(Parent), FSettings(std::move(Settings)) {
    if (FSettings.DataFolder.empty()) FSettings.DataFolder = AppDataFolder();
    FSettings.DataFolder = WithSlash(FSettings.DataFolder);
    if (FSettings.ProgramFile.empty()) FSettings.ProgramFile = ProgramFile();
    if (FSettings.SearchFolder.empty()) FSettings.SearchFolder = AppFolder();
    if (FSettings.RingFolder.empty()) FSettings.RingFolder = DefaultRingFolder().toStdString();
    FSettings.RingFolder = WithSlash(FSettings.RingFolder);
    if (FSettings.ConfigFile.empty()) FSettings.ConfigFile = DefaultSettingsFile().toStdString();
    Dialogs = FSettings.Dialogs;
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
    ClipGuard = std::make_unique<TClipGuard>();
    ClipGuard->OnResult = [this](double Fraction) {
        FClipping = Fraction > TClipGuard::kWarnFraction;
        RefreshRingInfo();
    };
    ClipGuard->OnOggBytes = [this](int64_t Bytes) {
        FOggBytes = Bytes;
        RefreshRingInfo();
    };
    DiskManager = std::make_unique<TDiskManager>(FSettings.DiskRoot);
    if (FSettings.SpaceQuery) DiskManager->FSpaceQuery = FSettings.SpaceQuery;

    // Creation handler.
    CreateSharedObjects();
    OpenFilter = Utf8Text(
        "所有音频文件|*.WMA;*.WAV;*.MP1;*.MP2;*.MP3;*.OGG;*.APE;*.FLAC;*.CDA|所有文件|*.*|"
        "MP3音乐文件(*.mp3)|*.mp3|WMA文件(*.wma)|*.wma|波形文件(*.wav)|*.wav|"
        "APE无损音频文件(*.ape)|*.ape|OGG(*.ogg)|*.ogg|FLAC无损音频文件(*.flac)|*.flac|"
        "CD音轨文件(*.cda)|*.cda|");
    Player->SetVisualEnabled(false);
    Player->SetDSPProcessEnabled(false);
    Player->SetFadeEnabled(false);
    Player->OnFileFinishPlay = [this](TPlayerModule*) { Playback->Finished(); };
    Player->OnPlayerStateChange = [this](TPlayerModule*, TPlayerState Cur, TPlayerState) {
        PlayerStateChange(Cur);
    };
    Player->OnOpenFileError = [this](TPlayerModule*) { PlayerOpenError(); };
    Player->SetVolume(100);

    CreateControls();  // the window's controls, with their initial texts and states
    Playback = std::make_unique<TPlayback>(
        FSession, *Player,
        TPlaybackWidgets{tbProgress, ldPlayTime, tbSelectSection, btnPlay, btnPause});
    ConnectControls();
    Marking = std::make_unique<TSectionMarking>(*this);
    RingPreview = std::make_unique<TRingPreview>(
        *this, QRect(477, 255, 112, 20), *Player,
        [this] { return std::make_pair(SongFile(), Player->DecoderType()); },
        [this] { return FSession.Options().JobOptions(FSession.StartMs(), FSession.EndMs()); });
    Playback->OnPreview = [this] { RingPreview->Refresh(); };
    Saving =
        std::make_unique<TRingSaving>(FSession, *RingMaker, *Dialogs, *this,
                                      TRingFolders{FSettings.DataFolder, FSettings.RingFolder,
                                                   FSettings.DesktopFolder, FSettings.ProgramFile});
    Saving->OnJobStarting = [this] { Playback->StopForRing(); };
    Saving->OnFolderChosen = [this](const QString& Path) { FMemory->SaveFolderChosen(Path); };
    Playback->OnTick = [this](int32_t PlayMs) {
        Marking->ShowPlayTime(PlayMs);
        RingPreview->Refresh();  // the options as they stand now
    };
    Playback->LoopPreview = [this] { return Marking->LoopPreview(); };
    sknfrmMain->SetSeparatePoint(DefaultSkin::MainSplit());
    FSession.Listen([this](const TSessionChange& Change) { SessionChanged(Change); });
    SetRingInfo(Utf8Text("铃声信息：未截取"));
    lblFileName->setText(Utf8Text("歌曲名称：未读取"));
    lblSongInfo->setText(Utf8Text("歌曲信息：未读取"));
    {
        const QSignalBlocker block(cbxRingQuality);
        for (const TRingQuality& q : kRingQualities) cbxRingQuality->addItem(Utf8Text(q.Text));
    }
    UpdateOptionControls();
    FTagInfo = std::make_unique<TTagInfo>();
    tbSelectSection->SetSelStart(150);
    tbSelectSection->SetSelEnd(850);
    btnShowExConfig->Click();
    resize(kMainWidth, kMainHeight);
    setFixedSize(kMainWidth, kMainHeight);
    edtSearch->setText(Utf8Text(kSearchPrompt));
    pnlHot->setText(Utf8Text("推荐铃声列表获取中..."));
    if (FSettings.CreateRingFrame) FRingFrame = FSettings.CreateRingFrame(*this, pnlHot);
    Kinds = std::make_unique<TRingKinds>(*this);
    Actions = std::make_unique<TMainActions>(*this);
    InstallMainKeyboard(*this);
    NameMainControls(*this);

    setAcceptDrops(true);
    ListenForCommands();
    // Centred on the desktop.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(kMainWidth / 2, kMainHeight / 2));
    }
    FMemory = std::make_unique<TMainMemory>(*this, QString::fromStdString(FSettings.ConfigFile));
    FMemory->Restore();
}

TfrmMain::~TfrmMain() {
    if (FMemory) FMemory->Save();
    FreeSharedObjects();
}

void TfrmMain::CreateSharedObjects() {
    Player = FSettings.CreatePlayer ? FSettings.CreatePlayer() : std::make_unique<TPlayer>();
    RingMaker = std::make_unique<TRingMaker>();
    ActionStatistics = std::make_unique<TUserActionStatistics>();
}

void TfrmMain::FreeSharedObjects() {
    if (FFreed) return;
    FFreed = true;
    Kinds.reset();        // ends a recording under way, leaving no file
    Marking.reset();      // stops the waveform scan and a suggestion under way
    RingPreview.reset();  // its loudness worker hands its result to the player
    ClipGuard.reset();
    // The recommended-ring frame first: its loader may still call into this window.
    delete FRingFrame;
    FRingFrame = nullptr;
    if (FCommandServer != nullptr) FCommandServer->close();
    FTagInfo.reset();
    if (Player) {
        Player->OnPlayerStateChange = nullptr;
        Player->OnOpenFileError = nullptr;
        Player->OnFileFinishPlay = nullptr;
    }
    Playback.reset();
    Player.reset();
    RingMaker.reset();
    if (ActionStatistics) {
        std::string error;
        if (!ActionStatistics->SaveToFileAt(FSettings.DataFolder + TUserActionStatistics::kFileName,
                                            &error)) {
            DebugTrace("usage counters not saved: " + error);
        }
        ActionStatistics.reset();
    }
    if (Saving) Saving->RemoveTempRings();
}

void TfrmMain::CountAction(uint16_t ActionID) {
    if (ActionStatistics) ActionStatistics->AddAction(ActionID, 1);
}

void TfrmMain::ConnectControls() {
    btnMin->OnClick = [this](QObject*) { showMinimized(); };
    btnExit->OnClick = [this](QObject*) { close(); };
    // The buttons of actions are connected by the action registry (uShortcuts).
    edtSearch->installEventFilter(this);
    connect(edtSearch, &QLineEdit::returnPressed, this, [this] { btnSearch->Click(); });

    tbSelectSection->OnChanging = [this](QObject*, TTrackKind K) { tbSelectSectionChanging(K); };
    tbSelectSection->OnChanged = [this](QObject*, TTrackKind K) { tbSelectSectionChanged(K); };
    tbSelectSection->OnClick = [](QObject*, double) {};

    // The step buttons are connected by the marking, which knows a held button from a click.

    // The options: every change is made to the session's value and shown by its listener.
    btnMp3UnEnable->OnClick = [this](QObject*) { btnMp3UnEnableClick(); };
    btnWavUnEnable->OnClick = [this](QObject*) { btnWavUnEnableClick(); };
    // The texts beside the format glyphs choose the format as the glyphs do; choosing the one
    // already chosen does nothing.
    for (QLabel* l : {lblMp3, lblQuality, lblQualityHint})
        TLumClickFilter::Attach(l, [this] { ChooseFormat(TRingFormat::MP3); });
    TLumClickFilter::Attach(lblWav, [this] { ChooseFormat(TRingFormat::WAV); });
    connect(cbxRingQuality, &QComboBox::currentIndexChanged, this,
            [this] { cbxRingQualityChange(); });
    connect(cbxChannel, &QComboBox::currentIndexChanged, this, [this] { cbxChannelChange(); });
    connect(cbxFormat, &QComboBox::currentIndexChanged, this, [this] { cbxFormatChange(); });
    connect(cbxPreset, &QComboBox::currentIndexChanged, this, [this] { cbxPresetChange(); });
    using TSwitch = bool TRingOptionsState::*;
    const auto toggle = [this](TLumSkinButton* Button, TSwitch Option, bool On) {
        Button->OnClick = [this, Option, On](QObject*) {
            TRingOptionsState options = FSession.Options();
            options.*Option = On;
            ChangeOptions(options);
        };
    };
    toggle(btnHeadFadeCheck, &TRingOptionsState::FadeInOn, false);
    toggle(btnHeadFadeUnCheck, &TRingOptionsState::FadeInOn, true);
    toggle(btnTailFadeCheck, &TRingOptionsState::FadeOutOn, false);
    toggle(btnTailFadeUnCheck, &TRingOptionsState::FadeOutOn, true);
    toggle(btnAmplifyVolumeCheck, &TRingOptionsState::GainOn, false);
    toggle(btnAmplifyVolumeUnCheck, &TRingOptionsState::GainOn, true);
    toggle(btnNormalizeCheck, &TRingOptionsState::Normalize, false);
    toggle(btnNormalizeUnCheck, &TRingOptionsState::Normalize, true);
    using TText = std::string TRingOptionsState::*;
    const auto typed = [this](QLineEdit* Edit, TText Option) {
        // The typing in one edit is one undo step until the focus leaves it.
        auto gesture = std::make_shared<uint64_t>(0);
        connect(Edit, &QLineEdit::textChanged, this, [this, Option, gesture](const QString& Text) {
            TRingOptionsState options = FSession.Options();
            if (options.*Option == Text.toStdString()) return;  // shown, not typed
            if (*gesture == 0) *gesture = FSession.NewGesture();
            options.*Option = Text.toStdString();
            ChangeOptions(options, *gesture);
        });
        connect(Edit, &QLineEdit::editingFinished, this, [gesture] { *gesture = 0; });
    };
    typed(edtHeadFade, &TRingOptionsState::FadeInText);
    typed(edtTailFade, &TRingOptionsState::FadeOutText);
    tbAmplifyVolume->OnChanged = [this](QObject*) { tbAmplifyVolumeChanged(); };
    tbAmplifyVolume->OnMouseDown = [this](QObject*, Qt::MouseButton, Qt::KeyboardModifiers, int,
                                          int) { FGainGesture = FSession.NewGesture(); };
    tbAmplifyVolume->OnMouseUp = [this](QObject*, Qt::MouseButton, Qt::KeyboardModifiers, int,
                                        int) { FGainGesture = 0; };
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
            QPalette p = lblHelp->palette();
            p.setColor(QPalette::WindowText,
                       in ? QColor(0x00, 0x99, 0x00) : QColor(0x4C, 0x61, 0x8F));
            lblHelp->setPalette(p);
            QFont f = lblHelp->font();
            f.setUnderline(in);
            lblHelp->setFont(f);
        }
    }
    return QWidget::eventFilter(Watched, Event);
}

// ---- opening

void TfrmMain::dragEnterEvent(QDragEnterEvent* Event) {
    if (Event->mimeData()->hasUrls()) Event->acceptProposedAction();
}

void TfrmMain::dropEvent(QDropEvent* Event) {
    QStringList files;
    for (const QUrl& url : Event->mimeData()->urls()) {
        if (url.isLocalFile()) files << url.toLocalFile();
    }
    Event->acceptProposedAction();
    HandleDroppedFiles(files);
}

void TfrmMain::HandleDroppedFiles(const QStringList& Files) {
    QStringList accepted;
    for (const QString& f : Files)
        if (AcceptDroppedFile(f)) accepted << f;
    if (accepted.size() == 1) {
        OpenSong(accepted.front());
    } else if (accepted.size() > 1) {
        Dialogs->Information(this, Utf8Text("每次只能打开一个文件，请重新操作！"));
    }
}

void TfrmMain::ListenForCommands() {
    std::string path = FSettings.CopyDataSocket;
    if (path == "-") return;
    if (path.empty()) path = CopyDataSocketPath();
    if (path.empty()) {
        DebugTrace("no folder for the command socket");
        return;
    }
    FCommandServer = new QLocalServer(this);
    FCommandServer->setSocketOptions(QLocalServer::UserAccessOption);
    const QString name = QString::fromStdString(path);
    QLocalServer::removeServer(name);
    if (!FCommandServer->listen(name)) {
        DebugTrace("command socket: " + FCommandServer->errorString().toStdString());
        return;
    }
    connect(FCommandServer, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = FCommandServer->nextPendingConnection()) {
            if (!IsSameUserPeer(static_cast<int>(socket->socketDescriptor()))) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            auto reader = std::make_shared<TCopyDataReader>();
            connect(socket, &QLocalSocket::readyRead, this, [this, socket, reader] {
                const QByteArray bytes = socket->readAll();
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
    FSession.SetSongFile(FileName.toStdString());
    Playback->SongAsked();
    Player->Open(FileName.toStdString(), false, 0, 0, 0);
    Player->Play(0);
    DiskManager->RefreshDrives();
    const std::string removable = DefaultOutputFolder(*DiskManager);
    Saving->SetOutFolder(removable.empty() ? FMemory->OutputFolder()
                                           : QString::fromStdString(removable));
    // The quality chosen is a remembered option: it stays from song to song.
    UpdateOptionControls();
    tbSelectSection->SetSelStart(0);
    tbSelectSection->SetSelEnd(tbSelectSection->Max());
    lblSizeWarnInfo->hide();
    FMemory->SongOpened(FileName);
}

bool TfrmMain::SongLoaded() const { return Player && !Player->FileName().empty(); }

QString TfrmMain::PlayerFileName() const { return QString::fromStdString(Player->FileName()); }

void TfrmMain::PlayerStateChange(int CurPlayState) {
    if (Playback->StateChanged(static_cast<TPlayerState>(CurPlayState))) SongOpened();
}

void TfrmMain::SongOpened() {
    lblFileName->setText(Utf8Text("歌曲名称：") + QFileInfo(PlayerFileName()).fileName());
    const QString channels = ChannelWord(Player->GetChannels());
    FTagInfo->LoadFromFile(Player->FileName());
    lblSongInfo->setText(Utf8Text("歌曲信息：%1，%2，%3声道，%4 kbps，%5 Hz")
                             .arg(SecondsToText(Player->GetLength() / 1000, true),
                                  QString::fromStdString(Player->FileType()), channels)
                             .arg(FTagInfo->GetBitRate())
                             .arg(Player->GetSampleRate()));
    TSessionSong song;
    song.File = Player->FileName();
    song.Info = Player->Controler().Info();
    song.Info.Duration = Player->GetLength();
    song.Type = Player->DecoderType();
    song.TagKbps = FTagInfo->GetBitRate();
    // The rate of the entry the quality list shows, also when the song is opened again after
    // it ended, so the estimate and the encoder use what the list says.
    TRingOptionsState options = FSession.Options();
    if (options.Mp3()) {
        const int32_t kbps = QualityKbps(options.Quality, song.TagKbps);
        options.BitrateKbps = kbps >= 0 ? kbps : QualityKbps(0, song.TagKbps);
    } else if (options.Format == TRingFormat::WAV) {
        options.BitrateKbps = WavBitrate();
    }
    FSession.SetSong(std::move(song), options);
    if (Marking) Marking->SongOpened();
}

void TfrmMain::PlayerOpenError() {
    lblFileName->setText(Utf8Text("歌曲名称：") + QFileInfo(PlayerFileName()).fileName());
    lblSongInfo->setText(Utf8Text("歌曲信息：打开文件失败！"));
    SetRingInfo(Utf8Text("铃声信息：未截取"));
}

void TfrmMain::btnPlayClick() {
    Playback->PlayPause();
    CountAction(uaPlayPause);
}

void TfrmMain::btnSendToPhoneClick() {
    CountAction(uaSendToPhone);
    if (FSettings.SendToPhone) FSettings.SendToPhone(*this);
}

void TfrmMain::btnSearchClick() {
    QString keyword = edtSearch->text();
    if (keyword == Utf8Text(kSearchPrompt) || keyword.isEmpty()) keyword = Utf8Text("铃声");
    if (!LaunchSearchIn(FSettings.SearchFolder, keyword.toStdString()))
        Dialogs->Information(this, Utf8Text("没有找到Zarnu播放器，无法搜索铃声！"));
}

// ---- section

void TfrmMain::ShowStartTime() {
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
    if (Change.Options) UpdateOptionControls();
    if (Change.Section || Change.Options) UpdateRingInfo();
    if (Actions) Actions->UpdateButtons();
}

void TfrmMain::ChangeOptions(const TRingOptionsState& Options, uint64_t Gesture) {
    FSession.SetOptions(Options, true, Gesture);
}

void TfrmMain::UpdateRingInfo() {
    if (!SongLoaded()) return;
    if (FSession.StartMs() < 0) {
        // An end marked before the start: nothing can be saved until a start is marked.
        SetRingInfo(Utf8Text("铃声信息：未截取"));
        lblSizeWarnInfo->hide();
    } else {
        RefreshRingInfo();
    }
    // Save, send and preview follow the section.
    if (Actions) Actions->UpdateButtons();
}

void TfrmMain::SetRingInfo(const QString& Text) {
    // The label is as wide as its text (the size warning sits beside it), so every new text
    // resizes it; a label sized for another text cuts this one.
    lblRingInfo->setText(Text);
    lblRingInfo->adjustSize();
}

void TfrmMain::ShowRingInfo(const QString& DurationText, int32_t SizeKB) {
    CheckClipping();
    MeasureOggSize();
    // An Ogg ring made at a quality follows the music: the estimate is a guide until the
    // section has been encoded.
    const bool guide =
        FSession.Options().Format == TRingFormat::Ogg && !FOggKey.isEmpty() && FOggBytes < 0;
    // The Ogg ring is measured one pass long; an alarm's passes are as large.
    const TRingOptionsState& options = FSession.Options();
    const int32_t sectionMs = FSession.EndMs() - FSession.StartMs();
    const int32_t passMs = options.PassMs(sectionMs);
    const int32_t passes = passMs > 0 ? std::max(1, options.RingMs(sectionMs) / passMs) : 1;
    if (!FOggKey.isEmpty() && FOggBytes >= 0)
        SizeKB =
            static_cast<int32_t>(std::llround(static_cast<double>(FOggBytes) * passes / 1024.0));
    const char* line = guide ? "铃声信息：时长 %1，大小约 %2KB" : "铃声信息：时长 %1，大小 %2KB";
    QString text = Utf8Text(line).arg(DurationText).arg(SizeKB);
    if (FClipping) text += Utf8Text("（会削波）");
    SetRingInfo(text);
    // The hint is the limit that matters to the preset: an iPhone's length, the small file's
    // size; the others keep the advice for a ring that is downloaded to a phone, by its type.
    QString hint;
    if (options.Type == TRingType::Notification && sectionMs > kNotificationMaxMs) {
        hint =
            Utf8Text("（提示：通知音最长%1秒，保存时截取前%1秒）").arg(kNotificationMaxMs / 1000);
    } else if (options.Preset == TRingPreset::IPhone &&
               static_cast<int64_t>(sectionMs) * passes > kIPhoneMaxMs) {
        hint = passes > 1 ? Utf8Text("（提示：iPhone铃声最长%1秒，保存时每遍截取前%2秒）")
                                .arg(kIPhoneMaxMs / 1000)
                                .arg(options.PassMs(sectionMs) / 1000.0, 0, 'f', 1)
                          : Utf8Text("（提示：iPhone铃声最长%1秒，保存时截取前%1秒）")
                                .arg(kIPhoneMaxMs / 1000);
    } else if (options.JobOptions(0, sectionMs).MaxKB > 0) {
        TRingJobOptions job = options.JobOptions(0, sectionMs);
        TRingFit fit;
        if (!FitRingOptions(job, Player->Controler().Info(), fit))
            hint = Utf8Text("（提示：最低码率也超过%1，请缩短截取段）").arg(SizeText(job.MaxKB));
    } else if (SizeKB > options.SizeHintKB(sectionMs)) {
        hint =
            Utf8Text("（提示：建议铃声大小不超过%1）").arg(SizeText(options.SizeHintKB(sectionMs)));
    }
    if (hint.isEmpty()) {
        lblSizeWarnInfo->hide();
        return;
    }
    lblSizeWarnInfo->setText(hint);
    lblSizeWarnInfo->adjustSize();
    lblSizeWarnInfo->move(lblRingInfo->geometry().right() + 1 + 5, lblRingInfo->y());
    lblSizeWarnInfo->show();
}

void TfrmMain::RefreshRingInfo() {
    if (!SongLoaded() || FSession.StartMs() == -1 || FSession.EndMs() < FSession.StartMs()) return;
    ShowRingInfo(SecondsToText(
                     FSession.Options().RingMs(FSession.EndMs() - FSession.StartMs()) / 1000, true),
                 EstimateRingKB());
}

void TfrmMain::CheckClipping() {
    const int32_t gain =
        GainFromPosition(FSession.Options().GainOn, FSession.Options().GainPosition);
    const int32_t start = std::max(FSession.StartMs(), 0);
    const int32_t end = start + FSession.Options().PassMs(FSession.EndMs() - start);
    // With loudness normalisation the limiter keeps every peak below full scale.
    const bool needed =
        SongLoaded() && end > start && gain > 10000 && !FSession.Options().Normalize;
    const QString key =
        needed ? QStringLiteral("%1|%2|%3|%4").arg(SongFile()).arg(start).arg(end).arg(gain)
               : QString();
    if (key == FClipKey) return;
    FClipKey = key;
    FClipping = false;  // until the guard has measured this section at this gain
    if (!needed) {
        ClipGuard->Cancel();
        return;
    }
    ClipGuard->Check(FSession.Song().File, start, end, gain);
}

void TfrmMain::MeasureOggSize() {
    const int32_t start = std::max(FSession.StartMs(), 0);
    const int32_t end = start + FSession.Options().PassMs(FSession.EndMs() - start);
    // A size target (the small preset, a notification) picks a bit rate, which the estimate
    // already follows.
    const bool needed = SongLoaded() && end > start &&
                        FSession.Options().Format == TRingFormat::Ogg &&
                        FSession.Options().JobOptions(start, end).MaxKB == 0;
    const QString key = needed ? QStringLiteral("%1|%2|%3|%4|%5")
                                     .arg(SongFile())
                                     .arg(start)
                                     .arg(end)
                                     .arg(FSession.Options().OggQuality)
                                     .arg(FSession.Options().Channels)
                               : QString();
    if (key == FOggKey) return;
    FOggKey = key;
    FOggBytes = -1;  // until the guard has encoded this section
    if (!needed) {
        ClipGuard->CancelOgg();
        return;
    }
    ClipGuard->MeasureOgg(FSession.Song().File, start, end, FSession.Options().OggQuality,
                          FSession.Options().Channels);
}

void TfrmMain::SyncSectionBar() {
    const int32_t length = Player->GetLength();
    if (length <= 0) return;
    const int start = MsToPosition(FSession.StartMs(), tbSelectSection->Max(), length);
    const int end = MsToPosition(FSession.EndMs(), tbSelectSection->Max(), length);
    // The bar's two sliders swap roles when one passes the other: move the one that keeps
    // them apart first, so both land where the times say.
    if (start <= tbSelectSection->SelEnd()) {
        tbSelectSection->SetSelStart(start);
        tbSelectSection->SetSelEnd(end);
    } else {
        tbSelectSection->SetSelEnd(end);
        tbSelectSection->SetSelStart(start);
    }
}

void TfrmMain::btnCutStartClick() {
    CountAction(uaCutStart);
    FSession.SetSection(Playback->PlayTimeMs(), FSession.EndMs(), TSectionCause::MarkStart);
}

void TfrmMain::btnCutEndClick() {
    CountAction(uaCutEnd);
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
    FSession.SetSection(PositionToMs(tbSelectSection->SelStart(), max, length),
                        PositionToMs(tbSelectSection->SelEnd(), max, length), TSectionCause::Drag,
                        FDragGesture);
    Playback->EndPreview();
    if (Marking) Marking->ShowZoom(Kind == tkSliderEnd ? FSession.EndMs() : FSession.StartMs());
}

void TfrmMain::tbSelectSectionChanged(TTrackKind Kind) {
    Playback->SectionReleased(Kind);
    // A start dropped without Shift lands on the zero crossing nearest to it.
    if (Kind == tkSliderStart && !tbSelectSection->AltDrag() && Marking)
        Marking->SnapStart(FDragGesture);
    FDragGesture = 0;
}

void TfrmMain::btnListenRingClick() {
    CountAction(uaListenRing);
    if (SongLoaded()) Playback->Preview();
}

// ---- options

bool TfrmMain::Mp3Chosen() const { return FSession.Options().Mp3(); }

int32_t TfrmMain::WavBitrate() { return WavRingKbps(Player->Controler().Info()); }

void TfrmMain::UpdateOptionControls() {
    const bool mp3 = FSession.Options().Mp3();
    const bool wav = FSession.Options().Format == TRingFormat::WAV;
    // The glyphs show MP3 and WAV; for another format neither is on.
    btnMp3Enable->setVisible(mp3);
    btnMp3UnEnable->setVisible(!mp3);
    btnWavEnable->setVisible(wav);
    btnWavUnEnable->setVisible(!wav);
    const std::span<const TRingRate> rates = RingRates(FSession.Options().Format);
    {
        const QSignalBlocker block(cbxRingQuality);
        const TRingFormat list = rates.empty() ? TRingFormat::MP3 : FSession.Options().Format;
        if (list != FQualityList || cbxRingQuality->count() == 0) {
            FQualityList = list;
            cbxRingQuality->clear();
            if (rates.empty()) {
                for (const TRingQuality& q : kRingQualities)
                    cbxRingQuality->addItem(Utf8Text(q.Text));
            }
            for (const TRingRate& r : rates) {
                cbxRingQuality->addItem(r.Quality >= -1 ? Utf8Text("质量 %1").arg(r.Quality)
                                                        : QStringLiteral("%1 kbps").arg(r.Kbps));
            }
        }
        cbxRingQuality->setCurrentIndex(rates.empty()
                                            ? FSession.Options().Quality
                                            : NearestRingRate(rates, FSession.Options().BitrateKbps,
                                                              FSession.Options().OggQuality));
    }
    // The small preset picks the MP3 rate itself.
    cbxRingQuality->setEnabled((mp3 && FSession.Options().Preset != TRingPreset::Small) ||
                               !rates.empty());
    {
        const QSignalBlocker block(cbxFormat);
        cbxFormat->setCurrentIndex(
            static_cast<int>(std::find(std::begin(kWindowFormats), std::end(kWindowFormats),
                                       FSession.Options().Format) -
                             std::begin(kWindowFormats)));
    }
    {
        const QSignalBlocker block(cbxPreset);
        cbxPreset->setCurrentIndex(
            static_cast<int>(std::find(std::begin(kWindowPresets), std::end(kWindowPresets),
                                       FSession.Options().Preset) -
                             std::begin(kWindowPresets)));
    }
    {
        const QSignalBlocker block(cbxChannel);
        cbxChannel->setCurrentIndex(FSession.Options().Channels - 1);
    }
    const auto showPair = [](bool On, TLumSkinButton* Check, TLumSkinButton* UnCheck) {
        Check->setVisible(On);
        UnCheck->setVisible(!On);
    };
    showPair(FSession.Options().FadeInOn, btnHeadFadeCheck, btnHeadFadeUnCheck);
    showPair(FSession.Options().FadeOutOn, btnTailFadeCheck, btnTailFadeUnCheck);
    showPair(FSession.Options().GainOn, btnAmplifyVolumeCheck, btnAmplifyVolumeUnCheck);
    showPair(FSession.Options().Normalize, btnNormalizeCheck, btnNormalizeUnCheck);
    // The edits and the bar are where these values are typed and dragged: they are set only
    // when they show something else, so no change event comes back.
    const auto showText = [](QLineEdit* Edit, const std::string& Text) {
        const QString text = QString::fromStdString(Text);
        if (Edit->text() != text) Edit->setText(text);
    };
    showText(edtHeadFade, FSession.Options().FadeInText);
    showText(edtTailFade, FSession.Options().FadeOutText);
    if (tbAmplifyVolume->Position() != FSession.Options().GainPosition)
        tbAmplifyVolume->SetPosition(FSession.Options().GainPosition);
    lblAmp->setText(GainText(FSession.Options().GainPosition));
}

void TfrmMain::btnMp3UnEnableClick() {
    TRingOptionsState options = FSession.Options();
    options.Preset = TRingPreset::Custom;
    options.Format = TRingFormat::MP3;
    const int32_t kbps = QualityKbps(options.Quality, FTagInfo ? FTagInfo->GetBitRate() : -1);
    if (kbps >= 0) options.BitrateKbps = kbps;
    ChangeOptions(options);
}

void TfrmMain::btnWavUnEnableClick() {
    TRingOptionsState options = FSession.Options();
    options.Preset = TRingPreset::Custom;
    options.Format = TRingFormat::WAV;
    options.BitrateKbps = WavBitrate();
    ChangeOptions(options);
}

void TfrmMain::cbxRingQualityChange() {
    TRingOptionsState options = FSession.Options();
    if (options.Format == TRingFormat::WAV) return;
    const int entry = cbxRingQuality->currentIndex();
    if (options.Mp3()) {
        options.Quality = entry;
        const int32_t kbps = QualityKbps(options.Quality, FTagInfo ? FTagInfo->GetBitRate() : -1);
        if (kbps >= 0) options.BitrateKbps = kbps;
    } else {
        const std::span<const TRingRate> rates = RingRates(options.Format);
        if (entry < 0 || entry >= static_cast<int>(rates.size())) return;
        if (rates[entry].Quality >= -1) {
            options.OggQuality = rates[entry].Quality;
        } else {
            options.BitrateKbps = rates[entry].Kbps;
        }
    }
    // A rate chosen by hand is no preset's any more.
    options.Preset = TRingPreset::Custom;
    ChangeOptions(options);
}

void TfrmMain::cbxChannelChange() {
    TRingOptionsState options = FSession.Options();
    options.Channels = cbxChannel->currentIndex() == 0 ? 1 : 2;
    ChangeOptions(options);
}

void TfrmMain::cbxFormatChange() {
    const int entry = cbxFormat->currentIndex();
    if (entry >= 0 && entry < static_cast<int>(std::size(kWindowFormats)))
        ChooseFormat(kWindowFormats[entry]);
}

void TfrmMain::ChooseFormat(TRingFormat Format) {
    if (Format == FSession.Options().Format) return;
    if (Format == TRingFormat::MP3) return btnMp3UnEnableClick();
    if (Format == TRingFormat::WAV) return btnWavUnEnableClick();
    TRingOptionsState options = FSession.Options();
    // The rate nearest the one chosen before; WAV's PCM rate is no guide.
    if (options.Format == TRingFormat::WAV) options.BitrateKbps = 128;
    options.Preset = TRingPreset::Custom;
    options.Format = Format;
    const std::span<const TRingRate> rates = RingRates(Format);
    const int entry = NearestRingRate(rates, options.BitrateKbps, options.OggQuality);
    if (entry >= 0 && rates[entry].Quality < -1) options.BitrateKbps = rates[entry].Kbps;
    ChangeOptions(options);
}

void TfrmMain::cbxPresetChange() {
    const int entry = cbxPreset->currentIndex();
    if (entry < 0 || entry >= static_cast<int>(std::size(kWindowPresets))) return;
    ApplyPreset(kWindowPresets[entry]);
}

void TfrmMain::ApplyPreset(TRingPreset Preset) {
    // The engine's preset decides the format and rate; the window keeps them as its options.
    TRingOptionsState options = FSession.Options();
    TRingJobOptions job = options.JobOptions(0, 0);
    ApplyRingPreset(Preset, job);
    options.Preset = Preset;
    options.Format = job.Format;
    if (job.Format == TRingFormat::Ogg && job.Quality >= -1) options.OggQuality = job.Quality;
    if (job.Format == TRingFormat::MP3) {
        const int32_t kbps = QualityKbps(options.Quality, FTagInfo ? FTagInfo->GetBitRate() : -1);
        if (kbps >= 0) options.BitrateKbps = kbps;
    } else if (job.Format == TRingFormat::WAV) {
        options.BitrateKbps = WavBitrate();
    } else if (job.Format != TRingFormat::Ogg) {
        options.BitrateKbps = job.BitrateKbps;
    }
    ChangeOptions(options);
}

void TfrmMain::tbAmplifyVolumeChanged() {
    TRingOptionsState options = FSession.Options();
    options.GainPosition = tbAmplifyVolume->Position();
    // Moving the bar off 0 turns the gain on, back to 0 turns it off.
    options.GainOn = options.GainPosition > 0;
    ChangeOptions(options, FGainGesture);
}

QList<QWidget*> TfrmMain::ExtraOptionControls() const {
    return {cbxRingQuality, cbxFormat, cbxPreset, lblFormat, lblPreset};
}

void TfrmMain::btnShowExConfigClick() {
    CountAction(uaShowOptions);
    setFixedHeight(450);
    for (QWidget* w : ExtraOptionControls()) w->show();
    update();
}

void TfrmMain::btnHideExConfigClick() {
    setFixedHeight(300);
    for (QWidget* w : ExtraOptionControls()) w->hide();
    update();
}

int32_t TfrmMain::EstimateRingKB() {
    return FSession.Options().EstimateKB(FSession.EndMs() - FSession.StartMs(),
                                         Player->Controler().Info());
}

// ---- saving

void TfrmMain::btnSaveRingClick() {
    CountAction(uaSaveRing);
    Saving->Save();
}

}  // namespace celdomo
