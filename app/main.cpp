// The ringtone maker's window program: celdomo [SONG], SONG opened in the running copy when
// there is one.
#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>

#include "app/uStartup.h"

namespace {

// --help and --version answer on the terminal, with no window and no display needed.
bool AsksForHelpOrVersion(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const QLatin1String arg(argv[i]);
        if (arg == QLatin1String("--")) return false;
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h") ||
            arg == QLatin1String("--version") || arg == QLatin1String("-v")) {
            return true;
        }
    }
    return false;
}

int AnswerHelpOrVersion(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("celdomo"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CELDOMO_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Celdomo, a ringtone maker: opens SONG in its window (in the running window when there "
        "is one), to mark a section and save it as a ringtone.\n"
        "ringcut(1) does the same on the command line."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("song"),
                                 QStringLiteral("The song to open (MP3, WMA, WAV, Ogg, FLAC, "
                                                "APE, Opus, M4A, a video, or a CD track)."),
                                 QStringLiteral("[song]"));
    parser.process(app);  // prints the text asked for and ends the program
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (AsksForHelpOrVersion(argc, argv)) return AnswerHelpOrVersion(argc, argv);
    QApplication app(argc, argv);
    celdomo::SetProgramIcon(app);
    return celdomo::RunCeldomo(app);
}
