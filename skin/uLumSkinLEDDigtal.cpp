/*
 * Shows a time as characters cut from a strip picture, placed cell by cell from the right edge of
 * the widget. ApplySkin fetches the strip through the skin manager and hands it to SetDigtalBmp,
 * which derives the cell size that paintEvent relies on. The time and type setters repaint only on
 * a real change, and CellAt turns the stored time into strip cells for each paint. Mouse events
 * are passed on to the owner's handlers, with a click derived from press and release.
 */
#include "skin/uLumSkinLEDDigtal.h"

#include <QMouseEvent>
#include <QPainter>

#include "skin/uLumAccessible.h"
#include "skin/uLumSkinRead.h"
#include "skin/uLumUtils.h"

namespace celdomo {

namespace {
constexpr int kColonCell = 10;
constexpr int kMinusCell = 11;
}  // namespace

TLumSkinLEDDigtal::TLumSkinLEDDigtal(QWidget* Parent) : QWidget(Parent) {
    resize(65, 17);
    // Windowless in spirit: no background of its own.
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    InstallSkinAccessibility();
}

QString TLumSkinLEDDigtal::TimeText() const {
    const int time = FDisplayTime < 0 ? 0 : FDisplayTime;
    const QString text = QStringLiteral("%1:%2")
                             .arg(time / 60, 2, 10, QLatin1Char('0'))
                             .arg(time % 60, 2, 10, QLatin1Char('0'));
    return FTimeType == ttLeave ? QStringLiteral("-") + text : text;
}

void TLumSkinLEDDigtal::SetDisplayTime(int Value) {
    if (Value > 3600) Value %= 3600;
    // Compared after wrapping, so setting 3661 while 1 is stored does not repaint. Negative values
    // are stored as given; TimeText and CellAt treat them as 0.
    if (Value == FDisplayTime) return;
    FDisplayTime = Value;
    repaint();
}

void TLumSkinLEDDigtal::SetTimeType(TTimeType Value) {
    if (Value == FTimeType) return;
    FTimeType = Value;
    repaint();
}

void TLumSkinLEDDigtal::SetDigtalBmp(const QImage& Value) {
    FDigtalBmp = Value;
    // A strip 156 pixels wide gives cells of 13 and a widget 78 wide. A null image gives width 0,
    // which paintEvent takes as nothing to draw.
    FCellWidth = Value.width() / 12;
    FCellHeight = Value.height();
    resize(6 * FCellWidth, FCellHeight);
    update();
}

int TLumSkinLEDDigtal::CellAt(int Position) const {
    const int time = FDisplayTime < 0 ? 0 : FDisplayTime;
    const int minutes = time / 60;
    const int seconds = time % 60;
    switch (Position) {
        case 1:
            return seconds % 10;
        case 2:
            return seconds / 10;
        case 3:
            return kColonCell;
        case 4:
            return minutes % 10;
        case 5:
            return minutes / 10;
        case 6:
            return FTimeType == ttLeave ? kMinusCell : -1;
        default:
            return -1;
    }
}

void TLumSkinLEDDigtal::paintEvent(QPaintEvent*) {
    ++FPaintCount;
    if (FDigtalBmp.isNull() || FCellWidth <= 0) return;
    QPainter canvas(this);
    for (int i = 1; i <= 6; ++i) {
        const int cell = CellAt(i);
        // Position 6 is empty unless the time left is shown, so its place stays unpainted.
        if (cell < 0) continue;
        DrawPiece(canvas, width() - i * FCellWidth, 0, FCellWidth, FCellHeight, FDigtalBmp,
                  cell * FCellWidth, 0, FCellWidth, FCellHeight);
    }
}

void TLumSkinLEDDigtal::mousePressEvent(QMouseEvent* Event) {
    const QPoint p = Event->position().toPoint();
    Event->accept();
    FPressedInside = Event->button() == Qt::LeftButton;
    if (OnMouseDown) OnMouseDown(this, Event->button(), Event->modifiers(), p.x(), p.y());
}

void TLumSkinLEDDigtal::mouseMoveEvent(QMouseEvent* Event) {
    const QPoint p = Event->position().toPoint();
    if (OnMouseMove) OnMouseMove(this, Event->modifiers(), p.x(), p.y());
}

void TLumSkinLEDDigtal::mouseReleaseEvent(QMouseEvent* Event) {
    const QPoint p = Event->position().toPoint();
    Event->accept();
    if (OnMouseUp) OnMouseUp(this, Event->button(), Event->modifiers(), p.x(), p.y());
    // A click needs the left button pressed here and released within the widget; it fires after
    // OnMouseUp.
    if (FPressedInside && Event->button() == Qt::LeftButton && rect().contains(p) && OnClick) {
        OnClick(this);
    }
    FPressedInside = false;
}

}  // namespace celdomo

namespace celdomo {

bool TLumSkinLEDDigtal::ApplySkin(bool AMiniMode, uint32_t AAdjustColor, bool ASetRect) {
    if (FSkinManager == nullptr) return false;
    const TSkinElementReader reader(*FSkinManager, AMiniMode ? "miniForm" : "playerForm", "led",
                                    AAdjustColor);
    if (!reader.Exists()) return false;
    SetDigtalBmp(reader.Picture("image"));
    // SetDigtalBmp has already resized the widget to six cells; a valid position from the skin
    // overrides that size.
    if (ASetRect) {
        const QRect place = reader.Rect("position");
        if (place.isValid()) setGeometry(place);
    }
    const bool left = reader.Integer("AnchorLeft", 1) != 0;
    SetSkinAnchors(this, left, !left);
    return true;
}

}  // namespace celdomo
