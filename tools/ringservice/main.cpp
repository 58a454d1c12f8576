// ringservice: a reference implementation of the ringtone web service, for tests, demos and
// small deployments. It stores uploaded rings durably and answers the list and order pages
// the program asks for.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "online/uRingSearchResult.h"
#include "tools/ringservice/uRingService.h"

namespace fs = std::filesystem;
using namespace celdomo;

namespace {

// The defaults of --host and --port are written again at the top of main, so a change must be made
// in both places.
const char* kUsage =
    "usage: ringservice [options]\n"
    "  --host ADDR           address to listen on (default 127.0.0.1)\n"
    "  --port N              port (default 18642; 0 lets the system choose)\n"
    "  --data DIR            folder for the ring files (default\n"
    "                        $XDG_DATA_HOME/celdomo/ringservice)\n"
    "  --database DB         sqlite (default: DIR/rings.db), sqlite:FILE, or a PostgreSQL\n"
    "                        address postgresql://... shared by several ringservice processes\n"
    "                        (DIR must then be a folder they share)\n"
    "  --set-aside-missing   start although rings have no file in DIR: they leave the list\n"
    "                        until their files are back (without it the service refuses)\n"
    "  --threads N           workers for the catalogue and the disk (default 16)\n"
    "  --queue N             requests waiting for a worker (default 256)\n"
    "  --per-client N        connections at once from one address (default 256)\n"
    "  --max-connections N   connections at once in total (default 20000)\n"
    "  --header-timeout-ms N time for a request's whole head, and the longest wait for the\n"
    "                        next request on a kept-alive connection (default 5000)\n"
    "  --quiet               no access log\n"
    "  --help                this text\n"
    "Each request is logged to stderr: address, method, path, status, bytes, milliseconds.\n"
    "SIGTERM or SIGINT: requests in flight finish, then the service ends.\n"
    "Started by systemd with a listening socket (LISTEN_FDS), it serves that socket and\n"
    "ignores --host and --port.\n";

// Returns the exit status for a bad command line, so that main can print and leave in one
// statement. Failures after the parse give 1 instead.
int Usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

// The fallback given to StrToIntDef lies just below Low, so text that yields the fallback fails
// the same range test as a number that is too small. For 1 to 4096 the fallback is 0. Value is
// left as it was on failure, and Low must be above the smallest int32_t.
bool ParseCount(const std::string& Text, int32_t Low, int32_t High, int32_t& Value) {
    const int32_t v = StrToIntDef(Text, Low - 1);
    if (v < Low || v > High) return false;
    Value = v;
    return true;
}

// XDG_DATA_HOME counts only as an absolute path, as the XDG rules ask; a relative one would depend
// on the directory the service starts in. With HOME=/srv/a and no XDG_DATA_HOME the result is
// /srv/a/.local/share/celdomo/ringservice.
std::string DefaultDataFolder() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    const fs::path base = xdg != nullptr && xdg[0] == '/' ? fs::path(xdg)
                          : home != nullptr               ? fs::path(home) / ".local/share"
                                                          : fs::path("/tmp");
    return (base / "celdomo" / "ringservice").string();
}

// The socket systemd passes (its socket-activation protocol: LISTEN_PID names this process,
// LISTEN_FDS counts the sockets from fd 3 on); -1 when started otherwise.
int ListeningSocketFromSystemd() {
    const char* pid = std::getenv("LISTEN_PID");
    const char* fds = std::getenv("LISTEN_FDS");
    // The process number matters because the variables can be inherited: a child of the process
    // they were meant for would otherwise take its own fd 3 for a listening socket.
    if (pid == nullptr || fds == nullptr || StrToIntDef(pid, -1) != static_cast<int>(getpid()) ||
        StrToIntDef(fds, 0) < 1)
        return -1;
    // Not for the programs this one might start.
    unsetenv("LISTEN_PID");
    unsetenv("LISTEN_FDS");
    unsetenv("LISTEN_FDNAMES");
    // One socket is served, the first, even when LISTEN_FDS counts more.
    constexpr int kFirst = 3;
    int type = 0;
    socklen_t len = sizeof type;
    // getsockopt also fails when fd 3 is closed or is not a socket, so a wrong environment is
    // caught here.
    if (getsockopt(kFirst, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM) {
        std::fprintf(stderr, "ringservice: the socket from systemd is not a stream socket\n");
        return -1;
    }
    return kFirst;
}

// Used for the messages main prints. The question mark stays when the socket has no IP address or
// cannot be asked.
std::string LocalAddress(int Fd) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    char text[INET6_ADDRSTRLEN] = "?";
    if (getsockname(Fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        if (addr.ss_family == AF_INET)
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in&>(addr).sin_addr, text, sizeof text);
        else if (addr.ss_family == AF_INET6)
            inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6&>(addr).sin6_addr, text,
                      sizeof text);
    }
    return text;
}

