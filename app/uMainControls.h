/*
 * A plain set of pointers to the main window's widgets, with no behaviour of its own. Each pointer
 * starts as null, so a control that has not been made yet can be told from one that has. The
 * widget types are only declared ahead, so a unit that calls into a control includes that
 * control's header itself.
 */
#pragma once

// Qt's classes are declared outside the namespace: inside it these lines would name new types such
// as celdomo::QLabel.
class QLabel;
class QLineEdit;

namespace celdomo {

class TLumSkinButton;
class TLumSkinLEDDigtal;
class TLumSkinPlayForm;
class TLumSkinTrackBar;
class TSectionTrackBar;
class TSkinComboBox;

// The main window's controls, made by its layout (ufrmMainLayout.cpp). The window's companion
// units are handed the ones they name (the keyboard, the screen-reader names); nothing
// outside the window holds a window to reach them.
struct TMainControls {
    // Plain pointers: copying the struct copies addresses, and destroying it deletes no widget. A
    // copy taken before a pointer is set keeps the null.
    TLumSkinPlayForm* sknfrmMain = nullptr;
    // Each name in these lists needs its own star; without one it would declare an object, which a
    // forward-declared type does not allow.
    TLumSkinButton *btnOpen = nullptr, *btnPlay = nullptr, *btnPause = nullptr,
                   *btnSaveRing = nullptr, *btnSendToPhone = nullptr, *btnMin = nullptr,
                   *btnExit = nullptr;
    TLumSkinTrackBar* tbProgress = nullptr;
    TLumSkinLEDDigtal* ldPlayTime = nullptr;
    TSectionTrackBar* tbSelectSection = nullptr;
    TLumSkinButton *btnCutStart = nullptr, *btnCutEnd = nullptr, *btnListenRing = nullptr;
    TLumSkinButton *btnCutStartMinUp = nullptr, *btnCutStartMinDown = nullptr,
                   *btnCutStartSecUp = nullptr, *btnCutStartSecDown = nullptr;
    TLumSkinButton *btnCutEndMinUp = nullptr, *btnCutEndMinDown = nullptr,
                   *btnCutEndSecUp = nullptr, *btnCutEndSecDown = nullptr;
    QLineEdit *edtCutStartMin = nullptr, *edtCutStartSec = nullptr, *edtCutEndMin = nullptr,
              *edtCutEndSec = nullptr;
    QLabel *lblFileName = nullptr, *lblSongInfo = nullptr, *lblRingInfo = nullptr,
           *lblClipWarn = nullptr, *lblSizeWarnInfo = nullptr;
    TLumSkinButton *btnMp3Enable = nullptr, *btnMp3UnEnable = nullptr, *btnWavEnable = nullptr,
                   *btnWavUnEnable = nullptr;
    QLabel *lblMp3 = nullptr, *lblWav = nullptr, *lblQuality = nullptr, *lblQualityHint = nullptr;
    TSkinComboBox *cbxRingQuality = nullptr, *cbxChannel = nullptr;
    TLumSkinButton *btnHeadFadeCheck = nullptr, *btnHeadFadeUnCheck = nullptr,
                   *btnTailFadeCheck = nullptr, *btnTailFadeUnCheck = nullptr;
    QLineEdit *edtHeadFade = nullptr, *edtTailFade = nullptr;
    TLumSkinButton *btnAmplifyVolumeCheck = nullptr, *btnAmplifyVolumeUnCheck = nullptr;
    TLumSkinTrackBar* tbAmplifyVolume = nullptr;
    QLabel* lblAmp = nullptr;
    TLumSkinButton *btnShowExConfig = nullptr, *btnHideExConfig = nullptr;
    QLabel *lblFormat = nullptr, *lblPreset = nullptr, *lblNormalize = nullptr;
    TSkinComboBox *cbxFormat = nullptr, *cbxPreset = nullptr;
    // The ring's type beside the presets; each fade's curve beside its length (uRingKinds).
    TSkinComboBox *cbxRingType = nullptr, *cbxHeadFadeShape = nullptr, *cbxTailFadeShape = nullptr;
    TLumSkinButton *btnNormalizeCheck = nullptr, *btnNormalizeUnCheck = nullptr;
    QLineEdit* edtSearch = nullptr;
    TLumSkinButton* btnSearch = nullptr;
    QLabel* lblHelp = nullptr;
    // A QLabel like the lbl ones, in spite of its prefix.
    QLabel* pnlHot = nullptr;
};

}  // namespace celdomo
