#pragma once
#include <QColor>
#include <Qt>
#include <functional>

class QObject;

namespace celdomo {

// Role of a skinned window in the suite: decides the skin section it reads, whether it stretches
// and its partner window (fkMain and fkWeb are partners of each other).
enum TSkinFormKind { fkSelf, fkMain, fkLRC, fkEQ, fkWeb, fkMsg, fkDialog, fkPopup };
constexpr int kSkinFormKindCount = fkPopup + 1;

// Skin element a button takes its look from; bkSelf keeps the look given by its owner.
enum TSkinButtonKind {
    bkSelf,
    bkCommon,
    bkPlay,
    bkPause,
    bkStop,
    bkNext,
    bkPrev,
    bkOpen,
    bkChangeColor,
    bkMute,
    bkUnMute,
    bkSingle,
    bkSingleLoop,
    bkOrder,
    bkOrderLoop,
    bkRandom,
    bkSearch,
    bkSearchDropDown,
    bkMainMode,
    bkEqualizer,
    bkPlaylist,
    bkLyric,
    bkMinimize,
    bkMinimode,
    bkExit,
    bkAddSong,
    bkFindSong,
    bkSyncSong,
    bkPlayMode,
    bkDeleteSong,
    bkSetLRCTopMost,
    bkSetLRCUntopMost,
    bkCloseLRC,
    bkPrevPage,
    bkNextPage,
    bkGoBackWebPage,
    bkGoForwardWebPage,
    bkRefreshWebPage,
    bkWeb,
    bkHomeWebPage,
    bkCloseWeb,
    bkMaxMode,
    bkCloseMsg,
    bkMinimizeMsg,
    bkMusic,
    bkCloseMusic,
    bkSortList,
    bkEQEnabled,
    bkEQPreset,
    bkEQReset,
    bkCloseEQ,
    bkSysMenu,
    bkTopMenu,
    bkMaximize,
    bkRestore,
    bkDialogClose,
    bkAdvSearch,
    bkAdvSearch1,
    bkDownFind,
    bkSearchRadomHear,
    bkTonvell,
    bkMP3Sync
};

enum TSkinTrackBarKind {
    tkVolume,
    tkProgress,
    tkBalance,
    tkSurround,
    tkPreamp,
    tkEQGain1,
    tkEQGain2,
    tkEQGain3,
    tkEQGain4,
    tkEQGain5,
    tkEQGain6,
    tkEQGain7,
    tkEQGain8,
    tkEQGain9,
    tkEQGain10
};

// Window-system border codes (hit-test numbers).
enum TBorderCode : int {
    htNowhere = 0,
    htClient = 1,
    htLeft = 10,
    htRight = 11,
    htTop = 12,
    htTopLeft = 13,
    htTopRight = 14,
    htBottom = 15,
    htBottomLeft = 16,
    htBottomRight = 17,
};

// Events of the skinned controls. Sender is the control that fires.
using TNotifyEvent = std::function<void(QObject* Sender)>;
using TMouseEvent = std::function<void(QObject* Sender, Qt::MouseButton Button,
                                       Qt::KeyboardModifiers Shift, int X, int Y)>;
using TMouseMoveEvent =
    std::function<void(QObject* Sender, Qt::KeyboardModifiers Shift, int X, int Y)>;

}  // namespace celdomo
