/*
 * Turns pointer, keyboard and shortcut events into clicks, and paints the buttons from horizontal
 * strips of state frames. The handlers keep four shared facts, the drawing state, held-down, hover
 * and press in progress; painting reads them back to choose a frame, and a completed press ends in
 * Click. Buttons under one parent with the same nonzero group index tell each other when one goes
 * down, so the others come up. The last part maps a button kind to a section and element of the
 * skin and loads picture, place and anchors from there; the kind and the skin manager must be set
 * before a skin is applied.
 */
#include "skin/uLumSkinButton.h"

#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcutEvent>
#include <algorithm>

#include "skin/uLumAccessible.h"
#include "skin/uLumSkinRead.h"
#include "skin/uLumUtils.h"

namespace celdomo {

// --- TLumGraphicButton ---

TLumGraphicButton::TLumGraphicButton(QWidget* Parent) : QWidget(Parent) {
    setGeometry(0, 0, 22, 23);
    // Without tracking, Qt sends moves only while a button is held, and mouseMoveEvent could not
    // pick up a hover that enterEvent had to refuse.
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setFocusPolicy(Qt::StrongFocus);
    InstallSkinAccessibility();
}

// The flag belongs to the whole group: UpdateExclusive makes each sibling copy it in
// ButtonPressed.
void TLumGraphicButton::SetAllowAllUp(bool Value) {
    if (FAllowAllUp == Value) return;
    FAllowAllUp = Value;
    UpdateExclusive();
}

void TLumGraphicButton::SetGroupIndex(int Value) {
    if (FGroupIndex == Value) return;
    FGroupIndex = Value;
    UpdateExclusive();
}

void TLumGraphicButton::SetDown(bool Value) {
    // Outside a group nothing can stay down, so a request for true becomes false here.
    if (FGroupIndex == 0) Value = false;
    if (Value == FDown) return;
    // A held-down button of a group is released only by another button of the group.
    if (FDown && !FAllowAllUp) return;
    // Must be set before UpdateExclusive, because the siblings read Down() of this button to
    // decide whether they come up.
    FDown = Value;
    if (Value) {
        if (FState == bsUp) update();
        FState = bsExclusive;
        UpdateExclusive();
    } else {
        FState = bsUp;
        repaint();
    }
}

void TLumGraphicButton::SetCaption(const QString& Value) {
    if (FCaption == Value) return;
    FCaption = Value;
    UpdateAccelerator();
    update();
}

void TLumGraphicButton::SetGlyph(const QImage& Value) {
    FGlyph = Value;
    update();
}

// The count is a divisor in Paint and SetStrip, so it is kept within 1 to 4; 0 becomes 1.
void TLumGraphicButton::SetNumGlyphs(int Value) {
    Value = std::clamp(Value, 1, 4);
    if (FNumGlyphs == Value) return;
    FNumGlyphs = Value;
    update();
}

void TLumGraphicButton::SetSpacing(int Value) {
    if (FSpacing == Value) return;
    FSpacing = Value;
    update();
}

void TLumGraphicButton::Click() {
    if (OnClick) OnClick(this);
}

void TLumGraphicButton::SetPreviewState(bool MouseInControl, bool Pressed) {
    FMouseInControl = MouseInControl;
    // A held-down button keeps bsExclusive, so only its hover look can be previewed.
    if (!FDown) FState = Pressed ? bsDown : bsUp;
    update();
}

void TLumGraphicButton::Paint(QPainter& Canvas) {
    Canvas.setPen(QColor(0, 0, 255));
    Canvas.setBrush(QColor(0xA6, 0xCA, 0xF0));
    Canvas.drawRect(0, 0, width() - 1, height() - 1);
}

bool TLumGraphicButton::HitTest(QPoint) const { return true; }

// At the constructor's size of 22 by 23, x may be 0 to 21 and y 0 to 23.
bool TLumGraphicButton::Inside(QPoint Point) const {
    // The row just below the button still counts, as the window system's own buttons do.
    return Point.x() >= 0 && Point.x() < width() && Point.y() >= 0 && Point.y() <= height();
}

bool TLumGraphicButton::event(QEvent* Event) {
    if (Event->type() == QEvent::Shortcut) {
        auto* se = static_cast<QShortcutEvent*>(Event);
        // The accelerator only fires Click; unlike a mouse or key click it does not toggle Down of
        // a group button. A disabled or hidden button leaves the event to QWidget.
        if (se->shortcutId() == FShortcutId && isEnabled() && isVisible() && parentWidget() &&
            parentWidget()->isVisible()) {
            Click();
            return true;
        }
    }
    return QWidget::event(Event);
}

void TLumGraphicButton::paintEvent(QPaintEvent*) {
    QPainter canvas(this);
    Paint(canvas);
    // Drawn after Paint, so no override of Paint can cover the ring.
    if (hasFocus()) DrawFocusRing(canvas, rect());
}

void TLumGraphicButton::KeyClick() {
    if (FGroupIndex == 0) {
        FState = bsUp;
        update();
    } else {
        // SetDown refuses to release the held button of a group that does not allow all up. Down
        // then stays true, yet Click below still fires.
        SetDown(!FDown);
        if (!FDown) FState = bsUp;
        update();
    }
    Click();
}

void TLumGraphicButton::keyPressEvent(QKeyEvent* Event) {
    if (!isEnabled()) {
        QWidget::keyPressEvent(Event);
        return;
    }
    switch (Event->key()) {
        case Qt::Key_Space:
            // Space only arms the button; the click waits for the release. Repeats are accepted
            // but do nothing, so holding the key gives one click.
            if (!Event->isAutoRepeat() && !FKeyPressed) {
                FKeyPressed = true;
                if (!FDown) FState = bsDown;
                update();
            }
            Event->accept();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Enter clicks on the press itself, so auto-repeat has to be dropped here or a held
            // key would click again and again.
            if (!Event->isAutoRepeat()) KeyClick();
            Event->accept();
            return;
        default:
            QWidget::keyPressEvent(Event);
    }
}

void TLumGraphicButton::keyReleaseEvent(QKeyEvent* Event) {
    if (Event->key() == Qt::Key_Space && !Event->isAutoRepeat() && FKeyPressed) {
        // Cleared even when the button was disabled in the meantime, so a stale press cannot turn
        // a later release into a click.
        FKeyPressed = false;
        Event->accept();
        if (isEnabled()) KeyClick();
        return;
    }
    QWidget::keyReleaseEvent(Event);
}

void TLumGraphicButton::focusInEvent(QFocusEvent* Event) {
    QWidget::focusInEvent(Event);
    update();
}

void TLumGraphicButton::focusOutEvent(QFocusEvent* Event) {
    QWidget::focusOutEvent(Event);
    // Space held while the focus leaves is no click.
    if (FKeyPressed) {
        FKeyPressed = false;
        if (!FDown) FState = bsUp;
    }
    update();
}

void TLumGraphicButton::Press(QMouseEvent* Event) {
    const QPoint p = Event->position().toPoint();
    if (OnMouseDown) OnMouseDown(this, Event->button(), Event->modifiers(), p.x(), p.y());
    // Tested after OnMouseDown, whose handler may have disabled the button. FDragging then marks
    // the press as ours until release; without it mouseReleaseEvent does nothing beyond OnMouseUp.
    if (Event->button() == Qt::LeftButton && isEnabled()) {
        if (!FDown) {
            FState = bsDown;
            update();
        }
        FDragging = true;
    }
}

void TLumGraphicButton::mousePressEvent(QMouseEvent* Event) {
    if (!HitTest(Event->position().toPoint())) {
        // An ignored press is passed on by Qt to the parent widget.
        Event->ignore();
        return;
    }
    Event->accept();
    Press(Event);
}

void TLumGraphicButton::mouseDoubleClickEvent(QMouseEvent* Event) {
    if (!HitTest(Event->position().toPoint())) {
        Event->ignore();
        return;
    }
    Event->accept();
    // Qt sends a double click in place of the second press, so without this call every second
    // quick click would be lost.
    Press(Event);
    if (Event->button() == Qt::LeftButton && FDown && OnDblClick) OnDblClick(this);
}

void TLumGraphicButton::mouseMoveEvent(QMouseEvent* Event) {
    const QPoint p = Event->position().toPoint();
    if (OnMouseMove) OnMouseMove(this, Event->modifiers(), p.x(), p.y());
    if (FDragging) {
        // While the press lasts, the look follows the pointer: pressed inside, up outside, and
        // pressed again on return. A held-down group button does not change.
        TButtonState next = FDown ? bsExclusive : (Inside(p) ? bsDown : bsUp);
        if (next != FState) {
            FState = next;
            update();
        }
    } else if (!FMouseInControl) {
        // Catches a pointer that is over the button although no hover was recorded, for example
        // because MouseEnter was refused during a mouse grab.
        UpdateTracking();
    }
}

void TLumGraphicButton::mouseReleaseEvent(QMouseEvent* Event) {
    const QPoint p = Event->position().toPoint();
    if (OnMouseUp) OnMouseUp(this, Event->button(), Event->modifiers(), p.x(), p.y());
    if (!FDragging) return;
    FDragging = false;
    const bool inside = Inside(p);
    if (FGroupIndex == 0) {
        FState = bsUp;
        FMouseInControl = false;
        // After a release outside, the last move has normally drawn the raised look already, and
        // UpdateTracking repaints anyway.
        if (inside) update();
    } else if (inside) {
        // A group button toggles here; the button that is already down stays down unless the group
        // allows all up, and the click fires in both cases.
        SetDown(!FDown);
        if (FDown) repaint();
    } else {
        if (FDown) FState = bsExclusive;
        repaint();
    }
    // UpdateTracking still uses the members afterwards, so the button has to outlive its OnClick
    // handler.
    if (inside) Click();
    UpdateTracking();
}

void TLumGraphicButton::MouseEnter() {
    // No hover starts while some widget grabs the mouse.
    if (!isEnabled() || FMouseInControl || QWidget::mouseGrabber() != nullptr) return;
    FMouseInControl = true;
    repaint();
}

void TLumGraphicButton::MouseLeave() {
    // During a press the hover flag stays set even when the pointer leaves; UpdateTracking settles
    // it after the release.
    if (!FMouseInControl || !isEnabled() || FDragging) return;
    FMouseInControl = false;
    repaint();
}

void TLumGraphicButton::enterEvent(QEnterEvent*) {
    MouseEnter();
    if (OnMouseEnter) OnMouseEnter(this);
}

void TLumGraphicButton::leaveEvent(QEvent*) {
    MouseLeave();
    if (OnMouseLeave) OnMouseLeave(this);
}

// Sets the hover flag from the real pointer position. The flag is first set to the opposite of the
// wanted value, because MouseEnter and MouseLeave return early when it already matches and would
// then skip the repaint.
void TLumGraphicButton::UpdateTracking() {
    if (!isEnabled()) return;
    const bool under = isVisible() && QApplication::widgetAt(QCursor::pos()) == this;
    if (under) {
        FMouseInControl = false;
        MouseEnter();
    } else {
        FMouseInControl = true;
        MouseLeave();
    }
}

void TLumGraphicButton::changeEvent(QEvent* Event) {
    if (Event->type() == QEvent::EnabledChange) {
        if (!isEnabled()) {
            FMouseInControl = false;
            // Disabling abandons a press in progress, so the release that follows cannot click.
            FDragging = false;
            if (!FDown) FState = bsUp;
        } else {
            UpdateTracking();
        }
        repaint();
    } else if (Event->type() == QEvent::FontChange) {
        update();
    }
    QWidget::changeEvent(Event);
}

// Only direct children of the same parent are told, so equal group numbers under different parents
// do not affect each other.
void TLumGraphicButton::UpdateExclusive() {
    if (FGroupIndex == 0 || !parentWidget()) return;
    const auto siblings =
        parentWidget()->findChildren<TLumGraphicButton*>(QString(), Qt::FindDirectChildrenOnly);
    for (TLumGraphicButton* b : siblings) b->ButtonPressed(FGroupIndex, this);
}

void TLumGraphicButton::ButtonPressed(int Group, TLumGraphicButton* Sender) {
    if (Group != FGroupIndex || Sender == this) return;
    if (Sender->Down() && FDown) {
        // Written directly, since SetDown(false) would refuse the release in a group that does not
        // allow all up. No click is fired for the button that comes up.
        FDown = false;
        FState = bsUp;
        update();
    }
    // Assigned without SetAllowAllUp, which would send the change round the group again.
    FAllowAllUp = Sender->AllowAllUp();
}

void TLumGraphicButton::UpdateAccelerator() {
    // The old shortcut has to go first, or the previous caption's letter would keep working. An id
    // of 0 means none is held: "&Play" grabs Alt+P, a caption without an ampersand grabs nothing.
    if (FShortcutId != 0) {
        releaseShortcut(FShortcutId);
        FShortcutId = 0;
    }
    const QKeySequence key = QKeySequence::mnemonic(FCaption);
    if (!key.isEmpty()) FShortcutId = grabShortcut(key);
}

// --- TLumBmpButton ---

TLumBmpButton::TLumBmpButton(QWidget* Parent) : TLumGraphicButton(Parent) {}

void TLumBmpButton::SetCheck(bool Value) {
    if (FCheck == Value) return;
    FCheck = Value;
    update();
}

void TLumBmpButton::SetShowCaption(bool Value) {
    if (FShowCaption == Value) return;
    FShowCaption = Value;
    update();
}

// Pressed wins over hover, and both count only for strips of three or four frames. Disabled gives
// frame 3 of four, but frame 0 of three, which has no disabled picture.
int TLumBmpButton::ChooseFrame(int NumGlyphs, bool Enabled, bool Pressed, bool Hot, bool Check) {
    int frame = 0;
    switch (NumGlyphs) {
        case 2:
            frame = Enabled ? 0 : 1;
            break;
        case 3:
        case 4:
            if (Enabled) {
                frame = Pressed ? 2 : (Hot ? 1 : 0);
            } else {
                frame = NumGlyphs == 4 ? 3 : 0;
            }
            break;
        default:
            frame = 0;
            break;
    }
    // The checked look replaces only the normal frame: with three frames, a checked button under
    // the pointer still shows frame 1.
    if (Check && frame == 0) frame = 2;
    return frame;
}

int TLumBmpButton::FrameIndex() const {
    // A held-down group button is in bsExclusive, not bsDown, so it does not count as pressed
    // here; only the check flag gives it frame 2 at rest.
    return ChooseFrame(NumGlyphs(), isEnabled(), FState == bsDown, FMouseInControl, FCheck);
}

void TLumBmpButton::Paint(QPainter& Canvas) {
    const QImage& glyph = Glyph();
    if (glyph.isNull()) {
        TLumGraphicButton::Paint(Canvas);
    } else {
        // A strip 66 pixels wide with three frames gives f = 22, so frame 2 starts at x = 44.
        const int f = glyph.width() / NumGlyphs();
        const int k = FrameIndex();
        if (Is32Bit(glyph)) {
            // Uses the widget's own width and height, so the widget should be one frame in size,
            // as SetStrip makes it.
            DrawPiece(Canvas, 0, 0, width(), height(), glyph, k * f, 0, width(), height());
        } else if (f > 0) {
            // With f = 22 and frame 1, the point is (33, 0) and the rectangle starts at x = 22.
            // The check on f skips strips narrower than their frame count.
            DrawNinePartFrom(Canvas, rect(), glyph, QPoint(k * f + f / 2, 0),
                             QRect(k * f, 0, f, glyph.height()));
        }
    }
    if (FShowCaption && !Caption().isEmpty()) {
        Canvas.setPen(palette().color(QPalette::WindowText));
        Canvas.setFont(font());
        Canvas.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine | Qt::TextShowMnemonic,
                        Caption());
    }
}

