// KDE Connect and GSConnect targets against stand-in services on a private session bus
// (dbus-run-session), which record what they were asked to share.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "phone/uDBusPhones.h"
#include "phone/uPhoneTargets.h"
#include "platform/uGioLibrary.h"
#include "tests/phone/uPhoneTestKit.h"

using namespace celdomo;
using namespace celdomo::test;

namespace {

class DBusPhones : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!HaveProgram("dbus-run-session") || !Gio()) return;
        Dir = new TTempDir;
        Record = Dir->File("record.txt");
        Session = new TChild({"dbus-run-session", "--", "/usr/bin/python3",
                              CELDOMO_PHONE_TEST_DIR "/dbus_standin.py", Record,
                              std::to_string(getpid())});
        // Passes over any other output until a line such as "READY unix:path=/tmp/x 4711" gives
        // the address and the pid. When the output ends without one, Bus stays null and the tests
        // are skipped.
        std::string line;
        while (Session->ReadLine(line)) {
            std::istringstream words(line);
            std::string ready, address;
            if (words >> ready >> address >> StandInPid && ready == "READY") {
                Bus = new TScopedEnv("DBUS_SESSION_BUS_ADDRESS", address.c_str());
                break;
            }
        }
    }
    static void TearDownTestSuite() {
        delete Bus;
        // StandInPid is -1 when no pid was read, and 0 after a line whose third word is no number,
        // since a failed extraction stores 0. kill() would take either as a whole group of
        // processes, so only a positive pid is signalled.
        if (StandInPid > 0) kill(StandInPid, SIGTERM);  // the session ends with it
        delete Session;
        delete Dir;
        Bus = nullptr;
        Session = nullptr;
        Dir = nullptr;
    }
    void SetUp() override {
        if (!Bus) GTEST_SKIP() << "no private session bus (dbus-run-session, python3-gi, GIO)";
        // Opening with trunc and closing at once empties the record. Without it the exact
        // comparisons would also see the lines of earlier tests.
        std::ofstream(Record, std::ios::trunc);
        // Chinese characters and a space in the name make the plain path and its URI differ, which
        // the share test relies on.
        FRing.FileName = Dir->File("响铃 one.mp3");
        WriteAll(FRing.FileName, RingBytes(1000));
    }
    static std::vector<std::string> Recorded() {
        std::vector<std::string> lines;
        std::ifstream in(Record);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // Joins the targets as "id=name;", so one comparison checks ids, names, order and count.
    static std::string Ids(const std::vector<TPhoneTarget>& Targets) {
        std::string out;
        for (const TPhoneTarget& t : Targets) out += t.Id + "=" + t.Name + ";";
        return out;
    }

    static inline TTempDir* Dir = nullptr;
    static inline TChild* Session = nullptr;
    static inline TScopedEnv* Bus = nullptr;
    static inline pid_t StandInPid = -1;
    static inline std::string Record;
    TRingToSend FRing;
    std::atomic<bool> FNever{false};
};

TEST_F(DBusPhones, KdeConnectListsOnlyReachablePairedDevicesByName) {
    TKdeConnectProvider kde;
    EXPECT_EQ(Ids(kde.Reachable()), "kdeconnect:a1b2c3_pixel=Pixel 7;");
    // The record holds exactly one call. Its two True arguments are KDE Connect's onlyReachable
    // and onlyPaired, so the service is asked to do the filtering.
    EXPECT_EQ(Recorded(), std::vector<std::string>{"kdeconnect devices True True"});
}

TEST_F(DBusPhones, KdeConnectIsAskedToShareTheRingsFileAddress) {
    TKdeConnectProvider kde;
    const TSendResult result = kde.Send("kdeconnect:a1b2c3_pixel", FRing, {}, FNever);
    ASSERT_TRUE(result.Ok()) << result.Detail;
    const std::vector<std::string> lines = Recorded();
    ASSERT_FALSE(lines.empty());
    // Only the last line is compared, which leaves the provider free to ask for the device list
    // before it shares.
    EXPECT_EQ(lines.back(), "kdeconnect share a1b2c3_pixel " + FileUri(FRing.FileName));
    // The UTF-8 bytes of the name, percent-encoded: E5 93 8D and E9 93 83 for the two characters,
    // 20 for the space.
    EXPECT_NE(lines.back().find("%E5%93%8D%E9%93%83%20one.mp3"), std::string::npos);
}

