#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/uClock.h"

using namespace celdomo;

namespace {

constexpr int64_t kMs = 1000000;

void IgnoreSignal(int) {}

}  // namespace

TEST(Clock, NowIsTheMonotonicClockInNanoseconds) {
    // steady_clock is the monotonic clock on Linux: both readings must agree to well within
    // a second, which a wrong unit (ms, us) or the wall clock would not.
    const auto steady = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    const int64_t now = NowNs();
    EXPECT_LT(std::llabs(now - steady), 1000 * kMs);
    EXPECT_GE(NowNs(), now);
}

TEST(Clock, SleepLastsUntilTheDeadlineEvenWhenASignalArrives) {
    // A handler without SA_RESTART makes the sleep return early with EINTR.
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = IgnoreSignal;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    std::atomic<bool> sleeping{false};
    int64_t deadline = 0;
    int64_t woke = 0;
    std::thread sleeper([&] {
        deadline = NowNs() + 200 * kMs;
        sleeping = true;
        SleepUntilNs(deadline);
        woke = NowNs();
    });
    while (!sleeping) std::this_thread::yield();
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        pthread_kill(sleeper.native_handle(), SIGUSR1);
    }
    sleeper.join();
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_GE(woke, deadline);
}

TEST(Clock, APastDeadlineDoesNotSleep) {
    const int64_t start = NowNs();
    SleepUntilNs(start - 5000 * kMs);
    SleepUntilNs(0);
    // Far less than the five seconds a deadline taken as relative would sleep.
    EXPECT_LT(NowNs() - start, 2000 * kMs);
}
