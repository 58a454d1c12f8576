#pragma once
#include <functional>
#include <string>

namespace celdomo {

// Process-wide diagnostic sink. Texts are discarded unless CELDOMO_DEBUG=1 (then they go
// to stderr) or a sink is installed (tests use one to see what a module reported).
// Threading: callable from any thread; the sink is called under an internal lock.
void DebugTrace(const std::string& Text);

// Replaces the sink; an empty function restores the default. Returns the previous sink.
using TDebugSink = std::function<void(const std::string&)>;
TDebugSink SetDebugTraceSink(TDebugSink Sink);

}  // namespace celdomo
