/*
 * Wires up the main window's keyboard by registering its actions, setting the Tab order and
 * keeping focus on whichever half of a button pair is shown. InstallMainKeyboard sets the Tab
 * order and then calls AddMainActions, which fills the registry with each command's keys, run
 * function, enabled test and buttons. The registered closures copy the functions out of
 * TMainKeyboard, so that struct may be gone afterwards. They hold the session, dialogs, window,
 * registry and marking by reference or pointer, so those must live as long as the actions can run.
 * CancelOnEscape stands apart and serves dialogs.
 */
#include "app/uShortcuts.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QShortcut>
#include <QTimer>

#include "app/uDialogs.h"
#include "app/uMainActions.h"
#include "app/uMainControls.h"
#include "app/uSectionMarking.h"
#include "app/uWindowTexts.h"
#include "session/uRingSession.h"
#include "skin/uLumClickFilter.h"
#include "skin/uLumSkinButton.h"
#include "skin/uLumSkinTrackBar.h"
#include "skin/uSectionTrackBar.h"
#include "skin/uSkinCombobox.h"
#include "translations/uLanguage.h"

namespace celdomo {
namespace {

// A control the window's parts add beside its own fields, found by its object name.
QWidget* Named(QWidget& Window, const char* Name) {
    // The search goes through all descendants and gives nullptr if there is no such control, so a
    // caller must allow for that.
    return Window.findChild<QWidget*>(QString::fromLatin1(Name));
}

void AddShortcut(QWidget* Window, const QKeySequence& Keys, std::function<void()> Action) {
    // The window is the shortcut's parent and the connection's context, so both end with it.
    auto* s = new QShortcut(Keys, Window);
    s->setContext(Qt::WindowShortcut);
    QObject::connect(s, &QShortcut::activated, Window, std::move(Action));
}

// Clicks Button as the user would: nothing while it is disabled.
void Press(TLumSkinButton* Button) {
    // isHidden looks at the button's own state, so the hidden half of a pair is never clicked
    // through its label.
    if (Button->isEnabled() && !Button->isHidden()) Button->Click();
}

// Two buttons shown one at a time (a check box, play and pause): when the focused one hides,
// the focus goes to the one shown in its place, now or when it shows (the player's answer
// comes later).
class TPairFocus : public QObject {
public:
    // A is the parent and deletes this object. B has to live as long as A, because events of A
    // look at B.
    TPairFocus(QWidget* A, QWidget* B) : QObject(A), FA(A), FB(B) {
        A->installEventFilter(this);
        B->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        // The filter is installed on these two widgets only, so whatever is not FA is FB.
        QWidget* self = Watched == FA ? FA : FB;
        QWidget* partner = Watched == FA ? FB : FA;
        // A button that hides while focused gets FocusOut when it already counts as hidden; focus
        // leaving a visible button is ignored here. For example, Play hides while Pause is still
        // hidden: FPending is set, and the later Show of Pause takes the focus.
        if (Event->type() == QEvent::FocusOut && self->isHidden()) {
            FPending = true;
            if (!partner->isHidden()) Hand(partner);
        } else if (Event->type() == QEvent::Show && FPending) {
            // Here self is the button being shown. It can also be the one that hid, if that comes
            // back first.
            Hand(self);
        } else if (Event->type() == QEvent::FocusIn) {
            FPending = false;
        }
        // The events are only watched, so the buttons still handle them as usual.
        return QObject::eventFilter(Watched, Event);
    }

private:
    void Hand(QWidget* To) {
        // Cleared before the timer is set, so a Show that follows at once does not queue a second
        // hand-over.
        FPending = false;
        // After the hiding is done: the focus is being moved on right now.
        QTimer::singleShot(0, To, [To] {
            // The button may have been hidden again before the timer fired. If it was deleted, the
            // call is dropped, since To is the timer's context.
            if (!To->isHidden()) To->setFocus(Qt::OtherFocusReason);
        });
    }
    QWidget* FA;
    QWidget* FB;
    // True from the moment the focused half hid until focus is handed over or reaches either half.
    bool FPending = false;
};

void KeepFocusInPair(QWidget* A, QWidget* B) { new TPairFocus(A, B); }

}  // namespace

// Registers the actions one by one. An entry without an enabled test gets an empty function,
// whether it passes nullptr or leaves the argument out.
void AddMainActions(const TMainKeyboard& K) {
    TMainActions& a = K.Actions;
    TRingSession& session = K.Session;
    const TMainControls& F = K.Controls;
    const auto songOpen = [&session] { return session.SongLoaded(); };
    // Needs the song in both the player and the session. Only BadSection disables saving; with
    // another reason the command stays enabled and K.Save or K.Send runs. K.SongLoaded must be
    // set, because calling an empty function throws.
    const auto canSave = [loaded = K.SongLoaded, &session] {
        return loaded() && session.SongLoaded() && session.CanSave() != TCannotSave::BadSection;
    };
    // Accepts a bare key as well as a key with modifiers, since a Qt::Key converts to a
    // QKeyCombination.
    const auto key = [](QKeyCombination Key) { return QKeySequence(Key); };
    const auto add = [&a](const char* Id, const char* Text, QList<QKeySequence> Keys,
                          TKeyReach Reach, std::function<void()> Run = {},
                          std::function<bool()> Enabled = {}, QList<TLumSkinButton*> Buttons = {}) {
        a.Add({QString::fromLatin1(Id), Text, std::move(Keys), Reach, std::move(Run),
               std::move(Enabled), std::move(Buttons)});
    };
    add("open", "打开歌曲", {key(Qt::CTRL | Qt::Key_O)}, TKeyReach::Shortcut, K.Open, nullptr,
        {F.btnOpen});
    // The test is on the session's file name, not on SongLoaded as for the marks. Both halves of
    // the pair belong to this one action.
    add("play-pause", "播放/暂停", {key(Qt::Key_Space)}, TKeyReach::Everywhere, K.PlayPause,
        [&session] { return !session.Song().File.empty(); }, {F.btnPlay, F.btnPause});
    add("mark-start", "标记开始", {key(Qt::Key_I), key(Qt::Key_BracketLeft)}, TKeyReach::WindowKey,
        K.MarkStart, songOpen, {F.btnCutStart});
    add("mark-end", "标记结束", {key(Qt::Key_O), key(Qt::Key_BracketRight)}, TKeyReach::WindowKey,
        K.MarkEnd, songOpen, {F.btnCutEnd});
    // A negative start disables the preview; the end is not tested here.
    add("preview", "试听", {key(Qt::Key_Return)}, TKeyReach::WindowKey, K.Preview,
        [&session] { return session.SongLoaded() && session.StartMs() >= 0; }, {F.btnListenRing});
    add(
        "undo", "撤销", {key(Qt::CTRL | Qt::Key_Z)}, TKeyReach::WindowKey,
        [&session] { session.Undo(); }, [&session] { return session.CanUndo(); });
    add(
        "redo", "重做", {key(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)}, TKeyReach::WindowKey,
        [&session] { session.Redo(); }, [&session] { return session.CanRedo(); });
    add("save", "保存铃声", {key(Qt::CTRL | Qt::Key_S)}, TKeyReach::Shortcut, K.Save, canSave,
        {F.btnSaveRing});
    add("send", "发送到手机", {key(Qt::CTRL | Qt::SHIFT | Qt::Key_S)}, TKeyReach::Shortcut, K.Send,
        canSave, {F.btnSendToPhone});
    add("find", "搜索歌曲", {key(Qt::CTRL | Qt::Key_F)}, TKeyReach::Shortcut,
        [search = F.edtSearch] {
            // Selecting the old text lets the next typing replace it.
            search->setFocus(Qt::ShortcutFocusReason);
            search->selectAll();
        });
    add("search", "搜索", {}, TKeyReach::Shortcut, K.Search, nullptr, {F.btnSearch});
    // The marking is held as a plain pointer. Without one, these two actions do not exist at all,
    // so they are missing rather than disabled.
    if (TSectionMarking* m = K.Marking) {
        // Suggest would cancel a search that is running, but this action is disabled during one,
        // so it only starts a search or takes the next section.
        add(
            "suggest", "推荐片段", {}, TKeyReach::Shortcut, [m] { m->Suggest(); },
            [m, songOpen] { return songOpen() && !m->Suggesting(); });
        add(
            "quiet-point", "对齐静音点", {}, TKeyReach::Shortcut, [m] { m->MoveToQuietPoint(); },
            songOpen);
    }
    // The section bar's own keys, handled by the marking.
    add("bar-nudge", "截取段上：选中的标记移动0.1秒", {key(Qt::Key_Left), key(Qt::Key_Right)},
        TKeyReach::Control);
    // Like bar-nudge, this has no run function, because the section bar's event filter acts on the
    // keys. The two texts name steps of 0.1 and 1 second and must be changed together with
    // kNudgeMs (100) and kShiftNudgeMs (1000).
    add("bar-nudge-second", "截取段上：选中的标记移动1秒",
        {key(Qt::SHIFT | Qt::Key_Left), key(Qt::SHIFT | Qt::Key_Right)}, TKeyReach::Control);
    add("bar-page", "截取段上：选中的标记移动歌曲的十分之一",
        {key(Qt::Key_PageUp), key(Qt::Key_PageDown)}, TKeyReach::Control);
    add("bar-ends", "截取段上：选中的标记移到歌曲的开头或结尾",
        {key(Qt::Key_Home), key(Qt::Key_End)}, TKeyReach::Control);
    add("next-control", "下一个控件", {key(Qt::Key_Tab)}, TKeyReach::Control);
    add("cancel", "关闭窗口（取消）", {key(Qt::Key_Escape)}, TKeyReach::Control);
    // The help text is put together when F1 is pressed, so it reflects the registry at that
    // moment, including actions added after this one.
    add("help", "快捷键", {key(Qt::Key_F1)}, TKeyReach::Shortcut,
        [&dialogs = K.Dialogs, &window = K.Window, &a] {
            dialogs.Information(&window, Utf8Text("快捷键") + a.HelpText());
        });
    a.UpdateButtons();
}

// Must run after the controls exist, since named ones are looked up just once. A second call would
// register the actions and attach the pair filters again.
void InstallMainKeyboard(const TMainKeyboard& K) {
    const TMainControls& F = K.Controls;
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
                                F.edtCutStartMin,
                                F.btnCutStartMinUp,
                                F.btnCutStartMinDown,
                                F.edtCutStartSec,
                                F.btnCutStartSecUp,
                                F.btnCutStartSecDown,
                                Named(K.Window, "btnCutStartSecondUp"),
                                Named(K.Window, "btnCutStartSecondDown"),
                                F.btnCutEnd,
                                F.edtCutEndMin,
                                F.btnCutEndMinUp,
                                F.btnCutEndMinDown,
                                F.edtCutEndSec,
                                F.btnCutEndSecUp,
                                F.btnCutEndSecDown,
                                Named(K.Window, "btnCutEndSecondUp"),
                                Named(K.Window, "btnCutEndSecondDown"),
                                Named(K.Window, "btnSuggest"),
                                Named(K.Window, "btnLoop"),
                                F.btnListenRing,
                                Named(K.Window, "chkRingPreview"),
                                Named(K.Window, "btnQuietPoint"),
                                Named(K.Window, "cbxSnap"),
                                Named(K.Window, "btnTrimSilence"),
                                F.btnMp3Enable,
                                F.btnMp3UnEnable,
                                F.cbxRingQuality,
                                F.btnWavEnable,
                                F.btnWavUnEnable,
                                F.cbxChannel,
                                F.cbxFormat,
                                F.cbxPreset,
                                F.cbxRingType,
                                F.btnHeadFadeCheck,
                                F.btnHeadFadeUnCheck,
                                F.edtHeadFade,
                                F.cbxHeadFadeShape,
                                F.btnTailFadeCheck,
                                F.btnTailFadeUnCheck,
                                F.edtTailFade,
                                F.cbxTailFadeShape,
                                F.btnAmplifyVolumeCheck,
                                F.btnAmplifyVolumeUnCheck,
                                F.tbAmplifyVolume,
                                F.btnNormalizeCheck,
                                F.btnNormalizeUnCheck,
                                F.btnSaveRing,
                                F.btnSendToPhone,
                                Named(K.Window, "btnRecord"),
                                Named(K.Window, "chkSeamless"),
                                Named(K.Window, "spnRepeats")};
    // The list is optional and goes in only when found.
    if (auto* list = K.Window.findChild<QWidget*>(QStringLiteral("lbRing"))) order.push_back(list);
    // The title band's buttons last, so the first focus lands on Open.
    order.push_back(F.btnMin);
    order.push_back(F.btnExit);
    // The marking tools come from their own unit; a build without one leaves them out.
    std::erase(order, nullptr);
    // Each call places the second widget right after the first, so the pairs must be linked from
    // front to back. With the nulls gone, the neighbours of a missing control are linked directly:
    // A, null, B becomes A then B.
    for (size_t i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);

