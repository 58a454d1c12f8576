/*
 * Finds the desktop folder by asking a helper program, and writes a launcher file for a target
 * into a folder the caller names. RunForLine returns an empty text when the helper cannot be
 * started or exits with an error, and DesktopFolder then falls back to a path under HOME.
 * CreateDesktopShortcut quotes the target with DesktopExecQuote and leaves an existing entry
 * alone.
 */
#include "platform/uDesktopShortcut.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

extern char** environ;

namespace celdomo {
namespace {

std::string RunForLine(const char* Program, const char* Argument) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(Program), const_cast<char*>(Argument), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, Program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed before reading, or read would never see the end of the
    // output.
    close(fds[1]);
    std::string out;
    if (rc == 0) {
        // Output is drained before waiting: a child that fills the pipe would block in its write
        // and never exit.
        char buf[512];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // Text printed by a run that then failed is dropped, so the caller sees no half answer.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out.clear();
    }
    close(fds[0]);
    while (!out.empty() && (out.back() == '\n' || out.back() == '/')) out.pop_back();
    return out;
}

}  // namespace

std::string DesktopFolder() {
    std::string folder = RunForLine("xdg-user-dir", "DESKTOP");
    // Only an absolute path is accepted; anything else counts as no answer.
    if (!folder.empty() && folder[0] == '/') return folder;
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/Desktop";
}

std::string DesktopExecQuote(const std::string& Argument) {
    std::string out = "\"";
    for (char c : Argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    // The Exec value is itself a string value where backslashes are escapes, and '%' starts
    // a field code.
    std::string escaped;
    // This second pass works on the quoted text, so its order after the first matters: a$b%
    // becomes a\$b% above and a\\$b%% here, and a single backslash in the path ends up as four.
    for (char c : out) {
        if (c == '\\') {
            escaped += "\\\\";
        } else if (c == '%') {
            escaped += "%%";
        } else {
            escaped += c;
        }
    }
    return escaped;
}

bool CreateDesktopShortcut(const std::string& Target, const std::string& Title,
                           const std::string& Desktop) {
    if (Desktop.empty() || Target.empty()) return false;
    const std::string path = Desktop + "/" + Title + ".desktop";
    // lstat does not follow links, so a dangling symbolic link with this name also counts as
    // taken.
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) return false;
    const auto slash = Target.find_last_of('/');
    // The slash is kept so that "/app" gives "/" and not an empty folder.
    const std::string folder =
        slash == std::string::npos ? std::string(".") : Target.substr(0, slash + 1);
    const std::string text = "[Desktop Entry]\nType=Application\nName=" + Title +
                             "\nExec=" + DesktopExecQuote(Target) + "\nPath=" + folder +
                             "\nIcon=" + kProgramIconName + "\nTerminal=false\n";
    // O_EXCL: never replace what another process put there meanwhile.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
    if (fd < 0) return false;
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    // A partial file is removed, since it would make the next call stop at the existence check.
    // O_EXCL ensures that this call created it.
    if (!ok) unlink(path.c_str());
    return ok;
}

}  // namespace celdomo
