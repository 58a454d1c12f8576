/*
 * Tests the message queue, the packing of a double into two message words, and the timers built
 * around them. Messages come out in the order posted, and taking one removes it. TPeriodicTimer
 * calls its body while the test thread sleeps, so the counter there is atomic; TWindowTimer runs
 * its body only when the owner pumps the dispatcher, so a plain int is enough. Timing checks use
 * generous limits and leave early, so a slow machine delays them instead of failing them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/uMessageQueue.h"
#include "platform/uPeriodicTimer.h"

using namespace celdomo;

TEST(MessageQueue, KeepsOrderAndSeesWaitingKinds) {
    TMessageQueue queue;
    queue.Post(1, 10);
    // The payload travels as an untyped pointer; the receiver has to know from Msg which type to
    // cast it back to, as the check below does.
    queue.Post(2, 20, 0, std::make_shared<const std::string>("payload"));
    queue.Post(1, 30);
    EXPECT_TRUE(queue.HasMessage(2));
    EXPECT_FALSE(queue.HasMessage(3));

    TMessage m;
    ASSERT_TRUE(queue.PeekMessage(m));
    EXPECT_EQ(m.Msg, 1u);
    EXPECT_EQ(m.WParam, 10u);
    EXPECT_TRUE(queue.HasMessage(1));  // the second one is still waiting
    ASSERT_TRUE(queue.PeekMessage(m));
    EXPECT_EQ(m.Msg, 2u);
    EXPECT_EQ(*static_cast<const std::string*>(m.Payload.get()), "payload");
    EXPECT_FALSE(queue.HasMessage(2));
    ASSERT_TRUE(queue.PeekMessage(m));
    EXPECT_EQ(m.WParam, 30u);
    EXPECT_FALSE(queue.PeekMessage(m));
    EXPECT_FALSE(queue.HasMessage(1));
}

TEST(MessageQueue, GetWaitsForAPostFromAnotherThread) {
    TMessageQueue queue;
    // On an empty queue the wait gives up after its limit and returns false.
    EXPECT_FALSE(queue.WaitMessage(10));
    // The delay makes it likely that Get() is already waiting when the post arrives. Should the
    // post come first, it stays queued and the test still passes.
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        queue.Post(7, 1, 2);
    });
    const TMessage m = queue.Get();
    poster.join();
    EXPECT_EQ(m.Msg, 7u);
    EXPECT_EQ(m.LParam, 2u);
}

// The bits must survive unchanged, hence the exact comparison. The low 32 bits go to the first
// word and the high 32 to the second, so 1.0 becomes 0 and 0x3FF00000.
TEST(MessageQueue, DoubleTravelsInTwoWords) {
    for (double value : {0.0, 0.25, 1.0, -3.5e-300, 0.1}) {
        uint64_t w = 0, l = 0;
        SplitDouble(value, w, l);
        EXPECT_LE(w, 0xFFFFFFFFu);
        EXPECT_LE(l, 0xFFFFFFFFu);
        EXPECT_EQ(JoinDouble(w, l), value);
    }
    uint64_t w = 0, l = 0;
    SplitDouble(1.0, w, l);  // 0x3FF0000000000000
    EXPECT_EQ(w, 0u);
    EXPECT_EQ(l, 0x3FF00000u);
}

TEST(PeriodicTimer, TicksWhileEnabledOnly) {
    std::atomic<int> ticks{0};
    TPeriodicTimer timer(5, [&] { ++ticks; });
    // Waits at most about 400 * 5 ms = 2 s, and ends as soon as five ticks are counted.
    for (int i = 0; i < 400 && ticks.load() < 5; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(ticks.load(), 5);
    timer.SetEnabled(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a tick under way may end
    const int frozen = ticks.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(ticks.load(), frozen);
    timer.SetEnabled(true);
    for (int i = 0; i < 400 && ticks.load() < frozen + 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(ticks.load(), frozen + 3);
}

// The period is 20 ms. The next deadline is the previous one plus a period unless that has already
// passed: from 100, at 108 it is 120, but at 121 it is 121 + 20 = 141. A previous value of 0 means
// no tick yet, which is why the first case gives 25 and not 20.
TEST(PeriodicTimer, DeadlinesAreAbsolute) {
    const int64_t ms = 1000000;
    const struct {
        int64_t Previous, Now, Expected;
    } cases[] = {
        {0, 5 * ms, 25 * ms},            // first tick: one period from now
        {100 * ms, 100 * ms, 120 * ms},  // on time
        {100 * ms, 108 * ms, 120 * ms},  // a slow tick body does not push the schedule
        {100 * ms, 120 * ms, 120 * ms},  // late by a whole period: fire at once, stay in step
        {100 * ms, 121 * ms, 141 * ms},  // further behind: start afresh instead of a burst
    };
    for (const auto& c : cases)
        EXPECT_EQ(NextTimerDeadline(c.Previous, c.Now, 20 * ms), c.Expected) << c.Now;
}

TEST(WindowTimer, TicksRunOnTheOwnerAndDoNotPileUp) {
    TQueueDispatcher dispatcher;
    int ticks = 0;
    std::thread::id ranOn;
    TWindowTimer timer(5, [&] {
        ++ticks;
        ranOn = std::this_thread::get_id();
    });
    EXPECT_FALSE(timer.Enabled());
    timer.SetEnabled(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the owner is busy
    dispatcher.ProcessPending();
    EXPECT_EQ(ticks, 1);  // twenty periods passed, one tick was waiting
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_TRUE(dispatcher.PumpUntil([&] { return ticks >= 3; }, 5000));
    timer.SetEnabled(false);
    // Pumping before the count is taken lets a tick queued before the switch-off come through
    // first.
    dispatcher.PumpFor(30);
    const int frozen = ticks;
    dispatcher.PumpFor(50);
    EXPECT_EQ(ticks, frozen);
}
