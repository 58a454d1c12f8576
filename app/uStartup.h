#pragma once
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/ufrmMain.h"
#include "platform/uInstanceBlock.h"

class QApplication;
class QCoreApplication;
class QLocalServer;
class QWidget;

namespace celdomo {

// The single-instance rule. A block holding the running window's id; a second start asks
// that program to raise its window and ends. A block left by a crashed program names a window
// nobody answers for: the new start takes over.
// Threading: main thread only.
class TInstanceGuard {
public:
    // Name: the instance's name (its block and sockets); SocketPath: InstanceSocketPath(Name)
    // unless given.
    explicit TInstanceGuard(const std::string& Name = kDefaultInstanceName,
                            std::string SocketPath = {});
    ~TInstanceGuard();

    enum TClaim { clFirst, clRaised, clFailed };
    // clRaised: another instance raised its window, end now. clFailed: no block could be
    // made, end without a window. clFirst: this process runs the window; when the block's name
    // is held by something not the user's own, it runs without a block.
    TClaim Claim();
    // Stores the window's id and starts answering later starts for it.
    void Publish(QWidget* Window);
    // Releases the block (its name too when it still holds our id).
    void Release();
    uint32_t PublishedId() const { return FWindowId; }

    // Asks the program listening on SocketPath to raise its window; true when it answered
    // with WindowId (any id when WindowId is 0) within TimeoutMs.
    static bool AskToRaise(const std::string& SocketPath, uint32_t WindowId, int TimeoutMs);

private:
    TInstanceBlock FBlock;
    std::string FSocketPath;
    std::unique_ptr<QLocalServer> FServer;
    uint32_t FWindowId = 0;
};

// Qt's own Chinese texts (file dialogs, message-box buttons) for App, from Qt's translation
// folder, as the Chinese language installs them. False when they are not installed: Qt's
// English texts stay.
bool LoadQtTranslations(QCoreApplication& App);

// The program's icon, from the resources built into the program, on every window of App.
void SetProgramIcon(QApplication& App);

// The program: single instance, the main window made with Settings and its online parts, the
// message loop, the end. Started, when given, is called once the window is shown (the test
// driver starts there).
int RunCeldomo(QApplication& App, TMainWindowSettings Settings = {},
               const std::function<void(TfrmMain&)>& Started = {});

}  // namespace celdomo
