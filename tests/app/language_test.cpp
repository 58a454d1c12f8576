// The program in English and in its Chinese source texts.
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTest>
#include <QXmlStreamReader>

#include "skin/uDefaultSkin.h"
#include "tests/app/uAppTestKit.h"
#include "tests/app/uLanguageTestKit.h"
#include "tests/qtmain/uQtTestMain.h"
#include "translations/uLanguage.h"

using namespace celdomo;
using namespace celdomo::test;

namespace {

// The tests compare the texts the window shows with the translation file, in English and in the
// Chinese source. The file is read directly as XML to get each source text with its translation,
// and this pattern for Chinese characters finds what was left untranslated. A test of the English
// program makes its TLanguageRig before the window, whose texts are then checked after each change
// of state. The range covers the common ideographs but not Chinese punctuation.
const QRegularExpression kHan(QStringLiteral("[\\x{4e00}-\\x{9fff}]"));

// Every source text of the English translation file and its translation.
QList<std::pair<QString, QString>> TsMessages() {
    QFile file(QStringLiteral(CELDOMO_TS_FILE));
    // An unreadable file gives an empty list, which the size check in EveryTextHasItsEnglish turns
    // into a failure.
    if (!file.open(QIODevice::ReadOnly)) return {};
    QList<std::pair<QString, QString>> messages;
    QXmlStreamReader xml(&file);
    // The source is carried over to the translation that follows it in the same message, so the
    // pairing relies on that order in the file.
    QString source;
    // readNextStartElement returns false at each closing tag, so atEnd is what keeps the loop
    // going; the last branch steps past that tag. A parse error counts as the end and cannot loop
    // forever.
    while (xml.readNextStartElement() || !xml.atEnd()) {
        if (xml.isStartElement() && xml.name() == QLatin1String("source"))
            source = xml.readElementText();
        else if (xml.isStartElement() && xml.name() == QLatin1String("translation"))
            messages.append({source, xml.readElementText()});
        else if (!xml.isStartElement())
            xml.readNext();
    }
    return messages;
}

// The texts a window shows: labels, edits, list entries, tooltips, the title.
QStringList ShownTexts(QWidget& Window) {
    QStringList texts{Window.windowTitle()};
    // The search goes through the whole tree and includes hidden widgets, so a text that appears
    // only later is checked too.
    for (QWidget* w : Window.findChildren<QWidget*>()) {
        if (!w->toolTip().isEmpty()) texts << w->toolTip();
        if (auto* l = qobject_cast<QLabel*>(w)) texts << l->text();
        if (auto* e = qobject_cast<QLineEdit*>(w)) texts << e->text();
        if (auto* c = qobject_cast<QComboBox*>(w))
            for (int i = 0; i < c->count(); ++i) texts << c->itemText(i);
    }
    return texts;
}

}  // namespace

class TLanguageTest : public QObject {
    Q_OBJECT
private slots:
    void LanguageFollowsTheLocaleUnlessTold_data();
    void LanguageFollowsTheLocaleUnlessTold();
    void EveryTextHasItsEnglish();
    void EnglishWindowShowsNoChineseAndFits();
    void ChineseStaysTheDefault();
};

void TLanguageTest::LanguageFollowsTheLocaleUnlessTold_data() {
    QTest::addColumn<QString>("forced");
    QTest::addColumn<int>("system");
    QTest::addColumn<QString>("want");
    QTest::newRow("chinese locale") << "" << int(QLocale::Chinese) << "zh";
    QTest::newRow("english locale") << "" << int(QLocale::English) << "en";
    QTest::newRow("german locale") << "" << int(QLocale::German) << "en";
    // The C locale names no language, and the program then keeps its source texts.
    QTest::newRow("C locale") << "" << int(QLocale::C) << "zh";
    QTest::newRow("told en") << "en" << int(QLocale::Chinese) << "en";
    // The spaces and capitals show that the word is trimmed and compared without regard to case,
    // and that it wins over an English system.
    QTest::newRow("told zh") << " ZH " << int(QLocale::English) << "zh";
    QTest::newRow("told nonsense") << "fr" << int(QLocale::English) << "en";
}

