#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace celdomo {

// The main player hands a running ringtone maker a block of data (a command stream) over a
// per-user local socket. One message on the socket is a 32-bit dwData, a 32-bit cbData (both
// little-endian) and cbData bytes. dwData carries the byte count of the command stream; a
// receiver never believes it past cbData.
//
// The listening side is the main window's: a QLocalServer with UserAccessOption on
// CopyDataSocketPath() (after QLocalServer::removeServer of a stale file), checking each
// peer with IsSameUserPeer and framing what it reads with TCopyDataReader.

// A message is at most this big; a peer announcing more is dropped.
inline constexpr uint32_t kMaxCopyDataBytes = 64 * 1024;

struct TCopyDataMessage {
    uint32_t dwData = 0;
    std::vector<uint8_t> Data;  // cbData bytes
    // Bytes of Data that form the command stream: dwData, but never more than there are.
    size_t StreamSize() const { return dwData < Data.size() ? dwData : Data.size(); }
};

// The folder of the current user's local sockets, "" when no safe one can be had:
// $XDG_RUNTIME_DIR when that folder is the user's own and closed to others, else
// $TMPDIR/celdomo-<uid> (/tmp without TMPDIR; made with mode 0700, it must belong to the user
// and be closed to others: anyone can make that name first), else <cache>/celdomo/sockets
// ($XDG_CACHE_HOME or
// ~/.cache, where only the user can make it). A folder whose socket paths would not fit a
// socket address is passed over too.
std::string LocalSocketFolder();

// The command socket of the instance called InstanceName: celdomo.sock for the default name,
// celdomo@<name>.sock for another, so copies with different names never take over each
// other's sockets. "" without a safe folder or with an unusable name.
std::string CopyDataSocketPath(const std::string& InstanceName);
// The same for the instance named by CELDOMO_INSTANCE_NAME (the default name when unset).
std::string CopyDataSocketPath();

// The socket on which the running instance answers "raise your window" with its window id,
// beside the command socket: celdomo-instance.sock, or celdomo-instance@<name>.sock.
std::string InstanceSocketPath(const std::string& InstanceName);

// One message as bytes on the socket.
std::vector<uint8_t> EncodeCopyData(uint32_t dwData, const void* Data, uint32_t Size);

// Cuts the byte stream of one connection into messages, whatever pieces it arrives in.
// Threading: one reader per connection, used by one thread.
class TCopyDataReader {
public:
    // Adds received bytes. False (and Failed() from then on) when a message announces more
    // than kMaxCopyDataBytes: the connection should be closed.
    bool Feed(const void* Bytes, size_t Count);
    // The next complete message, if one has arrived.
    std::optional<TCopyDataMessage> Next();
    bool Failed() const { return FFailed; }

private:
    std::vector<uint8_t> FPending;
    bool FFailed = false;
};

// True when the process at the other end of the connected local socket Fd runs as this user.
bool IsSameUserPeer(int Fd);

// Connects to SocketPath, checks that the listener is this user's, sends one message and
// closes. False with a reason in *Error (when given) on any failure.
bool SendCopyData(const std::string& SocketPath, uint32_t dwData, const void* Data, uint32_t Size,
                  std::string* Error = nullptr);

// Asks the running program to open a song, as the main player does: a command stream of one
// string, the song's path in GBK. A relative path is made absolute first. False with a reason
// when the path cannot be carried (not GBK, longer than 255 bytes) or nobody listens.
bool SendOpenSong(const std::string& SongPath, const std::string& SocketPath,
                  std::string* Error = nullptr);

// The program's own hand-over (a second start passing its song to the running window) is not
// bound to the main player's code page: a message whose dwData is this tag carries the song's
// absolute path as UTF-8, the whole of cbData. No command stream announces 943 MB, so the two
// cannot be mistaken for each other.
inline constexpr uint32_t kOpenSongUtf8Tag = 0x38465455;  // "UTF8"

// Asks the running program to open a song in the program's own UTF-8 message: any name the
// file system holds, up to kMaxCopyDataBytes. False with a reason when the path is not UTF-8
// or too long, or nobody listens.
bool SendOpenSongUtf8(const std::string& SongPath, const std::string& SocketPath,
                      std::string* Error = nullptr);

// The song a received message asks to open, as UTF-8: the program's own UTF-8 hand-over, or
// the first non-empty string of the main player's GBK command stream. Nothing when the message
// names no song or its text is not of its code page.
std::optional<std::string> SongToOpen(const TCopyDataMessage& Message);

}  // namespace celdomo
