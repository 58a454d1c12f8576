#pragma once
#include <QCoreApplication>
#include <QLocale>
#include <QString>

namespace celdomo {

// Every text the windows show passes here: the Chinese source text (UTF-8), or its
// translation in the language installed by InstallLanguage.
inline QString Utf8Text(const char* Text) { return QCoreApplication::translate("celdomo", Text); }

// The program's language: "zh" or "en". CELDOMO_LANG=zh|en decides; otherwise the locale's
// language (LANG, LC_ALL...): Chinese, or a locale naming no language (C, POSIX) keep the
// Chinese source texts, any other language gets English.
QString ChooseLanguage();
// The rule itself: Forced is CELDOMO_LANG's value, System the locale's language.
QString LanguageFor(const QString& Forced, QLocale::Language System);

// Installs Language ("zh" or "en") for App: the program's translation built in (none for the
// Chinese source), Qt's own dialog texts (Qt's Chinese ones for "zh"), and the skin's caption
// pictures. False when a translation could not be loaded: the texts then stay Chinese.
// Call before any window is made. Threading: main thread only.
bool InstallLanguage(QCoreApplication& App, const QString& Language);

}  // namespace celdomo
