#pragma once
#include <QImage>
#include <QWidget>

#include "skin/uLumSkinDef.h"
#include "skin/uLumSkinMgr.h"

namespace celdomo {

enum TTimeType { ttPass, ttLeave };

// Minutes and seconds in seven-segment characters cut from a strip of twelve cells: the digits
// 0-9, the colon and the minus sign. Draws only its characters; the parent shows through
// everywhere else.
// Threading: user-interface thread only.
class TLumSkinLEDDigtal : public QWidget, public TLumSkinManagedControl {
    Q_OBJECT
public:
    explicit TLumSkinLEDDigtal(QWidget* Parent = nullptr);

    // Reads "led" of the player's section: the character strip, place and anchor.
    bool ApplySkin(bool AMiniMode, uint32_t AAdjustColor, bool ASetRect) override;

    int DisplayTime() const { return FDisplayTime; }
    // Seconds; above one hour the time wraps (3600 itself stays and shows 60:00).
    void SetDisplayTime(int Value);
    TTimeType TimeType() const { return FTimeType; }
    void SetTimeType(TTimeType Value);
    const QImage& DigtalBmp() const { return FDigtalBmp; }
    void SetDigtalBmp(const QImage& Value);

    // The time as the digits show it, "mm:ss" ("-mm:ss" for the time left), for screen readers.
    QString TimeText() const;

    int CellWidth() const { return FCellWidth; }
    int CellHeight() const { return FCellHeight; }
    // The strip cell shown at position 1..6 counted from the right; -1 for none.
    int CellAt(int Position) const;
    // Times painted since creation (tests count repaints with it).
    int PaintCount() const { return FPaintCount; }

    TNotifyEvent OnClick;
    TMouseEvent OnMouseDown;
    TMouseMoveEvent OnMouseMove;
    TMouseEvent OnMouseUp;

protected:
    void paintEvent(QPaintEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;

private:
    int FDisplayTime = 0;
    TTimeType FTimeType = ttPass;
    QImage FDigtalBmp;
    int FCellWidth = 13;
    int FCellHeight = 17;
    int FPaintCount = 0;
    bool FPressedInside = false;
};

}  // namespace celdomo