void TLanguageTest::LanguageFollowsTheLocaleUnlessTold() {
    QFETCH(QString, forced);
    QFETCH(int, system);
    QFETCH(QString, want);
    QCOMPARE(LanguageFor(forced, static_cast<QLocale::Language>(system)), want);
}

void TLanguageTest::EveryTextHasItsEnglish() {
    const auto messages = TsMessages();
    // Without this the loop below would pass on an empty list and check nothing.
    QVERIFY(messages.size() > 40);
    TLanguageRig english("en");
    QVERIFY(english.Loaded);
    for (const auto& [source, translation] : messages) {
        // The lookup goes through the program's own function, so the comparison proves that the
        // loaded translation holds the text and not merely that the file does.
        const QString shown = Utf8Text(source.toUtf8().constData());
        QVERIFY2(!translation.isEmpty() && shown == translation, qPrintable(source));
        QVERIFY2(!kHan.match(shown).hasMatch(), qPrintable(shown));
        // The same number of place markers, so no value is lost in English.
        for (const char* marker : {"%1", "%2", "%3", "%4", "%5"})
            QVERIFY2(source.contains(marker) == shown.contains(marker), qPrintable(source));
    }
}

void TLanguageTest::EnglishWindowShowsNoChineseAndFits() {
    // Declared before the rig, the language is in force when the window is built and outlasts it,
    // since locals are destroyed in reverse order.
    TLanguageRig english("en");
    QVERIFY(english.Loaded);
    TAppRig rig;
    TfrmMain& w = rig.Start();
    // A QVERIFY that fails in here returns from the lambda alone; the failure is recorded and When
    // tells at which stage it happened.
    auto check = [&](const char* When) {
        for (const QString& t : ShownTexts(w))
            QVERIFY2(!kHan.match(t).hasMatch(), qPrintable(QString("%1: %2").arg(When, t)));
        for (QLabel* l : w.findChildren<QLabel*>()) {
            if (l->text().isEmpty() || l->isHidden() || l == Parts(w).pnlHot) continue;
            const QFontMetrics m(l->font());
            QVERIFY2(l->width() >= m.horizontalAdvance(l->text()),
                     qPrintable(QString("%1: %2 \"%3\"").arg(When, l->objectName(), l->text())));
        }
        // The recommended list beside the options covers none of them.
        for (QWidget* c : w.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            // Direct children share the window's coordinates with pnlHot, so the rectangles can be
            // compared as they are. The panel itself is left out because it would overlap itself.
            if (c == Parts(w).pnlHot || c->isHidden()) continue;
            QVERIFY2(!c->geometry().intersects(Parts(w).pnlHot->geometry()),
                     qPrintable(QString("%1: %2 under the list").arg(When, c->objectName())));
        }
    };
    check("new");
    QVERIFY(rig.Open(MakeSong(rig.Dir, "song.wav", 3)));
    check("opened");
    QVERIFY(Parts(w).lblSongInfo->text().contains(QStringLiteral("stereo")));
    w.Actions->Trigger(QStringLiteral("mark-end"));
    // The ring line is rebuilt from the marked section, so the next check sees its wording for a
    // cut song.
    w.UpdateRingInfo();
    check("cut");
    QCOMPARE(DefaultSkin::Language(), QStringLiteral("en"));
}

void TLanguageTest::ChineseStaysTheDefault() {
    TAppRig rig;
    TfrmMain& w = rig.Start();
    QCOMPARE(w.windowTitle(), QString::fromUtf8("Celdomo铃声制作软件"));
    // With no language rig in this test the lookup finds no translation and gives the source text
    // back unchanged.
    QCOMPARE(Utf8Text("曲首淡入"), QString::fromUtf8("曲首淡入"));
    QCOMPARE(DefaultSkin::Language(), QStringLiteral("zh"));
}

CELDOMO_QT_TEST(TLanguageTest);
#include "language_test.moc"
