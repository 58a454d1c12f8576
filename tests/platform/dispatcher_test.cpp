/*
 * Checks the queue through which worker threads run code on its owner thread, together with the
 * event and thread classes used around it. The test thread owns each dispatcher and has to pump
 * it, or wait in a way that serves it, because Invoke blocks its caller until the call has run or
 * the queue is closed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/uDispatcher.h"
#include "platform/uEvent.h"
#include "platform/uThread.h"

using namespace celdomo;

TEST(Dispatcher, InvokeRunsOnOwnerAndWaits) {
    TQueueDispatcher dispatcher;
    std::thread::id ranOn;
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        EXPECT_TRUE(dispatcher.Invoke([&] { ranOn = std::this_thread::get_id(); }));
        returned = true;
    });
    // A plain join here would deadlock, since the worker waits for this thread to run its call.
    ASSERT_TRUE(dispatcher.PumpUntil([&] { return returned.load(); }, 5000));
    worker.join();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

// A null dispatcher means the function runs directly on the calling thread.
TEST(Dispatcher, InvokeOrRunUsesTheOwnerOrElseTheCaller) {
    TQueueDispatcher dispatcher;
    std::thread::id withDispatcher;
    std::thread::id without;
    std::thread::id worker;
    std::atomic<bool> returned{false};
    std::thread thread([&] {
        worker = std::this_thread::get_id();
        InvokeOrRun(&dispatcher, [&] { withDispatcher = std::this_thread::get_id(); });
        InvokeOrRun(nullptr, [&] { without = std::this_thread::get_id(); });
        returned = true;
    });
    ASSERT_TRUE(dispatcher.PumpUntil([&] { return returned.load(); }, 5000));
    thread.join();
    EXPECT_EQ(withDispatcher, std::this_thread::get_id());
    EXPECT_EQ(without, worker);
}

TEST(Dispatcher, PostRunsInOrderOnlyWhenPumped) {
    TQueueDispatcher dispatcher;
    std::vector<int> order;
    dispatcher.Post([&] { order.push_back(1); });
    dispatcher.Post([&] { order.push_back(2); });
    // Post only queues, even when called on the owner thread itself.
    EXPECT_TRUE(order.empty());
    dispatcher.ProcessPending();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(Dispatcher, JoiningAWorkerServesItsInvokeCalls) {
    TQueueDispatcher dispatcher;
    // A plain int is enough: the increments run on this thread, inside WaitFor.
    int handled = 0;
    {
        // Without serving, this join would deadlock: the worker waits in Invoke.
        TThread worker([&](TThread&) {
            for (int i = 0; i < 3; ++i) dispatcher.Invoke([&] { ++handled; });
        });
        worker.WaitFor();
    }
    EXPECT_EQ(handled, 3);
}

TEST(Dispatcher, CloseReleasesWaitingInvokeWithoutRunning) {
    auto dispatcher = std::make_unique<TQueueDispatcher>();
    // -1 means Invoke has not returned, 0 that it was refused, 1 that it ran.
    std::atomic<int> result{-1};
    bool ran = false;
    std::thread worker([&] { result = dispatcher->Invoke([&] { ran = true; }) ? 1 : 0; });
    // Queued or not yet queued when Close comes: either way the call is refused, not run.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    dispatcher->Close();
    // std::thread's join serves no queue, so it can end only because Close released the worker.
    worker.join();
    EXPECT_FALSE(ran);
    EXPECT_EQ(result.load(), 0);
}

TEST(Event, AutoResetWakesOneWaitAndResets) {
    TEvent event;
    EXPECT_FALSE(event.WaitFor(10));
    event.Set();
    EXPECT_TRUE(event.WaitFor(10));
    EXPECT_FALSE(event.WaitFor(10));  // consumed
    std::thread setter([&] { event.Set(); });
    // Set may come before or after this wait begins; a set event stays set until a wait consumes
    // it, so neither order hangs.
    event.Wait();
    setter.join();
}

TEST(Thread, TerminateIsSeenByTheBody) {
    TEvent started;
    TThread worker([&](TThread& self) {
        started.Set();
        while (!self.Terminated()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    // Makes sure the body is already running, so that Terminate is noticed by its loop.
    started.Wait();
    worker.Terminate();
    worker.WaitFor();
    EXPECT_TRUE(worker.Finished());
}
