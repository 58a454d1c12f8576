#pragma once
#include <sys/types.h>

namespace celdomo {

// The classic thread priorities. On Linux they become nice values of the thread; raising a
// priority needs the privilege to do so and is silently left undone without it.
enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// The kernel's id of the calling thread (for SetThreadPriority from another thread).
pid_t CurrentThreadId();
// Best effort; false when the system refused.
bool SetThreadPriority(pid_t ThreadId, TThreadPriority Priority);
inline bool SetCurrentThreadPriority(TThreadPriority Priority) {
    return SetThreadPriority(CurrentThreadId(), Priority);
}

}  // namespace celdomo
