// The mounted-phone target (GIO) against folders standing in for a phone's mount.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "phone/uMountedPhone.h"
#include "platform/uGioLibrary.h"
#include "tests/phone/uGlibUnderTsan.h"
#include "tests/phone/uPhoneTestKit.h"

using namespace celdomo;
using namespace celdomo::test;

namespace {

// phone/Internal shared storage (with DCIM, as Android makes it) and phone/SD card.
struct TFakePhone {
    // Members are initialised in the order they are declared: Dir must come before Root and Ring,
    // and Root before Internal and Card, because each path is built from an earlier member.
    TTempDir Dir;
    std::string Root = Dir.File("phone");
    std::string Internal = Root + "/Internal shared storage";
    std::string Card = Root + "/SD card";
    std::string Ring = Dir.File("我的铃声.mp3");
    std::vector<uint8_t> Bytes = RingBytes(300000);

    TFakePhone() {
        // mkdir makes one level at a time, so Root comes before the storages and Internal before
        // its DCIM.
        mkdir(Root.c_str(), 0755);
        mkdir(Card.c_str(), 0755);
        mkdir(Internal.c_str(), 0755);
        mkdir((Internal + "/DCIM").c_str(), 0755);
        WriteAll(Ring, Bytes);
    }
    // Sends Ring to the phone's root, not to a storage, so the provider has to pick the storage
    // itself. Without Cancel it passes a local flag that stays false.
    TSendResult Send(TRingType Kind, const TSendEvents& Events = {},
                     const std::atomic<bool>* Cancel = nullptr) {
        std::atomic<bool> never{false};
        TRingToSend ring;
        ring.FileName = Ring;
        ring.Type = Kind;
        return TMountedPhoneProvider().Send("folder:" + Root, ring, Events,
                                            Cancel ? *Cancel : never);
    }
};

class MountedPhone : public ::testing::Test {
protected:
    void SetUp() override {
        // The provider works through GIO, so without the library these tests are skipped, not
        // failed.
        if (!Gio()) GTEST_SKIP() << "GIO cannot be loaded: " << GioLoadError();
    }
};

TEST_F(MountedPhone, TheKindChoosesTheFolderOfTheInternalStorageMadeWhenMissing) {
    struct TCase {
        TRingType Kind;
        const char* Folder;
    } cases[] = {{TRingType::Ringtone, "Ringtones"},
                 {TRingType::Notification, "Notifications"},
                 {TRingType::Alarm, "Alarms"}};
    for (const TCase& c : cases) {
        // A new phone for each kind, so the folder listing shows the one file of this send.
        TFakePhone phone;
        int64_t lastDone = 0, total = 0;
        TSendEvents events;
        // Each report overwrites the one before, so after the send the two values are those of the
        // last report: 300000 of 300000.
        events.OnProgress = [&](int64_t Done, int64_t Total) {
            lastDone = Done;
            total = Total;
        };
        const TSendResult result = phone.Send(c.Kind, events);
        ASSERT_TRUE(result.Ok()) << c.Folder << ": " << result.Detail;
        const std::string folder = phone.Internal + "/" + c.Folder;
        EXPECT_EQ(Names(folder), std::vector<std::string>{"我的铃声.mp3"}) << c.Folder;
        EXPECT_EQ(ReadAll(folder + "/我的铃声.mp3"), phone.Bytes);
        EXPECT_NE(result.Delivered.find(c.Folder), std::string::npos) << result.Delivered;
        EXPECT_EQ(Names(phone.Card), std::vector<std::string>{}) << "the card is not used";
        EXPECT_EQ(lastDone, static_cast<int64_t>(phone.Bytes.size()));
        EXPECT_EQ(total, static_cast<int64_t>(phone.Bytes.size()));
    }
}

// The id names the storage, not the folder above it, and Ringtones must appear directly inside.
// The ring's Type is left at its default, which lands in Ringtones.
TEST_F(MountedPhone, AStorageFolderItselfIsUsedAsItIs) {
    TFakePhone phone;
    TRingToSend ring;
    ring.FileName = phone.Ring;
    std::atomic<bool> never{false};
    const TSendResult result =
        TMountedPhoneProvider().Send("folder:" + phone.Internal, ring, {}, never);
    ASSERT_TRUE(result.Ok()) << result.Detail;
    EXPECT_EQ(Names(phone.Internal + "/Ringtones"), std::vector<std::string>{"我的铃声.mp3"});
}

// The plain name and (2) are taken beforehand, so the first send must become (3) and the second
// (4), while the two old files keep their three bytes each.
TEST_F(MountedPhone, ATakenNameGetsTheNextNumberAndNothingIsOverwritten) {
    TFakePhone phone;
    const std::string folder = phone.Internal + "/Ringtones";
    mkdir(folder.c_str(), 0755);
    WriteAll(folder + "/我的铃声.mp3", {1, 2, 3});
    WriteAll(folder + "/我的铃声 (2).mp3", {4, 5, 6});
    ASSERT_TRUE(phone.Send(TRingType::Ringtone).Ok());
    ASSERT_TRUE(phone.Send(TRingType::Ringtone).Ok());
    // The expected list is in byte order: a space (0x20) sorts before a dot (0x2E), so the
    // numbered names stand before the plain one.
    EXPECT_EQ(Names(folder), (std::vector<std::string>{"我的铃声 (2).mp3", "我的铃声 (3).mp3",
                                                       "我的铃声 (4).mp3", "我的铃声.mp3"}));
    EXPECT_EQ(ReadAll(folder + "/我的铃声.mp3"), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(ReadAll(folder + "/我的铃声 (2).mp3"), (std::vector<uint8_t>{4, 5, 6}));
    EXPECT_EQ(ReadAll(folder + "/我的铃声 (4).mp3"), phone.Bytes);
}

TEST_F(MountedPhone, ACopyBrokenOffLeavesNothingOnThePhone) {
    TFakePhone phone;
    // 8 MiB instead of the usual 300000 bytes, so that progress is reported while the copy is
    // still under way. The file is written again because the constructor has already stored the
    // short ring.
    phone.Bytes = RingBytes(8 << 20);
    WriteAll(phone.Ring, phone.Bytes);
    std::atomic<bool> cancel{false};
    int calls = 0;
    TSendEvents events;
    events.OnProgress = [&](int64_t Done, int64_t Total) {
        ++calls;
        // Only a report strictly between start and end cancels: at 0 nothing has been copied yet,
        // and at Total there is nothing left to break off.
        if (Done > 0 && Done < Total) cancel.store(true);  // the user cancels mid-way
    };
    const TSendResult result = phone.Send(TRingType::Alarm, events, &cancel);
    EXPECT_EQ(result.Error, TSendError::Cancelled) << result.Detail;
    EXPECT_GT(calls, 1);
    // Neither the partial copy nor the folder made for it stays.
    EXPECT_EQ(Names(phone.Internal), std::vector<std::string>{"DCIM"});
}

// Three failures are told apart: a root that exists but is empty is Locked, a root that does not
// exist is NoPhone, and a ring that cannot be read is RingUnreadable although the phone is there.
TEST_F(MountedPhone, APhoneShowingNoStorageIsLockedAndAMissingOneIsNoPhone) {
    TFakePhone phone;
    const std::string empty = phone.Dir.File("locked");
    mkdir(empty.c_str(), 0755);
    TRingToSend ring;
    ring.FileName = phone.Ring;
    std::atomic<bool> never{false};
    TMountedPhoneProvider provider;
    EXPECT_EQ(provider.Send("folder:" + empty, ring, {}, never).Error, TSendError::Locked);
    // Nothing may be created in the empty root, neither a storage nor a ring folder.
    EXPECT_EQ(Names(empty), std::vector<std::string>{});
    EXPECT_EQ(provider.Send("folder:" + phone.Dir.File("gone"), ring, {}, never).Error,
              TSendError::NoPhone);
    ring.FileName = phone.Dir.File("no-such-ring.mp3");
    EXPECT_EQ(provider.Send("folder:" + phone.Root, ring, {}, never).Error,
              TSendError::RingUnreadable);
    // The unreadable ring must not leave an empty Ringtones folder behind.
    EXPECT_EQ(Names(phone.Internal), std::vector<std::string>{"DCIM"});
}

// A storage on a small tmpfs (the test runs as root to mount it).
struct TFullPhone {
    // Phone is declared before Disk because the 4 MiB disk is mounted inside Phone's folder.
    // Destruction runs the other way round, so the disk goes before the folder that holds it.
    TFakePhone Phone;
    TSmallDisk Disk{Phone.Dir.File("small"), 4 << 20};
    std::string Storage = Phone.Dir.File("small") + "/Internal shared storage";
    TFullPhone() {
        // Without a mount the storage is not made, so a test must check Disk.Mounted() before it
        // sends.
        if (!Disk.Mounted()) return;
        mkdir(Storage.c_str(), 0755);
        mkdir((Storage + "/DCIM").c_str(), 0755);
    }
    TSendResult Send(const TSendEvents& Events = {}) {
        TRingToSend ring;
        ring.FileName = Phone.Ring;
        std::atomic<bool> never{false};
        return TMountedPhoneProvider().Send("folder:" + Phone.Dir.File("small"), ring, Events,
                                            never);
    }
};

TEST_F(MountedPhone, AFullPhoneGivesNotEnoughSpaceAndKeepsNoPart) {
    TFullPhone full;
    if (!full.Disk.Mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
    // 5 MiB against a disk of 4 MiB, so the ring could not fit even if the disk were empty.
    full.Phone.Bytes = RingBytes(5 << 20);  // more than the whole disk
    WriteAll(full.Phone.Ring, full.Phone.Bytes);
    const TSendResult result = full.Send();
    EXPECT_EQ(result.Error, TSendError::NoSpace) << result.Detail;
    EXPECT_EQ(Names(full.Storage), std::vector<std::string>{"DCIM"});
}

TEST_F(MountedPhone, ADiskFillingUpDuringTheCopyGivesNotEnoughSpaceAndKeepsNoPart) {
    TFullPhone full;
    if (!full.Disk.Mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
    // 3 MiB fits into the 4 MiB at first, so the error has to arise while the copy runs.
    full.Phone.Bytes = RingBytes(3 << 20);  // fits when the copy starts
    WriteAll(full.Phone.Ring, full.Phone.Bytes);
    bool filled = false;
    TSendEvents events;
    events.OnProgress = [&](int64_t Done, int64_t Total) {
        // Acts on the first report that is not the final one, and only once; at Done == Total the
        // whole ring would already be written.
        if (filled || Done == Total) return;
        filled = true;  // another program takes the rest of the space
        // The filler goes into DCIM, so the storage itself must still list DCIM alone at the end.
        std::ofstream filler(full.Storage + "/DCIM/video.mp4", std::ios::binary);
        const std::vector<char> block(4096, 'v');
        // Up to 1024 blocks of 4096 bytes are 4 MiB, as much as the whole disk, so the space runs
        // out however much of the ring is already there. The loop ends at the first write that
        // fails.
        for (int i = 0; i < 1024 && filler.write(block.data(), block.size()); ++i) {
        }
    };
    const TSendResult result = full.Send(events);
    // Shows that the filler did run, so the error below belongs to a disk that filled up during
    // the copy.
    EXPECT_TRUE(filled);
    EXPECT_EQ(result.Error, TSendError::NoSpace) << result.Detail;
    EXPECT_EQ(Names(full.Storage), std::vector<std::string>{"DCIM"});
}

}  // namespace
