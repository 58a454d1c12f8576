// The send worker and the target watcher, with the window thread played by a hand-pumped
// dispatcher.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "phone/uMountedPhone.h"
#include "phone/uPhoneSendJob.h"
#include "platform/uDispatcher.h"

using namespace celdomo;

namespace {

// A provider whose list the test changes and whose send reports progress, then waits for
// the cancel flag when told to.
class TStandInProvider : public TTargetProvider {
public:
    // Called from the watcher's thread while the test calls Set() and Listed(), so the count and
    // the copy of the list are made under one lock.
    std::vector<TPhoneTarget> Reachable() override {
        std::lock_guard<std::mutex> lock(FLock);
        ++FListed;
        return FTargets;
    }
    bool Owns(const std::string& Id) const override { return Id.rfind("x:", 0) == 0; }
    TSendResult Send(const std::string& Id, const TRingToSend&, const TSendEvents& Events,
                     const std::atomic<bool>& Cancel) override {
        FSenderThread = std::this_thread::get_id();
        // 1001 reports cover only 101 different percentages, which gives the job something to thin
        // out.
        for (int i = 0; i <= 1000; ++i) Events.OnProgress(i, 1000);
        if (Events.OnAddress) Events.OnAddress("http://x/" + Id);
        while (FWaitForCancel && !Cancel.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Checked even when the send was not told to wait, so a cancel flag left over from an
        // earlier send would show as Cancelled.
        if (Cancel.load()) return {TSendError::Cancelled, {}, {}};
        return {TSendError::None, {}, "to " + Id};
    }
    void Set(std::vector<TPhoneTarget> Targets) {
        std::lock_guard<std::mutex> lock(FLock);
        FTargets = std::move(Targets);
    }
    int Listed() {
        std::lock_guard<std::mutex> lock(FLock);
        return FListed;
    }
    std::atomic<bool> FWaitForCancel{false};
    // Written by the sending thread; the test reads it only after the job's WaitFor().
    std::thread::id FSenderThread;

private:
    std::mutex FLock;
    std::vector<TPhoneTarget> FTargets;
    int FListed = 0;
};

std::unique_ptr<TPhoneTargets> TargetsOf(TStandInProvider*& Provider) {
    auto provider = std::make_unique<TStandInProvider>();
    Provider = provider.get();
    std::vector<std::unique_ptr<TTargetProvider>> list;
    list.push_back(std::move(provider));
    return std::make_unique<TPhoneTargets>(std::move(list));
}

TEST(PhoneSendJob, SendsOnAWorkerAndReportsOnTheWindowThreadOncePerPercent) {
    TQueueDispatcher window;
    TStandInProvider* provider = nullptr;
    auto targets = TargetsOf(provider);
    TPhoneSendJob job(*targets);
    std::vector<int> percents;
    std::string address;
    // Starts as an error, so Ok() below can only be true through a reported result.
    TSendResult result{TSendError::NotTaken, {}, {}};
    bool finished = false;
    bool allOnWindow = true;
    // Accumulates with "and": a single callback on another thread leaves the flag false for good.
    const auto check = [&] { allOnWindow = allOnWindow && window.IsOwnerThread(); };
    job.OnProgress = [&](int Percent) {
        check();
        percents.push_back(Percent);
    };
    job.OnAddress = [&](const std::string& Address) {
        check();
        address = Address;
    };
    job.OnFinished = [&](const TSendResult& Result) {
        check();
        result = Result;
        finished = true;
    };
    job.Start("x:phone", {});
    // The callbacks are delivered on this thread, so it has to pump; merely waiting for the flag
    // would not let them run.
    ASSERT_TRUE(window.PumpUntil([&] { return finished; }, 5000));
    job.WaitFor();
    EXPECT_TRUE(allOnWindow);
    EXPECT_NE(provider->FSenderThread, std::this_thread::get_id());
    // One report for each whole percentage from 0 to 100, out of the 1001 that the provider made.
    ASSERT_EQ(percents.size(), 101u);
    EXPECT_EQ(percents.front(), 0);
    EXPECT_EQ(percents.back(), 100);
    EXPECT_EQ(address, "http://x/x:phone");
    EXPECT_TRUE(result.Ok());
    EXPECT_EQ(result.Delivered, "to x:phone");
}

TEST(PhoneSendJob, CancelEndsAWaitingSendAndTheJobCanSendAgain) {
    TQueueDispatcher window;
    TStandInProvider* provider = nullptr;
    auto targets = TargetsOf(provider);
    // Set before Start() so that the worker finds it when it reaches its waiting loop.
    provider->FWaitForCancel = true;
    TPhoneSendJob job(*targets);
    std::vector<TSendError> results;
    job.OnFinished = [&](const TSendResult& Result) { results.push_back(Result.Error); };
    job.Start("x:phone", {});
    window.PumpFor(50);
    EXPECT_TRUE(job.Running());
    EXPECT_TRUE(results.empty());
    job.Cancel();
    job.WaitFor();
    // Nothing pumps the window between WaitFor() and this check, so the result must have been
    // delivered by the time WaitFor() returns.
    ASSERT_EQ(results, std::vector<TSendError>{TSendError::Cancelled});
    provider->FWaitForCancel = false;
    job.Start("x:phone", {});
    job.WaitFor();
    // Send() answers Cancelled whenever its flag is set, so None also shows that the second send
    // did not inherit the first one's cancel.
    EXPECT_EQ(results.back(), TSendError::None);
}

TEST(TargetWatcher, TellsTheWindowTheFirstListAndThenOnlyChanges) {
    TQueueDispatcher window;
    TStandInProvider* provider = nullptr;
    auto targets = TargetsOf(provider);
    provider->Set({{TTargetKind::QrCode, "x:qr", "any phone"}});
    std::vector<std::vector<TPhoneTarget>> lists;
    {
        TTargetWatcher watcher(std::move(targets), 10);
        watcher.OnChanged = [&](const std::vector<TPhoneTarget>& Targets) {
            lists.push_back(Targets);
        };
        watcher.Start();
        ASSERT_TRUE(window.PumpUntil([&] { return lists.size() == 1; }, 5000));
        // Several more rounds with the same list tell nothing.
        const int listed = provider->Listed();
        // Waiting for three more calls guarantees complete rounds after the first report, and
        // pumping meanwhile would deliver a needless second report if one had been posted.
        ASSERT_TRUE(window.PumpUntil([&] { return provider->Listed() >= listed + 3; }, 5000));
        EXPECT_EQ(lists.size(), 1u);
        provider->Set({{TTargetKind::MtpMount, "x:pixel", "Pixel"},
                       {TTargetKind::QrCode, "x:qr", "any phone"}});
        ASSERT_TRUE(window.PumpUntil([&] { return lists.size() == 2; }, 5000));
        // The destructor stops it even while it waits for its next round.
    }
    ASSERT_EQ(lists[1].size(), 2u);
    // A change is told as the whole new list in the provider's order, not just the added phone.
    EXPECT_EQ(lists[1][0].Id, "x:pixel");
}

// GIO's volume monitor is the main thread's: the watcher's rounds ask it there.
TEST(TargetWatcher, AsksTheDesktopsMountsOnTheWindowThread) {
    TQueueDispatcher window;
    // Atomic because the lambda would run on the watcher's thread if the provider were asked
    // there, which is the very case being counted.
    std::atomic<int> asked{0}, elsewhere{0};
    std::vector<std::unique_ptr<TTargetProvider>> providers;
    providers.push_back(std::make_unique<TMountedPhoneProvider>([&] {
        ++asked;
        if (!window.IsOwnerThread()) ++elsewhere;
        return std::vector<TMountedVolume>{{"Pixel 7", "mtp://Pixel_7/", ""}};
    }));
    std::vector<TPhoneTarget> seen;
    TTargetWatcher watcher(std::make_unique<TPhoneTargets>(std::move(providers)), 10);
    watcher.OnChanged = [&](const std::vector<TPhoneTarget>& Targets) { seen = Targets; };
    watcher.Start();
    // The mounts are asked for on this thread, so the rounds advance only while it pumps.
    ASSERT_TRUE(window.PumpUntil([&] { return asked.load() >= 3; }, 5000));
    EXPECT_EQ(elsewhere.load(), 0);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Id, "mtp:mtp://Pixel_7/");
    EXPECT_EQ(seen[0].Name, "Pixel 7");
}

TEST(ChooseTarget, KeepsTheChoiceThenTheRememberedOneThenTheFirst) {
    const std::vector<TPhoneTarget> targets = {{TTargetKind::MtpMount, "mtp:a", "A"},
                                               {TTargetKind::QrCode, "qr", "QR"},
                                               {TTargetKind::RingService, "ringservice", "S"}};
    // The current choice wins while it is in the list, as "qr" does over "ringservice". With
    // "mtp:gone" or nothing chosen, the remembered one is next; if that is absent too, as
    // "kdeconnect:gone" is, the first entry "mtp:a" is taken.
    struct TCase {
        const char* Current;
        const char* Remembered;
        const char* Chosen;
    } cases[] = {{"qr", "ringservice", "qr"},
                 {"mtp:gone", "ringservice", "ringservice"},
                 {"", "ringservice", "ringservice"},
                 {"", "kdeconnect:gone", "mtp:a"},
                 {"", "", "mtp:a"}};
    for (const TCase& c : cases) {
        EXPECT_EQ(ChooseTarget(targets, c.Current, c.Remembered), c.Chosen)
            << c.Current << " / " << c.Remembered;
    }
    // With no targets there is no first entry to fall back on, so the answer is empty even though
    // both names are given.
    EXPECT_EQ(ChooseTarget({}, "qr", "qr"), "");
}

}  // namespace
