#pragma once
#include <QColor>
#include <QWidget>
#include <cstdint>
#include <vector>

namespace celdomo {

// The lowest and highest of the peaks (Mins[i], Maxs[i]) that fall under column Column of
// Columns equal columns (at least one slice each). False when none of them is known
// (Min > Max).
bool ColumnPeak(const std::vector<float>& Mins, const std::vector<float>& Maxs, int Column,
                int Columns, float& Lo, float& Hi);

// A close view of a few seconds of the song around a mark being moved: the lowest and highest
// sample of each column of the stretch and the mark as a line across it, so a cut can be put
// between two beats. The owner gives the stretch (ms), its peaks and the mark.
// Threading: user-interface thread only.
class TLumZoomStrip : public QWidget {
    Q_OBJECT
public:
    explicit TLumZoomStrip(QWidget* Parent = nullptr);

    void SetColors(const QColor& Wave, const QColor& Mark, const QColor& Back,
                   const QColor& Border);
    // The stretch [StartMs, EndMs) shown and the mark inside it; the peaks of an earlier
    // stretch are dropped when the stretch changes.
    void SetView(int32_t StartMs, int32_t EndMs, int32_t MarkMs);
    // Peaks of equal slices of the stretch given with SetView (Min > Max: no sound known).
    void SetPeaks(int32_t StartMs, int32_t EndMs, const std::vector<float>& Mins,
                  const std::vector<float>& Maxs);

    int32_t ViewStart() const { return FStartMs; }
    int32_t ViewEnd() const { return FEndMs; }
    int32_t Mark() const { return FMarkMs; }
    const std::vector<float>& PeakMins() const { return FMins; }
    const std::vector<float>& PeakMaxs() const { return FMaxs; }
    // The column of a time inside the stretch.
    int ColumnOf(int32_t Ms) const;

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    int32_t FStartMs = 0;
    int32_t FEndMs = 0;
    int32_t FMarkMs = 0;
    std::vector<float> FMins;
    std::vector<float> FMaxs;
    QColor FWave{0x1B, 0x9C, 0xF5};
    QColor FMark{0x34, 0x48, 0x5E};
    QColor FBack{0xF2, 0xF7, 0xFE};
    QColor FBorder{0xE1, 0xE9, 0xF3};
};

}  // namespace celdomo
