#include "app/uSongArguments.h"

#include <QFileInfo>
#include <QTimer>
#include <QUrl>
#include <cstdio>

#include "app/ufrmMain.h"
#include "link/uCopyData.h"

namespace celdomo {

namespace {

const char* const kOneFileOnly = "每次只能打开一个文件，请重新操作！";

}  // namespace

TSongArguments SongArguments(const QStringList& Arguments) {
    QStringList songs;
    bool options = true;
    for (const QString& argument : Arguments) {
        if (options && argument == QLatin1String("--")) {
            options = false;
            continue;
        }
        if (argument.isEmpty() || (options && argument.startsWith(QLatin1Char('-')))) continue;
        const QUrl url(argument);
        songs << (url.isLocalFile() ? url.toLocalFile() : argument);
    }
    TSongArguments result;
    if (songs.isEmpty()) return result;
    result.Song = QFileInfo(songs.front()).absoluteFilePath();
    result.Several = songs.size() > 1;
    return result;
}

bool HandSongOver(const TSongArguments& Arguments, const std::string& SocketPath,
                  std::string* Error) {
    if (Arguments.Several) {
        // The running window is not told; the one-file message goes where this start was
        // asked from.
        std::fprintf(stderr, "celdomo: %s\n", kOneFileOnly);
    }
    // Our own hand-over carries any name the file system holds, not only GBK ones.
    return SendOpenSongUtf8(Arguments.Song.toStdString(), SocketPath, Error);
}

void OpenSongArguments(TfrmMain& Window, const TSongArguments& Arguments) {
    if (Arguments.Song.isEmpty()) return;
    Window.OpenSong(Arguments.Song);
    if (!Arguments.Several) return;
    // Once the window is up and the song is on its way, as with files dropped on it.
    QTimer::singleShot(0, &Window, [&Window] {
        Window.Dialogs->Information(&Window, QString::fromUtf8(kOneFileOnly));
    });
}

}  // namespace celdomo
