#pragma once

namespace celdomo {

// Makes the skinned controls known to screen readers: buttons as push buttons, track bars and
// the section bar as sliders with a value text, the LED as a static text holding its time, the
// progress bar as a progress bar with its percentage, the scroll bar as a scroll bar and the list
// box as a list of its items.
// Every skinned control calls it when it is made; the first call installs the factory, later
// calls do nothing.
// Threading: user-interface thread only.
void InstallSkinAccessibility();

}  // namespace celdomo