// Each connection is a descriptor: the soft limit (often 1024) would cap the clients long
// before memory does.
void RaiseOpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        // A process may raise its soft limit up to the hard one without privileges. If the call
        // fails, the old limit simply stays.
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string host = "127.0.0.1";
    int32_t port = 18642;
    TRingServiceOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // The options without a value come before the test for a following argument; placed after
        // it, a final --quiet would be refused.
        if (arg == "--quiet") {
            options.Server.AccessLog = nullptr;
            continue;
        }
        if (arg == "--set-aside-missing") {
            options.SetAsideMissing = true;
            continue;
        }
        if (i + 1 >= argc) return Usage();
        // The value is taken before the option is known, so an unknown option ends in Usage
        // whether or not something follows it.
        const std::string value = argv[++i];
        int32_t n = 0;
        if (arg == "--host") {
            host = value;
        } else if (arg == "--data") {
            options.DataFolder = value;
        } else if (arg == "--database") {
            options.Database = value;
        } else if (arg == "--port") {
            // Zero is allowed here, unlike for the counts below, because it asks the system for a
            // free port.
            if (!ParseCount(value, 0, 65535, port)) return Usage();
        } else if (arg == "--threads") {
            if (!ParseCount(value, 1, 4096, n)) return Usage();
            options.Server.Workers = static_cast<size_t>(n);
        } else if (arg == "--queue") {
            if (!ParseCount(value, 1, 100000, n)) return Usage();
            options.Server.QueueLimit = static_cast<size_t>(n);
        } else if (arg == "--per-client") {
            if (!ParseCount(value, 1, 100000, n)) return Usage();
            options.Server.PerClientLimit = static_cast<size_t>(n);
        } else if (arg == "--max-connections") {
            if (!ParseCount(value, 1, 1000000, n)) return Usage();
            options.Server.MaxConnections = static_cast<size_t>(n);
        } else if (arg == "--header-timeout-ms") {
            if (!ParseCount(value, 1, 600000, n)) return Usage();
            options.Server.HeaderTimeoutMs = n;
        } else {
            return Usage();
        }
    }
    if (options.DataFolder.empty()) options.DataFolder = DefaultDataFolder();

    // Signals go to one waiting thread, which stops the server the normal way.
    sigset_t stopSignals;
    // Must happen before the service or any thread is made: new threads inherit the mask. In a
    // thread with SIGTERM unblocked, the signal's default action would end the process without
    // finishing the requests in flight.
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // Declared outside the try block, so that the service lives on until the reset at the end of
    // main.
    std::unique_ptr<TRingService> service;
    try {
        service = std::make_unique<TRingService>(options, stderr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ringservice: %s: %s\n", options.DataFolder.c_str(), e.what());
        return 1;
    }
    THttpFront& server = service->Server();
    const int activated = ListeningSocketFromSystemd();
    int bound = -1;
    if (activated >= 0) {
        bound = server.Adopt(activated);
        // The --host value plays no part with a passed socket, so the messages show the address
        // that socket is really bound to.
        host = LocalAddress(activated);
    } else {
        bound = server.Listen(host, port);
    }
    if (bound < 0) {
        std::fprintf(stderr, "ringservice: cannot listen on %s:%d\n", host.c_str(), port);
        return 1;
    }
    // Done before Run, so the higher limit holds from the first client on.
    RaiseOpenFileLimit();
    // Prints bound and not port, since with --port 0 only the former is the real port. The flush
    // lets a script that reads this line through a pipe see it at once.
    std::printf("ringservice: listening on http://%s:%d\n", host.c_str(), bound);
    std::fflush(stdout);

    // sigwait takes the blocked signal in an ordinary thread, where Stop may be called without the
    // limits of a signal handler. The thread starts after the socket is ready, so the early
    // returns above have no thread to join.
    std::thread stopper([&] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        server.Stop();
    });
    try {
        // Returns once stopped and every request in flight has its answer.
        server.Run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ringservice: %s\n", e.what());
        // The stopper may still be in sigwait. It has to be woken and joined before the return,
        // because destroying a joinable std::thread ends the process.
        pthread_kill(stopper.native_handle(), SIGTERM);
        stopper.join();
        return 1;
    }
    pthread_kill(stopper.native_handle(), SIGTERM);  // wakes it when no signal came
    // Comes before the reset, as the stopper holds a reference to the server inside the service.
    stopper.join();
    service.reset();  // the database closes after the last request
    return 0;
}
