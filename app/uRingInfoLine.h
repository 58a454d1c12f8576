#pragma once
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

#include "decoders/uDecoderModule.h"

class QLabel;
class QWidget;

namespace celdomo {

class TClipGuard;
class TRingSession;

// The labels of the ring's size line, as the window lays them out.
struct TRingInfoWidgets {
    QLabel* Line;           // "铃声信息：时长 …，大小 …KB", as wide as its text
    QLabel* Clip;           // "（会削波）", right after the line
    QLabel* Tip;            // the limit that matters, after both
    const QWidget* Beside;  // what the tip must end before (none: nothing)
};

// The ring's size line under the section: its length and size (the estimate, or the Ogg ring
// measured at its quality), the clip warning while the gain clips the section, and the tip of
// the limit that matters to the preset or the ring's type. The clip guard measures off the
// window thread; its answers refresh the line.
// Threading: window thread only.
class TRingInfoLine : public QObject {
public:
    // SongLoaded tells whether a song is open, SongFormat its format as its decoder reads it.
    TRingInfoLine(TRingSession& Session, const TRingInfoWidgets& Widgets,
                  std::function<bool()> SongLoaded, std::function<TAudioInfo()> SongFormat,
                  QObject* Parent = nullptr);
    ~TRingInfoLine() override;

    // With a song open, the line for the section and options as they are now: "未截取" while
    // no start is marked.
    void Update();
    // The line once a section is marked; nothing before.
    void Refresh();
    // A text alone (no section to describe), the warnings hidden.
    void SetText(const QString& Text);
    // The ring's estimated size in KB.
    int32_t EstimateKB() const;

    // Measures whether the gain clips the section and how large the Ogg ring is.
    std::unique_ptr<TClipGuard> ClipGuard;

private:
    void Show(const QString& DurationText, int32_t SizeKB);
    void SetLine(const QString& Text, bool Clipping);
    void CheckClipping();
    void MeasureOggSize();

    TRingSession& FSession;
    const TRingInfoWidgets FWidgets;
    const std::function<bool()> FSongLoaded;
    const std::function<TAudioInfo()> FSongFormat;
    // What the clip guard was last asked, so the same question is not asked twice.
    QString FClipKey;
    bool FClipping = false;
    // The same for the Ogg ring's size, and that size once measured (-1 until then).
    QString FOggKey;
    int64_t FOggBytes = -1;
};

}  // namespace celdomo
