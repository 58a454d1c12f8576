#pragma once
// Servers the online tests talk to, all on loopback: the real ringservice program, an
// in-process HTTP server with handlers of the test's choosing, and a listener that accepts
// and never answers.
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures/uServiceProcess.h"

namespace celdomo::test {

// build/bin/ringservice on an ephemeral port, storing in DataFolder; stopped like a service
// manager stops it.
class TRingServiceProcess {
public:
    explicit TRingServiceProcess(const std::string& DataFolder)
        : FProcess({"--data", DataFolder}, "", SIGTERM) {}
    // Empty when it did not start.
    std::string Base() const { return FProcess.Started() ? FProcess.Base() : std::string(); }

private:
    TServiceProcess FProcess;
};

// An httplib server on its own thread.
class TLocalHttpServer {
public:
    httplib::Server Server;
    void Start() {
        FPort = Server.bind_to_any_port("127.0.0.1");
        FThread = std::thread([this] { Server.listen_after_bind(); });
        while (!Server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~TLocalHttpServer() {
        Server.stop();
        if (FThread.joinable()) FThread.join();
    }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(FPort); }

private:
    int FPort = -1;
    std::thread FThread;
};

// Accepts connections and never answers: a stalled service.
class TSilentListener {
public:
    TSilentListener() {
        FFd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(FFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        getsockname(FFd, reinterpret_cast<sockaddr*>(&addr), &len);
        FPort = ntohs(addr.sin_port);
        listen(FFd, 8);
    }
    ~TSilentListener() { close(FFd); }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(FPort); }

private:
    int FFd;
    int FPort = 0;
};

// A loopback port with nothing listening.
inline std::string UnreachableBase() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    const int port = ntohs(addr.sin_port);
    close(fd);
    return "http://127.0.0.1:" + std::to_string(port);
}

}  // namespace celdomo::test
