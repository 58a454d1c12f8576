#pragma once
#include <QObject>
#include <functional>
#include <memory>

namespace celdomo::testing {

using TQtTestFactory = std::function<std::unique_ptr<QObject>()>;

// Registers a Qt Test class with the shared QApplication main; returns a dummy for static use.
int RegisterQtTest(const char* Name, TQtTestFactory Factory);

}  // namespace celdomo::testing

// One line per test class, after its definition.
#define CELDOMO_QT_TEST(Class)                                               \
    static const int Class##Registered = ::celdomo::testing::RegisterQtTest( \
        #Class, [] { return std::unique_ptr<QObject>(new Class); })
