#pragma once
#include <QImage>
#include <QRect>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <stdexcept>

#include "skin/uLumSkinDef.h"
#include "skin/uLumSkinMgr.h"

namespace celdomo {

enum TScrollBarKind { sbHorizontal, sbVertical };

// What a scroll action did, as the window system numbers them.
enum TScrollCode : int {
    scLineUp = 0,
    scLineDown = 1,
    scPageUp = 2,
    scPageDown = 3,
    scPosition = 4,
    scTrack = 5,
    scTop = 6,
    scBottom = 7,
    scEndScroll = 8
};

// The part of the bar under a point.
enum class TScrollPart { None, UpButton, DownButton, PageUp, PageDown, Thumb };

using TScrollEvent = std::function<void(QObject* Sender, TScrollCode ScrollCode, int& ScrollPos)>;

// Raised by SetParams for a range that cannot hold the page.
class EScrollBarError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A scroll bar drawn from three pictures: BtnBmp (three state columns: normal, pointer over,
// pressed; the up button's row above the down button's), SliderBmp (three state columns of the
// whole thumb) and BackBmp (its first row is stretched over the page areas). A horizontal bar
// draws the same artwork turned a quarter turn. Without pictures it paints plain shapes.
// Threading: user-interface thread only.
class TLumCustomScrollBar : public QWidget {
    Q_OBJECT
public:
    explicit TLumCustomScrollBar(QWidget* Parent = nullptr);

    TScrollBarKind Kind() const { return FKind; }
    void SetKind(TScrollBarKind Value);
    int Min() const { return FMin; }
    void SetMin(int Value) { SetParams(Value, FMax, FPageSize, FPosition); }
    int Max() const { return FMax; }
    void SetMax(int Value) { SetParams(FMin, Value, FPageSize, FPosition); }
    int Position() const { return FPosition; }
    void SetPosition(int Value) { SetParams(FMin, FMax, FPageSize, Value); }
    int PageSize() const { return FPageSize; }
    void SetPageSize(int Value) { SetParams(FMin, FMax, Value, FPosition); }
    int SmallChange() const { return FSmallChange; }
    void SetSmallChange(int Value) { FSmallChange = Value; }
    int LargeChange() const { return FLargeChange; }
    void SetLargeChange(int Value) { FLargeChange = Value; }
    int ScrollBarSize() const { return FScrollBarSize; }
    void SetScrollBarSize(int Value);
    int CenterSliderSize() const { return FCenterSliderSize; }
    void SetCenterSliderSize(int Value);
    bool UnlimitedTracking() const { return FUnlimitedTracking; }
    void SetUnlimitedTracking(bool Value) { FUnlimitedTracking = Value; }
    const QImage& BackBmp() const { return FBackBmp; }
    void SetBackBmp(const QImage& Value);
    const QImage& BtnBmp() const { return FBtnBmp; }
    void SetBtnBmp(const QImage& Value);
    const QImage& SliderBmp() const { return FSliderBmp; }
    void SetSliderBmp(const QImage& Value);

    // Max below Min or below PageSize throws EScrollBarError("Scrollbar property out of range").
    // The position is held within Min..Max; a changed position enables the bar, repaints and
    // fires OnChange.
    void SetParams(int AMin, int AMax, int APageSize, int APosition);

    // Geometry along the bar (y of a vertical bar, x of a horizontal one).
    int ButtonLength() const;
    int TrackStart() const { return ButtonLength(); }
    int TrackLength() const;
    // Thumb length and its offset from the track start; length 0 when there is no thumb.
    int ThumbLength() const;
    int ThumbOffset() const;
    // The rectangles in widget coordinates.
    QRect PartRect(TScrollPart Part) const;
    TScrollPart PartAt(QPoint Point) const;
    // The position a thumb offset stands for (rounded, not clamped).
    int PositionFromThumbOffset(int Offset) const;

    // The part drawn hovered and the one held down (None when none).
    TScrollPart HotPart() const { return FHotPart; }
    TScrollPart PressedPart() const { return FPressedPart; }

    TNotifyEvent OnChange;
    TScrollEvent OnScroll;

protected:
    // One scroll action: the new position from the code, OnScroll, then set.
    void DoScroll(TScrollCode Code, int NewPosition);
    int Length() const;
    int Breadth() const;

    void paintEvent(QPaintEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void leaveEvent(QEvent* Event) override;
    void changeEvent(QEvent* Event) override;

private:
    // Paints the bar as if it were vertical, Breadth() wide and Length() long.
    void PaintVertical(QPainter& Canvas);
    void RepeatAction();
    void ActOnPart(TScrollPart Part);
    QRect AlongRect(int Start, int Size) const;
    bool InTrackingArea(QPoint Point) const;

    TScrollBarKind FKind = sbVertical;
    int FMin = 0;
    int FMax = 100;
    int FPosition = 0;
    int FPageSize = 0;
    int FSmallChange = 1;
    int FLargeChange = 1;
    int FScrollBarSize;
    int FCenterSliderSize = 0;
    bool FUnlimitedTracking = false;
    QImage FBackBmp;
    QImage FBtnBmp;
    QImage FSliderBmp;

    TScrollPart FHotPart = TScrollPart::None;
    TScrollPart FPressedPart = TScrollPart::None;
    QTimer FRepeatTimer;
    QPoint FLastPoint;
    int FGrabOffset = 0;       // pointer offset inside the thumb at the press
    int FPositionAtPress = 0;  // restored when the pointer leaves the tracking area
};

// The scroll bar of the skin library: takes its pictures from a skin manager.
class TLumSkinScrollBar : public TLumCustomScrollBar, public TLumSkinManagedControl {
    Q_OBJECT
public:
    explicit TLumSkinScrollBar(QWidget* Parent = nullptr);

    // Reads "Common"/"scrollbar": ScrollbarSlider, ScrollbarButton, ScrollbarBG (pictures,
    // emptied when missing) and CenterSliderSize.
    bool ApplySkin(bool AMiniMode, uint32_t AAdjustColor, bool ASetRect) override;
};

}  // namespace celdomo
