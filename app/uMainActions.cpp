#include "app/uMainActions.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QShortcut>

#include "skin/uLumSkinButton.h"
#include "translations/uLanguage.h"

namespace celdomo {

namespace {

// A text field keeps the keys that type into it.
bool TypingIn(QObject* Object) {
    auto* edit = qobject_cast<QLineEdit*>(Object);
    return edit != nullptr && !edit->isReadOnly();
}

bool Matches(const QKeySequence& Key, int Pressed, Qt::KeyboardModifiers Mods) {
    return Key.count() == 1 && Key[0].key() == Pressed && Key[0].keyboardModifiers() == Mods;
}

}  // namespace

TMainActions::TMainActions(QWidget& Window) : QObject(&Window), FWindow(Window) {
    // Space is seen before the focused control; the other keys once it let them pass on to
    // the window (an application filter sees every step of a key's way).
    qApp->installEventFilter(this);
}

TMainActions::~TMainActions() { qApp->removeEventFilter(this); }

void TMainActions::Add(TMainAction Action) {
    const QString id = Action.Id;
    if (Action.Reach == TKeyReach::Shortcut) {
        for (const QKeySequence& key : Action.Keys) {
            auto* shortcut = new QShortcut(key, &FWindow);
            shortcut->setContext(Qt::WindowShortcut);
            connect(shortcut, &QShortcut::activated, this, [this, id] { Trigger(id); });
        }
    }
    for (TLumSkinButton* button : Action.Buttons)
        button->OnClick = [this, id](QObject*) { Trigger(id); };
    FActions.push_back(std::move(Action));
}

const TMainAction* TMainActions::Find(const QString& Id) const {
    for (const TMainAction& a : FActions)
        if (a.Id == Id) return &a;
    return nullptr;
}

bool TMainActions::Enabled(const QString& Id) const {
    const TMainAction* a = Find(Id);
    return a != nullptr && a->Run && (!a->Enabled || a->Enabled());
}

bool TMainActions::Trigger(const QString& Id) {
    if (!Enabled(Id)) return false;
    // A copy: the handler may add actions or close the window.
    const std::function<void()> run = Find(Id)->Run;
    run();
    return true;
}

void TMainActions::UpdateButtons() {
    for (const TMainAction& a : FActions) {
        if (!a.Enabled) continue;
        const bool on = a.Enabled();
        for (TLumSkinButton* button : a.Buttons) button->setEnabled(on);
    }
}

QString TMainActions::KeyText(const QKeySequence& Key) {
    if (Key.count() == 1 && Key[0].key() == Qt::Key_Space)
        return QKeySequence(Key[0].keyboardModifiers()).toString() + Utf8Text("空格");
    if (Key.count() == 1 && Key[0].key() == Qt::Key_Return) return QStringLiteral("Enter");
    return Key.toString(QKeySequence::PortableText);
}

QString TMainActions::HelpText() const {
    // A table, so a long key does not push its text out of the column.
    QString rows;
    for (const TMainAction& a : FActions) {
        if (a.Keys.isEmpty()) continue;
        QStringList keys;
        for (const QKeySequence& key : a.Keys) keys << KeyText(key).toHtmlEscaped();
        rows += QStringLiteral("<tr><td>%1&nbsp;&nbsp;&nbsp;</td><td>%2</td></tr>")
                    .arg(keys.join(QStringLiteral(" / ")), Utf8Text(a.Text).toHtmlEscaped());
    }
    return QStringLiteral("<table cellspacing=\"0\" cellpadding=\"2\">") + rows +
           QStringLiteral("</table>");
}

const TMainAction* TMainActions::ForKey(int Key, Qt::KeyboardModifiers Mods,
                                        TKeyReach Reach) const {
    for (const TMainAction& a : FActions) {
        if (a.Reach != Reach) continue;
        for (const QKeySequence& key : a.Keys)
            if (Matches(key, Key, Mods)) return &a;
    }
    return nullptr;
}

bool TMainActions::eventFilter(QObject* Watched, QEvent* Event) {
    if (Event->type() != QEvent::KeyPress) return QObject::eventFilter(Watched, Event);
    auto* key = static_cast<QKeyEvent*>(Event);
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    auto* widget = qobject_cast<QWidget*>(Watched);
    if (widget == nullptr || widget->window() != &FWindow) return false;
    // Before any control of this window: the keys that work wherever the focus is.
    if (!TypingIn(QApplication::focusWidget())) {
        if (const TMainAction* a = ForKey(key->key(), mods, TKeyReach::Everywhere)) {
            if (!key->isAutoRepeat()) Trigger(a->Id);
            return true;
        }
    }
    if (Watched != &FWindow) return false;
    // The keys that reached the window: the focused control did not take them.
    const int pressed = key->key() == Qt::Key_Enter ? Qt::Key_Return : key->key();
    const TMainAction* a = ForKey(pressed, mods, TKeyReach::WindowKey);
    if (a == nullptr) return false;
    // Enter on a focused button or box presses it, as Space would elsewhere.
    if (pressed == Qt::Key_Return) {
        if (auto* button = qobject_cast<QAbstractButton*>(QApplication::focusWidget())) {
            button->animateClick();
            return true;
        }
        if (qobject_cast<QLineEdit*>(QApplication::focusWidget()) != nullptr) return false;
    }
    Trigger(a->Id);
    return true;
}

}  // namespace celdomo
