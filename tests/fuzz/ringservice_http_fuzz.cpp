// What a client sends the ring service's HTTP front: any bytes on a connection must end in an
// answer or a closed connection, never a crash, and the handlers see only whole, decoded
// requests. The front runs in this process on a loopback port; each input is one connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "tools/ringservice/uHttpFront.h"

using namespace celdomo;

// The front's thread frees a connection's memory a moment after the client saw it close, so
// libFuzzer's count of allocations per input would report that as a leak. The service's own
// leak checks run in the AddressSanitizer tests, which end it cleanly.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

// The front with routes of the shapes the service has: a multipart form, a query, a file
// reply with ranges.
int Port() {
    static int port = [] {
        THttpFrontOptions options;
        options.AccessLog = nullptr;
        options.Workers = 2;
        options.HeaderTimeoutMs = 200;  // a head cut off by the input ends quickly
        // Never destroyed: its thread serves until the process ends.
        auto& front = *new THttpFront(options);
        front.Route("POST", "/upload", [](const THttpRequest& Req, THttpResponse& Res) {
            size_t bytes = 0;
            for (const auto& [name, part] : Req.Parts) bytes += name.size() + part.Content.size();
            Check(bytes <= (16u << 20) + 65536);
            Res.SetContent(std::to_string(bytes), "text/plain");
        });
        front.Route("GET", "/list", [](const THttpRequest& Req, THttpResponse& Res) {
            Res.SetContent(Req.Param("sid") + Req.Param("page"), "text/plain");
        });
        front.Route("GET", "/ring/{id}", [](const THttpRequest& Req, THttpResponse& Res) {
            Check(Req.Matches.size() == 2 && !Req.Matches[1].empty() && Req.Matches[1].size() <= 9);
            FILE* file = tmpfile();
            std::fputs("0123456789abcdefghijklmnopqrstuvwxyz", file);
            std::fflush(file);
            Res.SetFile(dup(fileno(file)), 36, "audio/mpeg");
            std::fclose(file);
        });
        const int bound = front.Listen("127.0.0.1", 0);
        Check(bound > 0);
        std::thread([&front] { front.Run(); }).detach();
        return bound;
    }();
    return port;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(Port()));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Check(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0);
    for (size_t sent = 0; sent < Size;) {
        const ssize_t n = send(fd, Data + sent, Size - sent, MSG_NOSIGNAL);
        if (n <= 0) break;  // the front may refuse and close before reading it all
        sent += static_cast<size_t>(n);
    }
    shutdown(fd, SHUT_WR);
    // An answer or a close soon after the head's span, however the bytes were.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    char buffer[4096];
    bool closed = false;
    while (!closed && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        closed = recv(fd, buffer, sizeof buffer, 0) <= 0;
    }
    close(fd);
    Check(closed);
    return 0;
}
