// The shared main of the Qt Test executables: one QApplication, every registered test class in
// turn. CELDOMO_QT_TEST_CLASS=<name> runs only that class; other arguments go to Qt Test.
#include "tests/qtmain/uQtTestMain.h"

#include <QApplication>
#include <QByteArray>
#include <QTest>
#include <string>
#include <utility>
#include <vector>

namespace celdomo::testing {

namespace {

std::vector<std::pair<std::string, TQtTestFactory>>& Registry() {
    static std::vector<std::pair<std::string, TQtTestFactory>> registry;
    return registry;
}

}  // namespace

int RegisterQtTest(const char* Name, TQtTestFactory Factory) {
    Registry().emplace_back(Name, std::move(Factory));
    return static_cast<int>(Registry().size());
}

}  // namespace celdomo::testing

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QByteArray only = qgetenv("CELDOMO_QT_TEST_CLASS");
    int failedClasses = 0;
    for (auto& [name, factory] : celdomo::testing::Registry()) {
        if (!only.isEmpty() && only.toStdString() != name) continue;
        std::unique_ptr<QObject> test = factory();
        if (QTest::qExec(test.get(), argc, argv) != 0) ++failedClasses;
    }
    return failedClasses;
}
