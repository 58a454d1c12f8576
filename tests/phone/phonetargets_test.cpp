// The targets together, the ring service as one of them, and the ringsend program.
#include <gtest/gtest.h>

#include <map>

#include "phone/uPhoneTargets.h"
#include "platform/uGlobalFunc.h"
#include "tests/fixtures/uServiceProcess.h"
#include "tests/phone/uPhoneTestKit.h"
#include "tests/phone/uQrImage.h"

using namespace celdomo;
using namespace celdomo::test;

namespace {

// A provider that lists what it is told and records what it is asked to send.
class TListedProvider : public TTargetProvider {
public:
    TListedProvider(std::string Prefix, std::vector<TPhoneTarget> Targets)
        : FPrefix(std::move(Prefix)), FTargets(std::move(Targets)) {}
    std::vector<TPhoneTarget> Reachable() override { return FTargets; }
    // rfind with position 0 tests only the start of the id. "mtp-usb:1:5" does not belong to the
    // prefix "mtp:", because its fourth character is '-' and not ':'.
    bool Owns(const std::string& Id) const override { return Id.rfind(FPrefix, 0) == 0; }
    TSendResult Send(const std::string& Id, const TRingToSend&, const TSendEvents&,
                     const std::atomic<bool>&) override {
        Sent.push_back(Id);
        return {TSendError::None, {}, Id};
    }
    // Ids in the order they were sent to; public, so a test can read them after the provider has
    // been handed over.
    std::vector<std::string> Sent;

private:
    std::string FPrefix;
    std::vector<TPhoneTarget> FTargets;
};

// Both providers list a phone called Pixel, and List() keeps only the mounted one. The hiding
// concerns the list alone: a send to the hidden USB id still reaches its provider.
TEST(PhoneTargets, AMountedPhoneHidesTheUsbDeviceLibmtpCouldNotOpen) {
    auto mounted = std::make_unique<TListedProvider>(
        "mtp:", std::vector<TPhoneTarget>{{TTargetKind::MtpMount, "mtp:mtp://Pixel/", "Pixel"}});
    auto usb = std::make_unique<TListedProvider>(
        "mtp-usb:", std::vector<TPhoneTarget>{{TTargetKind::MtpUsb, "mtp-usb:1:5", "Pixel"}});
    // Taken before the move. The object itself stays where it is while its owner changes from usb
    // to the vector and then to targets, so the pointer holds as long as targets lives.
    auto* usbSeen = usb.get();
    std::vector<std::unique_ptr<TTargetProvider>> providers;
    providers.push_back(std::move(mounted));
    providers.push_back(std::move(usb));
    TPhoneTargets targets(std::move(providers));
    const std::vector<TPhoneTarget> listed = targets.List();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].Id, "mtp:mtp://Pixel/");
    // Each id goes to its own provider (mtp-usb: also begins with mtp-, not mtp:); an
    // unknown one to none.
    std::atomic<bool> never{false};
    EXPECT_TRUE(targets.Send("mtp-usb:1:5", {}, {}, never).Ok());
    EXPECT_EQ(usbSeen->Sent, std::vector<std::string>{"mtp-usb:1:5"});
    EXPECT_EQ(targets.Send("bluetooth:x", {}, {}, never).Error, TSendError::NoPhone);
}

TEST(PhoneTargets, NamesForTheFoldersAndTheNumbers) {
    EXPECT_STREQ(FolderOf(TRingType::Ringtone), "Ringtones");
    EXPECT_STREQ(FolderOf(TRingType::Notification), "Notifications");
    EXPECT_STREQ(FolderOf(TRingType::Alarm), "Alarms");
    // The number goes before the last dot, so "my.ring.m4r" with 12 gives "my.ring (12).m4r".
    // Number 1 leaves the name as it is, and a dot at the very start begins no extension, so
    // ".hidden" gets its number at the end.
    const std::pair<std::pair<const char*, int>, const char*> names[] = {
        {{"ring.mp3", 1}, "ring.mp3"},
        {{"ring.mp3", 2}, "ring (2).mp3"},
        {{"my.ring.m4r", 12}, "my.ring (12).m4r"},
        {{"ring", 3}, "ring (3)"},
        {{".hidden", 2}, ".hidden (2)"}};
    for (const auto& [in, out] : names) EXPECT_EQ(NumberedName(in.first, in.second), out);
}

