#include "app/ufrmMain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMimeData>
#include <QPainter>
#include <QUrl>
#include <algorithm>
#include <cmath>

#include "app/ufrmExportProgress.h"
#include "decoders/uTagInfo.h"
#include "online/UUserActionStatistics.h"
#include "online/ZNCmdStream.h"
#include "online/uCopyData.h"
#include "online/uLaunchSearch.h"
#include "platform/uCodePage.h"
#include "platform/uDebugTrace.h"
#include "platform/uDesktopShortcut.h"
#include "platform/uGlobalFunc.h"
#include "platform/uSameFile.h"
#include "player/uPlayer.h"
#include "ring/uMP3Encoder.h"
#include "ring/uRingMaker.h"
#include "skin/uDefaultSkin.h"
#include "skin/uLumClickFilter.h"

namespace celdomo {

std::function<void(TfrmMain&)> TfrmMain::SendToPhoneHandler;
std::function<QWidget*(TfrmMain&, QWidget*)> TfrmMain::CreateRingFrame;

namespace {

QString U(const char* Utf8) { return QString::fromUtf8(Utf8); }

const char* const kSongPattern = "*.WMA;*.WAV;*.MP1;*.MP2;*.MP3;*.OGG;*.APE;*.FLAC;*.CDA";
const char* const kSearchPrompt = "请输入你要搜索的歌曲名/歌手";
const char* const kSourceInUse =
    "铃声源文件正在编辑使用中，无法替换！\r\n如需保存铃声，请重新选择保存路径和文件名。";
const char* const kTempRingName = "$Velmora_Temp_Ring.mp3";
constexpr int kWidth = 700;
constexpr int kHeight = 500;
constexpr int kLeft = 20;

QImage Pic(const char* Name) { return DefaultSkin::Picture(QString::fromLatin1(Name)); }

TLumSkinButton* MakeButton(QWidget* Parent, const char* Picture, int Frames, int X, int Y,
                           const char* Name) {
    auto* b = new TLumSkinButton(Parent);
    b->setObjectName(QString::fromLatin1(Name));
    b->SetStrip(Pic(Picture), Frames);
    b->move(X, Y);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

QLabel* MakeLabel(QWidget* Parent, const QString& Text, int X, int Y, const char* Name = "") {
    auto* l = new QLabel(Text, Parent);
    l->setObjectName(QString::fromLatin1(Name));
    l->setAttribute(Qt::WA_TranslucentBackground);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, DefaultSkin::Text());
    l->setPalette(p);
    l->adjustSize();
    l->move(X, Y);
    return l;
}

QLineEdit* MakeEdit(QWidget* Parent, const QString& Text, QRect Geometry, bool ReadOnly,
                    const char* Name) {
    auto* e = new QLineEdit(Text, Parent);
    e->setObjectName(QString::fromLatin1(Name));
    e->setGeometry(Geometry);
    e->setReadOnly(ReadOnly);
    if (ReadOnly) e->setFocusPolicy(Qt::NoFocus);
    e->setAlignment(ReadOnly ? Qt::AlignCenter : Qt::AlignRight | Qt::AlignVCenter);
    e->setStyleSheet(QStringLiteral("QLineEdit{border:1px solid #C9D6E6;border-radius:2px;"
                                    "padding:0 3px;background:%1;color:#34485E;}")
                         .arg(ReadOnly ? QStringLiteral("#F6F9FD") : QStringLiteral("white")));
    return e;
}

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

int32_t PositionToMs(int32_t Position, int32_t Max, int32_t LengthMs) {
    if (Max <= 0) return 0;
    return static_cast<int32_t>(Round(static_cast<double>(LengthMs) * Position / Max));
}

int32_t MsToPosition(int32_t Ms, int32_t Max, int32_t LengthMs) {
    if (LengthMs <= 0) return 0;
    return static_cast<int32_t>(Round(static_cast<double>(Max) * Ms / LengthMs));
}

bool AcceptDroppedFile(const QString& FileName) {
    const QString name = FileName.mid(FileName.lastIndexOf(QLatin1Char('/')) + 1);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return false;
    const QString ext = name.mid(dot).toUpper();
    return QString::fromLatin1(kSongPattern).toUpper().contains(ext);
}

int32_t FadeMs(bool On, const QString& Text) {
    if (!On) return 0;
    bool ok = false;
    int value = Text.trimmed().toInt(&ok);
    if (!ok) value = 0;
    return std::max(value, 200);
}

int32_t GainFromPosition(bool On, int Position) {
    if (!On) return 10000;
    return static_cast<int32_t>(std::trunc((Position / 10.0 + 1.0) * 10000.0));
}

QString GainText(int Position) {
    if (Position <= 0) return U("(原始)");
    // The factor the ring maker applies, so the label never promises another loudness.
    return QString::asprintf("%2.1f", Position / 10.0 + 1.0) + U("倍");
}

int32_t EstimateKB(int32_t DurationMs, int32_t BitrateKbps, bool HalveForMono) {
    const double kbps = HalveForMono ? BitrateKbps / 2.0 : BitrateKbps;
    return static_cast<int32_t>(Round(DurationMs / 1000.0 * (kbps / 8.0) * 0.9765625));
}

int32_t EstimateWavKB(int32_t DurationMs, const TAudioInfo& Info, bool MonoChosen) {
    const int64_t sourceAlign = int64_t{Info.BitsPerSample / 8} * Info.Channels;
    const int64_t byteRate = int64_t{Info.SampleRate} * sourceAlign;
    if (sourceAlign <= 0 || byteRate <= 0 || DurationMs <= 0) return 0;
    // The section in whole frames, as the ring maker counts it: rounded, then one frame more.
    const int64_t sectionBytes = Round(static_cast<double>(DurationMs) * byteRate / 1000.0);
    const int64_t frames = sectionBytes / sourceAlign + 1;
    const int64_t channels = MonoChosen && Info.Channels == 2 ? 1 : Info.Channels;
    const int64_t bytes = 44 + frames * (Info.BitsPerSample / 8) * channels;
    return static_cast<int32_t>(Round(static_cast<double>(bytes) / 1024.0));
}

int32_t WavRingKbps(const TAudioInfo& Info) {
    return static_cast<int32_t>(Round(static_cast<double>(Info.SampleRate) * Info.Channels *
                                      (Info.BitsPerSample / 8 * 8) / 1000.0));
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
    Dialogs = FSettings.Dialogs;
    if (Dialogs == nullptr) {
        FOwnDialogs = std::make_unique<TQtDialogs>();
        Dialogs = FOwnDialogs.get();
    }
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(U("Celdomo铃声制作软件"));
    QFont font;
    font.setFamilies(MainFontFamilies());
    font.setPixelSize(12);
    setFont(font);

    FDispatcher = std::make_unique<TQtDispatcher>();
    DiskManager = std::make_unique<TDiskManager>(FSettings.DiskRoot);
    if (FSettings.SpaceQuery) DiskManager->FSpaceQuery = FSettings.SpaceQuery;

    // Creation handler.
    CreateSharedObjects();
    OpenFilter =
        U("所有音频文件|*.WMA;*.WAV;*.MP1;*.MP2;*.MP3;*.OGG;*.APE;*.FLAC;*.CDA|所有文件|*.*|"
          "MP3音乐文件(*.mp3)|*.mp3|WMA文件(*.wma)|*.wma|波形文件(*.wav)|*.wav|"
          "APE无损音频文件(*.ape)|*.ape|OGG(*.ogg)|*.ogg|FLAC无损音频文件(*.flac)|*.flac|"
          "CD音轨文件(*.cda)|*.cda|");
    Player->SetVisualEnabled(false);
    Player->SetDSPProcessEnabled(false);
    Player->SetFadeEnabled(false);
    Player->OnFileFinishPlay = [this](TPlayerModule*) { tmrPlay->stop(); };
    Player->OnPlayerStateChange = [this](TPlayerModule*, TPlayerState Cur, TPlayerState) {
        PlayerStateChange(Cur);
    };
    Player->OnOpenFileError = [this](TPlayerModule*) { PlayerOpenError(); };
    Player->SetVolume(100);

    CreateControls();  // the window's controls, with their initial texts and states
    sknfrmMain->SetSeparatePoint(DefaultSkin::MainSplit());
    FStartMs = 0;
    FEndMs = 0;
    SetRingInfo(U("铃声信息：未截取"));
    lblFileName->setText(U("歌曲名称：未读取"));
    lblSongInfo->setText(U("歌曲信息：未读取"));
    for (const char* q : {"默认", "语音", "中等", "良好", "很好"}) cbxRingQuality->addItem(U(q));
    cbxRingQuality->setCurrentIndex(0);
    FTagInfo = std::make_unique<TTagInfo>();
    tbSelectSection->SetSelStart(150);
    tbSelectSection->SetSelEnd(850);
    btnShowExConfig->Click();
    cbxChannel->setCurrentIndex(1);
    resize(kWidth, kHeight);
    setFixedSize(kWidth, kHeight);
    edtSearch->setText(U(kSearchPrompt));
    pnlHot->setText(U("推荐铃声列表获取中..."));
    if (CreateRingFrame) FRingFrame = CreateRingFrame(*this, pnlHot);
    FShortcutDone = false;

    setAcceptDrops(true);
    ListenForCommands();
    // Centred on the desktop.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(kWidth / 2, kHeight / 2));
    }
}

TfrmMain::~TfrmMain() { FreeSharedObjects(); }

void TfrmMain::CreateSharedObjects() {
    Player = FSettings.CreatePlayer ? FSettings.CreatePlayer() : std::make_unique<TPlayer>();
    RingMaker = std::make_unique<TRingMaker>();
    ActionStatistics = std::make_unique<TUserActionStatistics>();
}

void TfrmMain::FreeSharedObjects() {
    if (FFreed) return;
    FFreed = true;
    // The recommended-ring frame first: its loader may still call into this window.
    delete FRingFrame;
    FRingFrame = nullptr;
    tmrPlay->stop();
    if (FCommandServer != nullptr) FCommandServer->close();
    FTagInfo.reset();
    if (Player) {
        Player->OnPlayerStateChange = nullptr;
        Player->OnOpenFileError = nullptr;
        Player->OnFileFinishPlay = nullptr;
    }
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
    QFile::remove(TempRingFile());
}

QString TfrmMain::TempRingFile() const {
    return QString::fromStdString(FSettings.DataFolder) + QString::fromLatin1(kTempRingName);
}

QString TfrmMain::RingFolder() const {
    return QString::fromStdString(FSettings.DataFolder) + QStringLiteral("Ring/");
}

void TfrmMain::CountAction(uint16_t ActionID) {
    if (ActionStatistics) ActionStatistics->AddAction(ActionID, 1);
}

void TfrmMain::CreateControls() {
    sknfrmMain = new TLumSkinPlayForm(this);
    sknfrmMain->SetGlyph(Pic("frmMain"));
    sknfrmMain->SetForbiddenMouseResize(true);
    sknfrmMain->SetStretchable(true);

    // Title band: minimise and close.
    btnMin = MakeButton(this, "btnMin", 3, kWidth - 8 - 28 - 32, 7, "btnMin");
    btnExit = MakeButton(this, "btnExit", 3, kWidth - 8 - 28, 7, "btnExit");
    btnMin->OnClick = [this](QObject*) { showMinimized(); };
    btnExit->OnClick = [this](QObject*) { close(); };

    // Row of the player: open, play/pause, the play time, the search box.
    const int rowY = 48;
    btnOpen = MakeButton(this, "btnOpen", 4, kLeft, rowY, "btnOpen");
    btnPlay = MakeButton(this, "btnPlay", 4, kLeft + 107, rowY, "btnPlay");
    btnPause = MakeButton(this, "btnPause", 4, kLeft + 107, rowY, "btnPause");
    btnPlay->setEnabled(false);
    btnPause->hide();
    btnOpen->OnClick = [this](QObject*) { btnOpenClick(); };
    btnPlay->OnClick = [this](QObject*) { btnPlayClick(); };
    btnPause->OnClick = [this](QObject*) { btnPlayClick(); };
    MakeLabel(this, U("当前时间："), kLeft + 226, rowY + 13, "lblPlayTime");
    ldPlayTime = new TLumSkinLEDDigtal(this);
    ldPlayTime->setObjectName(QStringLiteral("ldPlayTime"));
    ldPlayTime->SetDigtalBmp(Pic("ledDigits"));
    ldPlayTime->move(kLeft + 292, rowY + 13);
    edtSearch = MakeEdit(this, QString(), QRect(kWidth - kLeft - 64 - 196, rowY + 10, 196, 24),
                         false, "edtSearch");
    edtSearch->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Only a click gives it the focus: the window's first focus would wipe the prompt.
    edtSearch->setFocusPolicy(Qt::ClickFocus);
    edtSearch->installEventFilter(this);
    btnSearch = MakeButton(this, "btnSearch", 3, kWidth - kLeft - 60, rowY + 10, "btnSearch");
    btnSearch->OnClick = [this](QObject*) { btnSearchClick(); };
    connect(edtSearch, &QLineEdit::returnPressed, this, [this] { btnSearch->Click(); });

    // Song lines.
    lblFileName = MakeLabel(this, QString(), kLeft, 102, "lblFileName");
    lblSongInfo = MakeLabel(this, QString(), kLeft, 122, "lblSongInfo");
    for (QLabel* l : {lblFileName, lblSongInfo}) l->setFixedWidth(kWidth - 2 * kLeft);

    // Play position and section.
    tbProgress = new TLumSkinTrackBar(this);
    tbProgress->setObjectName(QStringLiteral("tbProgress"));
    tbProgress->SetSkinTrackBarKind(tkProgress);
    tbProgress->SetSliderImage(Pic("sliderProgress"));
    tbProgress->setGeometry(kLeft, 148, kWidth - 2 * kLeft, 12);
    tbProgress->SetMax(1000);
    tbProgress->SetShowTrack(false);
    tbProgress->setToolTip(U("播放进度"));
    tbProgress->OnMouseDown = [this](QObject*, Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
        tbProgressMouseDown();
    };
    tbProgress->OnMouseUp = [this](QObject*, Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
        tbProgressMouseUp();
    };
    tbProgress->OnChanged = [this](QObject*) { tbProgressChanged(); };

    tbSelectSection = new TSectionTrackBar(this);
    tbSelectSection->setObjectName(QStringLiteral("tbSelectSection"));
    tbSelectSection->SetSliderPic(Pic("sectionSlider"));
    tbSelectSection->SetSectionFillPic(Pic("sectionFill"));
    // The position bar's place and size: a time sits at the same x on both bars.
    tbSelectSection->setGeometry(tbProgress->geometry().x(), 168, tbProgress->width(), 26);
    tbSelectSection->SetMax(1000);
    tbSelectSection->OnChanging = [this](QObject*, TTrackKind K) { tbSelectSectionChanging(K); };
    tbSelectSection->OnChanged = [this](QObject*, TTrackKind K) { tbSelectSectionChanged(K); };
    tbSelectSection->OnClick = [](QObject*, double) {};

    // Marking: start button and times, end button and times, preview.
    const int cutY = 204;
    auto timeGroup = [this](int X, int Y, QLineEdit*& Min, QLineEdit*& Sec, TLumSkinButton*& MinUp,
                            TLumSkinButton*& MinDown, TLumSkinButton*& SecUp,
                            TLumSkinButton*& SecDown, const char* Prefix) {
        const std::string p(Prefix);
        Min = MakeEdit(this, QStringLiteral("00"), QRect(X, Y, 30, 22), true,
                       (std::string("edt") + p + "Min").c_str());
        MinUp =
            MakeButton(this, "btnStepUp", 3, X + 31, Y, (std::string("btn") + p + "MinUp").c_str());
        MinDown = MakeButton(this, "btnStepDown", 3, X + 31, Y + 11,
                             (std::string("btn") + p + "MinDown").c_str());
        MakeLabel(this, QStringLiteral(":"), X + 51, Y + 3);
        Sec = MakeEdit(this, QStringLiteral("00.0"), QRect(X + 58, Y, 40, 22), true,
                       (std::string("edt") + p + "Sec").c_str());
        SecUp =
            MakeButton(this, "btnStepUp", 3, X + 99, Y, (std::string("btn") + p + "SecUp").c_str());
        SecDown = MakeButton(this, "btnStepDown", 3, X + 99, Y + 11,
                             (std::string("btn") + p + "SecDown").c_str());
    };
    btnCutStart = MakeButton(this, "btnCutStart", 4, kLeft, cutY, "btnCutStart");
    timeGroup(kLeft + 108, cutY + 11, edtCutStartMin, edtCutStartSec, btnCutStartMinUp,
              btnCutStartMinDown, btnCutStartSecUp, btnCutStartSecDown, "CutStart");
    btnCutEnd = MakeButton(this, "btnCutEnd", 4, kLeft + 252, cutY, "btnCutEnd");
    timeGroup(kLeft + 360, cutY + 11, edtCutEndMin, edtCutEndSec, btnCutEndMinUp, btnCutEndMinDown,
              btnCutEndSecUp, btnCutEndSecDown, "CutEnd");
    btnListenRing =
        MakeButton(this, "btnListenRing", 4, kWidth - kLeft - 99, cutY, "btnListenRing");
    for (TLumSkinButton* b : {btnCutStart, btnCutEnd, btnListenRing}) b->setEnabled(false);
    btnCutStart->OnClick = [this](QObject*) { btnCutStartClick(); };
    btnCutEnd->OnClick = [this](QObject*) { btnCutEndClick(); };
    btnListenRing->OnClick = [this](QObject*) { btnListenRingClick(); };
    btnCutStartMinUp->OnClick = [this](QObject*) { StepTime(FStartMs, 60000); };
    btnCutStartMinDown->OnClick = [this](QObject*) { StepTime(FStartMs, -60000); };
    btnCutStartSecUp->OnClick = [this](QObject*) { StepTime(FStartMs, 100); };
    btnCutStartSecDown->OnClick = [this](QObject*) { StepTime(FStartMs, -100); };
    btnCutEndMinUp->OnClick = [this](QObject*) { StepTime(FEndMs, 60000); };
    btnCutEndMinDown->OnClick = [this](QObject*) { StepTime(FEndMs, -60000); };
    btnCutEndSecUp->OnClick = [this](QObject*) { StepTime(FEndMs, 100); };
    btnCutEndSecDown->OnClick = [this](QObject*) { StepTime(FEndMs, -100); };

    lblRingInfo = MakeLabel(this, QString(), kLeft, 258, "lblRingInfo");
    lblSizeWarnInfo =
        MakeLabel(this, U("（提示：建议铃声大小不超过1.0M）"), kLeft + 260, 258, "lblSizeWarnInfo");
    {
        QPalette p = lblSizeWarnInfo->palette();
        p.setColor(QPalette::WindowText, Qt::red);
        lblSizeWarnInfo->setPalette(p);
    }
    lblSizeWarnInfo->hide();

    // Options, left column.
    const int optX = kLeft, optY = 294, rowH = 30;
    auto pair = [this](const char* OnPic, const char* OffPic, int X, int Y, TLumSkinButton*& On,
                       TLumSkinButton*& Off, const char* OnName, const char* OffName) {
        On = MakeButton(this, OnPic, 3, X, Y + 2, OnName);
        Off = MakeButton(this, OffPic, 3, X, Y + 2, OffName);
    };
    pair("btnRadioOn", "btnRadioOff", optX, optY, btnMp3Enable, btnMp3UnEnable, "btnMp3Enable",
         "btnMp3UnEnable");
    btnMp3UnEnable->hide();
    Label5 = MakeLabel(this, QStringLiteral("mp3"), optX + 20, optY + 3, "Label5");
    Label2 = MakeLabel(this, U("，铃声质量："), optX + 46, optY + 3, "Label2");
    cbxRingQuality = new TSkinComboBox(this);
    cbxRingQuality->setObjectName(QStringLiteral("cbxRingQuality"));
    cbxRingQuality->SetArrowButtonPic(Pic("comboArrow"));
    cbxRingQuality->SetBorderColor(QColor(0xC9, 0xD6, 0xE6));
    cbxRingQuality->setGeometry(optX + 124, optY, 80, 22);
    cbxRingQuality->hide();
    Label3 = MakeLabel(this, U("（提示：质量越高，输出铃声文件越大。）"), optX + 210, optY + 3,
                       "Label3");
    {
        QPalette p = Label3->palette();
        p.setColor(QPalette::WindowText, DefaultSkin::MutedText());
        Label3->setPalette(p);
    }

    pair("btnRadioOn", "btnRadioOff", optX, optY + rowH, btnWavEnable, btnWavUnEnable,
         "btnWavEnable", "btnWavUnEnable");
    btnWavEnable->hide();
    Label6 = MakeLabel(this, QStringLiteral("wav"), optX + 20, optY + rowH + 3, "Label6");
    MakeLabel(this, U("声道："), optX + 124 - 44, optY + rowH + 3, "lblChannel");
    cbxChannel = new TSkinComboBox(this);
    cbxChannel->setObjectName(QStringLiteral("cbxChannel"));
    cbxChannel->SetArrowButtonPic(Pic("comboArrow"));
    cbxChannel->SetBorderColor(QColor(0xC9, 0xD6, 0xE6));
    cbxChannel->setGeometry(optX + 124, optY + rowH, 80, 22);
    cbxChannel->addItem(U("单声道"));
    cbxChannel->addItem(U("双声道"));

    const int fadeY = optY + 2 * rowH;
    pair("btnCheck", "btnUnCheck", optX, fadeY, btnHeadFadeCheck, btnHeadFadeUnCheck,
         "btnHeadFadeCheck", "btnHeadFadeUnCheck");
    btnHeadFadeCheck->hide();
    MakeLabel(this, U("曲首淡入"), optX + 20, fadeY + 3, "lblHeadFade");
    edtHeadFade = MakeEdit(this, QStringLiteral("2000"), QRect(optX + 76, fadeY, 52, 22), false,
                           "edtHeadFade");
    MakeLabel(this, U("毫秒"), optX + 132, fadeY + 3, "lblHeadFadeMs");
    pair("btnCheck", "btnUnCheck", optX + 210, fadeY, btnTailFadeCheck, btnTailFadeUnCheck,
         "btnTailFadeCheck", "btnTailFadeUnCheck");
    btnTailFadeCheck->hide();
    MakeLabel(this, U("曲尾淡出"), optX + 230, fadeY + 3, "lblTailFade");
    edtTailFade = MakeEdit(this, QStringLiteral("2000"), QRect(optX + 286, fadeY, 52, 22), false,
                           "edtTailFade");
    MakeLabel(this, U("毫秒"), optX + 342, fadeY + 3, "lblTailFadeMs");

    const int ampY = optY + 3 * rowH;
    pair("btnCheck", "btnUnCheck", optX, ampY, btnAmplifyVolumeCheck, btnAmplifyVolumeUnCheck,
         "btnAmplifyVolumeCheck", "btnAmplifyVolumeUnCheck");
    btnAmplifyVolumeCheck->hide();
    MakeLabel(this, U("声音增大"), optX + 20, ampY + 3, "lblAmplify");
    tbAmplifyVolume = new TLumSkinTrackBar(this);
    tbAmplifyVolume->setObjectName(QStringLiteral("tbAmplifyVolume"));
    tbAmplifyVolume->SetSliderImage(Pic("sliderVolume"));
    tbAmplifyVolume->setGeometry(optX + 76, ampY + 3, 200, 17);
    tbAmplifyVolume->SetMax(100);
    tbAmplifyVolume->SetShowTrack(false);
    tbAmplifyVolume->OnChanged = [this](QObject*) { tbAmplifyVolumeChanged(); };
    lblAmp = MakeLabel(this, U("(原始)"), optX + 284, ampY + 3, "lblAmp");
    lblAmp->setFixedWidth(60);

    // The format, quality and fade handlers.
    btnMp3UnEnable->OnClick = [this](QObject*) { btnMp3UnEnableClick(); };
    btnWavUnEnable->OnClick = [this](QObject*) { btnWavUnEnableClick(); };
    btnMp3Enable->OnClick = [](QObject*) {};
    btnWavEnable->OnClick = [](QObject*) {};
    for (QLabel* l : {Label5, Label2, Label3, Label6}) {
        TLumClickFilter::Attach(l, [this, l] { l == Label6 ? Label6Click() : Label5Click(); });
        l->setCursor(Qt::PointingHandCursor);
    }
    connect(cbxRingQuality, &QComboBox::currentIndexChanged, this,
            [this] { cbxRingQualityChange(); });
    connect(cbxChannel, &QComboBox::currentIndexChanged, this, [this] { cbxChannelChange(); });
    auto swap = [this](TLumSkinButton* Hide, TLumSkinButton* Show) {
        Hide->hide();
        Show->show();
        FRingFile.clear();
    };
    btnHeadFadeCheck->OnClick = [this, swap](QObject*) {
        swap(btnHeadFadeCheck, btnHeadFadeUnCheck);
    };
    btnHeadFadeUnCheck->OnClick = [this, swap](QObject*) {
        swap(btnHeadFadeUnCheck, btnHeadFadeCheck);
    };
    btnTailFadeCheck->OnClick = [this, swap](QObject*) {
        swap(btnTailFadeCheck, btnTailFadeUnCheck);
    };
    btnTailFadeUnCheck->OnClick = [this, swap](QObject*) {
        swap(btnTailFadeUnCheck, btnTailFadeCheck);
    };
    btnAmplifyVolumeCheck->OnClick = [this, swap](QObject*) {
        swap(btnAmplifyVolumeCheck, btnAmplifyVolumeUnCheck);
    };
    btnAmplifyVolumeUnCheck->OnClick = [this, swap](QObject*) {
        swap(btnAmplifyVolumeUnCheck, btnAmplifyVolumeCheck);
    };
    connect(edtHeadFade, &QLineEdit::textChanged, this, [this] { FRingFile.clear(); });
    connect(edtTailFade, &QLineEdit::textChanged, this, [this] { FRingFile.clear(); });

    btnShowExConfig = MakeButton(this, "btnShowExConfig", 3, 0, 0, "btnShowExConfig");
    btnHideExConfig = MakeButton(this, "btnHideExConfig", 3, 0, 0, "btnHideExConfig");
    btnShowExConfig->hide();
    btnHideExConfig->hide();
    btnShowExConfig->OnClick = [this](QObject*) { btnShowExConfigClick(); };
    btnHideExConfig->OnClick = [this](QObject*) { btnHideExConfigClick(); };

    // Save and send, under the options.
    const int saveY = optY + 4 * rowH + 14;
    btnSaveRing = MakeButton(this, "btnSaveRing", 4, kLeft, saveY, "btnSaveRing");
    btnSendToPhone = MakeButton(this, "btnSendToPhone", 4, kLeft + 107, saveY, "btnSendToPhone");
    btnSaveRing->setEnabled(false);
    btnSendToPhone->setEnabled(false);
    btnSaveRing->OnClick = [this](QObject*) { btnSaveRingClick(); };
    btnSendToPhone->OnClick = [this](QObject*) {
        CountAction(uaSendToPhone);
        if (SendToPhoneHandler) SendToPhoneHandler(*this);
    };

    // Recommended list on the right of the options, the help link in the bottom band.
    pnlHot = new QLabel(this);
    pnlHot->setObjectName(QStringLiteral("pnlHot"));
    // Beside the options, clear of their longest line (the quality hint).
    const int hotX = Label3->geometry().right() + 14;
    pnlHot->setGeometry(hotX, optY - 4, kWidth - kLeft - hotX, saveY + 44 - optY + 4);
    pnlHot->setAlignment(Qt::AlignCenter);
    pnlHot->setStyleSheet(
        QStringLiteral("QLabel#pnlHot{border:1px solid #E1E9F3;"
                       "background:#F8FBFF;color:#A9B4C2;}"));
    lblHelp = MakeLabel(this, U(">>>点击进入Celdomo"), kLeft, kHeight - 26, "lblHelp");
    {
        QPalette p = lblHelp->palette();
        p.setColor(QPalette::WindowText, QColor(0x4C, 0x61, 0x8F));
        lblHelp->setPalette(p);
    }
    lblHelp->setCursor(Qt::PointingHandCursor);
    lblHelp->installEventFilter(this);

    tmrPlay = new QTimer(this);
    tmrPlay->setInterval(200);
    connect(tmrPlay, &QTimer::timeout, this, [this] { tmrPlayTimer(); });
}

void TfrmMain::paintEvent(QPaintEvent*) {
    if (FFirstPaintMs == 0) FFirstPaintMs = QDateTime::currentMSecsSinceEpoch();
    QPainter p(this);
    // The track bars show only their sliders; the grooves are the window's.
    DefaultSkin::PaintTrackGroove(p, tbProgress->geometry());
    DefaultSkin::PaintTrackGroove(p, tbAmplifyVolume->geometry());
    DefaultSkin::PaintTrackGroove(p, tbSelectSection->geometry());
    p.setPen(DefaultSkin::Line());
    p.drawLine(kLeft, 92, kWidth - kLeft, 92);
    p.drawLine(kLeft, 282, kWidth - kLeft, 282);
}

bool TfrmMain::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == edtSearch) {
        if (Event->type() == QEvent::FocusIn) edtSearch->clear();
        if (Event->type() == QEvent::FocusOut) edtSearch->setText(U(kSearchPrompt));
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
        Dialogs->Information(this, U("每次只能打开一个文件，请重新操作！"));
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
                    HandleCommandStream(message->Data.data(), message->StreamSize());
                }
            });
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

