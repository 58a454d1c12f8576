// Every window the program shows, in Chinese and in English: no label text and no button
// caption is wider than its place, in each state the window can show (the order page, which
// needs the browser engine, is checked beside its own test). The message boxes are Qt's own,
// which size themselves to their texts.
#include <QTest>
#include <functional>
#include <memory>

#include "app/ufmRing.h"
#include "app/ufrmExportProgress.h"
#include "app/ufrmSendToMobile.h"
#include "online/uUpLoadThr.h"
#include "tests/app/uAppTestKit.h"
#include "tests/app/uFitKit.h"
#include "tests/app/uLanguageTestKit.h"
#include "tests/qtmain/uQtTestMain.h"
#include "translations/uLanguage.h"

using namespace celdomo;
using namespace celdomo::test;

namespace {

// One window in one of its states, made over the main window (whose font it takes); none
// for the main window itself.
using TMake = std::function<std::unique_ptr<QWidget>(TAppRig&, TfrmMain&)>;

std::unique_ptr<TfrmSendToMobile> SendWindow(TfrmMain& Main) {
    auto w = std::make_unique<TfrmSendToMobile>(&Main);
    // Made, never started: the window's result texts need one.
    w->FUploadThr = std::make_unique<TUpLoadThr>("0", "song", "/nowhere.mp3", "128", "12", "");
    return w;
}

}  // namespace

Q_DECLARE_METATYPE(TMake)

class TFitTest : public QObject {
    Q_OBJECT
private slots:
    void EveryWindowFits_data();
    void EveryWindowFits();
};

void TFitTest::EveryWindowFits_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<TMake>("make");
    const QList<std::pair<const char*, TMake>> windows{
        // The recommended list loading, as every start shows it first.
        {"main, new", [](TAppRig&, TfrmMain&) { return std::unique_ptr<QWidget>(); }},
        {"main, list failed",
         [](TAppRig&, TfrmMain& Main) {
             // Lives in the panel, which owns it.
             (new TfmRing(Parts(Main).pnlHot))->LoaderFailure();
             return std::unique_ptr<QWidget>();
         }},
        // Minutes past 99 in the time fields, the song line and the size line.
        {"main, 103-minute song",
         [](TAppRig& Rig, TfrmMain& Main) {
             if (Rig.Open(MakeSong(Rig.Dir, "long.wav", 103 * 60 + 0.5, 1000, 1))) {
                 Main.Session().SetSection(102 * 60000 + 7000, 103 * 60000, TSectionCause::Both);
                 Main.UpdateRingInfo();
             }
             return std::unique_ptr<QWidget>();
         }},
        // The clip warning between the size and the size tip.
        {"main, clipping large ring",
         [](TAppRig& Rig, TfrmMain& Main) {
             if (Rig.Open(MakeSong(Rig.Dir, "song.wav", 600, 8000, 1))) {
                 Main.Session().SetSection(0, 599000, TSectionCause::Both);
                 Parts(Main).tbAmplifyVolume->SetPosition(30);
                 Main.Options->tbAmplifyVolumeChanged();
                 // (the guard answers from its thread; the check below sees whether it did)
                 (void)QTest::qWaitFor([&Main] { return !Parts(Main).lblClipWarn->isHidden(); },
                                       5000);
             }
             return std::unique_ptr<QWidget>();
         }},
        {"main, cut",
         [](TAppRig& Rig, TfrmMain& Main) {
             if (Rig.Open(MakeSong(Rig.Dir, "song.wav", 3))) {
                 Main.Actions->Trigger(QStringLiteral("mark-end"));
                 Main.UpdateRingInfo();
             }
             return std::unique_ptr<QWidget>();
         }},
        // Each preset's tip beside a long section's size, the clip warning too.
        {"main, iPhone preset",
         [](TAppRig& Rig, TfrmMain& Main) {
             if (Rig.Open(MakeSong(Rig.Dir, "song.wav", 56))) {
                 Main.Session().SetSection(1000, 55000, TSectionCause::Both);
                 Parts(Main).cbxPreset->setCurrentIndex(1);
             }
             return std::unique_ptr<QWidget>();
         }},
        {"main, small preset",
         [](TAppRig& Rig, TfrmMain& Main) {
             if (Rig.Open(MakeSong(Rig.Dir, "song.wav", 600, 8000, 1))) {
                 Parts(Main).cbxPreset->setCurrentIndex(3);
                 Main.Session().SetSection(0, 599000, TSectionCause::Both);
             }
             return std::unique_ptr<QWidget>();
         }},
        {"main, large ring",
         [](TAppRig& Rig, TfrmMain& Main) {
             if (Rig.Open(MakeSong(Rig.Dir, "song.wav", 600, 8000, 1))) {
                 Main.Session().SetSection(0, 599000, TSectionCause::Both);
                 Main.UpdateRingInfo();
             }
             return std::unique_ptr<QWidget>();
         }},
        {"export, saving",
         [](TAppRig& Rig, TfrmMain& Main) {
             return std::make_unique<TfrmExportProgress>(&Main, &Rig.Dialogs);
         }},
        {"export, saved",
         [](TAppRig& Rig, TfrmMain& Main) {
             auto w = std::make_unique<TfrmExportProgress>(&Main, &Rig.Dialogs);
             w->RingFinished();
             return w;
         }},
        {"send, uploading", [](TAppRig&, TfrmMain& Main) { return SendWindow(Main); }},
        {"send, sent",
         [](TAppRig&, TfrmMain& Main) {
             auto w = SendWindow(Main);
             w->UploadSuccess();
             return w;
         }},
        {"send, failed",
         [](TAppRig&, TfrmMain& Main) {
             auto w = SendWindow(Main);
             w->RingError();
             return w;
         }},
        {"send, phone locked",
         [](TAppRig&, TfrmMain& Main) {
             auto w = SendWindow(Main);
             w->PhoneFinished({TSendError::Locked, {}, {}});
             return w;
         }},
        {"send, QR code offered",
         [](TAppRig&, TfrmMain& Main) {
             auto w = SendWindow(Main);
             w->PhoneAddress(
                 QStringLiteral("http://192.168.178.23:43127/0123456789abcdef0123456789abcdef/"
                                "ring.mp3"));
             return w;
         }},
    };
    for (const char* language : {"zh", "en"})
        for (const auto& [name, make] : windows)
            QTest::newRow(qPrintable(QStringLiteral("%1: %2").arg(language, name)))
                << QString::fromLatin1(language) << make;
}

