/*
 * Serves HTTP connections on top of httplib with limits on how many wait, how many one address
 * holds and how long a request may take to arrive. Accepted connections become jobs in a bounded
 * pool, and each job leads to process_and_close_socket, on a worker or, when the queue is full, on
 * the listening thread. There the connection is turned away or admitted, and its requests are read
 * through a stream whose deadline is moved from head to body. Thread-local variables carry what
 * httplib's calls have no parameter for. Each successful Admit needs one Leave, after the socket
 * is closed.
 */
#include "tools/ringservice/uFairServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <thread>
#include <vector>

namespace celdomo {

namespace {

using TClock = std::chrono::steady_clock;

// Set on the listening thread while it turns a connection away because the queue is full.
thread_local bool tShedding = false;
// When the request the current worker serves began (its first byte), for the access log.
thread_local TClock::time_point tRequestStart;
// Points at a local of process_and_close_socket, which clears it before that local goes away. The
// logger reads it on the same thread.
thread_local const std::string* tPeer = nullptr;

int MsUntil(TClock::time_point Deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - TClock::now()).count();
    // Never negative, because poll takes a negative timeout as "wait for ever". A passed deadline
    // gives 0, which still picks up what has already arrived.
    return left <= 0 ? 0 : static_cast<int>(left);
}

bool PollFor(socket_t Sock, short Events, int TimeoutMs) {
    pollfd p{Sock, Events, 0};
    for (;;) {
        const int rc = ::poll(&p, 1, TimeoutMs);
        // A signal that interrupts the wait is not a timeout, so the poll is repeated. True can
        // also mean an error or a hangup, which poll reports unasked; the following recv or send
        // finds out which.
        if (rc < 0 && errno == EINTR) continue;
        return rc > 0;
    }
}

// The port is kept out of the text because the address is the key for counting connections: all
// those from one address must fall together, whatever their ports. An unknown family gives an
// empty address and leaves Port as it was.
void AddressOf(const sockaddr_storage& Addr, std::string& Ip, int& Port) {
    char text[INET6_ADDRSTRLEN] = "";
    if (Addr.ss_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(Addr);
        inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
        Port = ntohs(a.sin_port);
    } else if (Addr.ss_family == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(Addr);
        inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
        Port = ntohs(a.sin6_port);
    }
    Ip = text;
}

// A fixed set of workers and a bounded queue. A connection that finds the queue full is
// answered 503 at once on the listening thread instead of waiting without limit.
class TBoundedPool final : public httplib::TaskQueue {
public:
    TBoundedPool(size_t Workers, size_t QueueLimit) : FLimit(QueueLimit) {
        // Started in the constructor's body, when the lock, the queue and the stop flag already
        // exist for Work to use.
        for (size_t i = 0; i < Workers; ++i) FThreads.emplace_back([this] { Work(); });
    }
    void enqueue(std::function<void()> Fn) override {
        {
            std::lock_guard<std::mutex> guard(FLock);
            // Only waiting jobs count, not those being served: 64 workers and a limit of 256 hold
            // up to 320 connections.
            if (FJobs.size() < FLimit) {
                FJobs.push_back(std::move(Fn));
                FWake.notify_one();
                return;
            }
        }
        // The job runs here, after the lock is released, so workers can go on taking jobs. The
        // flag tells process_and_close_socket to refuse, and it is cleared at once because this
        // thread goes on accepting.
        tShedding = true;
        Fn();
        tShedding = false;
    }
    void shutdown() override {
        {
            std::lock_guard<std::mutex> guard(FLock);
            // Changed under the lock, so a worker that has just tested the condition and is about
            // to sleep cannot miss the wake-up. Jobs already queued are still run before the joins
            // return.
            FStop = true;
        }
        FWake.notify_all();
        for (auto& t : FThreads) t.join();
    }

private:
    void Work() {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock<std::mutex> lock(FLock);
                FWake.wait(lock, [&] { return FStop || !FJobs.empty(); });
                if (FJobs.empty()) return;  // stopping, and nothing accepted is left
                fn = std::move(FJobs.front());
                FJobs.pop_front();
            }
            // Outside the lock, since serving a connection can take long and the other workers
            // need the queue meanwhile.
            fn();
        }
    }

    const size_t FLimit;
    std::mutex FLock;
    std::condition_variable FWake;
    std::deque<std::function<void()>> FJobs;  // guarded by FLock
    bool FStop = false;                       // guarded by FLock
    std::vector<std::thread> FThreads;
};

