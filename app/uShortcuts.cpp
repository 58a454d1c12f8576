#include "app/uShortcuts.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QShortcut>
#include <QTimer>

#include "app/ufrmMain.h"
#include "player/uPlayer.h"
#include "skin/uLumClickFilter.h"

namespace celdomo {
namespace {

// A control the window's parts add beside its own fields, found by its object name.
QWidget* Named(TfrmMain& F, const char* Name) {
    return F.findChild<QWidget*>(QString::fromLatin1(Name));
}

// Space plays and pauses only when no control wanted it: the window sees the key after the
// focused control (an edit, a button, the combo box) let it pass.
class TSpaceKey : public QObject {
public:
    explicit TSpaceKey(TfrmMain& Form) : QObject(&Form), FForm(Form) {}

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        if (Watched == &FForm && Event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(Event);
            if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier &&
                qobject_cast<QLineEdit*>(QApplication::focusWidget()) == nullptr) {
                TLumSkinButton* b = FForm.btnPause->isHidden() ? FForm.btnPlay : FForm.btnPause;
                if (b->isEnabled()) b->Click();
                return true;
            }
        }
        return QObject::eventFilter(Watched, Event);
    }

private:
    TfrmMain& FForm;
};

void AddShortcut(QWidget* Window, const QKeySequence& Keys, std::function<void()> Action) {
    auto* s = new QShortcut(Keys, Window);
    s->setContext(Qt::WindowShortcut);
    QObject::connect(s, &QShortcut::activated, Window, std::move(Action));
}

// Clicks Button as the user would: nothing while it is disabled.
void Press(TLumSkinButton* Button) {
    if (Button->isEnabled() && !Button->isHidden()) Button->Click();
}

// Two buttons shown one at a time (a check box, play and pause): when the focused one hides,
// the focus goes to the one shown in its place, now or when it shows (the player's answer
// comes later).
class TPairFocus : public QObject {
public:
    TPairFocus(QWidget* A, QWidget* B) : QObject(A), FA(A), FB(B) {
        A->installEventFilter(this);
        B->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        QWidget* self = Watched == FA ? FA : FB;
        QWidget* partner = Watched == FA ? FB : FA;
        if (Event->type() == QEvent::FocusOut && self->isHidden()) {
            FPending = true;
            if (!partner->isHidden()) Hand(partner);
        } else if (Event->type() == QEvent::Show && FPending) {
            Hand(self);
        } else if (Event->type() == QEvent::FocusIn) {
            FPending = false;
        }
        return QObject::eventFilter(Watched, Event);
    }

private:
    void Hand(QWidget* To) {
        FPending = false;
        // After the hiding is done: the focus is being moved on right now.
        QTimer::singleShot(0, To, [To] {
            if (!To->isHidden()) To->setFocus(Qt::OtherFocusReason);
        });
    }
    QWidget* FA;
    QWidget* FB;
    bool FPending = false;
};

void KeepFocusInPair(QWidget* A, QWidget* B) { new TPairFocus(A, B); }

}  // namespace

QString ShortcutHelpText() {
    return Utf8Text(
        "Ctrl+O\t打开歌曲\n"
        "空格\t播放/暂停\n"
        "Ctrl+S\t保存铃声\n"
        "Ctrl+Shift+S\t发送到手机\n"
        "Ctrl+F\t搜索歌曲\n"
        "Tab\t下一个控件\n"
        "Esc\t关闭窗口（取消）\n"
        "F1\t快捷键");
}