TEST(PhoneTargets, TheRingServiceTakesTheRingAndGivesItsId) {
    TTempDir dir;
    TServiceProcess service({"--data", dir.File("store")}, "", SIGTERM);
    ASSERT_TRUE(service.Started());
    // The provider is pointed at the service started above through this variable, so it has to be
    // set before the send.
    TScopedEnv upload("CELDOMO_UPLOAD_SERVICE", service.Base().c_str());
    TRingToSend ring;
    ring.FileName = dir.File("ring.mp3");
    WriteAll(ring.FileName, RingBytes(5000));
    ring.Song = "歌";
    ring.Singer = "人";
    ring.SongSeconds = 20;
    ring.BitrateKbps = 128;
    std::atomic<bool> never{false};
    TRingServiceProvider provider;
    const TSendResult result = provider.Send("ringservice", ring, {}, never);
    ASSERT_TRUE(result.Ok()) << result.Detail;
    EXPECT_FALSE(result.Delivered.empty());
    // The service is still running here, so the error can only come from the ring.
    ring.FileName = dir.File("missing.mp3");
    EXPECT_EQ(provider.Send("ringservice", ring, {}, never).Error, TSendError::RingUnreadable);
}

// ringsend, as a script runs it.
class RingSend : public ::testing::Test {
protected:
    // The ring is written anew for each test. FRing is built from FDir and therefore has to be
    // declared after it.
    void SetUp() override { WriteAll(FRing, FBytes); }
    // The name is appended without a separator, so AppFolder() must end in one.
    std::string Program() const { return AppFolder() + "ringsend"; }
    TTempDir FDir;
    std::string FRing = FDir.File("ring.mp3");
    std::vector<uint8_t> FBytes = RingBytes(50000);
};

// The exit codes checked here are 0 for a ring delivered, 2 for wrong arguments, 3 for a ring that
// cannot be read and 4 for no phone. A script can tell the cases apart by them, and each failure
// must also print its reason.
TEST_F(RingSend, SendsToAPhoneFolderByKindAndExitsByTheResult) {
    const std::string storage = FDir.File("storage");
    mkdir(storage.c_str(), 0755);
    mkdir((storage + "/DCIM").c_str(), 0755);
    std::string out;
    EXPECT_EQ(RunProgram({Program(), "--type", "notification", FRing, "folder:" + storage}, &out),
              0)
        << out;
    EXPECT_EQ(ReadAll(storage + "/Notifications/ring.mp3"), FBytes);
    struct TCase {
        std::vector<std::string> Args;
        int Exit;
        const char* Says;
    } cases[] = {
        {{FDir.File("missing.mp3"), "folder:" + storage}, 3, "the ring cannot be read"},
        {{FRing, "folder:" + FDir.File("gone")}, 4, "no phone found"},
        {{FRing, "kdeconnect:nobody"}, 4, "no phone found"},
        {{FRing}, 2, "Usage"},
        {{"--type", "bell", FRing, "qr"}, 2, "--type"},
        {{"--list", FRing}, 2, "Usage"},
    };
    for (const TCase& c : cases) {
        std::vector<std::string> args = {Program()};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        std::string text;
        EXPECT_EQ(RunProgram(args, &text), c.Exit) << text;
        EXPECT_NE(text.find(c.Says), std::string::npos) << text;
    }
    // DCIM and the folder made by the first run are all there is, so none of the failing runs left
    // anything in the storage.
    EXPECT_EQ(Names(storage), (std::vector<std::string>{"DCIM", "Notifications"}));
}

