#pragma once
#include <QLabel>
#include <QObject>
#include <cstdint>

#include "ring/uRingJob.h"
#include "session/uRingOptions.h"
#include "skin/uLumSkinButton.h"
#include "skin/uLumSkinTrackBar.h"
#include "skin/uSkinCombobox.h"

class QLineEdit;

namespace celdomo {

class TRingSession;

// The controls of the ring options, as the window lays them out.
struct TOptionWidgets {
    TLumSkinButton *btnMp3Enable, *btnMp3UnEnable, *btnWavEnable, *btnWavUnEnable;
    QLabel *lblMp3, *lblQuality, *lblQualityHint, *lblWav;  // the captions of the format pairs
    TSkinComboBox *cbxRingQuality, *cbxChannel, *cbxFormat, *cbxPreset;
    TLumSkinButton *btnHeadFadeCheck, *btnHeadFadeUnCheck;
    QLineEdit* edtHeadFade;
    TLumSkinButton *btnTailFadeCheck, *btnTailFadeUnCheck;
    QLineEdit* edtTailFade;
    TLumSkinButton *btnAmplifyVolumeCheck, *btnAmplifyVolumeUnCheck;
    TLumSkinTrackBar* tbAmplifyVolume;
    QLabel* lblAmp;
    TLumSkinButton *btnNormalizeCheck, *btnNormalizeUnCheck;
};

// The ring options' controls: each change the user makes becomes a change of the session's
// options value (one undo step; a drag of the gain bar or the typing in an edit is one), and
// UpdateOptionControls shows the value in every control, which never holds it.
// Threading: window thread only.
class TOptionControls : public QObject, private TOptionWidgets {
public:
    TOptionControls(TRingSession& Session, const TOptionWidgets& Widgets,
                    QObject* Parent = nullptr);

    // Shows the session's options in the glyph pairs, lists, edits and the gain bar.
    void UpdateOptionControls();
    // The options as the user changes them: recorded for undo, shown by the listeners.
    void ChangeOptions(const TRingOptionsState& Options, uint64_t Gesture = 0);
    void btnMp3UnEnableClick();
    void btnWavUnEnableClick();
    void cbxRingQualityChange();
    void cbxChannelChange();
    void cbxFormatChange();
    void cbxPresetChange();
    // Chooses Format by hand: the preset becomes Custom.
    void ChooseFormat(TRingFormat Format);
    // Sets the options a preset stands for.
    void ApplyPreset(TRingPreset Preset);
    void tbAmplifyVolumeChanged();

private:
    // The PCM rate of a WAV ring of the open song.
    int32_t WavBitrate() const;
    // The compressed format the first row names and whose rates its list holds: the one in
    // use when it has rates, else MP3; in use when it is the chosen format.
    TRingFormat QualityRowFormat() const;
    bool QualityRowInUse() const;

    TRingSession& FSession;
    // Which list the quality box holds: MP3's (also shown, disabled, for WAV) or another
    // format's rates.
    TRingFormat FQualityList = TRingFormat::MP3;
    // The drag of the gain bar under way (0: none), one undo step.
    uint64_t FGainGesture = 0;
};

}  // namespace celdomo
