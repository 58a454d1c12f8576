// ringplay: plays a song through the player, so the player and the outputs can be heard.
//   ringplay [--output ds|fade|waveout|ks] [--device N] [--start P] [--seconds S] SONG
//   ringplay --list
// While it plays: Enter pauses and resumes, "q" and Enter quits.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/uDispatcher.h"
#include "platform/uGlobalFunc.h"
#include "player/uPlayer.h"
#include "player/uSoundDeviceEnum.h"

using namespace celdomo;

namespace {

// Printed for arguments main cannot use; each caller then exits with 2, while a song that does not
// open exits with 1.
void Usage() {
    std::fprintf(stderr,
                 "usage: ringplay [--output ds|fade|waveout|ks] [--device N] [--start P]"
                 " [--seconds S] SONG\n"
                 "       ringplay --list\n"
                 "While playing: Enter pauses and resumes, q and Enter quits.\n");
}

// The number before each name is its position in that list, which is the form --device takes. The
// direct and the fading output share one list, so a number means the same device for both.
void List() {
    std::printf("DirectSound devices (--output ds|fade):\n");
    for (int32_t i = 0; i < DSDeviceList().Count(); ++i) {
        std::printf("  %d  %s\n", i, DSDeviceList().Items(i).FDescription.c_str());
    }
    std::printf("waveOut devices (--output waveout; outside the list: the wave mapper):\n");
    for (int32_t i = 0; i < WaveOutDeviceList().Count(); ++i) {
        std::printf("  %d  %s\n", i, WaveOutDeviceList().Items(i).FName.c_str());
    }
    std::printf("kernel-streaming devices (--output ks):\n");
    for (int32_t i = 0; i < KStreamDeviceList().Count(); ++i) {
        std::printf("  %d  %s  (%s)\n", i, KStreamDeviceList().Items(i).FName.c_str(),
                    KStreamDeviceList().Items(i).FDeviceID.c_str());
    }
}

// Minutes are not folded into hours, so a long song simply shows more of them: 3725000 ms is 3725
// s and prints as 62:05. A negative time counts as zero, and the part of a second is cut off, not
// rounded.
std::string Clock(int32_t Ms) {
    char text[32];
    const int32_t s = Ms < 0 ? 0 : Ms / 1000;
    std::snprintf(text, sizeof text, "%.2d:%.2d", s / 60, s % 60);
    return text;
}

// A line from stdin when one is ready; false when none is (or stdin is closed).
bool ReadLine(std::string& Line, bool& Closed) {
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    // The zero timeout makes this a mere look, so the playing loop is not held up when nothing was
    // typed. POLLHUP counts as ready too, because the end of a closed pipe is found only by
    // reading it.
    if (poll(&fd, 1, 0) <= 0 || !(fd.revents & (POLLIN | POLLHUP))) return false;
    char c;
    Line.clear();
    for (;;) {
        // One byte at a time, so that nothing after the newline is taken: a second line already
        // typed stays in the descriptor, where the next poll still sees it.
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n <= 0) {
            Closed = true;
            // Text that ends without a newline still counts as a line: "q" and then end of input
            // returns true with Closed set, and the bare end returns false.
            return !Line.empty();
        }
        if (c == '\n') return true;
        Line += c;
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string outputName = "ds";
    int32_t device = 0;
    double seconds = 0;
    double start = 0;
    std::string song;
    // An option that needs a value but comes last matches none of its branches and ends in the
    // usage text, as does a second song name. --list acts as soon as it is met, whatever follows
    // it.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--list") {
            List();
            return 0;
        } else if (arg == "--output" && i + 1 < argc) {
            outputName = argv[++i];
        } else if (arg == "--device" && i + 1 < argc) {
            device = static_cast<int32_t>(std::strtol(argv[++i], nullptr, 10));
        } else if (arg == "--seconds" && i + 1 < argc) {
            seconds = std::strtod(argv[++i], nullptr);
        } else if (arg == "--start" && i + 1 < argc) {
            start = std::strtod(argv[++i], nullptr);
        } else if (!arg.empty() && arg[0] != '-' && song.empty()) {
            song = arg;
        } else {
            Usage();
            return 2;
        }
    }
    // "ds" and "fade" are the same kind of output and differ only in the fade flag, which is also
    // needed at the end to wait for the tail.
    uint8_t kind;
    bool fade = false;
    if (outputName == "ds") {
        kind = 0;
    } else if (outputName == "fade") {
        kind = 0;
        fade = true;
    } else if (outputName == "waveout") {
        kind = 1;
    } else if (outputName == "ks") {
        kind = 2;
    } else {
        Usage();
        return 2;
    }
    // The start is a fraction of the song, not a time: 0.25 begins a quarter of the way in.
    if (song.empty() || start < 0 || start > 1) {
        Usage();
        return 2;
    }

    TQueueDispatcher dispatcher;  // the player's events arrive here
    TPlayer player;
    player.SetVisualEnabled(false);
    player.SetFadeEnabled(fade);
    if (!player.SetOutputDevice(kind, device)) {
        std::fprintf(stderr, "ringplay: no device %d\n", device);
        return 2;
    }
    bool failed = false;
    bool finished = false;
    // The handlers mostly record what happened in these locals, and the two pumping loops below
    // read them to decide how to go on.
    TPlayerState state = psReady;
    player.OnOpenFileError = [&](TPlayerModule*) { failed = true; };
    player.OnFileFinishPlay = [&](TPlayerModule*) { finished = true; };
    player.OnPlayerStateChange = [&](TPlayerModule*, TPlayerState Cur, TPlayerState) {
        state = Cur;
        // Playing starts from the handler, as soon as the song is reported open, so no separate
        // step after the wait has to do it.
        if (Cur == psOpen) player.Play(start);
    };
    player.Open(song, false, 0, 0, 0);
    // The wait ends early on failure as well as on success, hence the second test of failed. After
    // 30000 ms without either, the song counts as unplayable.
    if (!dispatcher.PumpUntil([&] { return failed || state == psOpen; }, 30000) || failed) {
        std::fprintf(stderr, "ringplay: cannot play %s\n", song.c_str());
        return 1;
    }
    std::printf("%s: %s, %d Hz, %d channels, %d kbit/s, %s, through %s\n", song.c_str(),
                player.FileType().c_str(), player.GetSampleRate(), player.GetChannels(),
                player.GetBitRate(), Clock(player.GetLength()).c_str(), outputName.c_str());

    const uint32_t begin = GetTickCount32();
    bool quit = false;
    bool stdinClosed = false;
    int32_t shownMs = 0;
    double shownPosition = 0;
    while (!quit && !finished) {
        // This sets the pace of the loop: keys, the time limit and the status line are looked at
        // about once every 100 ms.
        dispatcher.PumpFor(100);
        std::string line;
        // After the end of input stdin is left alone, since poll would report it ready every
        // round; the song plays on without keys.
        if (!stdinClosed && ReadLine(line, stdinClosed)) {
            if (line == "q") {
                quit = true;
            } else if (state == psPlaying) {
                player.Pause();
            } else if (state == psPaused) {
                player.Resume();
            }
        }
        // Unsigned subtraction stays right when the tick counter wraps: from 4294967000 to 200
        // gives 496 ms. The span is wall time, so pauses count towards it, and 0 seconds means no
        // limit.
        if (seconds > 0 && GetTickCount32() - begin >= seconds * 1000) quit = true;
        // The player reports no play time while paused: show where it stopped.
        if (state == psPlaying) {
            shownMs = player.GetPlayTime();
            shownPosition = player.GetPosition();
        }
        // The carriage return rewrites the same line each round. The blanks in place of "paused"
        // and at the end wipe out what a longer text left behind, and without a newline the flush
        // below is needed to show it.
        std::printf("\r%s / %s  %5.1f%%  %s   ", Clock(shownMs).c_str(),
                    Clock(player.GetLength()).c_str(), shownPosition * 100,
                    state == psPaused ? "paused" : "      ");
        std::fflush(stdout);
    }
    // The fading output reports the end once the last sound is in its ring, then fades the
    // tail out: let that be heard.
    if (finished && fade) dispatcher.PumpFor(player.FadeOutMS());
    std::printf("\n%s\n", finished ? "end of song" : "stopped");
    player.Stop();
    return 0;
}
