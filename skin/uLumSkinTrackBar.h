#pragma once
#include <QImage>
#include <QRect>
#include <QString>
#include <QWidget>
#include <functional>

#include "skin/uLumBarKeys.h"
#include "skin/uLumSkinDef.h"
#include "skin/uLumSkinMgr.h"

namespace celdomo {

enum TTrackBarOrientation { trHorizontal, trVertical };

using TTrackBarChangeEvent = std::function<void(QObject* Sender, int AChangePos, bool& ACanChange)>;
using TTrackBarShowTrackEvent = std::function<void(QObject* Sender, QString& TrackInfo)>;

// A slider drawn from pictures: a slider strip of four frames (normal, hover, pressed, unused),
// a fill before the slider and a fill from the slider to SelEnd. Dragging the slider or pressing
// anywhere on the bar moves it; Position written from outside is ignored during a drag, so a
// timer can feed it without fighting the user. With the focus (Tab or a click; a ring round the
// slider shows it) the arrow keys move it by a line, Page Up/Down by a page (Keys), Home and End
// to the ends; each key step raises the events of a short drag.
// Threading: user-interface thread only.
class TLumSkinTrackBar : public QWidget, public TLumSkinManagedControl {
    Q_OBJECT
public:
    explicit TLumSkinTrackBar(QWidget* Parent = nullptr);

    // Reads the kind's element: pictures, orientation, place and anchors.
    bool ApplySkin(bool AMiniMode, uint32_t AAdjustColor, bool ASetRect) override;

    const QImage& SliderImage() const { return FSliderImage; }
    void SetSliderImage(const QImage& Value);
    const QImage& ProgressFill() const { return FProgressFill; }
    void SetProgressFill(const QImage& Value);
    const QImage& FulFill() const { return FFulFill; }
    void SetFulFill(const QImage& Value);
    TSkinTrackBarKind SkinTrackBarKind() const { return FSkinTrackBarKind; }
    void SetSkinTrackBarKind(TSkinTrackBarKind Value) { FSkinTrackBarKind = Value; }
    TTrackBarOrientation Orientation() const { return FOrientation; }
    void SetOrientation(TTrackBarOrientation Value);
    int Max() const { return FMax; }
    void SetMax(int Value);
    int Position() const { return FPosition; }
    void SetPosition(int Value);
    int SelStart() const { return FSelStart; }
    void SetSelStart(int Value);
    int SelEnd() const { return FSelEnd; }
    void SetSelEnd(int Value);
    int Frequency() const { return 1; }
    void SetFrequency(int) {}
    bool ShowTrack() const { return FShowTrack; }
    void SetShowTrack(bool Value) { FShowTrack = Value; }

    // State, for owners and tests.
    QRect SliderRect() const;
    bool Hot() const { return FHot; }
    bool Pressed() const { return FPressed; }
    bool Dragging() const { return FDragging; }
    // The slider frame painted now.
    int SliderFrame() const;
    // Shows the slider hovered and/or pressed without a pointer, for previews and screenshots.
    void SetPreviewState(bool Hot, bool Pressed) {
        FHot = Hot;
        FPressed = Pressed;
        update();
    }
    // The hint text shown at the last drag step (empty before any).
    QString LastTrackText() const { return FLastTrackText; }

    // Key steps and the value text for screen readers.
    TBarKeys Keys;
    // Moves the slider as a short drag would: OnMouseDown (no button) at the slider's middle,
    // OnChanging and OnChanged when it moves, then OnMouseUp. The keys and screen readers use it.
    void MoveByUser(int NewPosition);

    TTrackBarChangeEvent OnChanging;
    TNotifyEvent OnChanged;
    TTrackBarShowTrackEvent OnShowTrack;
    TMouseEvent OnMouseDown;
    TMouseMoveEvent OnMouseMove;
    TMouseEvent OnMouseUp;

protected:
    virtual void DoChanging(int NewPos, bool& Allow);

    void paintEvent(QPaintEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseDoubleClickEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void leaveEvent(QEvent* Event) override;
    void changeEvent(QEvent* Event) override;
    void focusInEvent(QFocusEvent* Event) override;
    void focusOutEvent(QFocusEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;

private:
    void MoveTo(QPoint Point, Qt::KeyboardModifiers Shift);
    int Clamp(int Value) const;

    QImage FSliderImage;
    QImage FProgressFill;
    QImage FFulFill;
    TSkinTrackBarKind FSkinTrackBarKind = tkVolume;
    TTrackBarOrientation FOrientation = trHorizontal;
    int FMax = 100;
    int FPosition = 0;
    int FSelStart = 0;
    int FSelEnd = 0;
    bool FShowTrack = true;

    int FSliderWidth = 30;
    int FSliderHeight = 9;
    bool FHot = false;
    bool FPressed = false;
    bool FDragging = false;
    QPoint FGrabPoint;
    QString FLastTrackText;
};

}  // namespace celdomo
