#pragma once
#include <string>
#include <vector>

namespace celdomo {

// Starts Program with Args (Args[0] is the first argument after the program name) through
// posix_spawn, never a shell, so no text inside an argument is ever taken as a command. The
// child is reaped in the background. False when the program could not be started.
// Threading: callable from any thread.
bool StartDetached(const std::string& Program, const std::vector<std::string>& Args);

// Hands a ringtone search to the main player: Folder + "Zarnu" started with the arguments
// "/searchring" and Keyword. False when it could not be started (no player there).
bool LaunchSearchIn(const std::string& Folder, const std::string& Keyword);

// LaunchSearchIn(AppFolder(), Keyword).
bool LaunchSearch(const std::string& Keyword);

}  // namespace celdomo