void TfrmMain::HandleCommandStream(const void* Data, size_t Size) {
    const std::vector<std::string> strings = ReadCmdStrings(Data, Size);
    if (strings.empty()) return;
    const std::optional<std::string> path = GbkToUtf8(strings.front());
    if (!path) {
        DebugTrace("command stream: the song's name is not GBK text");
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
    btnPlay->setEnabled(true);
    FSongFile = FileName;
    FRingFile.clear();
    tbProgress->SetPosition(0);
    Player->Open(FSongFile.toStdString(), false, 0, 0, 0);
    Player->Play(0);
    DiskManager->RefreshDrives();
    const std::string removable = DefaultOutputFolder(*DiskManager);
    FOutFolder = removable.empty() ? RingFolder() : QString::fromStdString(removable);
    {
        const QSignalBlocker block(cbxRingQuality);
        cbxRingQuality->setCurrentIndex(0);
    }
    tbSelectSection->SetSelStart(0);
    tbSelectSection->SetSelEnd(tbSelectSection->Max());
    FPreviewing = false;
    tmrPlay->setInterval(200);
    lblSizeWarnInfo->hide();
}

bool TfrmMain::SongLoaded() const { return Player && !Player->FileName().empty(); }

QString TfrmMain::PlayerFileName() const { return QString::fromStdString(Player->FileName()); }

void TfrmMain::PlayerStateChange(int CurPlayState) {
    auto showPlay = [this](bool Play) {
        btnPlay->setVisible(Play);
        btnPause->setVisible(!Play);
    };
    switch (CurPlayState) {
        case psPlaying:
            FPausedAtMs = -1;
            tmrPlay->start();
            showPlay(false);
            break;
        case psPaused:
            showPlay(true);
            break;
        case psOpen:
            FPausedAtMs = -1;
            tmrPlay->stop();
            showPlay(true);
            if (!FPreviewing) SongOpened();
            break;
        case psPlayEnd:
            FPausedAtMs = -1;
            ldPlayTime->SetDisplayTime(0);
            showPlay(true);
            tbProgress->SetPosition(0);
            tmrPlay->stop();
            break;
        default:
            FPausedAtMs = -1;
            showPlay(true);
            break;
    }
}

void TfrmMain::SongOpened() {
    lblFileName->setText(U("歌曲名称：") + QFileInfo(PlayerFileName()).fileName());
    const QString channels = Player->GetChannels() == 2 ? U("双") : U("单");
    FTagInfo->LoadFromFile(Player->FileName());
    lblSongInfo->setText(U("歌曲信息：%1，%2，%3声道，%4 kbps，%5 Hz")
                             .arg(SecondsToText(Player->GetLength() / 1000, true),
                                  QString::fromStdString(Player->FileType()), channels)
                             .arg(FTagInfo->GetBitRate())
                             .arg(Player->GetSampleRate()));
    if (Mp3Chosen()) {
        FBitrate = BitrateIndexToKbps(KbpsToBitrateIndex(FTagInfo->GetBitRate(), 7));
    } else {
        FBitrate = WavBitrate();
    }
    FStartMs = 0;
    ShowStartTime();
    FEndMs = Player->GetLength();
    ShowEndTime();
    UpdateRingInfo();
}

void TfrmMain::PlayerOpenError() {
    lblFileName->setText(U("歌曲名称：") + QFileInfo(PlayerFileName()).fileName());
    lblSongInfo->setText(U("歌曲信息：打开文件失败！"));
    SetRingInfo(U("铃声信息：未截取"));
}

void TfrmMain::btnPlayClick() {
    const TPlayerState state = Player->PlayState();
    if (state == psPlaying) {
        PausePlayer();
    } else if (state == psStopped || state == psPlayEnd) {
        Player->Open(FSongFile.toStdString(), false, 0, 0, 0);
        Player->Play(0);
    } else {
        Player->Play(0);
    }
    CountAction(uaPlayPause);
}

void TfrmMain::btnSearchClick() {
    QString keyword = edtSearch->text();
    if (keyword == U(kSearchPrompt) || keyword.isEmpty()) keyword = U("铃声");
    if (!LaunchSearchIn(FSettings.SearchFolder, keyword.toStdString()))
        Dialogs->Information(this, U("没有找到Zarnu播放器，无法搜索铃声！"));
}

// ---- section

void TfrmMain::ShowStartTime() {
    edtCutStartMin->setText(MinutesText(FStartMs));
    edtCutStartSec->setText(TenthsText(FStartMs));
    btnCutStart->setEnabled(true);
    btnSendToPhone->setEnabled(true);
}

void TfrmMain::ShowEndTime() {
    edtCutEndMin->setText(MinutesText(FEndMs));
    edtCutEndSec->setText(TenthsText(FEndMs));
    btnCutEnd->setEnabled(true);
    btnSendToPhone->setEnabled(true);
}

void TfrmMain::UpdateRingInfo() {
    if (!SongLoaded()) return;
    if (FEndMs < FStartMs) {
        if (FEndMs > 0) {
            btnSaveRing->setEnabled(false);
            FStartMs = -1;
            edtCutStartMin->setText(QStringLiteral("00"));
            edtCutStartSec->setText(QStringLiteral("00.0"));
            SetRingInfo(U("铃声信息：未截取"));
            lblSizeWarnInfo->hide();
            btnListenRing->setEnabled(false);
        }
    } else if (FStartMs != -1) {
        ShowRingInfo(SecondsToText((FEndMs - FStartMs) / 1000, true), EstimateRingKB());
        btnSaveRing->setEnabled(FEndMs != FStartMs);
        btnListenRing->setEnabled(true);
    }
    // A section that cannot be saved cannot be sent either.
    btnSendToPhone->setEnabled(btnSaveRing->isEnabled());
}

void TfrmMain::SetRingInfo(const QString& Text) {
    // The label is as wide as its text (the size warning sits beside it), so every new text
    // resizes it; a label sized for another text cuts this one.
    lblRingInfo->setText(Text);
    lblRingInfo->adjustSize();
}

void TfrmMain::ShowRingInfo(const QString& DurationText, int32_t SizeKB) {
    SetRingInfo(U("铃声信息：时长 %1，大小 %2KB").arg(DurationText).arg(SizeKB));
    if (SizeKB > 1024) {
        lblSizeWarnInfo->move(lblRingInfo->geometry().right() + 1 + 5, lblRingInfo->y());
        lblSizeWarnInfo->show();
    } else {
        lblSizeWarnInfo->hide();
    }
}

void TfrmMain::SyncSectionBar() {
    const int32_t length = Player->GetLength();
    if (length <= 0) return;
    const int start = MsToPosition(FStartMs, tbSelectSection->Max(), length);
    const int end = MsToPosition(FEndMs, tbSelectSection->Max(), length);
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
    FStartMs = PlayTimeMs();
    ShowStartTime();
    FRingFile.clear();
    const int32_t length = Player->GetLength();
    if (length > 0) {
        const int max = tbSelectSection->Max();
        if (FEndMs != 0 && FEndMs < FStartMs) {
            tbSelectSection->SetSelEnd(MsToPosition(FStartMs, max, length));
            tbSelectSection->SetSelStart(tbSelectSection->SelEnd());
            FEndMs = FStartMs;
            ShowEndTime();
        } else {
            tbSelectSection->SetSelStart(MsToPosition(FStartMs, max, length));
        }
    }
    UpdateRingInfo();
}

void TfrmMain::btnCutEndClick() {
    CountAction(uaCutEnd);
    if (FPreviewing) {
        FPreviewing = false;
        tmrPlay->setInterval(200);
    }
    FEndMs = PlayTimeMs();
    ShowEndTime();
    FRingFile.clear();
    const int32_t length = Player->GetLength();
    if (length > 0)
        tbSelectSection->SetSelEnd(MsToPosition(FEndMs, tbSelectSection->Max(), length));
    UpdateRingInfo();
}

void TfrmMain::StepTime(int32_t& Time, int32_t Step) {
    // Steps stay inside the song: a time past its end would promise a ring the song cannot
    // give. A song of unknown length is not limited.
    const int32_t length = Player->GetLength();
    const int64_t last = length > 0 ? length : INT32_MAX;
    if (Step > 0) {
        Time = static_cast<int32_t>(std::min<int64_t>(int64_t{std::max(Time, 0)} + Step, last));
    } else if (Time > 0) {
        Time = static_cast<int32_t>(std::clamp<int64_t>(int64_t{Time} + Step, 0, last));
    } else {
        Time = 0;
        return;
    }
    if (&Time == &FStartMs) {
        ShowStartTime();
        // A start stepped past the end takes the end along, as marking it there does.
        if (FEndMs != 0 && FEndMs < FStartMs) {
            FEndMs = FStartMs;
            ShowEndTime();
        }
    } else {
        ShowEndTime();
    }
    FRingFile.clear();
    UpdateRingInfo();
    SyncSectionBar();
}

void TfrmMain::tbSelectSectionChanging(TTrackKind) {
    const int32_t length = Player->GetLength();
    const int max = tbSelectSection->Max();
    FStartMs = PositionToMs(tbSelectSection->SelStart(), max, length);
    FEndMs = PositionToMs(tbSelectSection->SelEnd(), max, length);
    ShowStartTime();
    ShowEndTime();
    UpdateRingInfo();
    if (FPreviewing) {
        tmrPlay->setInterval(200);
        FPreviewing = false;
    }
}

void TfrmMain::tbSelectSectionChanged(TTrackKind Kind) {
    FRingFile.clear();
    const double max = tbSelectSection->Max();
    switch (Kind) {
        case tkSliderStart:
        case tkSection:
            SeekPlayer(tbSelectSection->SelStart() / max);
            break;
        case tkSliderEnd: {
            const int32_t length = Player->GetLength();
            const double back = length > 0 ? 3000.0 / length : 0.0;
            SeekPlayer(std::clamp(tbSelectSection->SelEnd() / max - back, 0.0, 1.0));
            break;
        }
        case tkNone:
            break;
    }
}

void TfrmMain::btnListenRingClick() {
    CountAction(uaListenRing);
    if (!SongLoaded()) return;
    FPreviewing = true;
    tmrPlay->setInterval(50);
    const double from = static_cast<double>(tbSelectSection->SelStart()) / tbSelectSection->Max();
    if (Player->PlayState() == psPlaying) {
        Player->SetPosition(from);
    } else {
        Player->Open(FSongFile.toStdString(), false, 0, 0, 0);
        Player->Play(from);
    }
}

void TfrmMain::tmrPlayTimer() {
    if (FSeeking) return;
    const int32_t playMs = PlayTimeMs();
    const int32_t length = Player->GetLength();
    ldPlayTime->SetDisplayTime(playMs / 1000);
    tbProgress->SetPosition(length > 0 ? static_cast<int>(std::trunc(static_cast<double>(playMs) /
                                                                     length * tbProgress->Max()))
                                       : 0);
    if (FPreviewing &&
        playMs > PositionToMs(tbSelectSection->SelEnd(), tbSelectSection->Max(), length)) {
        PausePlayer();
        tmrPlay->setInterval(200);
        FPreviewing = false;
    }
}

int32_t TfrmMain::PlayTimeMs() { return FPausedAtMs >= 0 ? FPausedAtMs : Player->GetPlayTime(); }

void TfrmMain::PausePlayer() {
    // The player counts no play time once paused; the window keeps where the song stands.
    if (Player->PlayState() == psPlaying && FPausedAtMs < 0) FPausedAtMs = Player->GetPlayTime();
    Player->Pause();
}

void TfrmMain::SeekPlayer(double Percent) {
    Player->SetPosition(Percent);
    if (FPausedAtMs >= 0)
        FPausedAtMs = static_cast<int32_t>(Round(Percent * std::max(Player->GetLength(), 0)));
}

void TfrmMain::tbProgressMouseDown() { FSeeking = true; }

void TfrmMain::tbProgressMouseUp() {
    const double x = static_cast<double>(tbProgress->Position()) / tbProgress->Max();
    if (FPreviewing &&
        x > static_cast<double>(tbSelectSection->SelEnd()) / tbSelectSection->Max()) {
        FPreviewing = false;
        tmrPlay->setInterval(200);
    }
    SeekPlayer(x);
    FSeeking = false;
}

void TfrmMain::tbProgressChanged() {
    const double fraction = static_cast<double>(tbProgress->Position()) / tbProgress->Max();
    ldPlayTime->SetDisplayTime(
        static_cast<int>(std::trunc(Player->GetLength() * fraction / 1000.0)));
}

// ---- options

bool TfrmMain::Mp3Chosen() const { return !btnMp3Enable->isHidden(); }

int32_t TfrmMain::WavBitrate() {
    // The WAV writer keeps the song's rate, channels and sample width.
    return WavRingKbps(Player->Controler().Info());
}

void TfrmMain::btnMp3UnEnableClick() {
    btnMp3UnEnable->hide();
    btnMp3Enable->show();
    btnWavUnEnable->show();
    btnWavEnable->hide();
    cbxRingQuality->setEnabled(true);
    cbxRingQualityChange();
}

void TfrmMain::btnWavUnEnableClick() {
    btnWavUnEnable->hide();
    btnWavEnable->show();
    btnMp3UnEnable->show();
    btnMp3Enable->hide();
    FRingFile.clear();
    cbxRingQuality->setEnabled(false);
    FBitrate = WavBitrate();
    UpdateRingInfo();
}

void TfrmMain::Label5Click() {
    if (!btnMp3UnEnable->isHidden()) {
        btnMp3UnEnable->Click();
    } else if (!btnMp3Enable->isHidden()) {
        btnMp3Enable->Click();
    }
}

void TfrmMain::Label6Click() {
    if (!btnWavUnEnable->isHidden()) {
        btnWavUnEnable->Click();
    } else if (!btnWavEnable->isHidden()) {
        btnWavEnable->Click();
    }
}

void TfrmMain::cbxRingQualityChange() {
    if (!Mp3Chosen()) return;
    FRingFile.clear();
    switch (cbxRingQuality->currentIndex()) {
        case 0:
            FBitrate =
                BitrateIndexToKbps(KbpsToBitrateIndex(FTagInfo ? FTagInfo->GetBitRate() : -1, 7));
            break;
        case 1:
            FBitrate = 64;
            break;
        case 2:
            FBitrate = 96;
            break;
        case 3:
            FBitrate = 128;
            break;
        case 4:
            FBitrate = 192;
            break;
        default:
            break;
    }
    UpdateRingInfo();
}

void TfrmMain::cbxChannelChange() {
    if (!SongLoaded()) return;
    ShowRingInfo(SecondsToText((FEndMs - FStartMs) / 1000, true), EstimateRingKB());
    FRingFile.clear();
}

void TfrmMain::tbAmplifyVolumeChanged() {
    const int position = tbAmplifyVolume->Position();
    lblAmp->setText(GainText(position));
    if (position <= 0) {
        if (!btnAmplifyVolumeCheck->isHidden()) btnAmplifyVolumeCheck->Click();
    } else {
        if (btnAmplifyVolumeCheck->isHidden()) btnAmplifyVolumeUnCheck->Click();
    }
    FRingFile.clear();
}

void TfrmMain::btnShowExConfigClick() {
    CountAction(uaShowOptions);
    setFixedHeight(450);
    cbxRingQuality->show();
    update();
}

void TfrmMain::btnHideExConfigClick() {
    setFixedHeight(300);
    cbxRingQuality->hide();
    update();
}

int32_t TfrmMain::EstimateRingKB() {
    if (!Mp3Chosen())
        return EstimateWavKB(FEndMs - FStartMs, Player->Controler().Info(),
                             cbxChannel->currentIndex() == 0);
    return EstimateKB(FEndMs - FStartMs, FBitrate, false);
}

// ---- saving

void TfrmMain::EnsureShortcut() {
    if (FShortcutDone) return;
    FShortcutDone = true;
    if (FSettings.DesktopFolder.empty()) {
        CreateDesktopShortcut(FSettings.ProgramFile, "Quovel");
    } else {
        CreateDesktopShortcut(FSettings.ProgramFile, "Quovel", FSettings.DesktopFolder);
    }
}

void TfrmMain::btnSaveRingClick() {
    CountAction(uaSaveRing);
    if (!FRingFile.isEmpty() && QFileInfo::exists(FRingFile) && FRingFile != TempRingFile()) {
        QString path;
        for (;;) {
            path = ChooseOutputFile(QFileInfo(FRingFile).absolutePath(), FRingFile);
            if (path.isEmpty()) return;
            if (!IsSongFile(path)) break;
            if (!Dialogs->Question(this, U(kSourceInUse))) return;
        }
        if (!IsSameFile(path.toStdString(), FRingFile.toStdString())) {
            // Copy beside the target first, so a failed copy never leaves half a ring or
            // removes the file that was there.
            const QString part = path + QStringLiteral(".part");
            QFile::remove(part);
            if (!QFile::copy(FRingFile, part) || (QFile::exists(path) && !QFile::remove(path)) ||
                !QFile::rename(part, path)) {
                QFile::remove(part);
                Dialogs->Information(this, U("导出铃声失败，请重新制作！"));
                return;
            }
        }
        FRingFile = path;
        Dialogs->Information(this, U("保存成功，铃声输出的路径为%1。").arg(FRingFile));
        return;
    }
    if (Player->DecoderType() != dtNone) {
        ProduceRing();
        EnsureShortcut();
    } else {
        Dialogs->Information(this, U("没有打开文件或者音频文件不能被识别！"));
    }
}

bool TfrmMain::IsSongFile(const QString& Path) const {
    // By the file, not its spelling: a symbolic link, a hard link or a memory card that
    // ignores case reaches the song under other names.
    return IsSameFile(Path.toStdString(), FSongFile.toStdString());
}

bool TfrmMain::CheckSection(int32_t& Start, int32_t& End) {
    Start = FStartMs == -1 ? 0 : FStartMs;
    End = FEndMs == -1 ? Player->GetLength() : FEndMs;
    if (End > Start) return true;
    Dialogs->Information(this, U("截取段错误，请在播放的过程中重新标记结束点。"));
    return false;
}

void TfrmMain::ProduceRing() {
    int32_t start = 0, end = 0;
    if (!CheckSection(start, end)) return;
    for (;;) {
        const QString path = ChooseOutputFile(FOutFolder, QString());
        if (!path.isEmpty() && IsSongFile(path)) {
            FRingFile.clear();
            if (Dialogs->Question(this, U(kSourceInUse))) continue;
            return;
        }
        if (!path.isEmpty()) ProduceRingTo(path, start, end);
        return;
    }
}

QString TfrmMain::ChooseOutputFile(const QString& InitialFolder, const QString& NameSource) {
    QString result;
    const bool mp3 = Mp3Chosen();
    const QString filter = mp3 ? U("MP3音乐文件(*.mp3)|*.mp3") : U("波形文件(*.wav)|*.wav");
    QString folder = InitialFolder;
    const auto sameFolder = [](QString A, QString B) {
        if (!A.endsWith(QLatin1Char('/'))) A += QLatin1Char('/');
        if (!B.endsWith(QLatin1Char('/'))) B += QLatin1Char('/');
        return A.compare(B, Qt::CaseInsensitive) == 0;
    };
    if (sameFolder(folder, RingFolder()) && !QFileInfo::exists(folder)) QDir().mkpath(folder);
    if (!QFileInfo(folder).isDir()) folder.clear();
    const QString source = NameSource.isEmpty() ? FSongFile : NameSource;
    const QString sourceName = QFileInfo(source).fileName();
    const int sourceDot = sourceName.lastIndexOf(QLatin1Char('.'));
    const QString name = sourceDot < 0 ? sourceName : sourceName.left(sourceDot);
    for (;;) {
        const QString chosen = Dialogs->SaveFile(this, folder, name, filter);
        if (chosen.isEmpty()) return result;
        // Whatever extension was typed, the ring's own replaces it.
        const int slash = chosen.lastIndexOf(QLatin1Char('/'));
        const int dot = chosen.lastIndexOf(QLatin1Char('.'));
        result = (dot > slash ? chosen.left(dot) : chosen) +
                 (mp3 ? QStringLiteral(".mp3") : QStringLiteral(".wav"));
        if (!QFileInfo::exists(result) || IsSongFile(result)) return result;
        if (Dialogs->Question(this, U("%1已存在。要替换它吗？").arg(result))) return result;
        result.clear();
    }
}

TfrmMain::TRingJob TfrmMain::PrepareRingJob(const QString& Path) {
    FRingFile = Path;
    PausePlayer();
    tmrPlay->stop();
    tbProgress->SetPosition(0);
    TRingJob job;
    job.FadeInMs = FadeMs(!btnHeadFadeCheck->isHidden(), edtHeadFade->text());
    job.FadeOutMs = FadeMs(!btnTailFadeCheck->isHidden(), edtTailFade->text());
    job.Gain = GainFromPosition(!btnAmplifyVolumeCheck->isHidden(), tbAmplifyVolume->Position());
    job.Channels = cbxChannel->currentIndex() < 0 ? 2 : cbxChannel->currentIndex() + 1;
    if (Mp3Chosen()) {
        RingMaker->Prepare(FSongFile.toStdString(), Player->DecoderType(), kEncoderMP3);
        if (auto* mp3 = dynamic_cast<TMP3Encoder*>(RingMaker->Encoder()))
            mp3->SetBitrateIndex(static_cast<uint8_t>(KbpsToBitrateIndex(FBitrate, 7)));
    } else {
        RingMaker->Prepare(FSongFile.toStdString(), Player->DecoderType(), kEncoderWAV);
    }
    return job;
}

void TfrmMain::ProduceRingTo(const QString& Path, int32_t StartMs, int32_t EndMs) {
    const TRingJob job = PrepareRingJob(Path);
    auto progress = std::make_unique<TfrmExportProgress>(this, Dialogs);
    progress->Attach(RingMaker.get());
    if (RingMaker->Convert(FRingFile.toStdString(), StartMs, EndMs, job.FadeInMs, job.FadeOutMs,
                           job.Gain, job.Channels)) {
        if (OnExportShown) OnExportShown(*progress);
        progress->exec();
    } else {
        FRingFile.clear();
    }
    progress.reset();
}

bool TfrmMain::ProduceRingFile(const QString& Path) {
    int32_t start = 0, end = 0;
    if (!CheckSection(start, end)) return false;
    const TRingJob job = PrepareRingJob(Path);
    return RingMaker->Convert(FRingFile.toStdString(), start, end, job.FadeInMs, job.FadeOutMs,
                              job.Gain, job.Channels);
}

}  // namespace celdomo
