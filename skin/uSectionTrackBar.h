#pragma once
#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QWidget>
#include <functional>
#include <vector>

#include "skin/uLumBarKeys.h"
#include "skin/uWaveScale.h"

class QPainter;

namespace celdomo {

enum TTrackKind { tkNone, tkSliderStart, tkSliderEnd, tkSection };

using TClickEventEx = std::function<void(QObject* Sender, double Percent)>;
using TChangeEvent = std::function<void(QObject* Sender, TTrackKind TrackKind)>;

// The bar on which the user marks a section: two sliders (start and end) in a band at the bottom
// and a fill strip between their middles at the top; a bar taller than the two pictures leaves
// the room between them to the song's waveform, which is drawn across the whole bar. Either slider
// can be dragged, also past the other one, and the whole section can be dragged by its fill.
// Positions run 0..Max. With the focus (Tab or a click) one mark is the focused one and wears a
// ring: Tab moves from the start mark to the end mark (Shift+Tab back) before leaving the bar, a
// click focuses the mark pressed; the arrow keys move the focused mark by a line, Page Up/Down by a
// page (Keys), Home and End to the ends, never past the other mark; each key step fires OnChanging
// and then OnChanged with the mark's kind, as a drag of it would. Threading: user-interface thread
// only; events fire synchronously from the mouse and key handlers.
class TSectionTrackBar : public QWidget {
    Q_OBJECT
public:
    explicit TSectionTrackBar(QWidget* Parent = nullptr);

    int Max() const { return FMax; }
    void SetMax(int Value);
    int SelStart() const;
    void SetSelStart(int Value);
    int SelEnd() const;
    void SetSelEnd(int Value);
    const QImage& SliderPic() const { return FSliderPic; }
    void SetSliderPic(const QImage& Value);
    const QImage& SectionFillPic() const { return FSectionFillPic; }
    void SetSectionFillPic(const QImage& Value);

    // State, for owners and tests.
    int PosA() const { return FPosA; }
    int PosB() const { return FPosB; }
    int SliderWidth() const { return FSliderWidth; }
    TTrackKind Tracking() const { return FTracking; }
    bool StartHot() const { return FStartHot; }
    bool EndHot() const { return FEndHot; }
    bool StartDown() const { return FStartDown; }
    bool EndDown() const { return FEndDown; }
    // Shows the sliders hovered or pressed without a pointer, for previews and screenshots.
    void SetPreviewState(bool StartHot, bool StartDown, bool EndHot, bool EndDown) {
        FStartHot = StartHot;
        FStartDown = StartDown;
        FEndHot = EndHot;
        FEndDown = EndDown;
        update();
    }
    // The rectangles of the last geometry update (each paint starts with one).
    QRect StartRect() const { return FStartRect; }
    QRect EndRect() const { return FEndRect; }
    QRect SectionRect() const { return FSectionRect; }
    // Recomputes the rectangles from the positions, as every paint does first.
    void UpdateRects();
    // The slider rectangle for position V.
    QRect SliderRectAt(int V) const;

    // The mark the keys move: tkSliderStart or tkSliderEnd.
    TTrackKind FocusedMark() const { return FFocusedMark; }
    void SetFocusedMark(TTrackKind Value);
    int FocusedMarkPosition() const { return FFocusedMark == tkSliderEnd ? SelEnd() : SelStart(); }
    // Key steps and the value text for screen readers.
    TBarKeys Keys;
    // Moves the focused mark as the keys do (kept between 0 and the other mark) and fires
    // OnChanging and OnChanged when it moved.
    void MoveFocusedMarkByUser(int NewPosition);

