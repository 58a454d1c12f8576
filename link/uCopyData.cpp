/*
 * Carries small messages between programs of one user over Unix domain sockets. A socket path is
 * built from the first usable private folder and the instance name. The sender checks the path,
 * the owner of the socket file and then the connected peer before it writes an 8-byte header and
 * the payload. On the other end TCopyDataReader collects whatever pieces arrive, Feed before Next,
 * and gives back whole messages. Two kinds of open-song request travel this way, told apart by
 * dwData, and SongToOpen turns either back into a UTF-8 path.
 */
#include "link/uCopyData.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "link/ZNCmdStream.h"
#include "platform/uByteOrder.h"
#include "platform/uCodePage.h"
#include "platform/uDebugTrace.h"
#include "platform/uInstanceBlock.h"

namespace celdomo {
namespace {

// dwData at offset 0 and cbData at offset 4. EncodeCopyData writes this layout and both methods of
// TCopyDataReader read it, so they have to change together.
constexpr size_t kHeaderBytes = 8;

void SetError(std::string* error, const std::string& text) {
    if (error != nullptr) *error = text;
}

// Reads errno when called, so it must run before anything that may overwrite it, such as the close
// in ~TFd.
std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

// Shifting instead of copying memory gives the same bytes on any host: 0x0102 becomes 02 01 00 00.
void PutLE32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A folder only this user can enter: a real directory (no symbolic link), owned by the user,
// with no access for group or others.
bool IsPrivateFolder(const std::string& folder) {
    struct stat st {};
    // lstat looks at a link itself, not at its target, so a link fails the S_ISDIR test below.
    if (lstat(folder.c_str(), &st) != 0) return false;
    // The mask keeps the group and other bits: mode 0700 leaves 0 and passes, 0750 leaves 050 and
    // fails.
    return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

// Makes Folder (and missing parents, which are the user's own) unless it exists; true when it
// then is a private folder. An existing folder is never loosened or taken over.
bool MakePrivateFolder(const std::string& Folder) {
    // An existing folder makes mkdir fail with EEXIST, which goes straight to the check at the
    // end. ENOENT means that a parent is missing.
    if (mkdir(Folder.c_str(), 0700) != 0 && errno == ENOENT) {
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(Folder).parent_path(), ec);
        // Neither this result nor ec is looked at, because IsPrivateFolder judges what is on the
        // disk afterwards, whoever made it.
        mkdir(Folder.c_str(), 0700);
    }
    return IsPrivateFolder(Folder);
}

// Relative values are passed over, since they would name different folders depending on the
// working folder. Without a usable HOME the user database is asked; the result is "" when that
// gives no absolute path either.
std::string UserCacheFolder() {
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && cache[0] == '/')
        return cache;
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        const passwd* entry = getpwuid(getuid());
        home = entry != nullptr ? entry->pw_dir : nullptr;
    }
    if (home == nullptr || home[0] != '/') return std::string();
    return std::string(home) + "/.cache";
}

// A folder where not even the default sockets fit a socket address is no use.
constexpr size_t kLongestDefaultSocketName = sizeof("/celdomo-instance.sock") - 1;

// The socket file names: Stem.sock for the default instance, Stem@Name.sock for another ('@'
// cannot occur in a name, so no two instances or kinds share a file).
std::string SocketPath(const std::string& InstanceName, const std::string& Stem) {
    if (!IsValidInstanceName(InstanceName)) return std::string();
    const std::string folder = LocalSocketFolder();
    if (folder.empty()) return std::string();
    const std::string path = InstanceName == kDefaultInstanceName
                                 ? folder + "/" + Stem + ".sock"
                                 : folder + "/" + Stem + "@" + InstanceName + ".sock";
    // The terminating NUL needs a place too, hence >=: with Linux's 108-byte sun_path the longest
    // path accepted has 107 bytes.
    if (path.size() >= sizeof(sockaddr_un::sun_path)) {
        DebugTrace("local sockets: " + path + " is too long for a socket address");
        return std::string();
    }
    return path;
}

// Owns one descriptor, so every early return in SendCopyData closes the socket. A negative value,
// from a failed socket call, is left alone.
class TFd {
public:
    explicit TFd(int fd) : FFd(fd) {}
    ~TFd() {
        if (FFd >= 0) close(FFd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return FFd; }

private:
    int FFd;
};

}  // namespace

