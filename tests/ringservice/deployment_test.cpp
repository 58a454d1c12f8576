// How ringservice is deployed: the systemd units CMake installs, and the service started by
// socket activation the way systemd's socket units start it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/fixtures/uFixtures.h"
#include "tests/ringservice/uServiceHarness.h"

using namespace celdomo;
namespace fs = std::filesystem;

// Checks the packaging from both ends: one test installs the unit files into a temporary prefix
// and has them read as text and by systemd-analyze, the other lets systemd-socket-activate hand a
// listening socket to the real program and talks HTTP to it. Both skip when the systemd tool they
// need is not installed. The second holds its process in a TChild, so a failed assertion on the
// way still ends it, and a normal run ends it with SIGTERM to see the exit status.
extern char** environ;

namespace {

// Program is pasted unquoted into a shell command, so pass a plain program name. The shell's exit
// code 0 means it was found.
bool OnPath(const std::string& Program) {
    return test::RunProgram({"sh", "-c", "command -v " + Program + " >/dev/null"}) == 0;
}

// A child process, killed and reaped unless the test reaped it.
struct TChild {
    // Above zero only while there is a child to reap; the destructor leaves -1 alone, since
    // kill(-1, ...) would signal every process it may.
    pid_t Pid = -1;
    ~TChild() {
        if (Pid > 0) {
            kill(Pid, SIGKILL);
            waitpid(Pid, nullptr, 0);
        }
    }
    // Returns the raw waitpid status, to be read with WIFEXITED and WEXITSTATUS. Pid is cleared
    // because a reaped pid can be reused, and the destructor would then kill a stranger. Call it
    // once, on a started child.
    int Stop(int Signal) {
        kill(Pid, Signal);
        int status = 0;
        waitpid(Pid, &status, 0);
        Pid = -1;
        return status;
    }
};

}  // namespace

TEST(DeploymentTest, TheInstalledUnitsPassSystemdsCheck) {
    if (!OnPath("systemd-analyze")) GTEST_SKIP() << "no systemd-analyze (Debian package systemd)";
    test::TTempDir prefix;
    std::string output;
    // cmake takes -D definitions for a script only when they come before -P.
    ASSERT_EQ(test::RunProgram({CELDOMO_CMAKE_COMMAND, "-DCMAKE_INSTALL_PREFIX=" + prefix.Path(),
                                "-P", CELDOMO_UNITS_INSTALL_SCRIPT},
                               &output),
              0)
        << output;
    const std::string system = prefix.File("lib/systemd/system/ringservice.service");
    const std::string user = prefix.File("lib/systemd/user/ringservice.service");
    const std::string socket = prefix.File("lib/systemd/user/ringservice.socket");
    for (const std::string& unit : {system, user, socket})
        ASSERT_TRUE(fs::exists(unit)) << unit << " is not installed";
    const std::string systemText = test::ReadText(system);
    for (const char* line :
         {"User=ringservice", "StateDirectory=ringservice", "ProtectSystem=strict",
          "Restart=on-failure", "KillSignal=SIGTERM", "--data /var/lib/ringservice"})
        EXPECT_NE(systemText.find(line), std::string::npos) << line;
    // The units name the program where it was installed.
    const std::string program = prefix.File("bin/ringservice");
    // The character after the path matters: the system unit goes on with options, the user unit's
    // line ends right there.
    EXPECT_NE(systemText.find("ExecStart=" + program + " "), std::string::npos) << systemText;
    EXPECT_NE(test::ReadText(user).find("ExecStart=" + program + "\n"), std::string::npos);
    EXPECT_NE(test::ReadText(socket).find("ListenStream=127.0.0.1:18642"), std::string::npos);

    // systemd checks that the program it would start exists.
    fs::create_directories(prefix.File("bin"));
    fs::copy_file(AppFolder() + "ringservice", program);
    test::TTempDir runtime;
    // The --user check below looks for its runtime directory here, so it does not depend on a
    // login session.
    test::TScopedEnv runtimeDir("XDG_RUNTIME_DIR", runtime.Path().c_str());
    EXPECT_EQ(test::RunProgram({"systemd-analyze", "verify", "--man=no", system}, &output), 0)
        << output;
    EXPECT_EQ(test::RunProgram({"systemd-analyze", "verify", "--user", "--man=no", socket, user},
                               &output),
              0)
        << output;
}

TEST(DeploymentTest, StartedThroughItsSocketItServesTheSocketItWasGiven) {
    if (!OnPath("systemd-socket-activate"))
        GTEST_SKIP() << "no systemd-socket-activate (Debian package systemd)";
    test::TTempDir dir;
    const int port = test::FreePort();
    const std::string address = "127.0.0.1:" + std::to_string(port);
    // systemd's own stand-in for a socket unit: it listens, and on the first connection
    // execs the service with the socket as fd 3, LISTEN_FDS=1 and LISTEN_PID its pid.
    std::vector<std::string> args = {
        "systemd-socket-activate", "-l",     address, AppFolder() + "ringservice", "--data",
        dir.File("data"),          "--port", "1"};
    // These pointers lead into the strings of args, which must stay unchanged until the spawn.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output gets a file of its own because its whole text is compared below.
    posix_spawn_file_actions_addopen(&actions, 1, dir.File("out.log").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, dir.File("err.log").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    TChild child;
    ASSERT_EQ(posix_spawnp(&child.Pid, args[0].c_str(), &actions, nullptr, argv.data(), environ),
              0);
    posix_spawn_file_actions_destroy(&actions);

    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(1, 0);
    client.set_read_timeout(5, 0);
    test::TReply health;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    // Status 0 stands for no reply yet and is retried until the deadline; any other status ends
    // the loop, and the assertion judges it.
    while (health.Status == 0 && std::chrono::steady_clock::now() < end) {
        health = test::Get(client, "/health");
        if (health.Status == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(health.Status, 200) << test::ReadText(dir.File("err.log"));
    EXPECT_EQ(health.Body, "ok\n");
    const std::string audio = test::RandomBytes(5000, 3);
    const test::TReply added =
        test::Upload(client, test::TUploadForm::For(audio, "on demand", "s"));
    EXPECT_EQ(added.Status, 200);
    EXPECT_TRUE(test::Get(client, "/ring/" + added.Body).Body == audio);
    // It says where it listens: the socket it was given, not --port.
    EXPECT_EQ(test::ReadText(dir.File("out.log")),
              "ringservice: listening on http://" + address + "\n");

    // The activator execs the service, so the child's pid is now the service's own and the status
    // is its exit.
    const int status = child.Stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << status << test::ReadText(dir.File("err.log"));
}
