#pragma once
#include <string>

namespace celdomo {

// The user's desktop folder: `xdg-user-dir DESKTOP`, else ~/Desktop. No trailing '/'.
std::string DesktopFolder();

// The program's icon in the desktop's icon theme (share/icons/hicolor/*/apps/celdomo.*).
inline constexpr const char* kProgramIconName = "celdomo";

// Writes "<desktop>/<Title>.desktop", a launcher starting Target in Target's folder with the
// program's icon, unless that file exists (an existing one is never replaced). False when
// nothing was written.
bool CreateDesktopShortcut(const std::string& Target, const std::string& Title,
                           const std::string& Desktop = DesktopFolder());

// Quotes an argument for the Exec key of a desktop entry.
std::string DesktopExecQuote(const std::string& Argument);

}  // namespace celdomo
