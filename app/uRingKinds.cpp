/*
 * Builds the main window's controls for a ring's type, fade curves, repeats, seamless join and
 * recording, and keeps them in step with the session's options. A user's change copies those
 * options, alters the copy and hands it back through SetOptions; a session change that touches the
 * options comes back through Changed to Update, which writes them into the controls with signals
 * blocked. List entries and the kWindow tables must run in the same order, because an entry's
 * index is used directly as a table index.
 */
#include "app/uRingKinds.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <algorithm>
#include <iterator>

#include "app/ufrmMain.h"
#include "app/ufrmRecord.h"
#include "skin/uDefaultSkin.h"

namespace celdomo {
namespace {

// Gives N, one past the last table index, when Value is not in List.
template <typename T, size_t N>
int IndexOf(const T (&List)[N], T Value) {
    return static_cast<int>(std::find(std::begin(List), std::end(List), Value) - std::begin(List));
}

}  // namespace

// The new controls are placed one from the finished geometry of another, so the order of the
// sizing and moving calls matters. Only a reference to Controls is kept, so that struct must live
// as long as this object.
TRingKinds::TRingKinds(TfrmMain& Main, const TMainControls& Controls)
    : QObject(&Main), FMain(Main), FControls(Controls) {
    // Beside save and send: recording, then the join and an alarm's repeats one above the other.
    const QRect send = Controls.btnSendToPhone->geometry();
    btnRecord = new QPushButton(Utf8Text("录音"), &Main);
    btnRecord->setObjectName(QStringLiteral("btnRecord"));
    btnRecord->setToolTip(Utf8Text("从麦克风录一段声音，录完即可截取为铃声"));
    btnRecord->setStyleSheet(QStringLiteral(
        "QPushButton{border:1px solid #C9D6E6;border-radius:4px;background:white;color:#34485E;"
        "padding:0 8px;}QPushButton:hover{background:#EEF5FD;}"
        "QPushButton:focus{border:1px solid #4C8BD6;}"));
    btnRecord->setGeometry(send.right() + 8, send.y(), 0, send.height());
    btnRecord->resize(std::max(64, btnRecord->sizeHint().width()), send.height());
    // QRect::right() is the last pixel inside the button, so adding 10 leaves nine free: a button
    // at 100 that is 64 wide ends at 163 and the next column starts at 173.
    const int x = btnRecord->geometry().right() + 10;
    chkSeamless = new QCheckBox(Utf8Text("循环无缝"), &Main);
    chkSeamless->setObjectName(QStringLiteral("chkSeamless"));
    chkSeamless->setToolTip(Utf8Text("铃声结尾与开头交叉淡化，手机反复播放时接缝处没有咔嗒声"));
    chkSeamless->move(x, send.y() + 1);
    chkSeamless->resize(chkSeamless->sizeHint());
    lblRepeats = new QLabel(Utf8Text("闹钟重复次数："), &Main);
    lblRepeats->setObjectName(QStringLiteral("lblRepeats"));
    lblRepeats->setAttribute(Qt::WA_TranslucentBackground);
    {
        QPalette p = lblRepeats->palette();
        p.setColor(QPalette::WindowText, DefaultSkin::Text());
        lblRepeats->setPalette(p);
    }
    lblRepeats->adjustSize();
    lblRepeats->move(x + 3, send.bottom() - 19);
    spnRepeats = new QSpinBox(&Main);
    spnRepeats->setObjectName(QStringLiteral("spnRepeats"));
    spnRepeats->setRange(1, kAlarmMaxRepeats);
    spnRepeats->setAccessibleName(Utf8Text("闹钟重复次数"));
    // The box's own edit is what has the focus: it carries the name too.
    if (auto* edit = spnRepeats->findChild<QLineEdit*>())
        edit->setAccessibleName(spnRepeats->accessibleName());
    spnRepeats->setToolTip(
        Utf8Text("闹钟把截取段连播几遍，最后一遍按曲尾淡出的长度淡出"
                 "（不勾选曲尾淡出时整遍淡出）"));
    spnRepeats->setGeometry(lblRepeats->geometry().right() + 3, send.bottom() - 21, 46, 22);
    lblRepeats->setBuddy(spnRepeats);
    Controls.cbxRingType->setToolTip(
        Utf8Text("铃声照截取段保存；通知音最长5秒、不超过100KB、响度标准化；闹钟把截取段重复"
                 "几遍，最后一遍淡出"));
    Controls.cbxRingType->setAccessibleName(Utf8Text("铃声类型"));
    Controls.cbxHeadFadeShape->setAccessibleName(Utf8Text("淡入曲线"));
    Controls.cbxTailFadeShape->setAccessibleName(Utf8Text("淡出曲线"));
    for (QWidget* w :
         std::initializer_list<QWidget*>{Controls.cbxHeadFadeShape, Controls.cbxTailFadeShape})
        w->setToolTip(
            Utf8Text("淡化的曲线：线性、对数（先快后慢）、指数（先慢后快）、"
                     "S形或等功率"));

    connect(Controls.cbxRingType, &QComboBox::currentIndexChanged, this, [this](int Entry) {
        // A list with nothing selected reports -1, which has no place in the table.
        if (Entry < 0 || Entry >= static_cast<int>(std::size(kWindowRingTypes))) return;
        TRingOptionsState options = FMain.Session().Options();
        if (options.Type == kWindowRingTypes[Entry]) return;
        options.ChooseType(kWindowRingTypes[Entry]);
        FMain.Session().SetOptions(options);
    });
    // One handler serves both fades: Option points to the member to write and is captured by
    // value, because the signal fires long after shapeList has returned.
    const auto shapeList = [this](TSkinComboBox* List, TFadeShape TRingOptionsState::*Option) {
        connect(List, &QComboBox::currentIndexChanged, this, [this, Option](int Entry) {
            if (Entry < 0 || Entry >= static_cast<int>(std::size(kWindowFadeShapes))) return;
            TRingOptionsState options = FMain.Session().Options();
            options.*Option = kWindowFadeShapes[Entry];
            FMain.Session().SetOptions(options);
        });
    };
    shapeList(Controls.cbxHeadFadeShape, &TRingOptionsState::FadeInShape);
    shapeList(Controls.cbxTailFadeShape, &TRingOptionsState::FadeOutShape);
    connect(chkSeamless, &QCheckBox::toggled, this, [this](bool On) {
        TRingOptionsState options = FMain.Session().Options();
        options.Seamless = On;
        FMain.Session().SetOptions(options);
        // The join is heard only as the ring sounds: with the plain song the loop preview
        // would click where the phone will not.
        if (On)
            if (auto* preview = FMain.findChild<QCheckBox*>(QStringLiteral("chkRingPreview")))
                preview->setChecked(true);
    });
    connect(spnRepeats, &QSpinBox::valueChanged, this, [this](int Value) {
        TRingOptionsState options = FMain.Session().Options();
        options.Repeats = Value;
        FMain.Session().SetOptions(options);
    });
    connect(btnRecord, &QPushButton::clicked, this, [this] { Record(); });
    // Listening starts once the controls exist, since Changed leads to Update, which writes to
    // them.
    FListener = Main.Session().Listen([this](const TSessionChange& Change) { Changed(Change); });
    Update();
}

// The session must still be alive here; without Unlisten it would keep a callback that holds a
// dangling this.
TRingKinds::~TRingKinds() { FMain.Session().Unlisten(FListener); }

void TRingKinds::Changed(const TSessionChange& Change) {
    if (Change.Options) Update();
}

void TRingKinds::Update() {
    const TRingOptionsState& options = FMain.Session().Options();
    const auto show = [](QComboBox* List, int Entry) {
        const QSignalBlocker block(List);
        List->setCurrentIndex(Entry);
    };
    show(FControls.cbxRingType, IndexOf(kWindowRingTypes, options.Type));
    show(FControls.cbxHeadFadeShape, IndexOf(kWindowFadeShapes, options.FadeInShape));
    show(FControls.cbxTailFadeShape, IndexOf(kWindowFadeShapes, options.FadeOutShape));
    {
        // Without the block, showing a seamless ring would run the toggled handler, which calls
        // SetOptions again and also ticks the preview box.
        const QSignalBlocker block(chkSeamless);
        chkSeamless->setChecked(options.Seamless);
    }
    {
        const QSignalBlocker block(spnRepeats);
        // An out-of-range count is clamped for display only: 0 repeats shows as 1 while the
        // session keeps its 0, because the blocked signal writes nothing back.
        spnRepeats->setValue(std::clamp(options.Repeats, 1, kAlarmMaxRepeats));
    }
    // The repeats are the alarm's own.
    const bool alarm = options.Type == TRingType::Alarm;
    lblRepeats->setVisible(alarm);
    spnRepeats->setVisible(alarm);
}

void TRingKinds::Record() {
    if (!FRecord) {
        // The window is made at the first press and then reused, so Recorder() is null until then
        // and the folder stays the one in force at that press.
        FRecord = std::make_unique<TfrmRecord>(&FMain, FMain.RecordingFolder());
        FRecord->OnRecorded = [this](const QString& File) { FMain.OpenSong(File); };
    }
    FRecord->ShowIdle();
}

}  // namespace celdomo
