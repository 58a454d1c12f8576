#pragma once
// A language installed for one test; the Chinese source texts back after it.
#include <QCoreApplication>
#include <QTranslator>

#include "skin/uDefaultSkin.h"
#include "translations/uLanguage.h"

namespace celdomo::test {

struct TLanguageRig {
    explicit TLanguageRig(const QString& Language) {
        Loaded = Language == QLatin1String("zh") ||
                 InstallLanguage(*QCoreApplication::instance(), Language);
    }
    ~TLanguageRig() {
        for (QTranslator* t : QCoreApplication::instance()->findChildren<QTranslator*>()) {
            QCoreApplication::removeTranslator(t);
            delete t;
        }
        DefaultSkin::SetLanguage(QStringLiteral("zh"));
    }
    bool Loaded = false;
};

}  // namespace celdomo::test
