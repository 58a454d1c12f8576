#pragma once
#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <vector>

class QWidget;

namespace celdomo {

class TLumSkinButton;

// How an action's keys reach it.
enum class TKeyReach {
    Shortcut,    // anywhere in the window, unless the focused control takes the key
    WindowKey,   // a plain key the focused control let pass (I, O, Enter...)
    Everywhere,  // before the focused control, except a text field (Space)
    Control,     // a key of one control, handled there; listed in the help only
};

// One thing the user can do in the main window.
struct TMainAction {
    QString Id;        // what scripts and tests name it by ("save", "play-pause")
    const char* Text;  // what it does, the Chinese source text (translated when shown)
    QList<QKeySequence> Keys;
    TKeyReach Reach = TKeyReach::Shortcut;
    std::function<void()> Run;       // empty for a control's keys
    std::function<bool()> Enabled;   // empty: always
    QList<TLumSkinButton*> Buttons;  // the buttons showing it, enabled with it
};

// The main window's actions in one registry: the buttons, the keys, the F1 help and the test
// script all go through it, so a key, a click and a script step do the same thing, and the
// help lists every key there is.
// Threading: window thread only.
class TMainActions : public QObject {
public:
    explicit TMainActions(QWidget& Window);
    ~TMainActions() override;

    // Adds Action; its button (if any) runs it when clicked.
    void Add(TMainAction Action);
    const TMainAction* Find(const QString& Id) const;
    const std::vector<TMainAction>& All() const { return FActions; }
    bool Enabled(const QString& Id) const;
    // Runs the action when it is enabled. False when unknown or disabled.
    bool Trigger(const QString& Id);
    // Sets every button to its action's enabled state.
    void UpdateButtons();
    // The help: a table of the keys and what each does, in the window's language (rich text).
    QString HelpText() const;
    // The key as the help names it (Space in the window's language).
    static QString KeyText(const QKeySequence& Key);

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    const TMainAction* ForKey(int Key, Qt::KeyboardModifiers Mods, TKeyReach Reach) const;

    QWidget& FWindow;
    std::vector<TMainAction> FActions;
};

}  // namespace celdomo
