#pragma once
#include <cstdint>

namespace celdomo {

// The monotonic clock in nanoseconds, for threads that keep a schedule (timers, the sound
// devices' clocks). Unaffected by changes of the wall-clock time.
int64_t NowNs();

// Sleeps until NowNs() reaches Deadline; returns at once for a deadline already past. A
// signal does not cut the sleep short.
void SleepUntilNs(int64_t Deadline);

}  // namespace celdomo
