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
    // The ring maker's own: the type's and the phone's limits, the fade curves, the join, an
    // alarm's passes and the peak ceiling of the format.
    return RingShapeOf(Options);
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
    // The probe measures the normalisation gain and reads the material the join crossfades.
    const bool probed = shape.NormalizeLufs || shape.SeamlessMs > 0;
    if (!probed || song.isEmpty() || (shape == FMeasured && song == FMeasuredSong)) return;
    // One measurement at a time: while the marks are dragged the next tick starts the one
    // for where they stopped, and the window never waits for a measurement to end.
    if (FProbe.Running()) return;
    FMeasured = shape;
    FMeasuredSong = song;
    std::unique_ptr<TDecoderModule> decoder = CreateDecoder(type);
    if (!decoder || !decoder->Open(song.toStdString(), true)) return;
    FProbe.Start(
        std::move(decoder), shape,
        [stage](const TRingShape& Measured, double GainDb) {
            stage->SetNormalizeGain(Measured, GainDb);
        },
        [stage](const TRingShape& Measured, std::vector<uint8_t> PreRoll) {
            stage->SetJoin(Measured, std::move(PreRoll));
        });
}

}  // namespace celdomo
