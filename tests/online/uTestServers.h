#pragma once
// Servers the online tests talk to, all on loopback: the real ringservice program, an
// in-process HTTP server with handlers of the test's choosing, and a listener that accepts
// and never answers.
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/uGlobalFunc.h"

extern char** environ;

namespace celdomo::test {

// build/bin/ringservice on an ephemeral port.
class TRingServiceProcess {
public:
    explicit TRingServiceProcess(const std::string& DataFolder) {
        const std::string program = AppFolder() + "ringservice";
        std::vector<std::string> args = {program, "--port", "0", "--data", DataFolder};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        if (posix_spawn(&FPid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
            FPid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        std::string line;
        char c;
        while (FPid > 0 && read(fds[0], &c, 1) == 1 && c != '\n') line += c;
        close(fds[0]);
        const auto colon = line.rfind(':');
        if (colon != std::string::npos) FBase = "http://127.0.0.1:" + line.substr(colon + 1);
    }
    ~TRingServiceProcess() {
        if (FPid > 0) {
            kill(FPid, SIGTERM);
            int status;
            waitpid(FPid, &status, 0);
        }
    }
    const std::string& Base() const { return FBase; }  // empty when it did not start

private:
    pid_t FPid = -1;
    std::string FBase;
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
