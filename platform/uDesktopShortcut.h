#pragma once
#include <string>

namespace celdomo {

// The user's desktop folder: `xdg-user-dir DESKTOP`, else ~/Desktop. No trailing '/'.
std::string DesktopFolder();

// Writes "<desktop>/<Title>.desktop", a launcher starting Target in Target's folder, unless
// that file exists (an existing one is never replaced). False when nothing was written.
bool CreateDesktopShortcut(const std::string& Target, const std::string& Title,
                           const std::string& Desktop = DesktopFolder());

// Quotes an argument for the Exec key of a desktop entry.
std::string DesktopExecQuote(const std::string& Argument);

}  // namespace celdomo