// Tries the candidates in order and returns the first that passes. Nothing is cached, so both
// sides find the same folder only while they see the same environment.
std::string LocalSocketFolder() {
    struct TCandidate {
        std::string Folder;
        bool Make;  // false for the runtime folder: the session makes that one, never we
    };
    std::vector<TCandidate> candidates;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime != nullptr && runtime[0] == '/')
        candidates.push_back({runtime, false});
    std::string tmp = "/tmp";
    if (const char* dir = std::getenv("TMPDIR"); dir != nullptr && dir[0] == '/') tmp = dir;
    candidates.push_back({tmp + "/celdomo-" + std::to_string(getuid()), true});
    if (const std::string cache = UserCacheFolder(); !cache.empty())
        candidates.push_back({cache + "/celdomo/sockets", true});
    for (TCandidate& candidate : candidates) {
        // Trailing slashes must go before the check: lstat on "link/" would follow the link and
        // report the folder behind it.
        std::string& folder = candidate.Folder;
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        // Tested before a folder is made, so none is created that could not be used. The longest
        // default name has 22 characters, so with 108 bytes of sun_path a folder of 85 still fits
        // and one of 86 does not.
        if (folder.size() + kLongestDefaultSocketName >= sizeof(sockaddr_un::sun_path)) continue;
        if (candidate.Make ? MakePrivateFolder(folder) : IsPrivateFolder(folder)) return folder;
        DebugTrace("local sockets: " + folder + " is not this user's private folder, passed over");
    }
    return std::string();
}

std::string CopyDataSocketPath(const std::string& InstanceName) {
    return SocketPath(InstanceName, "celdomo");
}

// Without a name from the setting the result is "", which SendCopyData refuses as a path.
std::string CopyDataSocketPath() {
    const std::optional<std::string> name = InstanceNameSetting();
    return name ? CopyDataSocketPath(*name) : std::string();
}

std::string InstanceSocketPath(const std::string& InstanceName) {
    return SocketPath(InstanceName, "celdomo-instance");
}

// Data may be null when Size is 0. A 5-byte block with dwData 5 becomes 13 bytes: 05 00 00 00
// twice, then the block.
std::vector<uint8_t> EncodeCopyData(uint32_t dwData, const void* Data, uint32_t Size) {
    std::vector<uint8_t> out;
    out.reserve(kHeaderBytes + Size);
    PutLE32(out, dwData);
    PutLE32(out, Size);
    const auto* bytes = static_cast<const uint8_t*>(Data);
    if (Size > 0) out.insert(out.end(), bytes, bytes + Size);
    return out;
}

// Walks over the buffered messages without removing them; Next does that. A failure is final and
// also drops complete messages that Next has not yet handed out.
bool TCopyDataReader::Feed(const void* Bytes, size_t Count) {
    if (FFailed) return false;
    const auto* bytes = static_cast<const uint8_t*>(Bytes);
    FPending.insert(FPending.end(), bytes, bytes + Count);
    // Look at every complete header now, so an oversized announcement fails at once.
    size_t at = 0;
    // The subtraction cannot wrap, because the offset moves only past messages that are wholly in
    // the buffer.
    while (FPending.size() - at >= kHeaderBytes) {
        const uint32_t cbData = GetLE32(FPending.data() + at + 4);
        if (cbData > kMaxCopyDataBytes) {
            FFailed = true;
            FPending.clear();
            return false;
        }
        if (FPending.size() - at - kHeaderBytes < cbData) break;
        at += kHeaderBytes + cbData;
    }
    return true;
}

// One Feed may complete several messages, so call this until it returns nothing. The size limit
// needs no second test here, as Feed has already checked the header at the front.
std::optional<TCopyDataMessage> TCopyDataReader::Next() {
    if (FFailed || FPending.size() < kHeaderBytes) return std::nullopt;
    const uint32_t cbData = GetLE32(FPending.data() + 4);
    if (FPending.size() - kHeaderBytes < cbData) return std::nullopt;
    TCopyDataMessage message;
    message.dwData = GetLE32(FPending.data());
    message.Data.assign(FPending.begin() + kHeaderBytes, FPending.begin() + kHeaderBytes + cbData);
    FPending.erase(FPending.begin(), FPending.begin() + kHeaderBytes + cbData);
    return message;
}

