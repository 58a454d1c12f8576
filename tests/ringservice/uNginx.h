#pragma once
// nginx (Debian's nginx-light) in front of ringservice processes, as the cluster test and the
// load bench start it: in the foreground, with a configuration of their own in a folder.
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/ringservice/uServiceHarness.h"

extern char** environ;

namespace celdomo::test {

inline constexpr const char* kNginx = "/usr/sbin/nginx";

// nginx on 127.0.0.1:Port in front of the nodes 127.0.1.N:NodePorts[N-1], its files in Dir
// (which nginx's workers, "nobody" under root, must be able to reach), stopped at the end.
// The server block is the one docs/ringservice.md gives.
class TNginx {
public:
    TNginx(const std::string& Dir, const std::vector<int>& NodePorts, int Port) {
        namespace fs = std::filesystem;
        for (const char* sub : {"", "/body", "/proxy", "/fastcgi", "/uwsgi", "/scgi"}) {
            fs::create_directories(Dir + sub);
            // The workers run as "nobody" when nginx is started as root.
            chmod((Dir + sub).c_str(), 0777);
        }
        std::ofstream conf(Dir + "/nginx.conf");
        conf << "daemon off;\nworker_processes 2;\npid " << Dir << "/nginx.pid;\n"
             << "error_log " << Dir << "/error.log warn;\n"
             << "events { worker_connections 1024; }\nhttp {\n"
             << "  access_log off;\n"
             << "  client_body_temp_path " << Dir << "/body;\n"
             << "  proxy_temp_path " << Dir << "/proxy;\n"
             << "  fastcgi_temp_path " << Dir << "/fastcgi;\n"
             << "  uwsgi_temp_path " << Dir << "/uwsgi;\n"
             << "  scgi_temp_path " << Dir << "/scgi;\n"
             << "  upstream rings {\n";
        for (size_t i = 0; i < NodePorts.size(); ++i)
            conf << "    server 127.0.1." << i + 1 << ":" << NodePorts[i]
                 << " max_fails=1 fail_timeout=2s;\n";
        conf << "    keepalive 32;\n  }\n"
             << "  limit_conn_zone $binary_remote_addr zone=peraddr:1m;\n"
             << "  server {\n    listen 127.0.0.1:" << Port << ";\n"
             << "    client_max_body_size 16m;\n    client_header_timeout 5s;\n"
             << "    client_body_timeout 10s;\n    keepalive_timeout 5s;\n"
             << "    send_timeout 10s;\n    limit_conn peraddr 256;\n"
             << "    location / {\n      proxy_pass http://rings;\n"
             << "      proxy_http_version 1.1;\n      proxy_set_header Connection \"\";\n"
             << "      proxy_connect_timeout 2s;\n      proxy_read_timeout 30s;\n"
             << "    }\n  }\n}\n";
        conf.close();
        std::vector<std::string> args = {
            kNginx, "-p", Dir, "-c", Dir + "/nginx.conf", "-e", Dir + "/error.log"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&FPid, kNginx, nullptr, nullptr, argv.data(), environ) != 0) FPid = -1;
    }
    ~TNginx() {
        if (FPid <= 0) return;
        kill(FPid, SIGTERM);
        waitpid(FPid, nullptr, 0);
    }
    TNginx(const TNginx&) = delete;
    TNginx& operator=(const TNginx&) = delete;

private:
    pid_t FPid = -1;
};

}  // namespace celdomo::test
