/*
 * Settles on "zh" or "en" from the environment or the locale, then loads the one Qt translator
 * that choice needs. The rule takes its inputs as arguments, apart from the lookup that feeds it.
 * Failures are reported on stderr.
 */
#include "translations/uLanguage.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <cstdio>

#include "skin/uDefaultSkin.h"

namespace celdomo {

QString ChooseLanguage() {
    const QString forced = qEnvironmentVariable("CELDOMO_LANG");
    const QString language = LanguageFor(forced, QLocale::system().language());
    // The rule trims and lowercases too, so " EN " matches "en" and passes silently, while "fr" or
    // a lone space gets the message.
    if (!forced.isEmpty() && language != forced.trimmed().toLower())
        std::fprintf(stderr, "celdomo: CELDOMO_LANG must be zh or en; the locale decides\n");
    return language;
}

QString LanguageFor(const QString& Forced, QLocale::Language System) {
    const QString forced = Forced.trimmed().toLower();
    if (forced == QLatin1String("zh") || forced == QLatin1String("en")) return forced;
    if (System == QLocale::Chinese || System == QLocale::C || System == QLocale::AnyLanguage)
        return QStringLiteral("zh");
    return QStringLiteral("en");
}

bool InstallLanguage(QCoreApplication& App, const QString& Language) {
    // This runs before loading, so the skin has been given Language even when false is returned.
    DefaultSkin::SetLanguage(Language);
    auto* translator = new QTranslator(&App);
    bool loaded = false;
    if (Language == QLatin1String("zh")) {
        // The program's texts are Chinese already; Qt's own (file dialogs, message-box buttons)
        // follow them.
        loaded = translator->load(QLocale(QLocale::Chinese, QLocale::China),
                                  QStringLiteral("qtbase"), QStringLiteral("_"),
                                  QLibraryInfo::path(QLibraryInfo::TranslationsPath));
        if (!loaded) std::fprintf(stderr, "celdomo: Qt's Chinese translations are not installed\n");
    } else {
        // Qt's own texts are English without a translation.
        loaded = translator->load(QStringLiteral(":/translations/celdomo_%1.qm").arg(Language));
        if (!loaded) std::fprintf(stderr, "celdomo: no built-in translation for this language\n");
    }
    if (!loaded) {
        delete translator;
        return false;
    }
    // Installing does not transfer ownership; App, as parent, keeps the translator alive.
    QCoreApplication::installTranslator(translator);
    return true;
}

}  // namespace celdomo
