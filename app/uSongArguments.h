#pragma once
#include <QString>
#include <QStringList>
#include <string>

namespace celdomo {

class TfrmMain;

// The songs named on the command line, as a file manager's "Open with" passes them.
struct TSongArguments {
    QString Song;          // the first, made absolute; "" = none
    bool Several = false;  // more than one was named: only the first is opened
};

// Arguments: the command line after the program's name, Qt's own options already taken out.
// Options ("-x") are skipped up to "--"; file:// addresses are taken as their local file.
TSongArguments SongArguments(const QStringList& Arguments);

// Hands the song to the running copy listening on SocketPath, as the main player does. False
// with a reason in Error when it cannot be carried or nobody takes it.
bool HandSongOver(const TSongArguments& Arguments, const std::string& SocketPath,
                  std::string* Error);

// Opens the song in Window, with the one-file message when several were named.
void OpenSongArguments(TfrmMain& Window, const TSongArguments& Arguments);

}  // namespace celdomo
