/*
 * Turns clicks, list choices, typing and drags on the ring option controls into changes of the
 * session's options. A handler copies FSession.Options(), edits the copy and passes it to
 * ChangeOptions, which hands it to the session. The way back is UpdateOptionControls, which reads
 * the session and sets the controls; the handlers do not call it themselves. Combo boxes report
 * changes made by code as well as by the user, so the way back has to silence them or a shown
 * value would return as a new choice. Format, rate and preset are tied: picking a format or rate
 * by hand makes the preset Custom.
 */
#include "app/uOptionControls.h"

#include <QLineEdit>
#include <QSignalBlocker>
#include <algorithm>
#include <memory>

#include "app/uWindowTexts.h"
#include "ring/uRingRules.h"
#include "session/uRingSession.h"
#include "skin/uLumClickFilter.h"
#include "translations/uLanguage.h"

namespace celdomo {

// The session is kept by reference and the widgets by pointer, so they must live as long as this
// object uses them. The Qt connections end with this object, but the OnClick, OnChanged and mouse
// handlers hold a bare this, so the controls must not fire them once it is gone.
TOptionControls::TOptionControls(TRingSession& Session, const TOptionWidgets& Widgets,
                                 QObject* Parent)
    : QObject(Parent), TOptionWidgets(Widgets), FSession(Session) {
    btnMp3UnEnable->OnClick = [this](QObject*) { btnMp3UnEnableClick(); };
    btnWavUnEnable->OnClick = [this](QObject*) { btnWavUnEnableClick(); };
    // The texts beside the format glyphs choose the format as the glyphs do: the first row,
    // on, is the format in use; off, it offers MP3.
    for (QLabel* l : {lblMp3, lblQuality, lblQualityHint})
        TLumClickFilter::Attach(l, [this] {
            if (!QualityRowInUse()) ChooseFormat(TRingFormat::MP3);
        });
    TLumClickFilter::Attach(lblWav, [this] { ChooseFormat(TRingFormat::WAV); });
    connect(cbxRingQuality, &QComboBox::currentIndexChanged, this,
            [this] { cbxRingQualityChange(); });
    connect(cbxChannel, &QComboBox::currentIndexChanged, this, [this] { cbxChannelChange(); });
    connect(cbxFormat, &QComboBox::currentIndexChanged, this, [this] { cbxFormatChange(); });
    connect(cbxPreset, &QComboBox::currentIndexChanged, this, [this] { cbxPresetChange(); });
    using TSwitch = bool TRingOptionsState::*;
    // The two buttons of a pair set fixed values instead of flipping the option. The Check button
    // shows while the option is on, so its click stores false, and the UnCheck button stores true.
    const auto toggle = [this](TLumSkinButton* Button, TSwitch Option, bool On) {
        Button->OnClick = [this, Option, On](QObject*) {
            TRingOptionsState options = FSession.Options();
            options.*Option = On;
            ChangeOptions(options);
        };
    };
    toggle(btnHeadFadeCheck, &TRingOptionsState::FadeInOn, false);
    toggle(btnHeadFadeUnCheck, &TRingOptionsState::FadeInOn, true);
    toggle(btnTailFadeCheck, &TRingOptionsState::FadeOutOn, false);
    toggle(btnTailFadeUnCheck, &TRingOptionsState::FadeOutOn, true);
    toggle(btnAmplifyVolumeCheck, &TRingOptionsState::GainOn, false);
    toggle(btnAmplifyVolumeUnCheck, &TRingOptionsState::GainOn, true);
    toggle(btnNormalizeCheck, &TRingOptionsState::Normalize, false);
    toggle(btnNormalizeUnCheck, &TRingOptionsState::Normalize, true);
    using TText = std::string TRingOptionsState::*;
    // Both lambdas of an edit share its gesture number, and another edit gets its own. Typing 1
    // and then 12 sends two changes with the same number.
    const auto typed = [this](QLineEdit* Edit, TText Option) {
        // The typing in one edit is one undo step until the focus leaves it.
        auto gesture = std::make_shared<uint64_t>(0);
        connect(Edit, &QLineEdit::textChanged, this, [this, Option, gesture](const QString& Text) {
            TRingOptionsState options = FSession.Options();
            if (options.*Option == Text.toStdString()) return;  // shown, not typed
            if (*gesture == 0) *gesture = FSession.NewGesture();
            options.*Option = Text.toStdString();
            ChangeOptions(options, *gesture);
        });
        // Enter raises editingFinished as well as the loss of focus, so typing on after Enter
        // starts a new undo step.
        connect(Edit, &QLineEdit::editingFinished, this, [gesture] { *gesture = 0; });
    };
    typed(edtHeadFade, &TRingOptionsState::FadeInText);
    typed(edtTailFade, &TRingOptionsState::FadeOutText);
    tbAmplifyVolume->OnChanged = [this](QObject*) { tbAmplifyVolumeChanged(); };
    // From press to release the bar's changes share this number. A move without a press finds
    // FGainGesture at 0 and belongs to no drag.
    tbAmplifyVolume->OnMouseDown = [this](QObject*, Qt::MouseButton, Qt::KeyboardModifiers, int,
                                          int) { FGainGesture = FSession.NewGesture(); };
    tbAmplifyVolume->OnMouseUp = [this](QObject*, Qt::MouseButton, Qt::KeyboardModifiers, int,
                                        int) { FGainGesture = 0; };
    {
        // The change handler is already connected, and the first item added to an empty box moves
        // its index from -1 to 0. Unblocked, that could overwrite the session's quality before the
        // user touched anything.
        const QSignalBlocker block(cbxRingQuality);
        for (const TRingQuality& q : kRingQualities) cbxRingQuality->addItem(Utf8Text(q.Text));
    }
}

void TOptionControls::ChangeOptions(const TRingOptionsState& Options, uint64_t Gesture) {
    FSession.SetOptions(Options, true, Gesture);
}

// With WAV chosen the rate list is empty and the row stays MP3's, so going from MP3 to WAV and
// back keeps the same quality list.
TRingFormat TOptionControls::QualityRowFormat() const {
    return RingRates(FSession.Options().Format).empty() ? TRingFormat::MP3
                                                        : FSession.Options().Format;
}

bool TOptionControls::QualityRowInUse() const {
    return QualityRowFormat() == FSession.Options().Format;
}

int32_t TOptionControls::WavBitrate() const { return WavRingKbps(FSession.Song().Info); }

void TOptionControls::UpdateOptionControls() {
    const bool mp3 = FSession.Options().Mp3();
    const bool wav = FSession.Options().Format == TRingFormat::WAV;
    const std::span<const TRingRate> rates = RingRates(FSession.Options().Format);
    const TRingFormat rowFormat = QualityRowFormat();
    btnMp3Enable->setVisible(QualityRowInUse());
    btnMp3UnEnable->setVisible(!QualityRowInUse());
    btnWavEnable->setVisible(wav);
    btnWavUnEnable->setVisible(!wav);
    const QString rowName = QString::fromLatin1(WindowFormatName(rowFormat));
    // Done on a change of name alone. The label is resized first because the next one is placed
    // from its right edge: right() is x + width - 1, so a label at x 20 and 30 wide gives 49, and
    // lblQuality moves to 50.
    if (lblMp3->text() != rowName.toLower()) {
        lblMp3->setText(rowName.toLower());
        lblMp3->adjustSize();
        lblQuality->move(lblMp3->geometry().right() + 1, lblQuality->y());
    }
    // The caption is a separate label, so the buttons carry the format's name themselves for
    // screen readers. Both get it, since either may be the visible one.
    const QString spoken = Utf8Text("%1格式").arg(rowName.toUpper());
    for (TLumSkinButton* b : {btnMp3Enable, btnMp3UnEnable})
        if (b->accessibleName() != spoken) b->setAccessibleName(spoken);
    {
        // Refilling the box and setting its entry both move the index. Unblocked,
        // cbxRingQualityChange would take that for a choice by hand and turn the preset to Custom.
        const QSignalBlocker block(cbxRingQuality);
        // The list is rebuilt when the row's format differs from the one it was filled for.
        // FQualityList starts as MP3 and the constructor adds the MP3 entries, so a first update
        // with MP3 or WAV has nothing to refill.
        if (rowFormat != FQualityList || cbxRingQuality->count() == 0) {
            FQualityList = rowFormat;
            cbxRingQuality->clear();
            if (rates.empty()) {
                for (const TRingQuality& q : kRingQualities)
                    cbxRingQuality->addItem(Utf8Text(q.Text));
            }
            for (const TRingRate& r : rates) {
                // A Quality of -1 or more marks an entry chosen by quality, a lower one an entry
                // chosen by rate. An entry with Quality 5 reads "质量 5", one with Quality -2 and
                // Kbps 96 reads "96 kbps". cbxRingQualityChange and ChooseFormat split the entries
                // at the same value.
                cbxRingQuality->addItem(r.Quality >= -1 ? Utf8Text("质量 %1").arg(r.Quality)
                                                        : QStringLiteral("%1 kbps").arg(r.Kbps));
            }
        }
        // MP3's Quality is itself the index into kRingQualities. The other formats store a rate or
        // quality, so their entry is looked up as the nearest one.
        cbxRingQuality->setCurrentIndex(rates.empty()
                                            ? FSession.Options().Quality
                                            : NearestRingRate(rates, FSession.Options().BitrateKbps,
                                                              FSession.Options().OggQuality));
    }
    // The small preset picks the MP3 rate itself.
    cbxRingQuality->setEnabled((mp3 && FSession.Options().Preset != TRingPreset::Small) ||
                               !rates.empty());
    {
        const QSignalBlocker block(cbxFormat);
        // The index is the format's place in kWindowFormats, and cbxFormatChange reads it back
        // through the same array, so the box's entries must keep that order. The preset box
        // follows kWindowPresets in the same way.
        cbxFormat->setCurrentIndex(
            static_cast<int>(std::find(std::begin(kWindowFormats), std::end(kWindowFormats),
                                       FSession.Options().Format) -
                             std::begin(kWindowFormats)));
    }
    {
        const QSignalBlocker block(cbxPreset);
        cbxPreset->setCurrentIndex(
            static_cast<int>(std::find(std::begin(kWindowPresets), std::end(kWindowPresets),
                                       FSession.Options().Preset) -
                             std::begin(kWindowPresets)));
    }
    {
        const QSignalBlocker block(cbxChannel);
        // Mono is entry 0 and stereo entry 1; cbxChannelChange does the reverse.
        cbxChannel->setCurrentIndex(FSession.Options().Channels - 1);
    }
    const auto showPair = [](bool On, TLumSkinButton* Check, TLumSkinButton* UnCheck) {
        Check->setVisible(On);
        UnCheck->setVisible(!On);
    };
    showPair(FSession.Options().FadeInOn, btnHeadFadeCheck, btnHeadFadeUnCheck);
    showPair(FSession.Options().FadeOutOn, btnTailFadeCheck, btnTailFadeUnCheck);
    showPair(FSession.Options().GainOn, btnAmplifyVolumeCheck, btnAmplifyVolumeUnCheck);
    showPair(FSession.Options().Normalize, btnNormalizeCheck, btnNormalizeUnCheck);
    // The edits and the bar are where these values are typed and dragged: they are set only
    // when they show something else, so no change event comes back.
    const auto showText = [](QLineEdit* Edit, const std::string& Text) {
        // Setting the same text again would also throw the cursor to the end while the user types
        // in the middle.
        const QString text = QString::fromStdString(Text);
        if (Edit->text() != text) Edit->setText(text);
    };
    showText(edtHeadFade, FSession.Options().FadeInText);
    showText(edtTailFade, FSession.Options().FadeOutText);
    if (tbAmplifyVolume->Position() != FSession.Options().GainPosition)
        tbAmplifyVolume->SetPosition(FSession.Options().GainPosition);
    lblAmp->setText(GainText(FSession.Options().GainPosition));
}

void TOptionControls::btnMp3UnEnableClick() {
    TRingOptionsState options = FSession.Options();
    options.Preset = TRingPreset::Custom;
    options.Format = TRingFormat::MP3;
    // BitrateKbps may still hold another format's rate, so it is worked out again from the chosen
    // quality and the song's tag rate. A negative result means no rate, and the old one stays.
    const int32_t kbps = QualityKbps(options.Quality, FSession.Song().TagKbps);
    if (kbps >= 0) options.BitrateKbps = kbps;
    ChangeOptions(options);
}

void TOptionControls::btnWavUnEnableClick() {
    TRingOptionsState options = FSession.Options();
    options.Preset = TRingPreset::Custom;
    options.Format = TRingFormat::WAV;
    // This replaces the rate chosen for a compressed format with one that follows from the open
    // song, which is why ChooseFormat does not carry it over when WAV is left.
    options.BitrateKbps = WavBitrate();
    ChangeOptions(options);
}

void TOptionControls::cbxRingQualityChange() {
    TRingOptionsState options = FSession.Options();
    // While WAV is chosen the box shows MP3's entries, which say nothing about a WAV ring.
    if (options.Format == TRingFormat::WAV) return;
    const int entry = cbxRingQuality->currentIndex();
    if (options.Mp3()) {
        options.Quality = entry;
        const int32_t kbps = QualityKbps(options.Quality, FSession.Song().TagKbps);
        if (kbps >= 0) options.BitrateKbps = kbps;
    } else {
        const std::span<const TRingRate> rates = RingRates(options.Format);
        // The box reports -1 when it has no entry, so the index is checked before it reaches the
        // rates.
        if (entry < 0 || entry >= static_cast<int>(rates.size())) return;
        if (rates[entry].Quality >= -1) {
            options.OggQuality = rates[entry].Quality;
        } else {
            options.BitrateKbps = rates[entry].Kbps;
        }
    }
    // A rate chosen by hand is no preset's any more.
    options.Preset = TRingPreset::Custom;
    ChangeOptions(options);
}

void TOptionControls::cbxChannelChange() {
    TRingOptionsState options = FSession.Options();
    options.Channels = cbxChannel->currentIndex() == 0 ? 1 : 2;
    ChangeOptions(options);
}

void TOptionControls::cbxFormatChange() {
    const int entry = cbxFormat->currentIndex();
    // No selection gives -1, which leaves the format alone.
    if (entry >= 0 && entry < static_cast<int>(std::size(kWindowFormats)))
        ChooseFormat(kWindowFormats[entry]);
}

void TOptionControls::ChooseFormat(TRingFormat Format) {
    // Choosing the format already in use must change nothing: going on would turn a preset to
    // Custom and record a needless change.
    if (Format == FSession.Options().Format) return;
    if (Format == TRingFormat::MP3) return btnMp3UnEnableClick();
    if (Format == TRingFormat::WAV) return btnWavUnEnableClick();
    TRingOptionsState options = FSession.Options();
    // The rate nearest the one chosen before; WAV's PCM rate is no guide.
    if (options.Format == TRingFormat::WAV) options.BitrateKbps = 128;
    options.Preset = TRingPreset::Custom;
    options.Format = Format;
    const std::span<const TRingRate> rates = RingRates(Format);
    const int entry = NearestRingRate(rates, options.BitrateKbps, options.OggQuality);
    // An entry chosen by rate replaces BitrateKbps, so the options hold a rate the list offers: if
    // 128 finds 96 kbps as its nearest entry, 96 is stored. For an entry chosen by quality,
    // OggQuality stays as it was.
    if (entry >= 0 && rates[entry].Quality < -1) options.BitrateKbps = rates[entry].Kbps;
    ChangeOptions(options);
}

void TOptionControls::cbxPresetChange() {
    const int entry = cbxPreset->currentIndex();
    if (entry < 0 || entry >= static_cast<int>(std::size(kWindowPresets))) return;
    ApplyPreset(kWindowPresets[entry]);
}

void TOptionControls::ApplyPreset(TRingPreset Preset) {
    // The engine's preset decides the format and rate; the window keeps them as its options.
    TRingOptionsState options = FSession.Options();
    // A scratch job for the preset to fill in. Format, Quality and BitrateKbps are what is read
    // back from it; its other fields are dropped.
    TRingJobOptions job = options.JobOptions(0, 0);
    ApplyRingPreset(Preset, job);
    options.Preset = Preset;
    options.Format = job.Format;
    // A quality below -1 is no quality, so the user's OggQuality is kept then.
    if (job.Format == TRingFormat::Ogg && job.Quality >= -1) options.OggQuality = job.Quality;
    if (job.Format == TRingFormat::MP3) {
        // For MP3 the rate comes from the quality entry the user chose, not from the job.
        const int32_t kbps = QualityKbps(options.Quality, FSession.Song().TagKbps);
        if (kbps >= 0) options.BitrateKbps = kbps;
    } else if (job.Format == TRingFormat::WAV) {
        options.BitrateKbps = WavBitrate();
    } else if (job.Format != TRingFormat::Ogg) {
        // Ogg is left out here because its setting is OggQuality, stored above, and BitrateKbps
        // keeps its old value.
        options.BitrateKbps = job.BitrateKbps;
    }
    ChangeOptions(options);
}

void TOptionControls::tbAmplifyVolumeChanged() {
    TRingOptionsState options = FSession.Options();
    options.GainPosition = tbAmplifyVolume->Position();
    // Moving the bar off 0 turns the gain on, back to 0 turns it off.
    options.GainOn = options.GainPosition > 0;
    // The steps of one drag carry the number taken at the press: going from 0 over 10 to 30 sends
    // several changes but makes one undo step.
    ChangeOptions(options, FGainGesture);
}

}  // namespace celdomo
