/*
 * Reads and sleeps on the same monotonic clock, so a deadline computed from NowNs can be passed
 * straight to SleepUntilNs.
 */
#include "platform/uClock.h"

#include <cerrno>
#include <ctime>

namespace celdomo {
namespace {

constexpr int64_t kNsPerSecond = 1000000000;

}  // namespace

int64_t NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * kNsPerSecond + ts.tv_nsec;
}

void SleepUntilNs(int64_t Deadline) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(Deadline / kNsPerSecond);
    ts.tv_nsec = static_cast<long>(Deadline % kNsPerSecond);
    // The deadline is absolute, so a retry after a signal needs no remaining time and adds no
    // drift.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

}  // namespace celdomo
