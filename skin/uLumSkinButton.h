#pragma once
#include <QImage>
#include <QString>
#include <QWidget>

#include "skin/uLumSkinDef.h"
#include "skin/uLumSkinMgr.h"

namespace celdomo {

// A windowless-style push button with the behaviour of a speed button: press, hover, click, an
// optional group in which one button is held down, double click while held down, and the
// accelerator of its caption. Without a glyph it paints a plain framed rectangle. It takes the
// keyboard focus (Tab or a click), shows it with a ring, and Space (on release) or Enter
// clicks it as a release inside would.
// Threading: user-interface thread only.
class TLumGraphicButton : public QWidget {
    Q_OBJECT
public:
    enum TButtonState { bsUp = 0, bsDown = 2, bsExclusive = 3 };

    explicit TLumGraphicButton(QWidget* Parent = nullptr);

    bool AllowAllUp() const { return FAllowAllUp; }
    void SetAllowAllUp(bool Value);
    int GroupIndex() const { return FGroupIndex; }
    void SetGroupIndex(int Value);
    bool Down() const { return FDown; }
    void SetDown(bool Value);
    QString Caption() const { return FCaption; }
    void SetCaption(const QString& Value);
    const QImage& Glyph() const { return FGlyph; }
    void SetGlyph(const QImage& Value);
    int NumGlyphs() const { return FNumGlyphs; }
    void SetNumGlyphs(int Value);
    int Spacing() const { return FSpacing; }
    void SetSpacing(int Value);

    TButtonState State() const { return FState; }
    bool MouseInControl() const { return FMouseInControl; }
    bool Dragging() const { return FDragging; }

    // Fires the click as a release inside would.
    virtual void Click();
    // For one of the two buttons that together draw a check box (the owner shows one at a
    // time): screen readers then hear a check box in the state given, not a push button.
    void SetCheckBoxRole(bool IsCheckBox, bool Checked) {
        FCheckBoxRole = IsCheckBox;
        FCheckBoxChecked = Checked;
    }
    bool CheckBoxRole() const { return FCheckBoxRole; }
    bool CheckBoxChecked() const { return FCheckBoxChecked; }
    // Shows the button as hovered and/or pressed without a pointer, for previews and
    // screenshots; the next pointer event takes over again.
    void SetPreviewState(bool MouseInControl, bool Pressed);

    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;
    TMouseEvent OnMouseDown;
    TMouseMoveEvent OnMouseMove;
    TMouseEvent OnMouseUp;
    TNotifyEvent OnMouseEnter;
    TNotifyEvent OnMouseLeave;

protected:
    // Draws the button's face; the base look is a blue frame on sky blue.
    virtual void Paint(QPainter& Canvas);
    // Whether the point (client coordinates) belongs to the button; presses elsewhere go to the
    // widget behind.
    virtual bool HitTest(QPoint Point) const;

    bool event(QEvent* Event) override;
    void paintEvent(QPaintEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void mouseDoubleClickEvent(QMouseEvent* Event) override;
    void enterEvent(QEnterEvent* Event) override;
    void leaveEvent(QEvent* Event) override;
    void changeEvent(QEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    void keyReleaseEvent(QKeyEvent* Event) override;
    void focusInEvent(QFocusEvent* Event) override;
    void focusOutEvent(QFocusEvent* Event) override;

    TButtonState FState = bsUp;
    bool FMouseInControl = false;
    bool FDragging = false;

private:
    void Press(QMouseEvent* Event);
    bool Inside(QPoint Point) const;
    void MouseEnter();
    void MouseLeave();
    void UpdateTracking();
    void UpdateExclusive();
    void ButtonPressed(int Group, TLumGraphicButton* Sender);
    void UpdateAccelerator();
    // What a release inside does, for the keyboard.
    void KeyClick();

    bool FKeyPressed = false;  // Space is held down on the button
    bool FCheckBoxRole = false;
    bool FCheckBoxChecked = false;
    bool FAllowAllUp = false;
    int FGroupIndex = 0;
    bool FDown = false;
    QString FCaption;
    QImage FGlyph;
    int FNumGlyphs = 1;
    int FSpacing = 4;
    int FShortcutId = 0;
};

// Paints one frame of a horizontal glyph strip chosen by state: 0 normal, 1 pointer over it,
// 2 pressed (also the checked look), 3 disabled; optionally a centred caption.
class TLumBmpButton : public TLumGraphicButton {
    Q_OBJECT
public:
    explicit TLumBmpButton(QWidget* Parent = nullptr);

    bool Check() const { return FCheck; }
    void SetCheck(bool Value);
    bool ShowCaption() const { return FShowCaption; }
    void SetShowCaption(bool Value);

    // The strip frame the button shows now.
    int FrameIndex() const;
    // The frame rule by itself.
    static int ChooseFrame(int NumGlyphs, bool Enabled, bool Pressed, bool Hot, bool Check);

protected:
    void Paint(QPainter& Canvas) override;

private:
    bool FCheck = false;
    bool FShowCaption = false;
};

// The button every window uses: magenta-keyed strips of three frames by default; on strips with
// alpha, pure black pixels are click-through.
class TLumSkinButton : public TLumBmpButton, public TLumSkinManagedControl {
    Q_OBJECT
public:
    explicit TLumSkinButton(QWidget* Parent = nullptr);

    // Takes the look of the kind's element (bkSelf keeps its own and reports true).
    bool ApplySkin(bool AMiniMode, uint32_t AAdjustColor, bool ASetRect) override;
    // The section and element a kind reads ("" element: the kind has none).
    static void SkinElementOf(TSkinButtonKind Kind, bool AMiniMode, std::string& Section,
                              std::string& Element);

    TSkinButtonKind SkinButtonKind() const { return FSkinButtonKind; }
    void SetSkinButtonKind(TSkinButtonKind Value) { FSkinButtonKind = Value; }

    // Sets the strip and its frame count and sizes the button to one frame.
    void SetStrip(const QImage& Strip, int NumGlyphs);

protected:
    bool HitTest(QPoint Point) const override;

private:
    TSkinButtonKind FSkinButtonKind = bkSelf;
};

}  // namespace celdomo
