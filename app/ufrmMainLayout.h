#pragma once
// What the main window's layout and its logic share: the window's size and margin.

namespace celdomo {

inline constexpr int kMainWidth = 700;
inline constexpr int kMainHeight = 570;
inline constexpr int kMainLeft = 20;  // the left and right margin of every row
// The section bar, tall enough for the song's waveform to be read, and the row of the marking
// controls under it.
inline constexpr int kSectionBarY = 168;
inline constexpr int kSectionBarHeight = 66;
inline constexpr int kMarkingY = kSectionBarY + kSectionBarHeight + 10;
// The row of how marks snap and the trimming of silence, under the ring information.
inline constexpr int kSnapRowY = kMarkingY + 80;

}  // namespace celdomo
