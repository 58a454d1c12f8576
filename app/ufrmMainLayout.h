#pragma once
// What the main window's layout and its logic share: the window's size and margin.

namespace celdomo {

inline constexpr int kMainWidth = 700;
inline constexpr int kMainHeight = 500;
inline constexpr int kMainLeft = 20;  // the left and right margin of every row

}  // namespace celdomo