// The connection as httplib reads it, with deadlines: the head must arrive within one span
// however slowly its bytes trickle in, the body within another.
class TDeadlineStream final : public httplib::Stream {
public:
    TDeadlineStream(socket_t Sock, const TFairServerOptions& Options)
        : FSock(Sock), FOptions(Options) {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        // Both names are looked up once and kept. If the peer's cannot be read, its address stays
        // empty, and such connections are counted together under the empty text.
        if (::getpeername(Sock, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            AddressOf(addr, FPeerIp, FPeerPort);
        len = sizeof addr;
        if (::getsockname(Sock, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            AddressOf(addr, FLocalIp, FLocalPort);
    }
    void SetDeadline(TClock::time_point Deadline) { FDeadline = Deadline; }
    const std::string& PeerIp() const { return FPeerIp; }

    // Bytes in the buffer have already left the socket, so poll alone would call the stream
    // unreadable while data is waiting here.
    bool is_readable() const override { return FBegin < FEnd || PollFor(FSock, POLLIN, Timeout()); }
    bool is_writable() const override { return PollFor(FSock, POLLOUT, Timeout()); }
    ssize_t read(char* Ptr, size_t Size) override {
        // httplib reads a head byte by byte; the buffer turns that into one recv for up to 4096
        // bytes. The socket is touched only when the buffer is used up.
        if (FBegin == FEnd) {
            if (!PollFor(FSock, POLLIN, Timeout())) return -1;
            ssize_t n;
            do {
                n = ::recv(FSock, FBuffer, sizeof FBuffer, 0);
            } while (n < 0 && errno == EINTR);
            // 0 means the peer closed its side, a negative value an error; the buffer stays empty
            // in both cases.
            if (n <= 0) return n;
            FBegin = 0;
            FEnd = static_cast<size_t>(n);
        }
        // May return less than was asked for: with 100 bytes left and Size 500 the caller gets 100
        // and has to call again for the rest.
        const size_t n = std::min(Size, FEnd - FBegin);
        std::copy(FBuffer + FBegin, FBuffer + FBegin + n, Ptr);
        FBegin += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char* Ptr, size_t Size) override {
        // Writing has its own wait and ignores the deadline, which covers the arrival of the
        // request and may have passed by the time the answer is ready.
        if (!PollFor(FSock, POLLOUT, FOptions.ReadTimeoutMs)) return -1;
        ssize_t n;
        do {
            // MSG_NOSIGNAL makes a connection closed by the peer an ordinary error; otherwise
            // SIGPIPE would by default end the whole process. Fewer than Size bytes may be sent,
            // and the count says how many.
            n = ::send(FSock, Ptr, Size, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        return n;
    }
    void get_remote_ip_and_port(std::string& Ip, int& Port) const override {
        Ip = FPeerIp;
        Port = FPeerPort;
    }
    void get_local_ip_and_port(std::string& Ip, int& Port) const override {
        Ip = FLocalIp;
        Port = FLocalPort;
    }
    socket_t socket() const override { return FSock; }

private:
    // The shorter of two limits: one on a single silence, one on the whole span. With a read
    // timeout of 5000 and 1200 ms left, a read waits 1200, so sending a byte now and then does not
    // extend the deadline.
    int Timeout() const { return std::min(FOptions.ReadTimeoutMs, MsUntil(FDeadline)); }

    socket_t FSock;
    // Refers to the server's own options, which must outlive the stream.
    const TFairServerOptions& FOptions;
    // Already due at the start, so until SetDeadline is called a read takes only what is there and
    // does not wait.
    TClock::time_point FDeadline = TClock::now();
    std::string FPeerIp, FLocalIp;
    int FPeerPort = 0, FLocalPort = 0;
    char FBuffer[4096];
    size_t FBegin = 0, FEnd = 0;
};

}  // namespace

std::string Printable(std::string Text) {
    // A client chooses paths and names; control characters must not forge log lines.
    for (char& c : Text) {
        // The cast matters where char is signed: a byte such as 0xC3 would be negative and count
        // as a control character. As it is, bytes from 0x80 up pass unchanged, so UTF-8 names stay
        // readable.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    return Text;
}

TFairServer::TFairServer(const TFairServerOptions& Options) : FOptions(Options) {
    // httplib calls this when it starts listening and owns the pool it gets. The pool is therefore
    // made from the options stored in the server, not from the constructor's argument.
    new_task_queue = [this] { return new TBoundedPool(FOptions.Workers, FOptions.QueueLimit); };
    // 16 shifted left by 20 is 16777216 bytes, or 16 MiB; httplib refuses a larger request body.
    set_payload_max_length(16u << 20);
    // Runs on the worker that served the request, which is why the thread-local start time and
    // peer belong to that request.
    set_logger([this](const httplib::Request& Req, const httplib::Response& Res) {
        const double ms =
            std::chrono::duration<double, std::milli>(TClock::now() - tRequestStart).count();
        LogLine(tPeer != nullptr ? *tPeer : Req.remote_addr, Req.method, Req.path, Res.status,
                Res.body.size(), ms);
    });
}

void TFairServer::WidenBacklog() {
    const socket_t sock = svr_sock_;
    // Calling listen again on a bound, listening socket only changes the length of its backlog.
    // Before binding there is no socket, and the call does nothing.
    if (sock != INVALID_SOCKET) ::listen(sock, SOMAXCONN);
}

// httplib's stop() replaces the listening socket with the invalid one, so this needs no flag of
// its own. It is also true before the server is bound.
bool TFairServer::Stopping() const { return svr_sock_ == INVALID_SOCKET; }

bool TFairServer::Admit(const std::string& Address) {
    std::lock_guard<std::mutex> guard(FClientsLock);
    // Creates the entry at 0 for a new address. Test and increment share one lock, so two workers
    // cannot both take the last place: with a limit of 16, the sixteenth connection finds 15 and
    // enters, the next finds 16 and is refused.
    size_t& open = FClients[Address];
    if (open >= FOptions.PerClientLimit) {
        // Reached with a limit of 0: the entry just created is removed, so refused addresses do
        // not pile up in the map.
        if (open == 0) FClients.erase(Address);
        return false;
    }
    ++open;
    return true;
}

void TFairServer::Leave(const std::string& Address) {
    std::lock_guard<std::mutex> guard(FClientsLock);
    auto it = FClients.find(Address);
    // An entry goes with its last connection, which keeps the map as small as the number of
    // addresses connected now.
    if (it != FClients.end() && --it->second == 0) FClients.erase(it);
}

bool TFairServer::WaitForRequest(socket_t Sock, int TimeoutMs) const {
    // In short slices, so a stopping server closes idle connections promptly.
    const auto deadline = TClock::now() + std::chrono::milliseconds(TimeoutMs);
    while (!Stopping()) {
        // A timeout of 250 gives slices of about 100, 100 and 50 ms, then one of 0: a last look
        // without waiting before giving up.
        const int slice = std::min(100, MsUntil(deadline));
        if (PollFor(Sock, POLLIN, slice)) return true;
        if (slice == 0) return false;
    }
    return false;
}

void TFairServer::TurnAway(socket_t Sock, const std::string& Address) const {
    static const char kBusy[] =
        "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nRetry-After: 1\r\n"
        "Content-Type: text/plain\r\nContent-Length: 5\r\n\r\nbusy\n";
    // MSG_DONTWAIT because this may run on the listening thread, where a slow client would hold up
    // all new connections. The length leaves out the string's closing zero byte.
    const ssize_t ignored = ::send(Sock, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    (void)ignored;
    ::shutdown(Sock, SHUT_RDWR);
    ::close(Sock);
    // No request was read, so dashes stand for method and path; 5 is the length of the body,
    // "busy" and a newline.
    LogLine(Address, "-", "-", 503, 5, 0.0);
}

bool TFairServer::process_and_close_socket(socket_t Sock) {
    TDeadlineStream stream(Sock, FOptions);
    const std::string address = stream.PeerIp();
    // The order counts: a connection shed for a full queue never reaches Admit, so it takes no
    // place that Leave would have to give back.
    if (tShedding || !Admit(address)) {
        TurnAway(Sock, address);
        return false;
    }
    tPeer = &address;
    bool keepAlive = true;
    const auto accepted = TClock::now();
    for (size_t served = 0; keepAlive && served < FOptions.KeepAliveMaxRequests; ++served) {
        // Silence before the first request is measured against the head's span, later silence
        // against the idle one. Running out of either closes the connection without an answer.
        if (!WaitForRequest(Sock, served == 0 ? FOptions.HeaderTimeoutMs : FOptions.IdleTimeoutMs))
            break;
        // Taken after the wait, so the logged milliseconds leave out the idle time between
        // requests.
        tRequestStart = TClock::now();
        // The first head counts from when a worker took the connection, so waiting before the
        // first byte buys nothing.
        const auto headStart = served == 0 ? accepted : tRequestStart;
        stream.SetDeadline(headStart + std::chrono::milliseconds(FOptions.HeaderTimeoutMs));
        // Tells httplib to close after this answer, so the client learns that no further request
        // will be served here. With a maximum of 100 that is the request for which served is 99.
        const bool last = served + 1 == FOptions.KeepAliveMaxRequests || Stopping();
        bool closed = false;
        keepAlive = process_request(stream, last, closed, [&](httplib::Request&) {
            // The head is in; the body gets its own span.
            stream.SetDeadline(TClock::now() + std::chrono::milliseconds(FOptions.BodyTimeoutMs));
        });
        if (closed) break;
    }
    tPeer = nullptr;
    ::shutdown(Sock, SHUT_RDWR);
    ::close(Sock);
    // Given back only after the close, so the count never falls below the number of admitted
    // sockets still open for this address.
    Leave(address);
    return true;
}

void TFairServer::LogLine(const std::string& Address, const std::string& Method,
                          const std::string& Path, int Status, size_t Bytes, double Ms) const {
    // A null log is how logging is switched off; it covers refused connections as well as served
    // requests.
    if (FOptions.AccessLog == nullptr) return;
    const std::string path = Printable(Path);
    // One call per line, so lines of different workers never interleave.
    std::fprintf(FOptions.AccessLog, "%s %s %s %d %zu %.1fms\n", Address.c_str(), Method.c_str(),
                 path.c_str(), Status, Bytes, Ms);
}

}  // namespace celdomo
