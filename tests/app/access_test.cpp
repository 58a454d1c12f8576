// What a screen reader hears of the main window, in both languages.
#include <QAccessible>
#include <QApplication>
#include <QRegularExpression>
#include <QTest>

#include "app/ufrmExportProgress.h"
#include "skin/uDefaultSkin.h"
#include "tests/app/uAppTestKit.h"
#include "tests/app/uLanguageTestKit.h"
#include "tests/qtmain/uQtTestMain.h"
#include "translations/uLanguage.h"

using namespace celdomo;
using namespace celdomo::test;

namespace {

QString U(const char* Text) { return QString::fromUtf8(Text); }

// Asks for the name the accessibility interface reports rather than the widget's accessibleName
// property, so a name Qt derives from a caption counts too. A widget without an interface gives an
// empty string, which the name check then reports as a failure.
QString Name(QWidget* W) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(W);
    return a == nullptr ? QString() : a->text(QAccessible::Name);
}

// Every control: the buttons, edits, lists, bars and the time display.
QList<QWidget*> Controls(TfrmMain& W) {
    // These four are listed by hand because the three searches below go by other types.
    // findChildren descends into nested panels, so a button, edit or list added anywhere in the
    // window is checked without a change here.
    QList<QWidget*> controls{Parts(W).ldPlayTime, Parts(W).tbProgress, Parts(W).tbSelectSection,
                             Parts(W).tbAmplifyVolume};
    for (QWidget* c : W.findChildren<TLumSkinButton*>()) controls << c;
    for (QWidget* c : W.findChildren<QLineEdit*>()) controls << c;
    for (QWidget* c : W.findChildren<QComboBox*>()) controls << c;
    return controls;
}

}  // namespace

class TAccessNamesTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs this slot with the test of the same name by the _data suffix and runs that
    // test once per row, here once for each language.
    void EveryControlHasItsName_data();
    void EveryControlHasItsName();
    void RolesStatesAndValues();
};

void TAccessNamesTest::EveryControlHasItsName_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("open");
    QTest::addColumn<QString>("fadeIn");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("normalise");
    QTest::newRow("zh") << "zh" << U("打开歌曲") << U("曲首淡入") << U("铃声格式")
                        << U("响度标准化");
    QTest::newRow("en") << "en"
                        << "Open a song"
                        << "Fade in"
                        << "Ring format"
                        << "Normalise";
}

// The language is installed before the rig starts the window, so the window is built with its
// texts. Being declared first, it also outlives the rig when the test ends.
void TAccessNamesTest::EveryControlHasItsName() {
    QFETCH(QString, language);
    QFETCH(QString, open);
    QFETCH(QString, fadeIn);
    QFETCH(QString, format);
    QFETCH(QString, normalise);
    TLanguageRig installed(language);
    QVERIFY(installed.Loaded);
    TAppRig rig;
    TfrmMain& w = rig.Start();
    const QRegularExpression han(QStringLiteral("[\\x{4e00}-\\x{9fff}]"));
    const QList<QWidget*> controls = Controls(w);
    // A lower bound on the count keeps the loop below from passing just because the searches found
    // few controls or none.
    QVERIFY2(controls.size() >= 44, qPrintable(QString::number(controls.size())));
    QStringList names;
    for (QWidget* c : controls) {
        const QString name = Name(c);
        QVERIFY2(!name.isEmpty(), qPrintable(c->objectName()));
        // Only the English row forbids Chinese characters: one in a name there means a text that
        // was left untranslated.
        if (language == QLatin1String("en"))
            QVERIFY2(!han.match(name).hasMatch(), qPrintable(c->objectName() + ": " + name));
        names << name;
    }
    QCOMPARE(Name(Parts(w).btnOpen), open);
    QCOMPARE(Name(Parts(w).btnHeadFadeUnCheck), fadeIn);
    // On Linux a list reads as its entry; its name and its label tell what it chooses.
    QCOMPARE(Parts(w).cbxFormat->accessibleName(), format);
    QCOMPARE(Parts(w).lblFormat->buddy(), Parts(w).cbxFormat);
    QCOMPARE(Parts(w).lblPreset->buddy(), Parts(w).cbxPreset);
    QVERIFY(!Parts(w).cbxPreset->accessibleName().isEmpty());
    QCOMPARE(Name(Parts(w).btnNormalizeUnCheck), normalise);
    // Controls that do different things are told apart.
    QVERIFY(Name(Parts(w).btnCutStartMinUp) != Name(Parts(w).btnCutEndMinUp));
    QVERIFY(Name(Parts(w).btnCutStartSecUp) != Name(Parts(w).btnCutStartSecDown));
}

void TAccessNamesTest::RolesStatesAndValues() {
    TAppRig rig;
    TfrmMain& w = rig.Start();
    QVERIFY(rig.Open(MakeSong(rig.Dir, "song.wav", 90)));
    // The interface is used without a null check, so pass only widgets that have one.
    auto role = [](QWidget* W) { return QAccessible::queryAccessibleInterface(W)->role(); };
    // The skinned form is announced as the window it is, not as a pane.
    QCOMPARE(role(&w), QAccessible::Window);
    TfrmExportProgress progress(&w, &rig.Dialogs);
    QCOMPARE(role(&progress), QAccessible::Dialog);
    QCOMPARE(role(Parts(w).btnOpen), QAccessible::Button);
    QCOMPARE(role(Parts(w).btnHeadFadeUnCheck), QAccessible::CheckBox);
    QCOMPARE(role(Parts(w).btnHeadFadeCheck), QAccessible::CheckBox);
    QCOMPARE(role(Parts(w).tbProgress), QAccessible::Slider);
    // Both buttons of the pair are asked with the window in one and the same state, so the checked
    // flag belongs to the button: the UnCheck one reports unchecked and the Check one checked,
    // whichever of them is showing.
    QVERIFY(!QAccessible::queryAccessibleInterface(Parts(w).btnHeadFadeUnCheck)->state().checked);
    QVERIFY(QAccessible::queryAccessibleInterface(Parts(w).btnHeadFadeCheck)->state().checked);
    QVERIFY(QAccessible::queryAccessibleInterface(Parts(w).btnMp3Enable)->state().checked);
    QCOMPARE(role(Parts(w).btnNormalizeUnCheck), QAccessible::CheckBox);
    QVERIFY(!QAccessible::queryAccessibleInterface(Parts(w).btnNormalizeUnCheck)->state().checked);
    // The bars read as song times.
    Parts(w).tbProgress->SetPosition(500);
    // The song opened above lasts 90 seconds and position 500 reads as 45, half of it, so the bar
    // counts in thousandths of the song: 500 / 1000 * 90 s = 00:45.
    QCOMPARE(QAccessible::queryAccessibleInterface(Parts(w).tbProgress)->text(QAccessible::Value),
             QStringLiteral("00:45"));
}

CELDOMO_QT_TEST(TAccessNamesTest);
#include "access_test.moc"
