/*
 * Passes each text to the installed sink, else to stderr when enabled, with one mutex guarding
 * both the sink and its replacement.
 */
#include "platform/uDebugTrace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace celdomo {
namespace {

std::mutex& SinkLock() {
    static std::mutex lock;
    return lock;
}

TDebugSink& Sink() {
    static TDebugSink sink;
    return sink;
}

bool DebugToStderr() {
    // The variable is read once, at the first trace without a sink; later changes have no effect.
    static const bool enabled = [] {
        const char* v = std::getenv("CELDOMO_DEBUG");
        return v != nullptr && std::strcmp(v, "1") == 0;
    }();
    return enabled;
}

}  // namespace

void DebugTrace(const std::string& Text) {
    // Held during the sink's call and not recursive, so a sink must not call DebugTrace or
    // SetDebugTraceSink.
    std::lock_guard<std::mutex> guard(SinkLock());
    if (Sink()) {
        Sink()(Text);
    } else if (DebugToStderr()) {
        std::fprintf(stderr, "celdomo: %s\n", Text.c_str());
    }
}

TDebugSink SetDebugTraceSink(TDebugSink NewSink) {
    std::lock_guard<std::mutex> guard(SinkLock());
    TDebugSink old = std::move(Sink());
    Sink() = std::move(NewSink);
    return old;
}

}  // namespace celdomo