TEST_F(DBusPhones, UnlistedOrMalformedDevicesAreNoPhoneAndNothingIsShared) {
    TKdeConnectProvider kde;
    TGSConnectProvider gsc;
    const char* ids[] = {"kdeconnect:d4e5f6_away",   "kdeconnect:a7b8c9_stranger",
                         "kdeconnect:../../modules", "kdeconnect:",
                         "gsconnect:gs_away",        "gsconnect:gs_stranger",
                         "gsconnect:gs pixel"};
    for (const char* id : ids) {
        // An id that the KDE Connect provider does not own goes to the GSConnect one, so one table
        // serves both.
        TTargetProvider& provider = kde.Owns(id) ? static_cast<TTargetProvider&>(kde) : gsc;
        EXPECT_EQ(provider.Send(id, FRing, {}, FNever).Error, TSendError::NoPhone) << id;
    }
    // Ids shorter than the providers' own prefixes.
    EXPECT_EQ(kde.Send("kde", FRing, {}, FNever).Error, TSendError::NoPhone);
    EXPECT_EQ(gsc.Send("gs", FRing, {}, FNever).Error, TSendError::NoPhone);
    // Listing calls may be in the record; a share or activate line would mean that a refused id
    // still reached a device.
    for (const std::string& line : Recorded()) {
        EXPECT_EQ(line.find("share"), std::string::npos) << line;
        EXPECT_EQ(line.find("activate"), std::string::npos) << line;
    }
}

TEST_F(DBusPhones, GSConnectListsConnectedPairedDevicesAndActivatesShareFile) {
    TGSConnectProvider gsc;
    EXPECT_EQ(Ids(gsc.Reachable()), "gsconnect:gs_pixel=GS Pixel;");
    const TSendResult result = gsc.Send("gsconnect:gs_pixel", FRing, {}, FNever);
    ASSERT_TRUE(result.Ok()) << result.Detail;
    const std::vector<std::string> lines = Recorded();
    ASSERT_FALSE(lines.empty());
    // GSConnect gets the plain path, not a URI, paired with False inside the action's parameter
    // list.
    EXPECT_EQ(lines.back(),
              "gsconnect activate gs_pixel shareFile [['" + FRing.FileName + "', False]]");
}

TEST_F(DBusPhones, AllTargetsTogetherListBothServicesDevices) {
    TPhoneTargets targets;
    const std::string ids = Ids(targets.List());
    // One unbroken string, so KDE Connect's devices must come right before GSConnect's.
    EXPECT_NE(ids.find("kdeconnect:a1b2c3_pixel=Pixel 7;gsconnect:gs_pixel=GS Pixel;"),
              std::string::npos)
        << ids;
    EXPECT_NE(ids.find("ringservice="), std::string::npos) << ids;
}

// The send window asks every 2 seconds while it is open: no connection may stay behind.
TEST_F(DBusPhones, AskingAgainAndAgainKeepsNoConnectionOpen) {
    auto openFiles = [] { return Names("/proc/self/fd").size(); };
    TKdeConnectProvider kde;
    TGSConnectProvider gsc;
    // A first round before counting, so that whatever stays open once for the whole process is not
    // taken for a leak.
    kde.Reachable();
    gsc.Reachable();
    const size_t before = openFiles();
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(kde.Reachable().size(), 1u);
        EXPECT_EQ(gsc.Reachable().size(), 1u);
    }
    // The loop makes 80 calls; one descriptor kept by each would add 80, far above the 2 allowed
    // here.
    EXPECT_LE(openFiles(), before + 2);
}

TEST_F(DBusPhones, WithoutTheServicesThereIsNothingToListOrSendTo) {
    TScopedEnv elsewhere("DBUS_SESSION_BUS_ADDRESS",
                         ("unix:path=" + Dir->File("no-bus-here")).c_str());
    TKdeConnectProvider kde;
    TGSConnectProvider gsc;
    EXPECT_TRUE(kde.Reachable().empty());
    EXPECT_TRUE(gsc.Reachable().empty());
    EXPECT_EQ(kde.Send("kdeconnect:a1b2c3_pixel", FRing, {}, FNever).Error, TSendError::NoPhone);
}

}  // namespace
