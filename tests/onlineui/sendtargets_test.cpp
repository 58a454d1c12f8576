// The send window's targets: the list it refreshes, a phone storage chosen while an upload
// waits, the last target chosen first next time, and the QR code of a local-network offer.
#include <stdlib.h>
#include <sys/stat.h>

#include <QImage>
#include <QTest>
#include <fstream>

#include "app/ufrmSendToMobile.h"
#include "phone/uMountedPhone.h"
#include "phone/uPhoneTargets.h"
#include "ring/uRingMaker.h"
#include "ring/uWAVEncoder.h"
#include "skin/uSkinCombobox.h"
#include "tests/fixtures/uFixtures.h"
#include "tests/online/uTestServers.h"
#include "tests/onlineui/uOnlineUiTest.h"
#include "tests/qtmain/uQtTestMain.h"
#include "tests/ring/uPatternDecoder.h"

using namespace celdomo;

namespace {

// Drives the send window end to end against a mounted-folder phone, a QR offer on loopback and a
// ring service that never answers. The rig writes the ring, points the upload service at the
// silent listener and, in Prepare, gives the window its targets and settings file, which must
// happen before a send. A script then plays the user while the window is open: it looks at the
// widgets, picks a target or presses a button, and returns true once it has finished. What arrived
// is compared byte for byte, and the window's texts are checked after the send has returned.
const QString U(const char* Text) { return QString::fromUtf8(Text); }

// A phone storage by its folder, listed under a phone's name; sends go to the real
// mounted-phone provider.
class TFolderPhone : public TTargetProvider {
public:
    // The folder is part of the id, so a settings file can name this phone in advance as "folder:"
    // plus the storage path.
    explicit TFolderPhone(std::string Folder) : FId("folder:" + Folder) {}
    std::vector<TPhoneTarget> Reachable() override {
        // Listed on every call, so the phone counts as present however often the list is
        // refreshed.
        return {{TTargetKind::MtpMount, FId, "Pixel 7"}};
    }
    // Exact match only: an id such as "kdeconnect:gone" belongs to nobody here.
    bool Owns(const std::string& Id) const override { return Id == FId; }
    TSendResult Send(const std::string& Id, const TRingToSend& Ring, const TSendEvents& Events,
                     const std::atomic<bool>& Cancel) override {
        return TMountedPhoneProvider().Send(Id, Ring, Events, Cancel);
    }

private:
    std::string FId;
};

// Member order matters: Dir comes first because Storage and Ring build their paths from it, and
// Stalled must be listening before the constructor body reads its address.
struct TSendRig {
    test::TTempDir Dir;
    std::string Storage = Dir.File("storage");
    std::string Ring = Dir.File("$Velmora_Temp_Ring.mp3");
    std::vector<uint8_t> Bytes;
    test::TSilentListener Stalled;  // the ring service never answers
    test::TPumpedDispatcher Pump;
    test::TOrderPageRecorder Pages;
    TSendRig() {
        mkdir(Storage.c_str(), 0755);
        // Only DCIM is made. Ringtones, Notifications and Alarms are left out, so a test that
        // finds a ring there also shows that the send created the folder.
        mkdir((Storage + "/DCIM").c_str(), 0755);
        // Bytes run 3, 10, 17 and so on, wrapping from 255 at i = 36 to 6 at i = 37. As 7 is odd,
        // the pattern repeats only after 256 bytes, so a shifted or cut copy does not compare
        // equal.
        for (int i = 0; i < 50000; ++i) Bytes.push_back(static_cast<uint8_t>(i * 7 + 3));
        test::WriteAll(Ring, Bytes);
        setenv("CELDOMO_UPLOAD_SERVICE", Stalled.Base().c_str(), 1);
    }
    // The variable belongs to the whole process, so it is cleared before the next test builds its
    // own rig.
    ~TSendRig() { unsetenv("CELDOMO_UPLOAD_SERVICE"); }
    // Call before the send. Windows prepared from one rig share send.conf, which is how a second
    // window learns the target of the first.
    void Prepare(TfrmSendToMobile& Window, bool WithQr = false) {
        Window.FRefreshMs = 50;
        Window.FTargetFile = QString::fromStdString(Dir.File("send.conf"));
        // Copied so that the factory holds its own string and no pointer to the rig.
        const std::string storage = Storage;
        Window.FMakeTargets = [storage, WithQr] {
            std::vector<std::unique_ptr<TTargetProvider>> providers;
            providers.push_back(std::make_unique<TFolderPhone>(storage));
            if (WithQr) {
                TWebOfferOptions offer;
                offer.Interface = "lo";
                providers.push_back(std::make_unique<TQrCodeProvider>(offer));
            }
            providers.push_back(std::make_unique<TRingServiceProvider>());
            return std::make_unique<TPhoneTargets>(std::move(providers));
        };
    }
    // True when the window ended with OK after a finished send, false when it was cancelled.
    bool Send(TfrmSendToMobile& Window) {
        return Window.UploadFile("0", U("某歌曲"), QString::fromStdString(Ring), "128", "50", "12",
                                 U("某歌手"));
    }
};

// -1 while the target is not in the list; the scripts take that as "not refreshed yet" and look
// again.
int IndexOf(TfrmSendToMobile& Window, const QString& Id) { return Window.cbxTarget->findData(Id); }

}  // namespace

