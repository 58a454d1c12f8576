/*
 * Computes where a key would move a bar's mark, without touching the bar itself.
 */
#include "skin/uLumBarKeys.h"

#include <Qt>
#include <algorithm>

namespace celdomo {

// With Max 50 the division gives 0, so the lower limit of 1 keeps the keys working on short bars.
int TBarKeys::Line(int Max) const { return LineSize > 0 ? LineSize : std::max(1, Max / 100); }

int TBarKeys::Page(int Max) const { return PageSize > 0 ? PageSize : std::max(1, Max / 10); }

QString TBarKeys::Text(int Position) const {
    return ValueText ? ValueText(Position) : QString::number(Position);
}

// The result is not limited to 0..Max: with Max 500, default sizes and UpSign 1, Page Down at 20
// gives 20 - 50 = -30.
std::optional<int> TBarKeys::Target(int Key, int Position, int Max, int UpSign) const {
    switch (Key) {
        case Qt::Key_Left:
            return Position - Line(Max);
        case Qt::Key_Right:
            return Position + Line(Max);
        case Qt::Key_Up:
            return Position + UpSign * Line(Max);
        case Qt::Key_Down:
            return Position - UpSign * Line(Max);
        case Qt::Key_PageUp:
            return Position + UpSign * Page(Max);
        case Qt::Key_PageDown:
            return Position - UpSign * Page(Max);
        case Qt::Key_Home:
            return 0;
        case Qt::Key_End:
            return Max;
        default:
            return std::nullopt;
    }
}

}  // namespace celdomo
