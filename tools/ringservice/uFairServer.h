#pragma once
// An HTTP server that stays fair under hostile clients: a fixed pool of workers with a bounded
// queue, a deadline for the whole request head, a cap on the connections of one client
// address, and one access-log line per request.
#include <httplib.h>

#include <cstddef>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

namespace celdomo {

// Text a client chose, made safe for a log line: control characters become '?'.
std::string Printable(std::string Text);

struct TFairServerOptions {
    size_t Workers = 64;
    size_t QueueLimit = 256;     // accepted connections waiting for a worker
    size_t PerClientLimit = 16;  // connections at once from one address
    int HeaderTimeoutMs = 5000;  // request line and headers together
    int IdleTimeoutMs = 5000;    // keep-alive wait for the next request
    int BodyTimeoutMs = 120000;  // the whole body
    int ReadTimeoutMs = 10000;   // any single read or write
    size_t KeepAliveMaxRequests = 100;
    FILE* AccessLog = stderr;  // nullptr: no access log
};

// Threading: the listening thread accepts and hands each connection to the pool; a worker
// serves one connection at a time. FClients is guarded by FClientsLock; handlers run on the
// workers and must guard what they share.
class TFairServer : public httplib::Server {
public:
    explicit TFairServer(const TFairServerOptions& Options);

    // After bind_to_port: lets connection bursts queue in the kernel instead of having their
    // first attempts dropped (the library listens with a backlog of 5).
    void WidenBacklog();

private:
    bool process_and_close_socket(socket_t Sock) override;
    bool Admit(const std::string& Address);
    void Leave(const std::string& Address);
    bool Stopping() const;
    // Waits until Sock has a byte to read; false after TimeoutMs or when the server stops.
    bool WaitForRequest(socket_t Sock, int TimeoutMs) const;
    void TurnAway(socket_t Sock, const std::string& Address) const;
    void LogLine(const std::string& Address, const std::string& Method, const std::string& Path,
                 int Status, size_t Bytes, double Ms) const;

    TFairServerOptions FOptions;
    std::mutex FClientsLock;
    std::map<std::string, size_t> FClients;  // open connections per address
};

}  // namespace celdomo
