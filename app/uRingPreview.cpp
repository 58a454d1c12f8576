#include "app/uRingPreview.h"

#include <QCheckBox>

#include "decoders/uDecoderChoice.h"
#include "player/uPlayerModule.h"
#include "translations/uLanguage.h"

namespace celdomo {

TRingPreview::TRingPreview(QWidget& Parent, const QRect& Geometry, TPlayerModule& Player,
                           TSongSource Song, TOptionsSource Options)
    : QObject(&Parent), FPlayer(Player), FSong(std::move(Song)), FOptions(std::move(Options)) {
    FCheckBox = new QCheckBox(Utf8Text("按铃声效果试听"), &Parent);
    FCheckBox->setObjectName(QStringLiteral("chkRingPreview"));
    FCheckBox->setGeometry(Geometry);
    FCheckBox->setToolTip(Utf8Text("试听时带上淡入淡出、音量和单声道，听到的就是铃声的样子"));
    FCheckBox->show();
    connect(FCheckBox, &QCheckBox::toggled, this, [this] { Refresh(); });
}

TRingPreview::~TRingPreview() { FProbe.Cancel(); }

TRingShape TRingPreview::ShapeOf(const TRingJobOptions& Options) {
    TRingShape shape;
    shape.StartMs = Options.StartMs;
    shape.EndMs = Options.EndMs;
    // An iPhone ring job keeps the section within what the phone takes.
    if (Options.Preset == TRingPreset::IPhone && shape.EndMs - shape.StartMs > kIPhoneMaxMs)
        shape.EndMs = shape.StartMs + kIPhoneMaxMs;
    shape.FadeInMs = Options.FadeInMs;
    shape.FadeOutMs = Options.FadeOutMs;
    shape.Gain = Options.Gain;
    shape.Channels = Options.Channels;
    shape.NormalizeLufs = Options.NormalizeLufs;
    // The ring job leaves lossy codecs room below the ceiling for their overshoot.
    shape.CeilingDbtp = kRingPeakDbtp - (Options.Format == TRingFormat::WAV ? 0.1 : 1.0);
    return shape;
}

void TRingPreview::Refresh() {
    TDCRingShape* stage = FPlayer.RingShape();
    const bool on = FCheckBox->isChecked();
    if (!on) {
        stage->Enabled = false;
        return;
    }
    const TRingShape shape = ShapeOf(FOptions());
    stage->SetShape(shape);
    stage->Enabled = true;
    const auto [song, type] = FSong();
    if (!shape.NormalizeLufs || song.isEmpty() || (shape == FMeasured && song == FMeasuredSong))
        return;
    // One measurement at a time: while the marks are dragged the next tick starts the one
    // for where they stopped, and the window never waits for a measurement to end.
    if (FProbe.Running()) return;
    FMeasured = shape;
    FMeasuredSong = song;
    std::unique_ptr<TDecoderModule> decoder = CreateDecoder(type);
    if (!decoder || !decoder->Open(song.toStdString(), true)) return;
    FProbe.Start(std::move(decoder), shape, [stage](const TRingShape& Measured, double GainDb) {
        stage->SetNormalizeGain(Measured, GainDb);
    });
}

}  // namespace celdomo
