// ringservice: a reference implementation of the ringtone web service, for tests, demos and
// small deployments. It stores uploaded rings durably and answers the list and order pages
// the program asks for.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "online/uRingSearchResult.h"
#include "tools/ringservice/uRingService.h"
#include "tools/ringservice/uTsanSuppressions.h"

namespace fs = std::filesystem;
using namespace celdomo;

namespace {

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
    "  --threads N           workers serving connections (default 64)\n"
    "  --per-client N        connections at once from one address (default 16)\n"
    "  --queue N             accepted connections waiting for a worker (default 256)\n"
    "  --header-timeout-ms N time for a request's whole head (default 5000)\n"
    "  --quiet               no access log\n"
    "  --help                this text\n"
    "Each request is logged to stderr: address, method, path, status, bytes, milliseconds.\n"
    "SIGTERM or SIGINT: requests in flight finish, then the service ends.\n";

int Usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

bool ParseCount(const std::string& Text, int32_t Low, int32_t High, int32_t& Value) {
    const int32_t v = StrToIntDef(Text, Low - 1);
    if (v < Low || v > High) return false;
    Value = v;
    return true;
}

std::string DefaultDataFolder() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    const fs::path base = xdg != nullptr && xdg[0] == '/' ? fs::path(xdg)
                          : home != nullptr               ? fs::path(home) / ".local/share"
                                                          : fs::path("/tmp");
    return (base / "celdomo" / "ringservice").string();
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
        if (arg == "--quiet") {
            options.Server.AccessLog = nullptr;
            continue;
        }
        if (arg == "--set-aside-missing") {
            options.SetAsideMissing = true;
            continue;
        }
        if (i + 1 >= argc) return Usage();
        const std::string value = argv[++i];
        int32_t n = 0;
        if (arg == "--host") {
            host = value;
        } else if (arg == "--data") {
            options.DataFolder = value;
        } else if (arg == "--database") {
            options.Database = value;
        } else if (arg == "--port") {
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
        } else if (arg == "--header-timeout-ms") {
            if (!ParseCount(value, 1, 600000, n)) return Usage();
            options.Server.HeaderTimeoutMs = n;
            options.Server.IdleTimeoutMs = n;
        } else {
            return Usage();
        }
    }
    if (options.DataFolder.empty()) options.DataFolder = DefaultDataFolder();

    // Signals go to one waiting thread, which stops the server the normal way.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::unique_ptr<TRingService> service;
    try {
        service = std::make_unique<TRingService>(options, stderr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ringservice: %s: %s\n", options.DataFolder.c_str(), e.what());
        return 1;
    }
    TFairServer& server = service->Server();
    int bound = port;
    if (port == 0) {
        bound = server.bind_to_any_port(host);
        if (bound < 0) {
            std::fprintf(stderr, "ringservice: cannot listen on %s\n", host.c_str());
            return 1;
        }
    } else if (!server.bind_to_port(host, port)) {
        std::fprintf(stderr, "ringservice: cannot listen on %s:%d\n", host.c_str(), port);
        return 1;
    }
    server.WidenBacklog();
    std::printf("ringservice: listening on http://%s:%d\n", host.c_str(), bound);
    std::fflush(stdout);

    std::atomic<bool> listenEnded{false};
    std::thread stopper([&] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        // A signal that comes just before the server runs must still stop it.
        while (!server.is_running() && !listenEnded)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        server.stop();
    });
    // Returns once stopped and every worker has finished its connection.
    server.listen_after_bind();
    listenEnded = true;
    server.stop();
    pthread_kill(stopper.native_handle(), SIGTERM);  // wakes it when no signal came
    stopper.join();
    service.reset();  // the database closes after the last request
    return 0;
}