void TFitTest::EveryWindowFits() {
    QFETCH(QString, language);
    QFETCH(TMake, make);
    TLanguageRig installed(language);
    QVERIFY(installed.Loaded);
    TAppRig rig;
    TfrmMain& main = rig.Start();
    std::unique_ptr<QWidget> window = make(rig, main);
    QWidget& checked = window ? *window : static_cast<QWidget&>(main);
    checked.show();
    QVERIFY(QTest::qWaitForWindowExposed(&checked));
    // The states that warn show their warning.
    const QString tag = QString::fromLatin1(QTest::currentDataTag());
    if (tag.endsWith(QStringLiteral("clipping large ring")))
        QVERIFY(Parts(main).lblClipWarn->isVisible() && Parts(main).lblSizeWarnInfo->isVisible());
    if (tag.endsWith(QStringLiteral("list failed")))
        QCOMPARE(Parts(main).pnlHot->text(), Utf8Text("推荐铃声列表获取失败！"));
    QStringList faults = Unfit(checked);
    // The size tip and the clip warning leave the controls beside them, and each other,
    // uncovered.
    for (QLabel* warning : {Parts(main).lblSizeWarnInfo, Parts(main).lblClipWarn}) {
        if (window || !warning->isVisible()) continue;
        const QRect tip = warning->geometry();
        for (QWidget* w : main.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (w == warning || !w->isVisible()) continue;
            const bool warningBeside =
                w == Parts(main).lblSizeWarnInfo || w == Parts(main).lblClipWarn;
            if (!warningBeside && w != Parts(main).lblRingInfo && !w->focusPolicy()) continue;
            if (tip.intersects(w->geometry()))
                faults << QStringLiteral("the warning \"%1\" covers %2")
                              .arg(warning->text(), w->objectName());
        }
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
}

CELDOMO_QT_TEST(TFitTest);
#include "fit_test.moc"