TEST_F(RingSend, QrPrintsACodeOfTheAddressAndEndsWhenThePhoneFetchedIt) {
    if (!HaveProgram("curl")) GTEST_SKIP() << "curl is not installed";
    TChild send({Program(), "--qr", "--interface", "lo", "--seconds", "30", FRing});
    std::string printed, line, address;
    // Reading stops at the address line, because the program goes on running until the ring is
    // fetched. Reading to the end of its output here would use up the time in which curl has to
    // fetch.
    while (send.ReadLine(line)) {
        if (line.rfind("http://", 0) == 0) {
            address = line;
            break;
        }
        // The lines before the address hold the code drawn as text; each gets its newline back so
        // that the rows can be turned into an image.
        printed += line + "\n";
    }
    ASSERT_EQ(address.rfind("http://127.0.0.1:", 0), 0u) << address;
    // Decoding needs zbarimg; without it only this check is left out and the fetch is still
    // tested.
    if (HaveProgram("zbarimg")) {
        EXPECT_EQ(DecodeWithZbar(LightFromTerminal(printed), FDir.File("qr.pgm")), address);
    }
    const std::string got = FDir.File("got");
    // curl plays the phone: this one fetch is what makes the program finish.
    EXPECT_EQ(RunProgram({"curl", "-s", "-o", got, address}), 0);
    EXPECT_EQ(ReadAll(got), FBytes);
    // The rest of the output is read to its end before Wait(), so the program cannot stall on a
    // full pipe.
    std::string rest;
    while (send.ReadLine(line)) rest += line + "\n";
    EXPECT_NE(rest.find("sent: fetched by 127.0.0.1"), std::string::npos) << rest;
    EXPECT_NE(rest.find("iPhone"), std::string::npos) << rest;
    const int status = send.Wait();
    // WEXITSTATUS means something only after a normal exit, so WIFEXITED is asked first.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace

namespace {

TEST(QrCodeTarget, OneTargetForEachNetworkAndTheChosenInterfaceServes) {
    TQrCodeProvider anyNetwork;
    // On a machine without a network the list may be empty, and the loop then checks nothing.
    for (const TPhoneTarget& target : anyNetwork.Reachable()) {
        EXPECT_EQ(target.Detail.find("lo "), std::string::npos) << "loopback is no network";
        EXPECT_TRUE(target.Id == "qr" || target.Id.rfind("qr:", 0) == 0) << target.Id;
    }
    TWebOfferOptions loopback;
    // Naming the interface leaves a single target with the plain id "qr", and loopback is then
    // accepted although the general list leaves it out.
    loopback.Interface = "lo";
    TQrCodeProvider chosen(loopback);
    const std::vector<TPhoneTarget> only = chosen.Reachable();
    ASSERT_EQ(only.size(), 1u);
    EXPECT_EQ(only[0].Id, "qr");
    EXPECT_EQ(only[0].Detail, "lo 127.0.0.1");

    // "qr:lo" offers on loopback whatever the default route is.
    TTempDir dir;
    TRingToSend ring;
    ring.FileName = dir.File("ring.mp3");
    WriteAll(ring.FileName, RingBytes(100));
    TWebOfferOptions brief;
    // Nobody fetches the ring, so the offer runs out after 300 ms and Send comes back with
    // NotFetched instead of holding up the test.
    brief.LifetimeMs = 300;
    TQrCodeProvider provider(brief);
    std::string address;
    TSendEvents events;
    // Keeps the address offered during the send, so it can be checked after Send has returned.
    events.OnAddress = [&](const std::string& Address) { address = Address; };
    std::atomic<bool> never{false};
    EXPECT_EQ(provider.Send("qr:lo", ring, events, never).Error, TSendError::NotFetched);
    EXPECT_EQ(address.rfind("http://127.0.0.1:", 0), 0u) << address;
    // An interface that does not exist is reported as NoPhone, not as an offer that nobody
    // fetched.
    EXPECT_EQ(provider.Send("qr:nosuchif0", ring, events, never).Error, TSendError::NoPhone);
}

}  // namespace