// The kernel supplies these credentials, not the peer, so the other process cannot simply claim a
// user id.
bool IsSameUserPeer(int Fd) {
    struct ucred cred {};
    socklen_t length = sizeof cred;
    if (getsockopt(Fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return false;
    return length == sizeof cred && cred.uid == getuid();
}

bool SendCopyData(const std::string& SocketPath, uint32_t dwData, const void* Data, uint32_t Size,
                  std::string* Error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (SocketPath.empty() || SocketPath.size() >= sizeof address.sun_path) {
        SetError(Error, "no usable socket path: \"" + SocketPath + "\"");
        return false;
    }
    std::memcpy(address.sun_path, SocketPath.c_str(), SocketPath.size() + 1);
    // Refused here because a TCopyDataReader would give up the whole connection over it.
    if (Size > kMaxCopyDataBytes) {
        SetError(Error, "message too large");
        return false;
    }

    struct stat st {};
    if (lstat(SocketPath.c_str(), &st) != 0) {
        SetError(Error, ErrnoText("no running program at " + SocketPath));
        return false;
    }
    if (!S_ISSOCK(st.st_mode) || st.st_uid != getuid()) {
        SetError(Error, SocketPath + " is not this user's socket");
        return false;
    }

    TFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.Get() < 0) {
        SetError(Error, ErrnoText("socket"));
        return false;
    }
    // A listener that stopped reading must not hang the sender for ever.
    timeval timeout{5, 0};
    // Set before connect because on Linux it bounds that call as well. The five seconds apply to
    // each blocking call, not to the whole message; when they run out, send fails and the loop
    // below ends with an error.
    setsockopt(fd.Get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    if (connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        SetError(Error, ErrnoText("no running program at " + SocketPath));
        return false;
    }
    // The file may have been replaced between lstat and connect, so the listener itself is checked
    // before the first byte goes out.
    if (!IsSameUserPeer(fd.Get())) {
        SetError(Error, "the program listening at " + SocketPath + " runs as another user");
        return false;
    }

    const std::vector<uint8_t> message = EncodeCopyData(dwData, Data, Size);
    size_t sent = 0;
    // send may accept only part of the message, so the loop continues from the rest. MSG_NOSIGNAL
    // turns a closed peer into an error return instead of a SIGPIPE that would end the process.
    while (sent < message.size()) {
        const ssize_t n =
            send(fd.Get(), message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            SetError(Error, ErrnoText("send"));
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    // The listener now reads end of stream after the message. Success means that the kernel took
    // the bytes, not that the song was opened.
    shutdown(fd.Get(), SHUT_WR);
    return true;
}

namespace {

// SongPath made absolute (against the working folder); nothing, with a reason, when it cannot be.
std::optional<std::string> AbsoluteSongPath(const std::string& SongPath, std::string* Error) {
    std::error_code ec;
    std::string path = SongPath;
    // An empty path passes through unchanged and is refused by the callers' own checks. From
    // /home/u, "a/../b.mp3" becomes "/home/u/b.mp3" by text alone, without a look at the disk.
    if (!path.empty() && path.front() != '/') {
        path = std::filesystem::absolute(path, ec).lexically_normal().string();
        if (ec) {
            SetError(Error, "cannot make the path absolute: " + ec.message());
            return std::nullopt;
        }
    }
    return path;
}

// A NUL is valid UTF-8 but would cut the path short in any C call, so it is refused on sending and
// on receiving.
bool IsUtf8Path(std::string_view Text) {
    if (Text.empty() || Text.find('\0') != std::string_view::npos) return false;
    return IsUtf8(Text);
}

}  // namespace

bool SendOpenSongUtf8(const std::string& SongPath, const std::string& SocketPath,
                      std::string* Error) {
    const std::optional<std::string> path = AbsoluteSongPath(SongPath, Error);
    if (!path) return false;
    if (!IsUtf8Path(*path)) {
        SetError(Error, "the path is not UTF-8 text: " + *path);
        return false;
    }
    // Compared at full width, before the cast below could wrap a huge length to a small one.
    if (path->size() > kMaxCopyDataBytes) {
        SetError(Error, "the path is longer than " + std::to_string(kMaxCopyDataBytes) + " bytes");
        return false;
    }
    return SendCopyData(SocketPath, kOpenSongUtf8Tag, path->data(),
                        static_cast<uint32_t>(path->size()), Error);
}

// dwData is tested first, since it decides how the bytes are read. In a command stream the strings
// after the first non-empty one are ignored.
std::optional<std::string> SongToOpen(const TCopyDataMessage& Message) {
    if (Message.dwData == kOpenSongUtf8Tag) {
        std::string path(Message.Data.begin(), Message.Data.end());
        if (!IsUtf8Path(path)) return std::nullopt;
        return path;
    }
    const std::vector<std::string> strings =
        ReadCmdStrings(Message.Data.data(), Message.StreamSize());
    if (strings.empty()) return std::nullopt;
    return GbkToUtf8(strings.front());
}

bool SendOpenSong(const std::string& SongPath, const std::string& SocketPath, std::string* Error) {
    const std::optional<std::string> absolute = AbsoluteSongPath(SongPath, Error);
    if (!absolute) return false;
    const std::string& path = *absolute;
    const auto gbk = Utf8ToGbk(path);
    if (!gbk || gbk->empty()) {
        SetError(Error, "the path cannot be written in GBK: " + path);
        return false;
    }
    TCmdStreamWriter writer;
    if (!writer.WriteString(*gbk)) {
        SetError(Error, "the path is longer than 255 bytes in GBK: " + path);
        return false;
    }
    const std::vector<uint8_t>& block = writer.Bytes();
    // The block is one length byte plus at most 255 bytes of text, so the cast loses nothing. A
    // 20-byte path gives a block of 21, sent as both dwData and cbData.
    const auto size = static_cast<uint32_t>(block.size());
    return SendCopyData(SocketPath, size, block.data(), size, Error);
}

}  // namespace celdomo