// Each test builds its own rig, so folders, settings and opened pages do not carry over from one
// test to the next.
class TSendTargetsTest : public QObject {
    Q_OBJECT
private slots:
    // The upload waits on a silent service; the user picks the phone: the upload is given up,
    // the ring lands in the storage's Ringtones folder under the song's name, OK opens no
    // order page. The next window sends to that phone at once.
    void AChosenPhoneTakesTheRingAndIsChosenFirstNextTime() {
        TSendRig rig;
        const QString phone = QString::fromStdString("folder:" + rig.Storage);
        {
            TfrmSendToMobile window;
            rig.Prepare(window);
            bool chose = false, clicked = false;
            test::TModalScript script([&] {
                // First stage: act only once the phone is listed and the upload is still pending,
                // so that the choice really interrupts a running send.
                if (!chose) {
                    if (IndexOf(window, phone) < 0) return false;
                    // The service is the first target: its upload is under way.
                    if (window.Target() != "ringservice" || !window.btnOK->isHidden()) return false;
                    chose = true;
                    window.cbxTarget->setCurrentIndex(IndexOf(window, phone));
                    // Called directly with the same index, to stand for the user's pick whatever
                    // setting the index alone triggers.
                    window.TargetChosen(IndexOf(window, phone));
                    return false;
                }
                // A hidden OK button means the send is still going on; its appearance is the sign
                // of the end in all these scripts.
                if (window.btnOK->isHidden()) return false;
                clicked = true;
                window.btnOK->Click();
                return true;
            });
            QVERIFY(rig.Send(window));
            QVERIFY(!script.TimedOut());
            QVERIFY(clicked);
            QCOMPARE(window.lblInfo->text(), U("铃声已发送到手机！"));
            QCOMPARE(window.Target(), phone);
            QCOMPARE(window.cbxTarget->currentText(), U("Pixel 7 (USB)"));
            QCOMPARE(window.pbSendToMobile->Position(), window.pbSendToMobile->Max());
        }
        QVERIFY(rig.Pages.Opened.isEmpty());
        const std::string folder = rig.Storage + "/Ringtones/";
        // The name comes from singer and song, not from the temporary file; only the .mp3 ending
        // is kept.
        QCOMPARE(test::ReadAll(folder + "某歌手 - 某歌曲.mp3"), rig.Bytes);

        TfrmSendToMobile again;
        rig.Prepare(again);
        // No target is picked this time, so reaching the phone depends on what the first window
        // saved.
        test::TModalScript script([&] {
            if (again.btnOK->isHidden()) return false;
            again.btnOK->Click();
            return true;
        });
        QVERIFY(rig.Send(again));
        QVERIFY(!script.TimedOut());
        QCOMPARE(again.Target(), phone);
        QCOMPARE(again.lblInfo->text(), U("铃声已发送到手机！"));
        // The first copy already holds the plain name, so the second gets " (2)" instead of
        // replacing it.
        QCOMPARE(test::ReadAll(folder + "某歌手 - 某歌曲 (2).mp3"), rig.Bytes);
    }

