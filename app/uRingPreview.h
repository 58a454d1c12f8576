#pragma once
#include <QObject>
#include <QString>
#include <functional>

#include "player/uDSPRingShape.h"
#include "ring/uRingJob.h"

class QCheckBox;
class QWidget;

namespace celdomo {

class TPlayerModule;

// The "hear it as the ring" switch of the main window: while it is checked the player's ring
// stage shapes the song as the ring of the window's current options will sound (section,
// fades and their curves, gain or normalisation, mono, an alarm's passes and the seamless
// join); unchecked the plain song plays. A normalised ring's gain and the material a join
// crossfades are read on a worker with a decoder of its own; until they are there the user's
// gain plays and a pass ends as the song has it.
// Threading: window thread; the probe's worker hands its gain and the join straight to the stage
// (which takes it under its own lock).
class TRingPreview : public QObject {
public:
    // Song: the open song's file and decoder family; Options: the window's options for the
    // section as it stands.
    using TSongSource = std::function<std::pair<QString, TDecoderType>()>;
    using TOptionsSource = std::function<TRingJobOptions()>;

    // Makes the check box (object name chkRingPreview) on Parent at Geometry.
    TRingPreview(QWidget& Parent, const QRect& Geometry, TPlayerModule& Player, TSongSource Song,
                 TOptionsSource Options);
    ~TRingPreview() override;

    QCheckBox* CheckBox() const { return FCheckBox; }
    // Brings the player's stage up to the window's options (cheap when nothing changed).
    void Refresh();

    // What a ring job of Options does, as the stage takes it (RingShapeOf).
    static TRingShape ShapeOf(const TRingJobOptions& Options);

private:
    TPlayerModule& FPlayer;
    TSongSource FSong;
    TOptionsSource FOptions;
    QCheckBox* FCheckBox = nullptr;
    TRingLoudnessProbe FProbe;
    TRingShape FMeasured;  // the shape the probe last started for
    QString FMeasuredSong;
};

}  // namespace celdomo