void InstallMainKeyboard(TfrmMain& F) {
    // Reading order; the hidden half of each pair is skipped by Tab.
    // The search box is a Tab stop too; the first focus goes to Open, so its prompt stays.
    F.edtSearch->setFocusPolicy(Qt::StrongFocus);
    std::vector<QWidget*> order{F.btnOpen,
                                F.btnPlay,
                                F.btnPause,
                                F.edtSearch,
                                F.btnSearch,
                                F.tbProgress,
                                F.tbSelectSection,
                                F.btnCutStart,
                                F.btnCutStartMinUp,
                                F.btnCutStartMinDown,
                                F.btnCutStartSecUp,
                                F.btnCutStartSecDown,
                                Named(F, "btnCutStartSecondUp"),
                                Named(F, "btnCutStartSecondDown"),
                                F.btnCutEnd,
                                F.btnCutEndMinUp,
                                F.btnCutEndMinDown,
                                F.btnCutEndSecUp,
                                F.btnCutEndSecDown,
                                Named(F, "btnCutEndSecondUp"),
                                Named(F, "btnCutEndSecondDown"),
                                Named(F, "btnSuggest"),
                                Named(F, "btnLoop"),
                                F.btnListenRing,
                                Named(F, "chkRingPreview"),
                                Named(F, "btnQuietPoint"),
                                F.btnMp3Enable,
                                F.btnMp3UnEnable,
                                F.cbxRingQuality,
                                F.btnWavEnable,
                                F.btnWavUnEnable,
                                F.cbxChannel,
                                F.cbxFormat,
                                F.cbxPreset,
                                F.btnHeadFadeCheck,
                                F.btnHeadFadeUnCheck,
                                F.edtHeadFade,
                                F.btnTailFadeCheck,
                                F.btnTailFadeUnCheck,
                                F.edtTailFade,
                                F.btnAmplifyVolumeCheck,
                                F.btnAmplifyVolumeUnCheck,
                                F.tbAmplifyVolume,
                                F.btnNormalizeCheck,
                                F.btnNormalizeUnCheck,
                                F.btnSaveRing,
                                F.btnSendToPhone};
    if (auto* list = F.findChild<QWidget*>(QStringLiteral("lbRing"))) order.push_back(list);
    // The title band's buttons last, so the first focus lands on Open.
    order.push_back(F.btnMin);
    order.push_back(F.btnExit);
    // The marking tools come from their own unit; a build without one leaves them out.
    std::erase(order, nullptr);
    for (size_t i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);

    F.installEventFilter(new TSpaceKey(F));
    AddShortcut(&F, QKeySequence(Qt::CTRL | Qt::Key_O), [&F] { Press(F.btnOpen); });
    AddShortcut(&F, QKeySequence(Qt::CTRL | Qt::Key_S), [&F] { Press(F.btnSaveRing); });
    AddShortcut(&F, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S),
                [&F] { Press(F.btnSendToPhone); });
    AddShortcut(&F, QKeySequence(Qt::CTRL | Qt::Key_F), [&F] {
        F.edtSearch->setFocus(Qt::ShortcutFocusReason);
        F.edtSearch->selectAll();
    });
    AddShortcut(&F, QKeySequence(Qt::Key_F1), [&F] {
        F.Dialogs->Information(&F, Utf8Text("快捷键") + QLatin1String("\n\n") + ShortcutHelpText());
    });

    // The texts beside the check boxes act as the boxes.
    const std::pair<const char*, std::pair<TLumSkinButton*, TLumSkinButton*>> boxes[] = {
        {"lblHeadFade", {F.btnHeadFadeCheck, F.btnHeadFadeUnCheck}},
        {"lblTailFade", {F.btnTailFadeCheck, F.btnTailFadeUnCheck}},
        {"lblAmplify", {F.btnAmplifyVolumeCheck, F.btnAmplifyVolumeUnCheck}},
        {"lblNormalize", {F.btnNormalizeCheck, F.btnNormalizeUnCheck}}};
    for (const auto& [name, pair] : boxes) {
        auto* label = F.findChild<QWidget*>(QString::fromLatin1(name));
        if (label == nullptr) continue;
        label->setCursor(Qt::PointingHandCursor);
        TLumClickFilter::Attach(
            label, [pair] { Press(pair.first->isHidden() ? pair.second : pair.first); });
    }
    KeepFocusInPair(F.btnPlay, F.btnPause);
    KeepFocusInPair(F.btnMp3Enable, F.btnMp3UnEnable);
    KeepFocusInPair(F.btnWavEnable, F.btnWavUnEnable);
    KeepFocusInPair(F.btnHeadFadeCheck, F.btnHeadFadeUnCheck);
    KeepFocusInPair(F.btnTailFadeCheck, F.btnTailFadeUnCheck);
    KeepFocusInPair(F.btnAmplifyVolumeCheck, F.btnAmplifyVolumeUnCheck);
    KeepFocusInPair(F.btnNormalizeCheck, F.btnNormalizeUnCheck);

    // A fade length is a whole number of milliseconds the options keep in five digits.
    for (QLineEdit* e : {F.edtHeadFade, F.edtTailFade}) {
        e->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), e));
        e->setMaxLength(5);
    }

    // Both bars run 0..1000 over the song: their positions read as song times.
    const auto songTime = [&F](int Position) {
        const int64_t length = F.Player ? F.Player->GetLength() : 0;
        return SecondsToText(static_cast<int32_t>(length * Position / 1000 / 1000), true);
    };
    F.tbProgress->Keys.ValueText = songTime;
    F.tbSelectSection->Keys.ValueText = songTime;
    F.tbAmplifyVolume->Keys.ValueText = [](int Position) { return GainText(Position); };
}

void CancelOnEscape(QDialog* Dialog, TLumSkinButton* Cancel) {
    // Once the work is over Cancel is gone: Esc then only closes the window.
    AddShortcut(Dialog, QKeySequence(Qt::Key_Escape), [Dialog, Cancel] {
        if (Cancel->isHidden())
            Dialog->reject();
        else
            Press(Cancel);
    });
}

}  // namespace celdomo