    AddMainActions(K);

    // The texts beside the check boxes act as the boxes.
    const std::pair<const char*, std::pair<TLumSkinButton*, TLumSkinButton*>> boxes[] = {
        {"lblHeadFade", {F.btnHeadFadeCheck, F.btnHeadFadeUnCheck}},
        {"lblTailFade", {F.btnTailFadeCheck, F.btnTailFadeUnCheck}},
        {"lblAmplify", {F.btnAmplifyVolumeCheck, F.btnAmplifyVolumeUnCheck}},
        {"lblNormalize", {F.btnNormalizeCheck, F.btnNormalizeUnCheck}}};
    for (const auto& [name, pair] : boxes) {
        auto* label = K.Window.findChild<QWidget*>(QString::fromLatin1(name));
        // A label the window does not have is skipped, and its check box still works by itself.
        if (label == nullptr) continue;
        label->setCursor(Qt::PointingHandCursor);
        // The shown half is chosen at the time of the click, so repeated clicks toggle the box. A
        // disabled box ignores its label too, because Press checks for that. The pair is captured
        // by copy, since boxes ends with this function.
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
        // Zero digits are allowed so that the edit can be emptied while typing. The edit owns its
        // validator.
        e->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), e));
        // The validator checks what the user types, while the length limit also cuts text set by
        // code.
        e->setMaxLength(5);
    }

    // Both bars run 0..1000 over the song: their positions read as song times.
    const auto songTime = [songLength = K.SongLength](int Position) {
        // Position thousandths of the length give milliseconds, and the second division gives
        // whole seconds: 240000 ms at position 500 is 120000 ms, so 120 s. The product needs 64
        // bits, as a song of about 36 minutes times 1000 no longer fits in 32. An unset SongLength
        // counts as 0.
        const int64_t length = songLength ? songLength() : 0;
        return SecondsToText(static_cast<int32_t>(length * Position / 1000 / 1000), true);
    };
    F.tbProgress->Keys.ValueText = songTime;
    F.tbSelectSection->Keys.ValueText = songTime;
    F.tbAmplifyVolume->Keys.ValueText = [](int Position) { return GainText(Position); };
}

void CancelOnEscape(QDialog* Dialog, TLumSkinButton* Cancel) {
    // Once the work is over Cancel is gone: Esc then only closes the window.
    AddShortcut(Dialog, QKeySequence(Qt::Key_Escape), [Dialog, Cancel] {
        // The shortcut receives Esc before QDialog's own handling, which would reject the dialog
        // at once. If Cancel is shown but disabled, Press does nothing and the dialog stays open.
        if (Cancel->isHidden())
            Dialog->reject();
        else
            Press(Cancel);
    });
}

}  // namespace celdomo
