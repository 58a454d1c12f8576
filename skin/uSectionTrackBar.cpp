/*
 * Paints and drives a range selector: two marks on a track, with the sound wave, numbered
 * candidate flags, a play line and a short note between them. The marks live in two unordered
 * fields, FPosA and FPosB; the start and end of the selection are always derived as the smaller
 * and larger, so a drag may carry one past the other. Painting and pressing rebuild the slider and
 * section rectangles, and hit tests use them. A press picks what is tracked, moves go through
 * TrackTo, and the release reports a click or a finished change. Keys take their own path through
 * MoveFocusedMarkByUser, which ends in the same events.
 */
#include "skin/uSectionTrackBar.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/uGlobalFunc.h"
#include "skin/uLumAccessible.h"
#include "skin/uLumUtils.h"
#include "skin/uLumZoomStrip.h"

namespace celdomo {

TSectionTrackBar::TSectionTrackBar(QWidget* Parent) : QWidget(Parent) {
    resize(200, 30);
    // Hover frames and the cursor shape need move events while no button is held.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // Qt may skip erasing the widget because paintEvent covers all of it with a buffer that starts
    // with the parent's background.
    setAttribute(Qt::WA_OpaquePaintEvent);
    InstallSkinAccessibility();
}

// The upper bound is held at 0 or more, since std::clamp needs its low bound not above its high
// one; a negative FMax therefore gives 0.
int TSectionTrackBar::Clamp(int Value) const { return std::clamp(Value, 0, std::max(0, FMax)); }

// Marks already set are left as they are, and the setters clamp to the maximum of the moment, so
// set the maximum before the positions.
void TSectionTrackBar::SetMax(int Value) {
    FMax = Value;
    update();
}

int TSectionTrackBar::SelStart() const { return std::min(FPosA, FPosB); }
int TSectionTrackBar::SelEnd() const { return std::max(FPosA, FPosB); }

// Writes whichever field holds the smaller value. A value beyond the other mark makes the two
// trade roles: with FPosA 20 and FPosB 50, setting 70 leaves FPosA at 70, and the selection reads
// 50 to 70.
void TSectionTrackBar::SetSelStart(int Value) {
    Value = Clamp(Value);
    if (Value == SelStart()) return;
    (FPosA > FPosB ? FPosB : FPosA) = Value;
    update();
}

// The counterpart of SetSelStart. With both marks at 10, setting 30 writes FPosA, so FPosA above
// FPosB is an ordinary state even without a drag.
void TSectionTrackBar::SetSelEnd(int Value) {
    Value = Clamp(Value);
    if (Value == SelEnd()) return;
    (FPosA < FPosB ? FPosB : FPosA) = Value;
    update();
}

void TSectionTrackBar::SetSliderPic(const QImage& Value) {
    FSliderPic = Value;
    PicturesChanged();
}

void TSectionTrackBar::SetSectionFillPic(const QImage& Value) {
    FSectionFillPic = Value;
    PicturesChanged();
}

// The bar takes the height of the fill and the sliders stacked, and keeps its width. The slider
// picture is a strip of three frames, so a third of it is one slider; a null picture gives width
// 0, which paintEvent checks before drawing.
void TSectionTrackBar::PicturesChanged() {
    resize(width(), FSliderPic.height() + FSectionFillPic.height());
    FSliderWidth = FSliderPic.width() / 3;
    update();
}

// Maps 0..FMax onto the left edges a slider can have, 0 to width() - FSliderWidth. With a width of
// 200, sliders of 10 and FMax 1000, position 500 gives 500 * 190 / 1000 = 95. The product is taken
// in 64 bits because a long track times the width can overflow an int.
QRect TSectionTrackBar::SliderRectAt(int V) const {
    const int fh = FSectionFillPic.height();
    const int sh = FSliderPic.height();
    const int x =
        FMax == 0
            ? 0
            : static_cast<int>(Round(
                  static_cast<double>(static_cast<int64_t>(V) * (width() - FSliderWidth)) / FMax));
    // The sliders sit at the bar's foot however tall it is; a bar of just the two pictures
    // has them straight under the fill.
    return QRect(x, std::max(fh, height() - sh), FSliderWidth, sh);
}

// The rectangles are a cache of the positions and the size, so call this before relying on them
// after either changes. The section runs from the middle of one slider to the middle of the other:
// left edges 38 and 95 with sliders of 10 give 43 to 100, a width of 57.
void TSectionTrackBar::UpdateRects() {
    const int h = FSliderWidth / 2;
    FStartRect = SliderRectAt(SelStart());
    FEndRect = SliderRectAt(SelEnd());
    const int left = FStartRect.left() + h;
    const int right = FEndRect.left() + FEndRect.width() - h;
    // Beside the fill, the wave between the fill and the sliders grabs the section too.
    const int sectionHeight = std::max(FSectionFillPic.height(), height() - FSliderPic.height());
    FSectionRect = QRect(left, 0, right - left, sectionHeight);
}

void TSectionTrackBar::paintEvent(QPaintEvent*) {
    UpdateRects();
    const qreal ratio = devicePixelRatioF();
    // The buffer is sized in device pixels, and the ratio set on it lets all the drawing below
    // stay in widget coordinates.
    QImage buffer(size() * ratio, QImage::Format_ARGB32_Premultiplied);
    buffer.setDevicePixelRatio(ratio);
    buffer.fill(Qt::transparent);
    {
        // The block ends this painter before the buffer is drawn on the widget. Later layers cover
        // earlier ones, so the sliders and focus ring stay visible over the wave, flags and note.
        QPainter canvas(&buffer);
        PaintParentBackground(canvas, this);
        if (!FSectionFillPic.isNull() && FPosA != FPosB) {
            DrawNinePart(canvas, FSectionRect, FSectionFillPic,
                         QPoint(FSectionFillPic.width() / 2, 0));
        }
        PaintWave(canvas);
        PaintCandidates(canvas);
        if (!FNote.isEmpty()) {
            QFont font = canvas.font();
            font.setPixelSize(11);
            canvas.setFont(font);
            const QFontMetrics metrics(font);
            const int w = metrics.horizontalAdvance(FNote) + 8;
            // The note ends one slider width short of the right edge, and starts at 0 when it is
            // too long to fit.
            const QRect note(std::max(0, width() - FSliderWidth - w), 1, w, metrics.height() + 2);
            canvas.fillRect(note, QColor(255, 255, 255, 230));
            canvas.setPen(FPlayLine);
            canvas.drawText(note, Qt::AlignCenter, FNote);
        }
        if (!FSliderPic.isNull() && FSliderWidth > 0) {
            const int sh = FSliderPic.height();
            // Frames are normal, hovered and pressed, in that order; pressed wins over hovered.
            const int startFrame = FStartDown ? 2 : (FStartHot ? 1 : 0);
            DrawPiece(canvas, FStartRect.left(), FStartRect.top(), FSliderWidth, sh, FSliderPic,
                      startFrame * FSliderWidth, 0, FSliderWidth, sh);
            const int endFrame = FEndDown ? 2 : (FEndHot ? 1 : 0);
            DrawPiece(canvas, FEndRect.left(), FEndRect.top(), FSliderWidth, sh, FSliderPic,
                      endFrame * FSliderWidth, 0, FSliderWidth, sh);
        }
        if (hasFocus()) DrawFocusRing(canvas, FFocusedMark == tkSliderEnd ? FEndRect : FStartRect);
    }
    QPainter(this).drawImage(0, 0, buffer);
}

// Mins decides the number of slices and the other lists are cut or padded to it, so PaintWave can
// index them together. A padded maximum of -1 lies below any higher minimum, which marks that
// slice as unknown. An empty Rms stays empty and means that no RMS is drawn.
void TSectionTrackBar::SetPeaks(const std::vector<float>& Mins, const std::vector<float>& Maxs,
                                const std::vector<float>& Rms) {
    FPeakMins = Mins;
    FPeakMaxs = Maxs;
    FPeakMaxs.resize(FPeakMins.size(), -1.0f);
    FPeakRms = Rms;
    if (!FPeakRms.empty()) FPeakRms.resize(FPeakMins.size(), 0.0f);
    // Fitted after the resize, so that both lists have the same length.
    FWaveScale.Fit(FPeakMins, FPeakMaxs);
    update();
}

// The current candidate is an index, so it is kept when the new list still reaches that far and
// otherwise becomes -1, meaning none.
void TSectionTrackBar::SetCandidates(const std::vector<TCandidate>& Value) {
    FCandidates = Value;
    if (FCurrentCandidate >= static_cast<int>(FCandidates.size())) FCurrentCandidate = -1;
    update();
}

void TSectionTrackBar::SetNote(const QString& Value) {
    if (Value == FNote) return;
    FNote = Value;
    update();
}

void TSectionTrackBar::SetCurrentCandidate(int Index) {
    if (Index < -1 || Index >= static_cast<int>(FCandidates.size())) Index = -1;
    if (Index == FCurrentCandidate) return;
    FCurrentCandidate = Index;
    update();
}

// The anchor x is computed like xOf in PaintWave, so flags and wave agree on a time. With a width
// of 200, sliders of 10 and FMax 1000, a start of 500 gives 5 + 95 = 100. A start of 1000 gives
// 195, where 11 more pixels would pass the edge, so the flag begins at 185 and its last column is
// 195.
QRect TSectionTrackBar::CandidateFlagRect(int Index) const {
    if (Index < 0 || Index >= static_cast<int>(FCandidates.size())) return {};
    constexpr int kFlagWidth = 11;
    constexpr int kFlagHeight = 11;
    const int left = FSliderWidth / 2;
    const int span = std::max(1, width() - FSliderWidth);
    const int v = std::clamp(FCandidates[static_cast<size_t>(Index)].Start, 0, std::max(0, FMax));
    const int x = FMax <= 0 ? left : left + static_cast<int>(int64_t{v} * span / FMax);
    // The flag flies from its pole to the right, unless that would leave the bar.
    const int flagLeft = x + kFlagWidth <= width() ? x : x - kFlagWidth + 1;
    return QRect(flagLeft, 0, kFlagWidth, kFlagHeight);
}

bool TSectionTrackBar::event(QEvent* Event) {
    if (Event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(Event);
        const int flag = CandidateAt(help->pos());
        if (flag >= 0 && !FCandidates[static_cast<size_t>(flag)].Tip.isEmpty()) {
            // The flag's rectangle is passed so that the tip goes away once the pointer leaves the
            // flag.
            QToolTip::showText(help->globalPos(), FCandidates[static_cast<size_t>(flag)].Tip, this,
                               CandidateFlagRect(flag));
        } else {
            QToolTip::hideText();
            Event->ignore();
        }
        return true;
    }
    return QWidget::event(Event);
}

int TSectionTrackBar::CandidateAt(QPoint P) const {
    // The better candidate wins where flags overlap.
    for (int i = 0; i < static_cast<int>(FCandidates.size()); ++i) {
        if (CandidateFlagRect(i).contains(P)) return i;
    }
    return -1;
}

void TSectionTrackBar::PaintCandidates(QPainter& Canvas) const {
    if (FCandidates.empty()) return;
    QFont font = Canvas.font();
    font.setPixelSize(9);
    font.setBold(true);
    Canvas.setFont(font);
    const int foot = height() - FSliderPic.height();
    // The worst first, so the best flag lies on top.
    for (int i = static_cast<int>(FCandidates.size()) - 1; i >= 0; --i) {
        const QRect flag = CandidateFlagRect(i);
        const bool current = i == FCurrentCandidate;
        const int pole =
            flag.left() == 0 || flag.right() + 1 < width() ? flag.left() : flag.right();
        Canvas.setPen(QPen(FPlayLine, 1, Qt::DotLine));
        // Poles run down to the top of the sliders; the maximum keeps the line from turning
        // upwards on a very low bar.
        Canvas.drawLine(pole, flag.bottom(), pole, std::max(flag.bottom(), foot));
        Canvas.setPen(FPlayLine);
        Canvas.setBrush(current ? QBrush(FPlayLine) : QBrush(Qt::white));
        // A one-pixel outline reaches one pixel further than the rectangle's size, hence the
        // smaller rectangle.
        Canvas.drawRect(flag.adjusted(0, 0, -1, -1));
        Canvas.setPen(current ? QColor(Qt::white) : FPlayLine);
        Canvas.drawText(flag, Qt::AlignCenter, QString::number(i + 1));
    }
    // The canvas is shared with the later layers, whose outlines would otherwise be filled with
    // the last flag's brush.
    Canvas.setBrush(Qt::NoBrush);
}

void TSectionTrackBar::SetWaveColors(const QColor& Selected, const QColor& Dimmed,
                                     const QColor& PlayLine) {
    FWaveSelected = Selected;
    FWaveDimmed = Dimmed;
    FPlayLine = PlayLine;
    update();
}

void TSectionTrackBar::SetPlayPosition(int Value) {
    if (Value == FPlayPosition) return;
    FPlayPosition = Value;
    update();
}

void TSectionTrackBar::PaintWave(QPainter& Canvas) const {
    // The wave spans the positions' track: a slider's middle stands on its own time.
    const int left = FSliderWidth / 2;
    const int span = std::max(1, width() - FSliderWidth);
    const double mid = height() / 2.0;
    const double half = height() / 2.0 - 1;
    auto xOf = [&](int V) {
        return FMax <= 0 ? left : left + static_cast<int>(int64_t{V} * span / FMax);
    };
    if (!FPeakMins.empty()) {
        const int selLeft = xOf(SelStart());
        const int selRight = xOf(SelEnd());
        // The RMS in a darker shade of the peaks' colour, as wave editors draw it.
        const QColor selectedRms = RmsColor(FWaveSelected);
        const QColor dimmedRms = RmsColor(FWaveDimmed);
        // There are span + 1 columns so that both ends are included: a width of 200 with sliders
        // of 10 gives 191 columns, on pixels 5 to 195.
        for (int x = 0; x <= span; ++x) {
            float lo, hi;
            // A column with no known peak is left blank, unlike silence, which still draws a short
            // line at the middle.
            if (!ColumnPeak(FPeakMins, FPeakMaxs, x, span + 1, lo, hi)) continue;
            const int px = left + x;
            const bool selected = FPosA != FPosB && px >= selLeft && px <= selRight;
            // Above the middle the column's highest sample, below it its lowest, each on the
            // decibel scale (a slice wholly on one side of zero reaches just the middle there).
            const double up = FWaveScale.Level(std::max(0.0f, hi));
            const double down = FWaveScale.Level(std::max(0.0f, -lo));
            // Rounding outwards keeps at least one pixel. At height 30 the middle is 15 and half
            // is 14, so level 1 on both sides draws from 1 to 29, and level 0 draws the single
            // pixel 15.
            const int top = static_cast<int>(std::floor(mid - up * half));
            const int bottom = static_cast<int>(std::ceil(mid + down * half));
            Canvas.setPen(selected ? FWaveSelected : FWaveDimmed);
            Canvas.drawLine(px, top, px, std::max(top, bottom));
            float rms = 0;
            if (FPeakRms.empty() || !ColumnRms(FPeakRms, FPeakMins, FPeakMaxs, x, span + 1, rms))
                continue;
            const double level = FWaveScale.Level(rms);
            if (level <= 0) continue;
            // The RMS bar is held inside the peak bar, so it cannot stick out where the two are
            // summarised differently.
            const int rmsTop = std::max(top, static_cast<int>(std::floor(mid - level * half)));
            const int rmsBottom = std::min(bottom, static_cast<int>(std::ceil(mid + level * half)));
            Canvas.setPen(selected ? selectedRms : dimmedRms);
            Canvas.drawLine(px, rmsTop, px, std::max(rmsTop, rmsBottom));
        }
    }
    // A negative play position hides the line.
    if (FPlayPosition >= 0) {
        Canvas.setPen(FPlayLine);
        const int px = xOf(std::clamp(FPlayPosition, 0, std::max(0, FMax)));
        Canvas.drawLine(px, 0, px, height() - 1);
    }
}

void TSectionTrackBar::mousePressEvent(QMouseEvent* Event) {
    Event->accept();
    FAltDrag = (Event->modifiers() & Qt::AltModifier) != 0;
    if (Event->button() != Qt::LeftButton) return;
    const QPoint p = Event->position().toPoint();
    setFocus(Qt::MouseFocusReason);
    // The positions or the size may have changed since the last paint, and the hit tests below
    // must see the current rectangles.
    UpdateRects();
    if (const int flag = CandidateAt(p); flag >= 0) {
        // A flag takes its candidate at once; the release that follows is no click on the bar.
        FDownPoint = QPoint(-1, -1);
        FTracking = tkNone;
        FFlagPress = true;
        if (OnCandidateClick) OnCandidateClick(flag);
        return;
    }
    FDownPoint = p;
    bool sliderHit = false;
    // All three tests run in this order; a later hit wins, so where the sliders overlap the one
    // at SelEnd is grabbed.
    if (Contains(FStartRect, p)) {
        FGrabOffset = p.x() - FStartRect.left();
        FStartDown = true;
        // While dragging, FTracking names a field and not a role: tkSliderStart moves FPosA and
        // tkSliderEnd moves FPosB. The left slider belongs to FPosA only when FPosA is the
        // smaller. When both are equal, both slider tests hit and FPosB is the one grabbed.
        FTracking = FPosA < FPosB ? tkSliderStart : tkSliderEnd;
        sliderHit = true;
    }
    if (Contains(FEndRect, p)) {
        FGrabOffset = p.x() - FEndRect.left();
        FEndDown = true;
        FTracking = FPosA > FPosB ? tkSliderStart : tkSliderEnd;
        sliderHit = true;
    }
    if (Contains(FSectionRect, p)) {
        FGrabOffset = p.x() - FSectionRect.left();
        // The pixel width at the press is kept, so TrackTo can find the section's far end from the
        // pointer alone.
        FGrabWidth = FSectionRect.width();
        FTracking = tkSection;
    }
    if (sliderHit) {
        // The keys go on with the mark just pressed (by its role, which decides the rectangle).
        FFocusedMark = Contains(FEndRect, p) ? tkSliderEnd : tkSliderStart;
        repaint();
    }
}

void TSectionTrackBar::mouseDoubleClickEvent(QMouseEvent* Event) {
    // The second press of a double click does nothing here.
    Event->accept();
}

void TSectionTrackBar::mouseMoveEvent(QMouseEvent* Event) {
    const QPoint p = Event->position().toPoint();
    // Alt may also be pressed midway; once seen, it counts until the next press or key move.
    if (FTracking != tkNone && (Event->modifiers() & Qt::AltModifier)) FAltDrag = true;
    const bool startHot = Contains(FStartRect, p);
    const bool endHot = Contains(FEndRect, p);
    if (startHot != FStartHot || endHot != FEndHot) {
        FStartHot = startHot;
        FEndHot = endHot;
        repaint();
    }
    if (FTracking != tkNone) TrackTo(p.x());
    if (FStartHot || FEndHot || Contains(FSectionRect, p)) {
        setCursor(Qt::PointingHandCursor);
    } else {
        setCursor(Qt::ArrowCursor);
    }
}

// Turns a pointer x into positions, undoing SliderRectAt. Subtracting the grab offset keeps the
// slider from jumping under the pointer: with 190 pixels of track and FMax 1000, a slider edge at
// 95 gives 500. Nothing stops one mark at the other.
void TSectionTrackBar::TrackTo(int X) {
    const int track = width() - FSliderWidth;
    if (track > 0 && FMax > 0) {
        if (FTracking == tkSliderStart || FTracking == tkSliderEnd) {
            const int c = Clamp(static_cast<int>(
                Round(static_cast<double>(static_cast<int64_t>(X - FGrabOffset) * FMax) / track)));
            int& moving = FTracking == tkSliderStart ? FPosA : FPosB;
            if (c != moving) {
                moving = c;
                update();
            }
        } else if (FTracking == tkSection) {
            const int h = FSliderWidth / 2;
            // Taken before the move, for the case where an end is hit and clamping would shorten
            // the section. With a length of 300 and FMax 1000, pushing right stops at 700 to 1000
            // and pushing left at 0 to 300.
            const int length = SelEnd() - SelStart();
            const int left = X - FGrabOffset;
            int newStart =
                Clamp(static_cast<int>(Round(static_cast<double>(left - h) / track * FMax)));
            // Worked through with 190 pixels of track, sliders of 10 and FMax 1000: a section 57
            // wide whose left edge is moved to 62 starts at (62 - 5) / 190 * 1000 = 300 and ends
            // at (62 + 57 - 5) / 190 * 1000 = 600.
            int newEnd = Clamp(
                static_cast<int>(Round(static_cast<double>(left + FGrabWidth - h) / track * FMax)));
            // A section pushed against either end keeps its length.
            if (newEnd == FMax) newStart = FMax - length;
            if (newStart == 0) newEnd = length;
            if (newEnd != SelEnd() || newStart != SelStart()) {
                // The fields keep their order, so the same one goes on holding the start.
                if (FPosA <= FPosB) {
                    FPosA = newStart;
                    FPosB = newEnd;
                } else {
                    FPosB = newStart;
                    FPosA = newEnd;
                }
                update();
            }
        }
    }
    // Fires for each tracked move, even one that changes no position.
    if (OnChanging) OnChanging(this, FTracking);
}

void TSectionTrackBar::mouseReleaseEvent(QMouseEvent* Event) {
    Event->accept();
    if (FFlagPress) {
        FFlagPress = false;
        return;
    }
    const QPoint p = Event->position().toPoint();
    const int h = FSliderWidth / 2;
    const int w = width();
    // A click is a release on the very pixel of the press, away from the sliders. A slider pressed
    // and let go without moving takes the other branch and reports OnChanged.
    if (p == FDownPoint && (FTracking == tkNone || FTracking == tkSection)) {
        if (h <= p.x() && p.x() <= w - h && w - FSliderWidth > 0) {
            // The click is given as a fraction of the track: pixel 100 on a bar of 200 with
            // sliders of 10 gives 95 / 190 = 0.5.
            if (OnClick) OnClick(this, static_cast<double>(p.x() - h) / (w - FSliderWidth));
        }
    } else {
        // Translates the dragged field into its role for OnChanged. If FPosA was dragged from 20
        // to 70 past FPosB at 50, it is now the end, so tkSliderStart is reported as tkSliderEnd.
        if (FPosA > FPosB) {
            if (FTracking == tkSliderStart) {
                FTracking = tkSliderEnd;
            } else if (FTracking == tkSliderEnd) {
                FTracking = tkSliderStart;
            }
        }
        if (OnChanged) OnChanged(this, FTracking);
    }
    // Cleared only after the handlers have run, so a key move requested from within them is still
    // refused.
    if (FTracking != tkNone) {
        FTracking = tkNone;
        update();
    }
    FStartDown = false;
    FEndDown = false;
    repaint();
}

void TSectionTrackBar::leaveEvent(QEvent*) {
    FStartHot = false;
    FEndHot = false;
    repaint();
}

void TSectionTrackBar::changeEvent(QEvent* Event) {
    if (Event->type() == QEvent::EnabledChange) update();
    QWidget::changeEvent(Event);
}

void TSectionTrackBar::resizeEvent(QResizeEvent*) { update(); }

// Focus gained for other reasons, such as a click or the window becoming active, keeps the mark
// that had it last.
void TSectionTrackBar::focusInEvent(QFocusEvent* Event) {
    // Coming back with Shift+Tab lands on the end mark, as leaving forward left from it.
    if (Event->reason() == Qt::TabFocusReason) FFocusedMark = tkSliderStart;
    if (Event->reason() == Qt::BacktabFocusReason) FFocusedMark = tkSliderEnd;
    update();
}

void TSectionTrackBar::focusOutEvent(QFocusEvent*) { update(); }

// Only the two sliders can hold the keyboard focus; other kinds are ignored.
void TSectionTrackBar::SetFocusedMark(TTrackKind Value) {
    if (Value != tkSliderStart && Value != tkSliderEnd) return;
    if (Value == FFocusedMark) return;
    FFocusedMark = Value;
    update();
}

// Makes the two marks behave as two tab stops within one widget. Returning true keeps the focus
// here; Tab from the end mark or Shift+Tab from the start mark goes on to the neighbouring widget.
bool TSectionTrackBar::focusNextPrevChild(bool Next) {
    if (hasFocus() && Next && FFocusedMark == tkSliderStart) {
        SetFocusedMark(tkSliderEnd);
        return true;
    }
    if (hasFocus() && !Next && FFocusedMark == tkSliderEnd) {
        SetFocusedMark(tkSliderStart);
        return true;
    }
    return QWidget::focusNextPrevChild(Next);
}

// Unlike a drag, a key move stops at the other mark, so the roles never swap: with a selection of
// 20 to 50, sending the end to 10 leaves it at 20. A request during a mouse drag is dropped, and
// one that changes nothing raises no events.
void TSectionTrackBar::MoveFocusedMarkByUser(int NewPosition) {
    if (FTracking != tkNone) return;
    // Handlers must not see the Alt state of an earlier drag.
    FAltDrag = false;
    const bool end = FFocusedMark == tkSliderEnd;
    // The upper bound is at least SelStart(), as std::clamp requires, even when the marks lie
    // above a lowered FMax.
    const int target = end ? std::clamp(NewPosition, SelStart(), std::max(SelStart(), FMax))
                           : std::clamp(NewPosition, 0, SelEnd());
    if (target == FocusedMarkPosition()) return;
    if (end)
        SetSelEnd(target);
    else
        SetSelStart(target);
    if (OnChanging) OnChanging(this, FFocusedMark);
    if (OnChanged) OnChanged(this, FFocusedMark);
    // Tells screen readers the new value, which they would not learn from a repaint.
    QAccessibleValueChangeEvent changed(this, target);
    QAccessible::updateAccessibility(&changed);
}

void TSectionTrackBar::keyPressEvent(QKeyEvent* Event) {
    const std::optional<int> target = Keys.Target(Event->key(), FocusedMarkPosition(), FMax, 1);
    if (!target) {
        // Keys that are no step go to the base class, which leaves them for the parent to handle.
        QWidget::keyPressEvent(Event);
        return;
    }
    Event->accept();
    if (isEnabled()) MoveFocusedMarkByUser(*target);
}

}  // namespace celdomo
