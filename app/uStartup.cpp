#include "app/uStartup.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QWidget>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "app/uOnlineWindows.h"
#include "app/uSongArguments.h"
#include "app/ufrmMain.h"
#include "link/uCopyData.h"
#include "platform/uDebugTrace.h"

namespace celdomo {

TInstanceGuard::TInstanceGuard(const std::string& Name, std::string SocketPath)
    : FBlock(Name),
      FSocketPath(SocketPath.empty() ? InstanceSocketPath(Name) : std::move(SocketPath)) {}

TInstanceGuard::~TInstanceGuard() { Release(); }

// A block that exists does not by itself end this start: only a matching answer on the socket
// does. When none comes, control falls through to Create.
TInstanceGuard::TClaim TInstanceGuard::Claim() {
    if (FBlock.OpenExisting()) {
        const uint32_t id = FBlock.Value();
        // 0: the other program is still making its window; it cannot be raised, so this
        // start runs a window of its own.
        if (id != 0 && !FSocketPath.empty() && AskToRaise(FSocketPath, id, 1500)) return clRaised;
    }
    if (FBlock.Create()) return clFirst;
    if (!FBlock.Foreign()) return clFailed;
    // Anyone can take the name first; that must not keep this user's program from running.
    DebugTrace("single instance: " + FBlock.ShmName() +
               " is not this user's own block; running without it");
    // A copy of ours that runs without the block still answers on its private socket.
    if (!FSocketPath.empty() && AskToRaise(FSocketPath, 0, 1500)) return clRaised;
    // No copy answered, so this start counts as the first; Publish opens the socket whatever
    // became of the block.
    return clFirst;
}

void TInstanceGuard::Publish(QWidget* Window) {
    // The id is cut to 32 bits, the width of the block's value and of the four-byte reply.
    FWindowId = static_cast<uint32_t>(Window->winId());
    if (FWindowId == 0) FWindowId = 1;  // 0 means "not made yet"
    FBlock.SetValue(FWindowId);
    if (FSocketPath.empty()) return;
    FServer = std::make_unique<QLocalServer>();
    FServer->setSocketOptions(QLocalServer::UserAccessOption);
    const QString name = QString::fromStdString(FSocketPath);
    // A socket file left behind by a run that crashed would make listen fail.
    QLocalServer::removeServer(name);
    if (!FServer->listen(name)) {
        DebugTrace("instance socket: " + FServer->errorString().toStdString());
        return;
    }
    // Window is the context object, so the handler is disconnected when the window dies, before
    // Release closes the server.
    QObject::connect(FServer.get(), &QLocalServer::newConnection, Window, [this, Window] {
        while (QLocalSocket* socket = FServer->nextPendingConnection()) {
            if (IsSameUserPeer(static_cast<int>(socket->socketDescriptor()))) {
                uint8_t bytes[4];
                // Low byte first, the order AskToRaise reads: 0x01020304 is sent as 04 03 02 01.
                for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(FWindowId >> (8 * i));
                socket->write(reinterpret_cast<const char*>(bytes), 4);
                socket->flush();
                if (Window->isMinimized()) Window->showNormal();
                Window->show();
                Window->raise();
                Window->activateWindow();
            }
            socket->disconnectFromServer();
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

// The normal path comes here twice, from RunCeldomo and then from the destructor; resetting an
// empty pointer does nothing, and the block is touched only while mapped.
void TInstanceGuard::Release() {
    FServer.reset();
    if (FBlock.IsMapped()) FBlock.Release(FWindowId);
}

// Blocks without an event loop. The timeout holds for each wait, not for the whole call, and the
// reply may arrive in pieces. A WindowId of 0 accepts any non-zero id.
bool TInstanceGuard::AskToRaise(const std::string& SocketPath, uint32_t WindowId, int TimeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(SocketPath));
    if (!socket.waitForConnected(TimeoutMs)) return false;
    if (!IsSameUserPeer(static_cast<int>(socket.socketDescriptor()))) return false;
    QByteArray reply;
    while (reply.size() < 4 && socket.waitForReadyRead(TimeoutMs)) reply += socket.readAll();
    if (reply.size() < 4) return false;
    uint32_t id = 0;
    for (int i = 0; i < 4; ++i)
        id |= static_cast<uint32_t>(static_cast<uint8_t>(reply[i])) << (8 * i);
    return id != 0 && (WindowId == 0 || id == WindowId);
}

bool LoadQtTranslations(QCoreApplication& App) {
    return InstallLanguage(App, QStringLiteral("zh"));
}

namespace {

// SIGTERM (a logout), SIGINT and SIGHUP end the program the way closing the window does, so
// what the window writes at its end (settings, usage counters) is written. The handler only
// writes the signal's number into a pipe that the event loop watches.
int gSignalPipe[2] = {-1, -1};

extern "C" void PassSignal(int Signal) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(Signal);
    [[maybe_unused]] const ssize_t written = ::write(gSignalPipe[1], &number, 1);
    errno = saved;
}

void QuitOnSignals(QApplication& App) {
    if (gSignalPipe[0] < 0 && ::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        DebugTrace(std::string("no pipe for signals: ") + std::strerror(errno));
        return;
    }
    auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, &App);
    QObject::connect(notifier, &QSocketNotifier::activated, &App, [&App] {
        unsigned char number = 0;
        if (::read(gSignalPipe[0], &number, 1) == 1) App.exit(128 + number);
    });
    struct sigaction action {};
    action.sa_handler = PassSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

}  // namespace

void SetProgramIcon(QApplication& App) {
    // The main window and every small window it opens carry the program's icon.
    QIcon icon;
    // Each picture is added to the one icon, so Qt can choose by the size it needs.
    for (const QFileInfo& picture : QDir(QStringLiteral(":/icon")).entryInfoList())
        icon.addFile(picture.filePath());
    App.setWindowIcon(icon);
}

int RunCeldomo(QApplication& App, TMainWindowSettings Settings,
               const std::function<void(TfrmMain&)>& Started) {
    // Tests run the program beside a real one; they give it a block and sockets of its own.
    const std::optional<std::string> name = InstanceNameSetting();
    if (!name) {
        std::fprintf(stderr,
                     "celdomo: CELDOMO_INSTANCE_NAME must be 1 to %zu letters, digits, "
                     "'.', '_' or '-'\n",
                     kMaxInstanceNameLength);
        return 2;
    }
    const TSongArguments songs = SongArguments(App.arguments().mid(1));
    TInstanceGuard guard(*name);
    switch (guard.Claim()) {
        case TInstanceGuard::clRaised: {
            // The running copy raised its window; the song named goes there too.
            std::string error;
            if (!songs.Song.isEmpty() && !HandSongOver(songs, CopyDataSocketPath(*name), &error)) {
                std::fprintf(stderr, "celdomo: the running copy did not take the song: %s\n",
                             error.c_str());
                return 1;
            }
            return 0;
        }
        case TInstanceGuard::clFailed:
            std::fprintf(stderr, "celdomo: the single-instance block cannot be made\n");
            return 1;
        case TInstanceGuard::clFirst:
            break;
    }
    App.setApplicationDisplayName(QString());
    InstallLanguage(App, ChooseLanguage());

    InstallOnlineWindows(Settings);
    QuitOnSignals(App);
    int rc = 0;
    {
        TfrmMain window(std::move(Settings));
        window.show();
        guard.Publish(&window);
        OpenSongArguments(window, songs);
        if (Started) Started(window);
        rc = App.exec();
    }
    guard.Release();
    return rc;
}

}  // namespace celdomo
