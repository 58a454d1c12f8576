/*
 * Reduces a list of sample peaks to one low and high pair per pixel column and paints these as
 * vertical lines in a framed widget, with the mark drawn over them. SetView has to come first: it
 * fixes the stretch, and SetPeaks ignores peaks that belong to another one. The setters only store
 * values and ask for a repaint, so the scaling always follows the widget's current width.
 */
#include "skin/uLumZoomStrip.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace celdomo {

bool ColumnPeak(const std::vector<float>& Mins, const std::vector<float>& Maxs, int Column,
                int Columns, float& Lo, float& Hi) {
    const size_t n = std::min(Mins.size(), Maxs.size());
    if (n == 0 || Columns <= 0) return false;
    const auto count = static_cast<int64_t>(n);
    // Each column takes slices a to b-1: 5 slices over 2 columns give 0..1 and 2..4. With more
    // columns than slices, a + 1 keeps one slice per column, so 3 slices over 6 columns show each
    // slice twice. The product is 64-bit so that long lists do not overflow it.
    const size_t a = static_cast<size_t>(int64_t{Column} * count / Columns);
    const size_t b = std::max(a + 1, static_cast<size_t>(int64_t{Column + 1} * count / Columns));
    // Starts inverted, so the final test fails when no slice in the column was known.
    Lo = 1.0f;
    Hi = -1.0f;
    for (size_t i = a; i < std::min(b, n); ++i) {
        if (Mins[i] > Maxs[i]) continue;
        Lo = std::min(Lo, Mins[i]);
        Hi = std::max(Hi, Maxs[i]);
    }
    return Lo <= Hi;
}

TLumZoomStrip::TLumZoomStrip(QWidget* Parent) : QWidget(Parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(220, 40);
}

void TLumZoomStrip::SetColors(const QColor& Wave, const QColor& Mark, const QColor& Back,
                              const QColor& Border) {
    FWave = Wave;
    FMark = Mark;
    FBack = Back;
    FBorder = Border;
    update();
}

void TLumZoomStrip::SetView(int32_t StartMs, int32_t EndMs, int32_t MarkMs) {
    if (StartMs != FStartMs || EndMs != FEndMs) {
        FMins.clear();
        FMaxs.clear();
    }
    FStartMs = StartMs;
    FEndMs = EndMs;
    FMarkMs = MarkMs;
    update();
}

void TLumZoomStrip::SetPeaks(int32_t StartMs, int32_t EndMs, const std::vector<float>& Mins,
                             const std::vector<float>& Maxs) {
    if (StartMs != FStartMs || EndMs != FEndMs) return;  // for a stretch no longer shown
    FMins = Mins;
    FMaxs = Maxs;
    // Keeps both lists equally long: surplus maxima are cut, and a missing one becomes -1, which
    // reads as unknown for any minimum above -1.
    FMaxs.resize(FMins.size(), -1.0f);
    update();
}

int TLumZoomStrip::ColumnOf(int32_t Ms) const {
    const int inner = std::max(1, width() - 2);
    if (FEndMs <= FStartMs) return 1;
    // The leading 1 skips the border. At width 220 (inner 218), a stretch of 1000..3000 puts 2000
    // at column 110; 3000 itself gives 219, the right border, which is why paintEvent caps the
    // mark's column.
    return 1 + static_cast<int>(int64_t{Ms - FStartMs} * inner / (FEndMs - FStartMs));
}

void TLumZoomStrip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), FBack);
    p.setPen(FBorder);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    const int inner = std::max(1, width() - 2);
    const double mid = height() / 2.0;
    const double half = height() / 2.0 - 2;
    p.setPen(FWave);
    for (int x = 0; x < inner; ++x) {
        float lo, hi;
        if (!ColumnPeak(FMins, FMaxs, x, inner, lo, hi)) continue;
        // Screen y grows downward, so the highest sample gives the top. At height 40, hi 0.5 and
        // lo -0.25 give 11 and 25; rounding outward keeps quiet columns visible.
        const int top = static_cast<int>(std::floor(mid - hi * half));
        const int bottom = static_cast<int>(std::ceil(mid - lo * half));
        p.drawLine(1 + x, top, 1 + x, std::max(top, bottom));
    }
    if (FEndMs > FStartMs && FMarkMs >= FStartMs && FMarkMs <= FEndMs) {
        p.setPen(FMark);
        const int x = std::min(ColumnOf(FMarkMs), width() - 2);
        p.drawLine(x, 1, x, height() - 2);
    }
}

}  // namespace celdomo
