// ringsend: sends a ring to a phone from the command line: a phone the desktop has mounted
// or one on USB, a KDE Connect / GSConnect device, any phone by a QR code, the ring service.
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "phone/uPhoneTargets.h"
#include "ring/uRingType.h"

using namespace celdomo;

namespace {

// Distinct codes let a script tell the failures apart. kExitUsage comes from main's checks of the
// command line, before a target is looked for; the codes above it come from ExitOf after a send.
enum TExitCode {
    kExitOk = 0,
    kExitUsage = 2,
    kExitCannotOpen = 3,
    kExitNoPhone = 4,
    kExitFailed = 5,
};

const char* const kUsage =
    "Usage: ringsend --list\n"
    "       ringsend [--type ringtone|notification|alarm] RING TARGET\n"
    "       ringsend --qr [--interface NAME] [--seconds N] RING\n"
    "\n"
    "  --list          the targets reachable now, one a line: ID, a tab, the name\n"
    "  RING TARGET     sends RING to TARGET, an ID from --list or folder:PATH (a phone's\n"
    "                  storage by its folder); on a phone's storage the type chooses the\n"
    "                  folder Ringtones/, Notifications/ or Alarms/ (default: ringtone)\n"
    "  --qr            offers RING on the local network and prints a QR code of its address\n"
    "                  for the phone's camera; ends when the phone has fetched it\n"
    "  --interface N   the network interface to offer it on (default: the default route's)\n"
    "  --seconds N     how long the offer stays up (default 600)\n";

// A global, since a signal handler gets no context of its own. With OnSignal installed, a signal
// sets this flag instead of killing the process; main hands the flag to Send.
std::atomic<bool> gCancel{false};

void OnSignal(int) { gCancel.store(true); }

// An error without a case of its own gives kExitFailed, so a value added to TSendError still
// yields a failure code here.
int ExitOf(TSendError Error) {
    switch (Error) {
        case TSendError::None:
            return kExitOk;
        case TSendError::RingUnreadable:
            return kExitCannotOpen;
        case TSendError::NoPhone:
            return kExitNoPhone;
        default:
            return kExitFailed;
    }
}

}  // namespace

int main(int argc, char** argv) {
    bool list = false, qr = false;
    TRingToSend ring;
    TWebOfferOptions offer;
    std::string positional[2];
    int positionals = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Moves i on to the value, so the loop does not see it as an argument: for "--type alarm"
        // at i = 1 it returns argv[2] and leaves i at 2. It ends the program itself, as a lambda
        // cannot return from main.
        auto value = [&](const char* Name) -> const char* {
            if (i + 1 >= argc) {
                fprintf(stderr, "ringsend: %s needs a value\n", Name);
                exit(kExitUsage);
            }
            return argv[++i];
        };
        if (arg == "--list") {
            list = true;
        } else if (arg == "--qr") {
            qr = true;
        } else if (arg == "--type") {
            const std::optional<TRingType> type = RingTypeOfName(value("--type"));
            if (!type) {
                fprintf(stderr, "ringsend: --type is ringtone, notification or alarm\n");
                return kExitUsage;
            }
            ring.Type = *type;
        } else if (arg == "--interface") {
            offer.Interface = value("--interface");
        } else if (arg == "--seconds") {
            char* end = nullptr;
            const long seconds = strtol(value("--seconds"), &end, 10);
            // strtol stops at the first character it cannot use, so "60s" leaves end at the s and
            // is refused. The upper bound also keeps the product below in an int: 86400 * 1000 is
            // 86400000.
            if (!end || *end || seconds < 1 || seconds > 24 * 3600) {
                fprintf(stderr, "ringsend: --seconds takes 1 to 86400\n");
                return kExitUsage;
            }
            offer.LifetimeMs = static_cast<int>(seconds * 1000);
        } else if (arg == "--help" || arg == "-h") {
            fputs(kUsage, stdout);
            return kExitOk;
        } else if (arg.size() > 1 && arg[0] == '-') {
            fprintf(stderr, "ringsend: unknown option %s\n%s", arg.c_str(), kUsage);
            return kExitUsage;
        } else if (positionals < 2) {
            positional[positionals++] = arg;
        } else {
            fputs(kUsage, stderr);
            return kExitUsage;
        }
    }
    const int wanted = list ? 0 : qr ? 1 : 2;
    // Tested apart from the count, because wanted looks at list first and would let --list --qr
    // through with no positional argument.
    if ((list && qr) || positionals != wanted) {
        fputs(kUsage, stderr);
        return kExitUsage;
    }
    TPhoneTargets targets(offer);
    if (list) {
        for (const TPhoneTarget& target : targets.List()) {
            printf("%s\t%s%s%s%s\n", target.Id.c_str(), target.Name.c_str(),
                   target.Detail.empty() ? "" : " (", target.Detail.c_str(),
                   target.Detail.empty() ? "" : ")");
        }
        return kExitOk;
    }
    // Installed after --list has returned, so a listing can still be interrupted in the usual way.
    signal(SIGINT, OnSignal);
    signal(SIGTERM, OnSignal);
    ring.FileName = positional[0];
    // The QR offer goes through Send like a phone does, under an ID built here: --interface eth0
    // gives "qr:eth0".
    const std::string id =
        qr ? (offer.Interface.empty() ? "qr" : "qr:" + offer.Interface) : positional[1];
    TSendEvents events;
    const bool terminal = isatty(STDERR_FILENO);
    int lastPercent = -1;
    events.OnProgress = [&](int64_t Done, int64_t Total) {
        // A Total of zero or less would break the division below.
        if (!terminal || Total <= 0) return;
        // Multiplied first, because 50 / 200 is 0 in integers while 50 * 100 / 200 gives 25.
        const int percent = static_cast<int>(Done * 100 / Total);
        if (percent == lastPercent) return;
        lastPercent = percent;
        fprintf(stderr, "\r%3d%%", percent);
    };
    events.OnAddress = [](const std::string& Address) {
        const TQrCode code = EncodeQr(Address);
        fputs(QrForTerminal(code, 2, isatty(STDOUT_FILENO)).c_str(), stdout);
        printf("%s\n", Address.c_str());
        printf(
            "Android: open the download and choose it as the ringtone.\n"
            "iPhone: download the .m4r ring, open it in GarageBand and share it as a "
            "ringtone.\n");
        // When stdout is a pipe it is buffered in full, and the address would otherwise stay in
        // the buffer while Send still runs.
        fflush(stdout);
    };
    const TSendResult result = targets.Send(id, ring, events, gCancel);
    // Ends the line that the carriage returns kept rewriting; -1 means no percentage was printed.
    if (lastPercent >= 0) fputs("\n", stderr);
    if (!result.Ok()) {
        fprintf(stderr, "ringsend: %s%s%s\n", TextOf(result.Error),
                result.Detail.empty() ? "" : ": ", result.Detail.c_str());
        return ExitOf(result.Error);
    }
    printf("sent: %s\n", result.Delivered.c_str());
    return kExitOk;
}
