// libmtp with no phone attached, and without libmtp at all.
#include <gtest/gtest.h>

#include <chrono>

#include "phone/uMtpPhone.h"
#include "tests/phone/uPhoneTestKit.h"

using namespace celdomo;
using namespace celdomo::test;

namespace {

// Checks what the libmtp provider answers when it can reach no phone, first with the library
// present and then with a library name that cannot be loaded. The first test depends on the
// machine and skips itself when libmtp is not there or a real device answers.
TEST(MtpPhone, WithNoDeviceAttachedTheAnswerIsNoPhoneFoundAndComesAtOnce) {
    TMtpPhoneProvider mtp;
    if (!mtp.Available()) GTEST_SKIP() << "libmtp is not installed";
    TTempDir dir;
    TRingToSend ring;
    ring.FileName = dir.File("ring.mp3");
    WriteAll(ring.FileName, RingBytes(1000));
    std::atomic<bool> never{false};
    // The clock covers both the listing and the send, so the two together must stay under 10
    // seconds.
    const auto start = std::chrono::steady_clock::now();
    const std::vector<TPhoneTarget> found = mtp.Reachable();
    if (!found.empty()) GTEST_SKIP() << "an MTP device is attached: " << found[0].Name;
    const TSendResult result = mtp.Send("mtp-usb:1:2", ring, {}, never);
    EXPECT_EQ(result.Error, TSendError::NoPhone) << result.Detail;
    EXPECT_STREQ(TextOf(result.Error), "no phone found");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(MtpPhone, WithoutTheLibraryTheTargetIsAbsent) {
    TMtpPhoneProvider mtp("libmtp-not-installed.so.9");
    EXPECT_FALSE(mtp.Available());
    EXPECT_TRUE(mtp.Reachable().empty());
    std::atomic<bool> never{false};
    // The ring has no file name, yet the answer is NoPhone, not RingUnreadable.
    EXPECT_EQ(mtp.Send("mtp-usb:1:2", {}, {}, never).Error, TSendError::NoPhone);
}

}  // namespace
