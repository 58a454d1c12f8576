// The settings file is read and written only when it is a regular file: a pipe or a device
// in its place would block the window's start or its writes for ever.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtTest>
#include <atomic>
#include <chrono>
#include <thread>

#include "app/uMainSettings.h"
#include "tests/fixtures/uFixtures.h"
#include "tests/qtmain/uQtTestMain.h"

using namespace celdomo;

class TSettingsFileTest : public QObject {
    Q_OBJECT
private slots:
    void APipeInPlaceOfTheFileIsPassedOver();
};

void TSettingsFileTest::APipeInPlaceOfTheFileIsPassedOver() {
    test::TTempDir dir;
    const std::string fifo = dir.File("celdomo.conf");
    QCOMPARE(mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<bool> loaded{false};
    std::atomic<bool> saved{false};
    std::atomic<bool> wrote{true};
    std::thread worker([&] {
        const TRememberedState state = LoadRemembered(QString::fromStdString(fifo));
        loaded = true;
        wrote = SaveRemembered(QString::fromStdString(fifo), state);
        saved = true;
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!saved && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool blocked = !saved;
    if (blocked) {
        // Release a reader or a writer stuck on the pipe so the test can end.
        for (int i = 0; i < 4 && !saved; ++i) {
            const int r = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
            const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (w >= 0) ::close(w);
            if (r >= 0) ::close(r);
        }
    }
    worker.join();
    QVERIFY2(!blocked, loaded ? "saving blocked on the pipe" : "loading blocked on the pipe");
    QVERIFY(!wrote);  // nothing is written into a pipe
    struct stat st {};
    QCOMPARE(::stat(fifo.c_str(), &st), 0);
    QVERIFY(S_ISFIFO(st.st_mode));  // and the pipe is left as it was
}

CELDOMO_QT_TEST(TSettingsFileTest);
#include "settings_file_test.moc"