    // No saved ring: the remembered phone gets the ring once it is made. The bar runs to half
    // while it is made and on to full while it is copied; nothing reaches the service.
    void ARingMadeForTheSendGoesToTheRememberedPhoneWhenItIsDone() {
        TSendRig rig;
        {
            // The temporary stream closes at the end of the statement, so the text is on disk
            // before the window reads it.
            std::ofstream(rig.Dir.File("send.conf"))
                << "[Send]\nLastTarget=folder:" << rig.Storage << "\n";
        }
        const int seconds = 8;
        // 8000 samples a second for 8 seconds gives 64000 mono samples.
        auto song = std::make_unique<test::TPatternDecoder>(
            8000, 1, 16, test::DistinctPcm16(8000LL * seconds, 1));
        // Slows each read so that the ring is still being made while the script samples the bar;
        // otherwise the first half could pass unseen.
        song->FReadDelayMs = 120;
        // Declared before the window, so it outlives the window that holds a pointer to it.
        TRingMaker maker;
        maker.PrepareWith(std::move(song), std::make_unique<TWAVEncoder>());
        const std::string ring = rig.Dir.File("made.wav");
        QVERIFY(maker.Convert(ring, 0, seconds * 1000, 0, 0, 10000, 1));
        TfrmSendToMobile window;
        rig.Prepare(window);
        std::vector<int> positions;
        test::TModalScript script([&] {
            // Sampled before the OK check, so the final position is recorded too.
            positions.push_back(window.pbSendToMobile->Position());
            if (window.btnOK->isHidden()) return false;
            window.btnOK->Click();
            return true;
        });
        QVERIFY(window.MakeAndUpload("0", U("某歌曲"), &maker, QString::fromStdString(ring), "128",
                                     "47", "3", U("某歌手")));
        QVERIFY(!script.TimedOut());
        QCOMPARE(window.lblInfo->text(), U("铃声已发送到手机！"));
        // Repeated values are fine; a step backwards, for instance when making gives way to
        // copying, fails.
        QVERIFY(std::is_sorted(positions.begin(), positions.end()));
        // Zero does not count: with a Max of 100, some sample must lie from 1 to 50.
        QVERIFY(std::any_of(positions.begin(), positions.end(),
                            [&](int p) { return p > 0 && p <= window.pbSendToMobile->Max() / 2; }));
        QCOMPARE(window.pbSendToMobile->Position(), window.pbSendToMobile->Max());
        QCOMPARE(test::ReadAll(rig.Storage + "/Ringtones/某歌手 - 某歌曲.wav"),
                 test::ReadAll(ring));
        QVERIFY(rig.Pages.Opened.isEmpty());
    }

    // A notification or an alarm goes into the phone's folder for its kind.
    void ARingOfAnotherKindGoesIntoItsFolder() {
        TSendRig rig;
        {
            std::ofstream(rig.Dir.File("send.conf"))
                << "[Send]\nLastTarget=folder:" << rig.Storage << "\n";
        }
        // Both rounds use the same song name and storage. The folders differ, so neither file
        // needs a number added.
        for (const auto& [type, folder] : {std::pair{TRingType::Notification, "Notifications"},
                                           std::pair{TRingType::Alarm, "Alarms"}}) {
            TfrmSendToMobile window;
            rig.Prepare(window);
            window.FRingType = type;
            test::TModalScript script([&] {
                if (window.btnOK->isHidden()) return false;
                window.btnOK->Click();
                return true;
            });
            QVERIFY(rig.Send(window));
            QVERIFY(!script.TimedOut());
            QCOMPARE(test::ReadAll(rig.Storage + "/" + folder + "/某歌手 - 某歌曲.mp3"), rig.Bytes);
        }
    }

    // An offer nobody fetched: the window says so and takes its code away.
    void AnOfferNobodyFetchedEndsWithoutItsCode() {
        TSendRig rig;
        TfrmSendToMobile window;
        rig.Prepare(window, true);
        bool chose = false, sawCode = false;
        test::TModalScript script([&] {
            if (!chose) {
                if (IndexOf(window, "qr") < 0) return false;
                chose = true;
                window.TargetChosen(IndexOf(window, "qr"));
                return false;
            }
            // Remembered across looks, because the code is hidden again by the time OK appears.
            sawCode = sawCode || !window.imgQrCode->isHidden();
            if (window.btnOK->isHidden()) return false;
            window.btnOK->Click();
            return true;
        });
        // Replaces the factory set by Prepare, which must happen before the send. The offer now
        // lasts 300 ms, so the test need not wait out a default lifetime; the other settings from
        // Prepare stay.
        window.FMakeTargets = [] {
            std::vector<std::unique_ptr<TTargetProvider>> providers;
            TWebOfferOptions brief;
            brief.Interface = "lo";
            brief.LifetimeMs = 300;
            providers.push_back(std::make_unique<TQrCodeProvider>(brief));
            providers.push_back(std::make_unique<TRingServiceProvider>());
            return std::make_unique<TPhoneTargets>(std::move(providers));
        };
        rig.Send(window);
        QVERIFY(!script.TimedOut());
        QVERIFY(sawCode);
        QCOMPARE(window.lblInfo->text(), U("没有手机及时下载铃声！"));
        QVERIFY(window.imgQrCode->isHidden());
        QVERIFY(window.FFailed);
    }

