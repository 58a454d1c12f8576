#pragma once
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>

class QDialog;
class QWidget;

namespace celdomo {

class TDialogs;
class TLumSkinButton;
class TMainActions;
class TRingSession;
class TSectionMarking;
struct TMainControls;

// What the main window's keyboard and actions work on: the window, its controls, its session
// and registry, and what its commands do.
struct TMainKeyboard {
    QWidget& Window;
    const TMainControls& Controls;
    TRingSession& Session;
    TMainActions& Actions;
    TDialogs& Dialogs;
    TSectionMarking* Marking = nullptr;  // nullptr: no marking tools
    // The window's commands, each what its button does.
    std::function<void()> Open{}, PlayPause{}, MarkStart{}, MarkEnd{}, Preview{}, Save{}, Send{},
        Search{};
    std::function<bool()> SongLoaded{};     // the player has the song open
    std::function<int64_t()> SongLength{};  // ms; 0 with no song
};

// The main window's actions (TMainActions): its buttons, keys and the F1 help that lists them.
void AddMainActions(const TMainKeyboard& Keyboard);

// The main window's keyboard: Tab visits the controls in reading order, the actions with their
// keys, check-box texts that toggle their box, edits that take only what they can hold,
// focus that follows a check-box pair to its visible partner, and bar value texts as times.
// Called once the window has made its controls (and its recommended list).
// Threading: window thread only.
void InstallMainKeyboard(const TMainKeyboard& Keyboard);

// Esc on Dialog does what its Cancel button does (and closes it once Cancel is gone).
void CancelOnEscape(QDialog* Dialog, TLumSkinButton* Cancel);

}  // namespace celdomo