// --- TLumSkinButton ---

TLumSkinButton::TLumSkinButton(QWidget* Parent) : TLumBmpButton(Parent) { SetNumGlyphs(3); }

void TLumSkinButton::SetStrip(const QImage& Strip, int NumGlyphs) {
    // Goes first because the resize below divides by the clamped count; this-> is needed there, as
    // the parameter of the same name is unclamped.
    SetNumGlyphs(NumGlyphs);
    SetGlyph(Strip);
    if (!Strip.isNull()) resize(Strip.width() / this->NumGlyphs(), Strip.height());
}

bool TLumSkinButton::HitTest(QPoint Point) const {
    const QImage& glyph = Glyph();
    // The point is looked up without a frame offset, so the first frame decides the shape whatever
    // frame is shown. Points beyond the picture count as hits, which also keeps pixel() within the
    // image.
    if (!Is32Bit(glyph) || !glyph.rect().contains(Point)) return true;
    // Pure black pixels of strips with alpha let the press through to the window behind.
    return (glyph.pixel(Point) & 0xFFFFFFu) != 0;
}

}  // namespace celdomo

namespace celdomo {
namespace {

struct TButtonElement {
    const char* Section;  // nullptr: the player's section ("playerForm" or "miniForm")
    const char* Element;
};

// One entry per TSkinButtonKind, in its order.
constexpr TButtonElement kButtonElements[] = {
    {nullptr, ""},  // bkSelf
    {"Common", "Button"},
    {nullptr, "play"},
    {nullptr, "pause"},
    {nullptr, "stop"},
    {nullptr, "next"},
    {nullptr, "prev"},
    {nullptr, "Open"},
    {nullptr, "ChangeColor"},
    {nullptr, "Mute"},
    {nullptr, "UnMute"},
    {nullptr, "Single"},
    {nullptr, "SingleLoop"},
    {nullptr, "Order"},
    {nullptr, "OrderLoop"},
    {nullptr, "Random"},
    {nullptr, "Search"},
    {nullptr, "SearchDropDown"},
    {nullptr, "MainMode"},
    {nullptr, "Equalizer"},
    {nullptr, "Playlist"},
    {nullptr, "Lyric"},
    {nullptr, "Minimize"},
    {nullptr, "Minimode"},
    {nullptr, "Exit"},
    {nullptr, "AddSong"},
    {nullptr, "FindSong"},
    {nullptr, "SyncSong"},
    {nullptr, "PlayMode"},
    {nullptr, "DeleteSong"},
    {nullptr, ""},  // bkSetLRCTopMost
    {nullptr, ""},  // bkSetLRCUntopMost
    {"lyricForm", "Close"},
    {nullptr, "PrevPage"},
    {nullptr, "NextPage"},
    {"webForm", "GoBackWebPage"},
    {"webForm", "GoForwardWebPage"},
    {"webForm", "RefreshWebPage"},
    {nullptr, "Web"},
    {"webForm", "HomeWebPage"},
    {"webForm", "Close"},
    {nullptr, "MaxMode"},
    {"MsgForm", "Close"},
    {"MsgForm", "Minimize"},
    {nullptr, "Music"},
    {nullptr, "CloseMusic"},
    {nullptr, "SortList"},
    {"EqualizerForm", "EQEnabled"},
    {"EqualizerForm", "EQPreset"},
    {"EqualizerForm", "EQReset"},
    {"EqualizerForm", "Close"},
    {nullptr, "SysMenu"},
    {nullptr, "TopMenu"},
    {nullptr, "Maximize"},
    {nullptr, "Restore"},
    {"DialogForm", "close"},
    {"SearchForm", "searchbutton"},
    {"SearchForm", "searchbutton1"},
    {"downForm", "downfind"},
    {"SearchForm", "searchradomhear"},
    {"PlayerForm", "Tonvell"},
    {"PlayerForm", "MP3Sync"},
};
// The kind is used as an index, so a missing row would shift or overrun the lookup. Only the
// number of rows is checked, not their order, and bkMP3Sync has to remain the last kind.
static_assert(std::size(kButtonElements) == bkMP3Sync + 1);

// Kinds that always size themselves to one frame and never take the skin's place.
bool KeepsOwnPlace(TSkinButtonKind Kind) {
    switch (Kind) {
        case bkCommon:
        case bkPrevPage:
        case bkNextPage:
        case bkAdvSearch:
        case bkAdvSearch1:
        case bkDownFind:
        case bkSearchRadomHear:
            return true;
        default:
            return false;
    }
}

}  // namespace

void TLumSkinButton::SkinElementOf(TSkinButtonKind Kind, bool AMiniMode, std::string& Section,
                                   std::string& Element) {
    // Kind is not range-checked. Mini mode matters only for rows without a section: "play" is read
    // from "miniForm" or "playerForm", while "HomeWebPage" comes from "webForm" in both modes.
    const TButtonElement& entry = kButtonElements[Kind];
    Section = entry.Section != nullptr ? entry.Section : AMiniMode ? "miniForm" : "playerForm";
    Element = entry.Element;
}

bool TLumSkinButton::ApplySkin(bool AMiniMode, uint32_t AAdjustColor, bool ASetRect) {
    // Tested before the manager, so a button with its own look succeeds even without one. The two
    // failures below return before anything is changed.
    if (FSkinButtonKind == bkSelf) return true;
    if (FSkinManager == nullptr) return false;
    std::string section;
    std::string element;
    SkinElementOf(FSkinButtonKind, AMiniMode, section, element);
    const TSkinElementReader reader(*FSkinManager, section, element, AAdjustColor);
    if (!reader.Exists()) return false;
    const QImage picture = reader.Picture("image");
    if (FSkinButtonKind == bkCommon) {
        // The common button keeps its caption, size and place; only its look changes.
        QPalette colours = palette();
        // TLumBmpButton::Paint draws the caption in WindowText, so this is how the skin's font
        // colour reaches it.
        colours.setColor(QPalette::WindowText, reader.Color("FontColor"));
        setPalette(colours);
        SetShowCaption(true);
        SetGlyph(picture);
        return true;
    }
    SetShowCaption(false);
    SetGlyph(picture);
    // The frame count is the button's own, not the skin's, so it must be right beforehand. A null
    // picture leaves the size alone, and Paint falls back to the plain frame.
    if (!picture.isNull()) resize(picture.width() / std::max(1, NumGlyphs()), picture.height());
    if (ASetRect && !KeepsOwnPlace(FSkinButtonKind)) {
        const QRect place = reader.Rect("position");
        // A valid position replaces the one-frame size as well as the place; without one, both
        // stay as they are.
        if (place.isValid()) setGeometry(place);
    }
    // Exactly one side is anchored: left when the value is missing or nonzero, right when it is 0.
    const bool left = reader.Integer("AnchorLeft", 1) != 0;
    SetSkinAnchors(this, left, !left);
    return true;
}

}  // namespace celdomo