    // A remembered phone that is not there: the ring service is the target, as without one.
    void AnAbsentRememberedPhoneFallsBackToTheService() {
        TSendRig rig;
        { std::ofstream(rig.Dir.File("send.conf")) << "[Send]\nLastTarget=kdeconnect:gone\n"; }
        TfrmSendToMobile window;
        rig.Prepare(window);
        test::TModalScript script([&] {
            // Waiting for two entries makes sure the phone and the service are both listed, so the
            // remembered id had its chance to be found.
            if (IndexOf(window, "ringservice") < 0 || window.cbxTarget->count() < 2) return false;
            // The service never answers, so cancelling is what ends this send.
            window.btnCancel->Click();
            return true;
        });
        QVERIFY(!rig.Send(window));
        QVERIFY(!script.TimedOut());
        QCOMPARE(window.Target(), QStringLiteral("ringservice"));
    }

    // The QR target shows a code zbarimg reads back to an address that serves the ring; the
    // window tells when the phone has fetched it.
    void TheQrCodeLeadsToTheRingAndTheFetchIsShown() {
        if (!test::HaveProgram("zbarimg") || !test::HaveProgram("curl"))
            QSKIP("zbarimg or curl is not installed");
        TSendRig rig;
        TfrmSendToMobile window;
        rig.Prepare(window, true);
        QString address;
        std::string got = rig.Dir.File("got.mp3");
        bool chose = false, fetched = false;
        // Three stages, one per look at most: choose the QR target, read and fetch the code once
        // it shows, then press OK when the window reports the end.
        test::TModalScript script([&] {
            if (!chose) {
                if (IndexOf(window, "qr") < 0) return false;
                chose = true;
                window.TargetChosen(IndexOf(window, "qr"));
                return false;
            }
            if (!fetched) {
                if (window.imgQrCode->isHidden()) return false;
                const std::string picture = rig.Dir.File("qr.pgm");
                // Eight-bit grey matches the PGM format, which Qt picks from the file's suffix.
                window.imgQrCode->pixmap()
                    .toImage()
                    .convertToFormat(QImage::Format_Grayscale8)
                    .save(QString::fromStdString(picture));
                std::string text;
                test::RunProgram({"zbarimg", "--raw", "-q", picture}, &text);
                // Trimming drops the final newline, which would otherwise make the last piece
                // empty; the last line is then the address.
                address = QString::fromStdString(text).trimmed().split('\n').last();
                fetched = true;
                test::RunProgram({"curl", "-s", "-o", got, address.toStdString()});
                return false;
            }
            if (window.btnOK->isHidden()) return false;
            window.btnOK->Click();
            return true;
        });
        QVERIFY(rig.Send(window));
        QVERIFY(!script.TimedOut());
        // Loopback because Prepare binds the offer to "lo".
        QVERIFY2(address.startsWith("http://127.0.0.1:"), qPrintable(address));
        // The note shows the address too (with break chances in it).
        QVERIFY(window.lblQrNote->text().remove(QChar(0x200B)).startsWith(address));
        QCOMPARE(test::ReadAll(got), rig.Bytes);
        QCOMPARE(window.lblInfo->text(), U("手机已下载铃声！"));
        QVERIFY(rig.Pages.Opened.isEmpty());
        // Closed: the offer is over.
        QVERIFY(test::RunProgram({"curl", "-s", "-o", "/dev/null", address.toStdString()}) != 0);
    }
};

CELDOMO_QT_TEST(TSendTargetsTest);

#include "sendtargets_test.moc"
