#pragma once
#include <QString>
#include <functional>
#include <optional>

namespace celdomo {

// What the keyboard and screen readers need of a bar running 0..Max: its key steps and the
// text a position reads as.
struct TBarKeys {
    // 0 means a hundredth (line) or a tenth (page) of Max, at least 1.
    int LineSize = 0;
    int PageSize = 0;
    // Set by owners whose bar shows a time, e.g. "01:23"; without it a position reads as its
    // number.
    std::function<QString(int Position)> ValueText;

    int Line(int Max) const;
    int Page(int Max) const;
    QString Text(int Position) const;
    // Where Key takes a mark now at Position: arrows by a line, Page Up/Down by a page, Home and
    // End to the ends. UpSign is +1 when Up and Page Up raise the position, -1 when they lower
    // it. Nothing for keys the bar leaves alone.
    std::optional<int> Target(int Key, int Position, int Max, int UpSign) const;
};

}  // namespace celdomo
