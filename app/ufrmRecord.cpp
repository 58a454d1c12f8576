/*
 * Shows a window-modal dialog that records sound into a time-stamped .wav file and passes the
 * finished file's path to OnRecorded. StartRecording starts the recorder and then a 50 ms timer,
 * whose ticks refresh the time, the level meters and the clipping warning. StopRecording keeps the
 * file and reports it, while closing or cancelling goes through reject and drops the recording.
 * The running timer is the dialog's own mark that it is recording, so the buttons are refreshed
 * after each change to it.
 */
#include "app/ufrmRecord.h"

#include <QDateTime>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "sound/uSoundRecorder.h"
#include "translations/uLanguage.h"

namespace celdomo {
namespace {

constexpr int kTickMs = 50;
// 2000 / 50 gives 40 ticks, so the warning stays about two seconds after the last clipped level.
constexpr int kClipHoldTicks = 2000 / kTickMs;

// Cuts off rather than rounds: 83456 ms gives 01:23.4.
QString TimeText(uint32_t Ms) {
    return QString::asprintf("%02u:%02u.%u", Ms / 60000, Ms / 1000 % 60, Ms / 100 % 10);
}

}  // namespace

// Maps a peak to 0..1000 on a decibel scale from -60 dB to full scale, so quiet sound still moves
// the bar. A peak of 1.0 gives 1000, 0.5 (about -6 dB) gives 900 and 0.001 gives 0. The negated
// test also sends NaN to 0, and no logarithm of zero is taken.
int TfrmRecord::MeterPosition(float Peak) {
    if (!(Peak > 0)) return 0;
    const double db = 20.0 * std::log10(std::min(1.0f, Peak));
    return static_cast<int>(std::lround(std::clamp((db + 60.0) / 60.0, 0.0, 1.0) * 1000.0));
}

TfrmRecord::TfrmRecord(QWidget* Parent, QString Folder)
    : QDialog(Parent), FFolder(std::move(Folder)), FRecorder(std::make_unique<TSoundRecorder>()) {
    setObjectName(QStringLiteral("frmRecord"));
    setWindowTitle(Utf8Text("录音"));
    setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);
    lblTime = new QLabel(TimeText(0), this);
    lblTime->setObjectName(QStringLiteral("lblRecordTime"));
    lblTime->setAlignment(Qt::AlignCenter);
    QFont big = lblTime->font();
    big.setPixelSize(28);
    lblTime->setFont(big);
    lblTime->setAccessibleName(Utf8Text("录音时长"));
    layout->addWidget(lblTime);
    auto* meters = new QGridLayout;
    const auto meter = [this, meters](int Row, const char* Text, const char* Name) {
        auto* label = new QLabel(Utf8Text(Text), this);
        auto* bar = new QProgressBar(this);
        bar->setObjectName(QString::fromLatin1(Name));
        // The same range as the result of MeterPosition.
        bar->setRange(0, 1000);
        bar->setTextVisible(false);
        bar->setFixedHeight(12);
        bar->setAccessibleName(Utf8Text("音量") + QLatin1Char(' ') + Utf8Text(Text));
        label->setBuddy(bar);
        meters->addWidget(label, Row, 0);
        meters->addWidget(bar, Row, 1);
        return bar;
    };
    pbLeft = meter(0, "左", "pbRecordLeft");
    pbRight = meter(1, "右", "pbRecordRight");
    layout->addLayout(meters);
    lblClipping = new QLabel(Utf8Text("声音过大，已削波！请离麦克风远一点或调低录音音量"), this);
    lblClipping->setObjectName(QStringLiteral("lblClipping"));
    {
        QPalette p = lblClipping->palette();
        p.setColor(QPalette::WindowText, Qt::red);
        lblClipping->setPalette(p);
    }
    // The place is kept while it is hidden, so the window does not jump.
    QSizePolicy keep = lblClipping->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    lblClipping->setSizePolicy(keep);
    lblClipping->hide();
    layout->addWidget(lblClipping);
    lblStatus = new QLabel(this);
    lblStatus->setObjectName(QStringLiteral("lblRecordStatus"));
    lblStatus->setWordWrap(true);
    layout->addWidget(lblStatus);
    auto* buttons = new QHBoxLayout;
    btnStart = new QPushButton(Utf8Text("开始录音"), this);
    btnStart->setObjectName(QStringLiteral("btnRecordStart"));
    btnStop = new QPushButton(Utf8Text("停止并截取"), this);
    btnStop->setObjectName(QStringLiteral("btnRecordStop"));
    btnCancel = new QPushButton(Utf8Text("取消"), this);
    btnCancel->setObjectName(QStringLiteral("btnRecordCancel"));
    for (QPushButton* b : {btnStart, btnStop, btnCancel}) buttons->addWidget(b);
    layout->addLayout(buttons);
    btnStart->setDefault(true);
    connect(btnStart, &QPushButton::clicked, this, [this] { StartRecording(); });
    connect(btnStop, &QPushButton::clicked, this, [this] { StopRecording(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
    FTimer = new QTimer(this);
    FTimer->setInterval(kTickMs);
    connect(FTimer, &QTimer::timeout, this, [this] { Tick(); });
    setMinimumWidth(360);
    // Needs FTimer, which Recording() reads, so it comes after the timer is made.
    ShowButtons();
}

// Ends a recording still running when the dialog is destroyed, without touching the widgets.
TfrmRecord::~TfrmRecord() { FRecorder->Cancel(); }

// Asks the timer, not the recorder. When the recorder stops by itself this stays true until the
// next tick, which lets StopRecording pass its check and finish the file.
bool TfrmRecord::Recording() const { return FTimer->isActive(); }

// During a recording it only brings the window forward and leaves the status text alone.
void TfrmRecord::ShowIdle() {
    if (!Recording()) {
        lblStatus->setText(Utf8Text("录音设备：%1。最长%2分钟。")
                               .arg(QString::fromStdString(CaptureDeviceSetting()))
                               .arg(MaxMs / 60000));
    }
    show();
    raise();
    activateWindow();
}

// Returns true at once if a recording is already running. The timer starts only after the recorder
// has, so a failure leaves the dialog idle with the reason shown.
bool TfrmRecord::StartRecording() {
    if (Recording()) return true;
    if (!QDir().mkpath(FFolder)) {
        lblStatus->setText(Utf8Text("无法创建录音文件夹%1").arg(FFolder));
        return false;
    }
    // The time is written with hyphens, 14-07-09, because some file systems do not allow colons in
    // names.
    FFile = QDir(FFolder).filePath(
        Utf8Text("录音 %1.wav")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh-mm-ss"))));
    std::string error;
    if (!FRecorder->Start(CaptureDeviceSetting(), kRate, kChannels, FFile.toStdString(), MaxMs,
                          error)) {
        lblStatus->setText(Utf8Text("无法录音：%1").arg(QString::fromStdString(error)));
        return false;
    }
    FClipTicks = 0;
    lblClipping->hide();
    lblStatus->setText(Utf8Text("正在录音……"));
    FTimer->start();
    ShowButtons();
    return true;
}

// The timer stops first, so that ShowButtons sees the idle state. On failure the dialog stays open
// with the error; on success it is hidden before OnRecorded runs, so the handler does not work
// behind a modal window.
bool TfrmRecord::StopRecording() {
    if (!Recording()) return false;
    FTimer->stop();
    std::string error;
    const bool made = FRecorder->Stop(error);
    ShowButtons();
    pbLeft->setValue(0);
    pbRight->setValue(0);
    if (!made) {
        lblStatus->setText(Utf8Text("录音失败：%1").arg(QString::fromStdString(error)));
        return false;
    }
    lblStatus->setText(Utf8Text("已录好：%1").arg(FFile));
    hide();
    if (OnRecorded) OnRecorded(FFile);
    return true;
}

// Also runs when nothing is being recorded, since reject calls it in either state.
void TfrmRecord::CancelRecording() {
    FTimer->stop();
    FRecorder->Cancel();
    pbLeft->setValue(0);
    pbRight->setValue(0);
    lblClipping->hide();
    ShowButtons();
}

// The cancel button, Escape and closing the window all end here, so none of them leaves the
// recorder running.
void TfrmRecord::reject() {
    CancelRecording();
    QDialog::reject();
}

void TfrmRecord::Tick() {
    if (!Recording()) return;
    lblTime->setText(TimeText(FRecorder->ElapsedMs()));
    const TRecordLevel level = FRecorder->TakeLevel();
    pbLeft->setValue(MeterPosition(level.Peak[0]));
    // With a single channel, both meters show it.
    pbRight->setValue(MeterPosition(kChannels > 1 ? level.Peak[1] : level.Peak[0]));
    if (level.Clipped) FClipTicks = kClipHoldTicks;
    // Shown before counting down: a count of 40 keeps the warning for 40 ticks, and the next one
    // hides it.
    lblClipping->setVisible(FClipTicks > 0);
    if (FClipTicks > 0) --FClipTicks;
    // At its longest, or on a device error, the recording has stopped by itself: what was
    // recorded is kept (or the error shown).
    if (!FRecorder->Recording()) StopRecording();
}

void TfrmRecord::ShowButtons() {
    const bool on = Recording();
    btnStart->setEnabled(!on);
    btnStop->setEnabled(on);
}

}  // namespace celdomo