    // The song's waveform across the bar: the lowest and highest sample and the RMS (fractions
    // of full scale) of equal slices of the song, in order; a slice with Min > Max is not known
    // yet. Drawn on the decibel scale of TWaveScale fitted to the song: the peaks in Selected
    // (the selected part) or Dimmed (the rest), the RMS inside them in a darker shade of the
    // same. Without Rms only the peaks are drawn.
    void SetPeaks(const std::vector<float>& Mins, const std::vector<float>& Maxs,
                  const std::vector<float>& Rms = {});
    const std::vector<float>& PeakMins() const { return FPeakMins; }
    const TWaveScale& WaveScale() const { return FWaveScale; }
    // The RMS's shade of a peaks' colour.
    static QColor RmsColor(const QColor& Peaks) { return Peaks.darker(150); }
    void SetWaveColors(const QColor& Selected, const QColor& Dimmed, const QColor& PlayLine);

    // Suggested sections, best first (positions 0..Max): each gets a numbered flag at its
    // start, which the user clicks to take it (OnCandidateClick with its index). Flags are
    // hit before the sliders and the fill.
    struct TCandidate {
        int Start = 0;
        int End = 0;
        QString Tip;  // shown when the pointer rests on the flag
    };
    void SetCandidates(const std::vector<TCandidate>& Value);
    const std::vector<TCandidate>& Candidates() const { return FCandidates; }
    // The flag of candidate Index in the last geometry (empty when it has none).
    QRect CandidateFlagRect(int Index) const;
    // The candidate the window has taken, drawn filled; -1 for none.
    void SetCurrentCandidate(int Index);
    int CurrentCandidate() const { return FCurrentCandidate; }
    std::function<void(int Index)> OnCandidateClick;
    // A short line over the band's top right (a search's progress); empty for none.
    void SetNote(const QString& Value);
    const QString& Note() const { return FNote; }
    // The playing position as a line across the bar (0..Max); -1 hides it.
    void SetPlayPosition(int Value);
    int PlayPosition() const { return FPlayPosition; }
    // Whether Alt was held during the last drag (snapping is off then).
    bool AltDrag() const { return FAltDrag; }

    TClickEventEx OnClick;
    TChangeEvent OnChanging;
    TChangeEvent OnChanged;

protected:
    void paintEvent(QPaintEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseDoubleClickEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void leaveEvent(QEvent* Event) override;
    void changeEvent(QEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void focusInEvent(QFocusEvent* Event) override;
    void focusOutEvent(QFocusEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    bool focusNextPrevChild(bool Next) override;
    bool event(QEvent* Event) override;

private:
    void PicturesChanged();
    void TrackTo(int X);
    int Clamp(int Value) const;
    // Rectangles contain a point when left <= x < right and top <= y < bottom.
    static bool Contains(const QRect& R, QPoint P) { return R.contains(P); }

    int FMax = 1000;
    int FPosA = 0;
    int FPosB = 1000;
    QImage FSliderPic;
    QImage FSectionFillPic;
    int FSliderWidth = 0;
    QRect FStartRect;
    QRect FEndRect;
    QRect FSectionRect;
    bool FStartHot = false;
    bool FEndHot = false;
    bool FStartDown = false;
    bool FEndDown = false;
    TTrackKind FTracking = tkNone;
    int FGrabOffset = 0;
    int FGrabWidth = 0;
    QPoint FDownPoint{-1, -1};
    TTrackKind FFocusedMark = tkSliderStart;
    void PaintWave(QPainter& Canvas) const;
    std::vector<float> FPeakMins;
    std::vector<float> FPeakMaxs;
    std::vector<float> FPeakRms;
    TWaveScale FWaveScale;
    std::vector<TCandidate> FCandidates;
    int FCurrentCandidate = -1;
    QString FNote;
    int CandidateAt(QPoint P) const;
    void PaintCandidates(QPainter& Canvas) const;
    QColor FWaveSelected{0x1B, 0x9C, 0xF5};
    QColor FWaveDimmed{0xA9, 0xB4, 0xC2};
    QColor FPlayLine{0x34, 0x48, 0x5E};
    int FPlayPosition = -1;
    bool FAltDrag = false;
    bool FFlagPress = false;  // the press went to a candidate's flag
};

}  // namespace celdomo
