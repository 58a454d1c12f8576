#pragma once
#include <pthread.h>

namespace celdomo {

// Names the calling thread in the system's thread list (top -H, /proc/PID/task/*/comm), so
// a thread that wakes too often can be told by name. At most 15 characters.
inline void NameThisThread(const char* Name) { pthread_setname_np(pthread_self(), Name); }

}  // namespace celdomo
