#pragma once
// The service's HTTP front: one event loop (libmicrohttpd in its epoll mode, driven by our own
// loop) holds every connection, so an idle or slow client costs a socket and a few kilobytes,
// not a thread. Deadlines for heads and bodies, caps per address and in total, and the work
// that blocks (the catalogue, fsync) on a bounded pool of workers behind the loop.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace celdomo {

// Text a client chose, made safe for a log line: control characters become '?'.
std::string Printable(std::string Text);

struct THttpFrontOptions {
    size_t Workers = 16;            // threads running handlers (the blocking work)
    size_t QueueLimit = 256;        // requests waiting for a worker; past that 503 at once
    size_t PerClientLimit = 256;    // connections at once from one address (a carrier NAT passes)
    size_t MaxConnections = 20000;  // in total; each idle one costs a few kilobytes
    int HeaderTimeoutMs = 5000;     // a request's head, and the wait for the next one
    int BodyTimeoutMs = 120000;     // a whole body, however fast
    size_t BodyMinBytesPerSecond = 1024;  // past the first HeaderTimeoutMs of a body
    unsigned WriteIdleTimeoutS = 10;      // a reply the client does not read
    size_t MaxBodyBytes = 16u << 20;
    FILE* AccessLog = stderr;  // nullptr: no access log
};

struct THttpPart {
    std::string Content;
    std::string FileName;
    std::string ContentType;
};

// A request as the handlers see it: the head decoded, a multipart body split into parts.
struct THttpRequest {
    std::string Method;  // "HEAD" is routed as "GET"
    std::string Path;    // percent-decoded
    std::string ClientAddress;
    std::multimap<std::string, std::string> Query;  // decoded; a key without '=' has ""
    std::vector<std::string> Matches;               // [0] the path, [1] its {id} if any
    bool Multipart = false;                         // the body was multipart/form-data
    std::map<std::string, THttpPart> Parts;         // the first part of each name

    bool HasParam(const std::string& Key) const { return Query.count(Key) > 0; }
    std::string Param(const std::string& Key) const;
    const THttpPart* Part(const std::string& Name) const;
};

// Threading: filled by one worker, then handed to the loop whole.
class THttpResponse {
public:
    THttpResponse() = default;
    ~THttpResponse();
    THttpResponse(const THttpResponse&) = delete;
    THttpResponse& operator=(const THttpResponse&) = delete;

    int Status = 200;
    std::string ContentType = "text/plain";
    std::string Body;

    void SetContent(std::string Text, std::string Type);
    // The reply is the open file Fd of Size bytes, sent from the file (the response owns Fd).
    void SetFile(int Fd, uint64_t Size, std::string Type);
    int TakeFile(uint64_t& Size);  // for the front: -1 when the body is Body

private:
    int FFileFd = -1;
    uint64_t FFileSize = 0;
};

using THttpHandler = std::function<void(const THttpRequest&, THttpResponse&)>;

// Threading: routes are added before Run; Run runs the loop on the calling thread until Stop
// (which any thread or a signal-waiting thread may call) has let the requests in flight
// finish. Handlers run on the workers and must guard what they share.
class THttpFront {
public:
    explicit THttpFront(const THttpFrontOptions& Options);
    ~THttpFront();
    THttpFront(const THttpFront&) = delete;
    THttpFront& operator=(const THttpFront&) = delete;

    // Path is matched whole; a Path ending in "{id}" takes 1 to 9 decimal digits there.
    void Route(const std::string& Method, const std::string& Path, THttpHandler Handler);

    // Listens on Host:Port (0: the system chooses); returns the port, -1 on failure.
    int Listen(const std::string& Host, int Port);
    // Takes a socket already listening (from the service manager); returns its port.
    int Adopt(int ListeningFd);

    // Serves until Stop, then lets requests in flight finish. Throws std::runtime_error when
    // the loop cannot start.
    void Run();
    void Stop();

private:
    struct TImpl;
    std::unique_ptr<TImpl> F;
};

}  // namespace celdomo
