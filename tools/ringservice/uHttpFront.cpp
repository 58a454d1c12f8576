/*
 * Serves HTTP through libmicrohttpd (MHD) with one loop thread and a pool of workers. Run is the
 * loop: it accepts connections, lets MHD read and write, and cuts clients that pass their
 * deadlines. A complete request goes from OnRequest to Dispatch, which suspends its connection and
 * has a worker run the route's handler. The worker stores the reply under a lock, resumes the
 * connection and wakes the loop, which sends it. Connection records and limits belong to the loop
 * thread and need no lock. Add the routes, call Listen or Adopt, then Run; Stop may come from
 * another thread.
 */
#include "tools/ringservice/uHttpFront.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace celdomo {

namespace {

using TClock = std::chrono::steady_clock;

// How often the loop looks at the deadlines: the precision of every timeout.
constexpr int kSweepMs = 50;
// Once stopping, requests in flight get this long before their connections are cut.
constexpr auto kDrainLimit = std::chrono::seconds(30);
// Working memory of the multipart parser. A part larger than this reaches OnPart in several
// pieces, which is why OnPart appends.
constexpr size_t kPostBuffer = 64 * 1024;
// Memory MHD gives each connection for its head and buffers.
constexpr size_t kConnectionMemory = 32 * 1024;

// TurnAway writes this straight to the socket, before MHD knows of the connection, so the whole
// reply is spelled out. Content-Length must match the body: "busy" and the newline make 5, the
// same 5 that AcceptAll logs.
const char kBusyReply[] =
    "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nRetry-After: 1\r\n"
    "Content-Type: text/plain\r\nContent-Length: 5\r\n\r\nbusy\n";

// The text is the key of PerAddress, so it leaves out the port and all connections from one
// address share a count. A null address or another family keeps the initial text, and such clients
// share one count too.
std::string AddressText(const sockaddr* Addr) {
    char text[INET6_ADDRSTRLEN] = "";
    if (Addr == nullptr) return text;
    if (Addr->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(Addr)->sin_addr, text,
                  sizeof text);
    } else if (Addr->sa_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(Addr)->sin6_addr, text,
                  sizeof text);
    }
    return text;
}

// The one range of "bytes=A-B", "bytes=A-" or "bytes=-N" within Size: true with First and
// Count set when it is satisfiable; Valid false for anything else (several ranges, other
// units), which the reply ignores.
bool ParseRange(const std::string& Header, uint64_t Size, bool& Valid, uint64_t& First,
                uint64_t& Count) {
    // Valid tells Answer the two failures apart: false with Valid set becomes a 416, false without
    // it sends the whole file.
    Valid = false;
    if (Header.rfind("bytes=", 0) != 0) return false;
    const std::string spec = Header.substr(6);
    const auto dash = spec.find('-');
    if (dash == std::string::npos || spec.find(',') != std::string::npos) return false;
    const std::string a = spec.substr(0, dash), b = spec.substr(dash + 1);
    // Eighteen digits at most always fit in 64 bits, so std::stoull below cannot throw.
    auto digits = [](const std::string& T) {
        return !T.empty() && T.size() <= 18 &&
               T.find_first_not_of("0123456789") == std::string::npos;
    };
    if ((!a.empty() && !digits(a)) || (!b.empty() && !digits(b)) || (a.empty() && b.empty()))
        return false;
    Valid = true;
    if (a.empty()) {  // the last N bytes
        const uint64_t n = std::stoull(b);
        if (n == 0 || Size == 0) return false;
        // A suffix longer than the file means all of it. For Size 1000, "bytes=-200" gives First
        // 800 and Count 200, and "bytes=-5000" gives First 0 and Count 1000.
        Count = std::min(n, Size);
        First = Size - Count;
        return true;
    }
    First = std::stoull(a);
    // The end is inclusive and clipped to the file: for Size 1000, "bytes=900-2000" gives last 999
    // and Count 100. With Size 0 the subtraction wraps round, but then First >= Size holds for any
    // First and the next line refuses the range.
    const uint64_t last = b.empty() ? Size - 1 : std::min<uint64_t>(std::stoull(b), Size - 1);
    if (First >= Size || (!b.empty() && std::stoull(b) < First)) return false;
    Count = last - First + 1;
    return true;
}

// Refuses signs and spaces, which strtoull would accept: it reads "-1" as a huge number.
bool AllDigits(const char* Text) {
    if (Text == nullptr || *Text == '\0') return false;
    for (; *Text != '\0'; ++Text) {
        if (*Text < '0' || *Text > '9') return false;
    }
    return true;
}

// A fixed set of workers and a bounded queue of jobs.
class TWorkPool {
public:
    TWorkPool(size_t Workers, size_t QueueLimit) : FLimit(QueueLimit) {
        for (size_t i = 0; i < Workers; ++i) FThreads.emplace_back([this] { Work(); });
    }
    ~TWorkPool() { Shutdown(); }
    // A place in the queue for one Submit; false when the queue is full.
    bool Reserve() {
        std::lock_guard<std::mutex> guard(FLock);
        // Reserved places count as taken, so nobody can fill the queue between Reserve and Submit,
        // and Submit needs no test of its own. Running jobs do not count: with a limit of 3, three
        // jobs can wait while every worker is busy.
        if (FJobs.size() + FReserved >= FLimit) return false;
        ++FReserved;
        ++FPending;
        return true;
    }
    // Call it once for each Reserve that returned true. The reservation becomes a queued job under
    // one lock, so the sum tested by Reserve stays the same. A Reserve without its Submit would
    // keep Idle false, and Run could not end.
    void Submit(std::function<void()> Job) {
        std::lock_guard<std::mutex> guard(FLock);
        --FReserved;
        FJobs.push_back(std::move(Job));
        FWake.notify_one();
    }
    bool Idle() {
        std::lock_guard<std::mutex> guard(FLock);
        return FPending == 0;
    }
    // Jobs already queued are still run, as Work leaves only when the queue is empty. Run calls
    // this and the destructor calls it again; the second call returns at FStop, since a thread can
    // be joined only once.
    void Shutdown() {
        {
            std::lock_guard<std::mutex> guard(FLock);
            if (FStop) return;
            FStop = true;
        }
        FWake.notify_all();
        for (auto& t : FThreads) t.join();
    }

private:
    void Work() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(FLock);
                FWake.wait(lock, [&] { return FStop || !FJobs.empty(); });
                if (FJobs.empty()) return;  // stopping, and every job is done
                job = std::move(FJobs.front());
                FJobs.pop_front();
            }
            // Runs without the lock, so the other workers and the loop can go on. A job must not
            // let an exception out: nothing here catches it, and it would end the process.
            job();
            std::lock_guard<std::mutex> guard(FLock);
            // Lowered after the job has returned, and so after it resumed its connection. Idle
            // therefore means that no job still has a connection to wake.
            --FPending;
        }
    }

    const size_t FLimit;
    std::mutex FLock;
    std::condition_variable FWake;
    std::deque<std::function<void()>> FJobs;  // guarded by FLock
    size_t FReserved = 0;                     // guarded by FLock
    size_t FPending = 0;                      // reserved, queued or running; guarded by FLock
    bool FStop = false;                       // guarded by FLock
    std::vector<std::thread> FThreads;
};

// Begin moves a connection from Head to Body, Dispatch to Work, Queue to Reply, and OnCompleted
// back to Head. Work is skipped when the loop answers by itself, as with a 404. Sweep picks the
// deadline by this value.
enum class TPhase { Head, Body, Work, Reply };

struct TRoute {
    std::string Method;
    std::string Path;  // without the "{id}"
    bool Id = false;   // digits follow Path
    THttpHandler Handler;

    // Groups gets the whole path first and the digits second; on a mismatch it is left alone. With
    // Path "/a/" and Id set, "/a/42" gives {"/a/42", "42"}, while "/a/" and "/a/4x" fail. Nine
    // digits at most keep the number within a signed 32-bit integer.
    bool Matches(const std::string& Text, std::vector<std::string>& Groups) const {
        if (!Id) {
            if (Text != Path) return false;
            Groups = {Text};
            return true;
        }
        if (Text.compare(0, Path.size(), Path) != 0) return false;
        const std::string digits = Text.substr(Path.size());
        if (digits.empty() || digits.size() > 9 ||
            digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        Groups = {Text, digits};
        return true;
    }
};

struct TConnection;

// One request from its head to its reply. Loop thread only, except Reply/Ready, which a
// worker fills under Lock before resuming the connection.
struct TRequestState {
    // OnConnection sets this to null when the connection goes before the request, so each use has
    // to test it.
    TConnection* Conn = nullptr;
    MHD_Connection* Mhd = nullptr;
    THttpRequest Request;
    const TRoute* Route = nullptr;
    MHD_PostProcessor* Post = nullptr;
    bool Malformed = false;           // a multipart body the post processor refused
    THttpPart* Collecting = nullptr;  // the part whose bytes come now
    uint64_t BodyBytes = 0;
    TClock::time_point Started;
    bool Answered = false;  // a reply is queued
    std::string Range;      // the Range header, if any
    std::mutex Lock;
    bool Ready = false;                    // guarded by Lock
    std::unique_ptr<THttpResponse> Reply;  // guarded by Lock
    ~TRequestState() {
        if (Post != nullptr) MHD_destroy_post_processor(Post);
    }
};

// One client connection. Loop thread only.
struct TConnection {
    int Fd = -1;
    std::string Address;
    TPhase Phase = TPhase::Head;
    TClock::time_point PhaseStart;  // of the head, or of the body
    TRequestState* Request = nullptr;
    bool Cut = false;
};

}  // namespace

// Connections, PerAddress and the stopping state belong to the loop thread and have no lock; other
// threads reach the loop through StopAsked and WakeFd. Requests keep pointers into Routes, so no
// route may be added once Run has begun: a growing vector would move them.
struct THttpFront::TImpl {
    THttpFrontOptions Options;
    std::vector<TRoute> Routes;
    MHD_Daemon* Daemon = nullptr;
    std::unique_ptr<TWorkPool> Pool;
    int ListenFd = -1;
    int Epoll = -1;
    int WakeFd = -1;
    std::atomic<bool> StopAsked{false};
    bool Stopping = false;
    TClock::time_point StopStarted;
    bool AcceptPaused = false;
    TClock::time_point AcceptPausedUntil;
    std::unordered_set<TConnection*> Connections;
    std::unordered_map<std::string, size_t> PerAddress;

    ~TImpl() {
        if (ListenFd >= 0) ::close(ListenFd);
        if (Epoll >= 0) ::close(Epoll);
        if (WakeFd >= 0) ::close(WakeFd);
    }

    void Wake() {
        // An eventfd adds up what is written, so one read in Run clears several wakes. The
        // descriptor does not block, and a write refused by a full counter loses nothing, because
        // a wake is then already waiting.
        const uint64_t one = 1;
        const ssize_t ignored = ::write(WakeFd, &one, sizeof one);
        (void)ignored;
    }

    void Log(const std::string& Address, const std::string& Method, const std::string& Path,
             int Status, uint64_t Bytes, double Ms) const {
        if (Options.AccessLog == nullptr) return;
        const std::string path = Printable(Path);
        // One call per line, so lines never interleave.
        std::fprintf(Options.AccessLog, "%s %s %s %d %llu %.1fms\n", Address.c_str(),
                     Method.c_str(), path.c_str(), Status, static_cast<unsigned long long>(Bytes),
                     Ms);
    }

    // Queues a reply on the loop thread and logs it. A file reply honours a single range, as
    // a browser's audio element asks for.
    void Answer(TRequestState& R, THttpResponse& Reply) {
        uint64_t size = 0;
        // The descriptor now belongs to this method, and each path below must close it or pass it
        // to an MHD response.
        const int fd = Reply.TakeFile(size);
        uint64_t first = 0, count = size;
        std::string contentRange;
        // A range applies to a file sent with status 200. For a file of 1000 bytes, "bytes=900-"
        // gives a 206 with 100 bytes and "bytes 900-999/1000" as its Content-Range.
        if (fd >= 0 && Reply.Status == 200 && !R.Range.empty()) {
            bool valid = false;
            if (ParseRange(R.Range, size, valid, first, count)) {
                Reply.Status = 206;
                contentRange = "bytes " + std::to_string(first) + "-" +
                               std::to_string(first + count - 1) + "/" + std::to_string(size);
            } else if (valid) {
                ::close(fd);
                Reply.Status = 416;
                Reply.SetContent("", Reply.ContentType);
                contentRange = "bytes */" + std::to_string(size);
                AnswerBody(R, Reply, contentRange);
                return;
            } else {
                first = 0;
                count = size;
            }
        }
        if (fd < 0) {
            AnswerBody(R, Reply, contentRange);
            return;
        }
        // Once made, the response owns fd and MHD closes it together with the response. That is
        // why only the failure branch closes it here.
        MHD_Response* response =
            MHD_create_response_from_fd_at_offset64(count, fd, static_cast<int64_t>(first));
        if (response == nullptr) {
            ::close(fd);
            return;  // out of memory: MHD closes the connection
        }
        MHD_add_response_header(response, "Accept-Ranges", "bytes");
        if (!contentRange.empty())
            MHD_add_response_header(response, "Content-Range", contentRange.c_str());
        Queue(R, Reply, response, count);
    }

    // A reply whose body is Reply.Body.
    void AnswerBody(TRequestState& R, THttpResponse& Reply, const std::string& ContentRange) {
        // MHD sends the body after this method has returned, when the caller's Reply is gone, so
        // it has to take a copy.
        MHD_Response* response = MHD_create_response_from_buffer(
            Reply.Body.size(), const_cast<char*>(Reply.Body.data()), MHD_RESPMEM_MUST_COPY);
        if (response == nullptr) return;  // out of memory: MHD closes the connection
        if (!ContentRange.empty())
            MHD_add_response_header(response, "Content-Range", ContentRange.c_str());
        Queue(R, Reply, response, Reply.Body.size());
    }

    // The last step of each reply, for files and bodies alike. Headers go on before the response
    // is queued. Bytes and the time are taken at queueing, so a slow download does not show in the
    // logged milliseconds.
    void Queue(TRequestState& R, const THttpResponse& Reply, MHD_Response* response,
               uint64_t Bytes) {
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, Reply.ContentType.c_str());
        if (Stopping) MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
        if (Reply.Status == 503) MHD_add_response_header(response, "Retry-After", "1");
        MHD_queue_response(R.Mhd, static_cast<unsigned>(Reply.Status), response);
        // Gives up this method's own reference; MHD holds another until the response has been
        // sent.
        MHD_destroy_response(response);
        R.Answered = true;
        if (R.Conn != nullptr) R.Conn->Phase = TPhase::Reply;
        const double ms =
            std::chrono::duration<double, std::milli>(TClock::now() - R.Started).count();
        Log(R.Request.ClientAddress, R.Request.Method, R.Request.Path, Reply.Status, Bytes, ms);
    }

    void AnswerText(TRequestState& R, int Status, const std::string& Text) {
        THttpResponse reply;
        reply.Status = Status;
        reply.SetContent(Text, "text/plain");
        Answer(R, reply);
    }

    // Runs the route's handler on a worker; the connection sleeps until its reply is ready.
    void Dispatch(TRequestState& R) {
        if (R.Route == nullptr) {
            AnswerText(R, 404, "");
            return;
        }
        if (R.Malformed) {
            AnswerText(R, 400, "the multipart body is malformed");
            return;
        }
        // The place is taken before the suspension, so that a full queue can be answered right
        // here on the loop thread.
        if (!Pool->Reserve()) {
            AnswerText(R, 503, "busy\n");
            return;
        }
        // Suspended before the job can resume it.
        MHD_suspend_connection(R.Mhd);
        if (R.Conn != nullptr) R.Conn->Phase = TPhase::Work;
        TRequestState* state = &R;
        // The raw pointer stays good while the handler runs: MHD does not complete a suspended
        // connection, and the record is deleted in OnCompleted. The catch blocks turn a handler's
        // exception into a 500, because a job that threw would never resume its connection.
        Pool->Submit([this, state] {
            auto reply = std::make_unique<THttpResponse>();
            try {
                state->Route->Handler(state->Request, *reply);
            } catch (const std::exception& e) {
                Failed(*state, e.what(), *reply);
            } catch (...) {
                Failed(*state, "unknown error", *reply);
            }
            // Copied out while the request is certain to exist. Once Ready is set, the loop may
            // answer the request and delete it.
            MHD_Connection* mhd = state->Mhd;
            {
                std::lock_guard<std::mutex> guard(state->Lock);
                state->Reply = std::move(reply);
                state->Ready = true;
            }
            // The last touch of the request: the loop may finish it at once.
            MHD_resume_connection(mhd);
            // Comes after the resume: a loop woken earlier could run MHD while the connection was
            // still suspended, and then sleep up to kSweepMs before looking again.
            Wake();
        });
    }

    // Runs on the worker, before the reply is handed over. The exception's text goes to stderr and
    // is kept out of the reply.
    static void Failed(const TRequestState& R, const char* What, THttpResponse& Reply) {
        std::fprintf(stderr, "ringservice: %s %s failed: %s\n", R.Request.Method.c_str(),
                     Printable(R.Request.Path).c_str(), What);
        Reply.Body.clear();
        Reply.Status = 500;
        Reply.SetContent("internal error", "text/plain; charset=utf-8");
    }

    // The first call for a request: its head is complete.
    TRequestState* Begin(MHD_Connection* Mhd, const char* Url, const char* Method) {
        // MHD keeps the pointer as the request's context, and OnCompleted deletes it.
        auto* r = new TRequestState;
        r->Mhd = Mhd;
        r->Started = TClock::now();
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(Mhd, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        if (info != nullptr) r->Conn = static_cast<TConnection*>(info->socket_context);
        if (r->Conn != nullptr) {
            // From here Sweep measures the body and no longer the head, starting from this moment.
            r->Conn->Request = r;
            r->Conn->Phase = TPhase::Body;
            r->Conn->PhaseStart = r->Started;
            r->Request.ClientAddress = r->Conn->Address;
        }
        r->Request.Method = Method;
        r->Request.Path = Url;
        MHD_get_connection_values(
            Mhd, MHD_GET_ARGUMENT_KIND,
            [](void* Cls, MHD_ValueKind, const char* Key, const char* Value) -> MHD_Result {
                // MHD passes a null Value for a key without an equals sign, and a std::string
                // cannot be made from null.
                static_cast<THttpRequest*>(Cls)->Query.emplace(Key, Value != nullptr ? Value : "");
                return MHD_YES;
            },
            &r->Request);
        // HEAD uses the GET route, and MHD leaves the body out of the answer. Request.Method stays
        // HEAD for the handler and the log.
        const std::string routed = r->Request.Method == "HEAD" ? "GET" : r->Request.Method;
        // The first match wins, so the order of the Route calls decides between overlapping paths.
        // Without a match Route stays null, and Dispatch answers 404 once the body has been read.
        for (const TRoute& route : Routes) {
            if (route.Method == routed && route.Matches(r->Request.Path, r->Request.Matches)) {
                r->Route = &route;
                break;
            }
        }
        if (const char* range = MHD_lookup_connection_value(Mhd, MHD_HEADER_KIND, "Range"))
            r->Range = range;
        const char* type = MHD_lookup_connection_value(Mhd, MHD_HEADER_KIND, "Content-Type");
        // 19 is the length of "multipart/form-data"; the boundary parameter after it is left out
        // of the comparison. A body of another type gets no parser: OnRequest counts its bytes and
        // drops them.
        if (r->Route != nullptr && type != nullptr &&
            strncasecmp(type, "multipart/form-data", 19) == 0) {
            r->Request.Multipart = true;
            r->Post = MHD_create_post_processor(Mhd, kPostBuffer, &TImpl::OnPart, r);
            if (r->Post == nullptr) r->Malformed = true;
        }
        return r;
    }

    static MHD_Result OnPart(void* Cls, MHD_ValueKind, const char* Key, const char* FileName,
                             const char* ContentType, const char*, const char* Data,
                             uint64_t Offset, size_t Size) {
        auto* r = static_cast<TRequestState*>(Cls);
        // MHD_YES skips a part without a name and goes on; MHD_NO would stop the parsing.
        if (Key == nullptr) return MHD_YES;
        if (Offset == 0) {
            // A new part; a later one of a name already seen is not the one handlers read.
            auto [it, fresh] = r->Request.Parts.try_emplace(Key);
            // For a repeated name this becomes null, so the part's later pieces, which arrive with
            // a higher Offset, are dropped along with the first.
            r->Collecting = fresh ? &it->second : nullptr;
            if (fresh) {
                if (FileName != nullptr) it->second.FileName = FileName;
                if (ContentType != nullptr) it->second.ContentType = ContentType;
            }
        }
        if (r->Collecting != nullptr && Size > 0) r->Collecting->Content.append(Data, Size);
        return MHD_YES;
    }

    MHD_Result OnRequest(MHD_Connection* Mhd, const char* Url, const char* Method, const char* Data,
                         size_t* Size, void** Context) {
        // MHD calls this several times for a request: for the head with a null context, for each
        // piece of the body, with *Size 0 at the end, and with *Size 0 again after a resume.
        // Setting *Size to 0 reports a piece as consumed.
        auto* r = static_cast<TRequestState*>(*Context);
        if (r == nullptr) {
            *Context = r = Begin(Mhd, Url, Method);
            // An impossible or oversized length is refused before a byte of the body is read.
            const char* length =
                MHD_lookup_connection_value(Mhd, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
            if (length != nullptr) {
                // The length test comes before the conversion: twelve digits cannot overflow
                // strtoull, so the comparison works on the true number.
                if (!AllDigits(length) || std::strlen(length) > 12 ||
                    std::strtoull(length, nullptr, 10) > Options.MaxBodyBytes) {
                    AnswerText(*r, 413, "the body is larger than 16 MB");
                }
            }
            return MHD_YES;
        }
        if (r->Answered) {
            *Size = 0;  // the rest of a refused body is not read
            return MHD_YES;
        }
        if (*Size > 0) {
            // Counted here as well because a chunked body has no Content-Length to test in
            // advance. Sweep also turns this count into extra time for the client.
            r->BodyBytes += *Size;
            if (r->BodyBytes > Options.MaxBodyBytes) {
                AnswerText(*r, 413, "the body is larger than 16 MB");
            } else if (r->Post != nullptr && !r->Malformed &&
                       MHD_post_process(r->Post, Data, *Size) != MHD_YES) {
                r->Malformed = true;
            }
            *Size = 0;
            return MHD_YES;
        }
        {
            // Reached at the end of the body and again after the worker's resume. The first time
            // Ready is false and the request goes on to Dispatch; the second time the stored reply
            // goes out. The lock is let go before Answer, which works on this thread's data alone.
            std::unique_lock<std::mutex> lock(r->Lock);
            if (r->Ready) {
                std::unique_ptr<THttpResponse> reply = std::move(r->Reply);
                lock.unlock();
                Answer(*r, *reply);
                return MHD_YES;
            }
        }
        // The handler is still running, and a second Dispatch would run it twice for one request.
        if (r->Conn != nullptr && r->Conn->Phase == TPhase::Work) return MHD_YES;
        Dispatch(*r);
        return MHD_YES;
    }

    void OnCompleted(void** Context) {
        auto* r = static_cast<TRequestState*>(*Context);
        *Context = nullptr;
        if (r == nullptr) return;
        if (r->Conn != nullptr) {
            r->Conn->Request = nullptr;
            r->Conn->Phase = TPhase::Head;  // the wait for the next request's head
            r->Conn->PhaseStart = TClock::now();
            // Without this, a connection that finished its request during the stop would sit idle
            // until its head deadline and hold up the end of Run.
            if (Stopping) Cut(*r->Conn);
        }
        delete r;
    }

    void OnConnection(MHD_Connection* Mhd, void** Context, MHD_ConnectionNotificationCode Code) {
        if (Code == MHD_CONNECTION_NOTIFY_STARTED) {
            // Deleted in the closing half of this method. MHD keeps the pointer as the socket's
            // context, which is where Begin finds it.
            auto* c = new TConnection;
            const MHD_ConnectionInfo* fd =
                MHD_get_connection_info(Mhd, MHD_CONNECTION_INFO_CONNECTION_FD);
            const MHD_ConnectionInfo* addr =
                MHD_get_connection_info(Mhd, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
            c->Fd = fd != nullptr ? fd->connect_fd : -1;
            c->Address = AddressText(addr != nullptr ? addr->client_addr : nullptr);
            c->PhaseStart = TClock::now();
            ++PerAddress[c->Address];
            Connections.insert(c);
            *Context = c;
            return;
        }
        auto* c = static_cast<TConnection*>(*Context);
        if (c == nullptr) return;
        *Context = nullptr;
        // Whichever MHD reports last, the request must not reach a connection gone.
        if (c->Request != nullptr) c->Request->Conn = nullptr;
        auto it = PerAddress.find(c->Address);
        // Dropping an entry at zero keeps the map to addresses with open connections; otherwise it
        // would grow with each new address.
        if (it != PerAddress.end() && --it->second == 0) PerAddress.erase(it);
        Connections.erase(c);
        delete c;
    }

    // Ends a connection from the loop; MHD notices on its next look and closes it.
    static void Cut(TConnection& C) {
        // The record and the descriptor stay until MHD closes the connection and calls
        // OnConnection. Callers can therefore cut while looping over Connections, as nothing is
        // erased during the loop.
        if (C.Cut || C.Fd < 0) return;
        C.Cut = true;
        ::shutdown(C.Fd, SHUT_RDWR);
    }

    void Sweep() {
        const auto now = TClock::now();
        for (TConnection* c : Connections) {
            const auto spent = now - c->PhaseStart;
            // Head also covers the wait between requests on a kept-alive connection. Work and
            // Reply have no deadline here: a handler may take its time, and a client that stops
            // reading falls under MHD's own connection timeout.
            if (c->Phase == TPhase::Head) {
                if (spent > std::chrono::milliseconds(Options.HeaderTimeoutMs)) Cut(*c);
            } else if (c->Phase == TPhase::Body && c->Request != nullptr && !c->Request->Answered) {
                // Like a minimum rate: each kilobyte buys another second past the first span.
                const uint64_t earned = c->Request->BodyBytes * 1000 /
                                        std::max<size_t>(1, Options.BodyMinBytesPerSecond);
                // With a HeaderTimeoutMs of 5000 and a BodyMinBytesPerSecond of 1000, a client
                // that has sent 20000 bytes has earned 20000 ms and may take 25000 in all, unless
                // BodyTimeoutMs is lower.
                const auto allowed = std::min<int64_t>(
                    Options.BodyTimeoutMs, Options.HeaderTimeoutMs + static_cast<int64_t>(earned));
                if (spent > std::chrono::milliseconds(allowed)) Cut(*c);
            }
        }
    }

    void TurnAway(int Fd) {
        // Must not hold up the loop: MSG_DONTWAIT gives up when the reply does not fit the
        // socket's buffer. MSG_NOSIGNAL makes a client already gone an error instead of a SIGPIPE.
        // The terminating zero is not sent.
        const ssize_t ignored =
            ::send(Fd, kBusyReply, sizeof kBusyReply - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        (void)ignored;
        ::shutdown(Fd, SHUT_WR);
        ::close(Fd);
    }

    void AcceptAll() {
        // The bound gives MHD its turn during a burst. Clients still waiting keep the listening
        // socket readable, so the next epoll_wait reports it again.
        for (int n = 0; n < 256; ++n) {
            sockaddr_storage addr{};
            socklen_t len = sizeof addr;
            const int fd = ::accept4(ListenFd, reinterpret_cast<sockaddr*>(&addr), &len,
                                     SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                // Out of descriptors, the waiting connection stays readable: look again in a
                // while instead of spinning on it.
                if (errno == EMFILE || errno == ENFILE) {
                    epoll_ctl(Epoll, EPOLL_CTL_DEL, ListenFd, nullptr);
                    AcceptPausedUntil = TClock::now() + std::chrono::milliseconds(100);
                    AcceptPaused = true;
                }
                return;  // EAGAIN, or a client gone before its turn
            }
            const std::string address = AddressText(reinterpret_cast<sockaddr*>(&addr));
            // Looked up with find because operator[] would leave an entry for a refused address,
            // and no closing connection would ever erase it.
            auto it = PerAddress.find(address);
            const size_t fromThere = it == PerAddress.end() ? 0 : it->second;
            if (fromThere >= Options.PerClientLimit ||
                Connections.size() >= Options.MaxConnections) {
                TurnAway(fd);
                Log(address, "-", "-", 503, 5, 0.0);
                continue;
            }
            // Closes the socket itself when it cannot take it.
            MHD_add_connection(Daemon, fd, reinterpret_cast<sockaddr*>(&addr), len);
        }
    }

    void BeginStop() {
        Stopping = true;
        StopStarted = TClock::now();
        if (ListenFd >= 0) {
            // During a pause AcceptAll has already taken the socket out of the epoll set.
            if (!AcceptPaused) epoll_ctl(Epoll, EPOLL_CTL_DEL, ListenFd, nullptr);
            ::close(ListenFd);
            // Tells Run that there is no socket left to accept from or to watch again after a
            // pause.
            ListenFd = -1;
        }
        // Idle connections close; requests under way finish, their replies saying so.
        for (TConnection* c : Connections) {
            if (c->Phase == TPhase::Head) Cut(*c);
        }
    }
};

std::string Printable(std::string Text) {
    // A client chooses paths and names; control characters must not forge log lines.
    for (char& c : Text) {
        // The cast matters where char is signed: the bytes of UTF-8 letters, such as 0xC3, would
        // be negative and so count as below 0x20. With it they pass unchanged.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    return Text;
}

// A missing key and one sent with an empty value look the same to the caller.
std::string THttpRequest::Param(const std::string& Key) const {
    auto it = Query.find(Key);
    return it == Query.end() ? std::string() : it->second;
}

// The pointer leads into Parts, so it is good only while the request lives and Parts is unchanged.
// Null means that no such part was sent.
const THttpPart* THttpRequest::Part(const std::string& Name) const {
    auto it = Parts.find(Name);
    return it == Parts.end() ? nullptr : &it->second;
}

THttpResponse::~THttpResponse() {
    // Closes a file that nobody took, as when a request ends before its reply is queued.
    if (FFileFd >= 0) ::close(FFileFd);
}

void THttpResponse::SetContent(std::string Text, std::string Type) {
    Body = std::move(Text);
    ContentType = std::move(Type);
}

// Takes over Fd, which the response closes unless TakeFile hands it on. Calling it again closes
// the earlier file first.
void THttpResponse::SetFile(int Fd, uint64_t Size, std::string Type) {
    if (FFileFd >= 0) ::close(FFileFd);
    FFileFd = Fd;
    FFileSize = Size;
    ContentType = std::move(Type);
}

int THttpResponse::TakeFile(uint64_t& Size) {
    const int fd = FFileFd;
    Size = FFileSize;
    // The caller owns the descriptor from now on; with -1 here the destructor leaves it open.
    FFileFd = -1;
    return fd;
}

THttpFront::THttpFront(const THttpFrontOptions& Options) : F(std::make_unique<TImpl>()) {
    F->Options = Options;
    // Made before any thread can call Stop, and never changed after.
    F->WakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    F->Epoll = epoll_create1(EPOLL_CLOEXEC);
    // When this throws, F is destroyed and ~TImpl closes whichever of the two was opened.
    if (F->WakeFd < 0 || F->Epoll < 0) throw std::runtime_error("cannot make the event loop");
}

// Defaulted here because deleting TImpl through std::unique_ptr needs its full definition, which
// stands above.
THttpFront::~THttpFront() = default;

// The marker is recognised at the end of Path only: "/a/{id}" is stored as "/a/" with Id set,
// while a path with it in the middle is matched letter for letter. Call this before Run.
void THttpFront::Route(const std::string& Method, const std::string& Path, THttpHandler Handler) {
    static const std::string kId = "{id}";
    const bool id =
        Path.size() >= kId.size() && Path.compare(Path.size() - kId.size(), kId.size(), kId) == 0;
    F->Routes.push_back(
        {Method, id ? Path.substr(0, Path.size() - kId.size()) : Path, id, std::move(Handler)});
}

int THttpFront::Listen(const std::string& Host, int Port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (getaddrinfo(Host.c_str(), std::to_string(Port).c_str(), &hints, &found) != 0) return -1;
    int fd = -1;
    // Takes the first address that can be bound, so a name with both an IPv6 and an IPv4 address
    // is served on one of them.
    for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        const int yes = 1;
        // Lets a restarted service bind while connections of the previous run are still in
        // TIME_WAIT.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        // The system's largest backlog: bursts of connections queue in the kernel instead of
        // waiting a second for a retransmitted SYN.
        if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0) return -1;
    // Adopt reads the port back from the socket, so Port 0 returns the one the system chose.
    return Adopt(fd);
}

// Takes over the descriptor even when it returns -1, and closes one set earlier. The result is the
// bound port, or -1 when the socket has no IP address.
int THttpFront::Adopt(int ListeningFd) {
    if (F->ListenFd >= 0) ::close(F->ListenFd);
    F->ListenFd = ListeningFd;
    const int flags = fcntl(ListeningFd, F_GETFL);
    // AcceptAll calls accept4 until it fails, so on a blocking socket it would hang the loop once
    // the last waiting client is taken. A socket passed in from outside may well be blocking.
    fcntl(ListeningFd, F_SETFL, flags | O_NONBLOCK);
    fcntl(ListeningFd, F_SETFD, FD_CLOEXEC);
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (getsockname(ListeningFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return -1;
    if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in&>(addr).sin_port);
    if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6&>(addr).sin6_port);
    return -1;
}

void THttpFront::Stop() {
    // Set before the wake, so the loop finds it when it looks. A Stop before Run is not lost: the
    // flag is tested in the first pass.
    F->StopAsked = true;
    F->Wake();
}

void THttpFront::Run() {
    TImpl& f = *F;
    if (f.ListenFd < 0) throw std::runtime_error("no listening socket");
    f.Pool = std::make_unique<TWorkPool>(f.Options.Workers, f.Options.QueueLimit);
    // MHD takes plain C function pointers, so these lambdas capture nothing and get the
    // implementation back through Cls.
    auto onRequest = [](void* Cls, MHD_Connection* Mhd, const char* Url, const char* Method,
                        const char*, const char* Data, size_t* Size, void** Context) {
        return static_cast<TImpl*>(Cls)->OnRequest(Mhd, Url, Method, Data, Size, Context);
    };
    MHD_RequestCompletedCallback onCompleted = [](void* Cls, MHD_Connection*, void** Context,
                                                  MHD_RequestTerminationCode) {
        static_cast<TImpl*>(Cls)->OnCompleted(Context);
    };
    MHD_NotifyConnectionCallback onConnection = [](void* Cls, MHD_Connection* Mhd, void** Context,
                                                   MHD_ConnectionNotificationCode Code) {
        static_cast<TImpl*>(Cls)->OnConnection(Mhd, Context, Code);
    };
    MHD_LogCallback onLog = [](void*, const char* Format, va_list Args) {
        // Every cut slow client is a line of MHD's: at most a few a second, and a count of
        // the rest, so an attack cannot flood the log.
        static std::mutex lock;
        static TClock::time_point window;
        static int inWindow = 0, dropped = 0;
        char text[512];
        std::vsnprintf(text, sizeof text, Format, Args);
        std::string line = text;
        while (!line.empty() && line.back() == '\n') line.pop_back();
        std::lock_guard<std::mutex> guard(lock);
        const auto now = TClock::now();
        // Of 8 messages within a second, 5 are printed and 3 counted. The line about those 3
        // appears with the first message of a later window, as no timer prints it.
        if (now - window >= std::chrono::seconds(1)) {
            if (dropped > 0)
                std::fprintf(stderr, "ringservice: http: %d more such messages\n", dropped);
            window = now;
            inWindow = 0;
            dropped = 0;
        }
        if (++inWindow > 5) {
            ++dropped;
            return;
        }
        std::fprintf(stderr, "ringservice: http: %s\n", Printable(line).c_str());
    };
    // MHD gets no thread and no listening socket of its own: Run drives it with MHD_run and
    // AcceptAll gives it the connections. Suspending must be allowed for Dispatch. The connection
    // limit lies 64 above MaxConnections, so that AcceptAll's test comes first, with its 503 and
    // log line.
    f.Daemon = MHD_start_daemon(
        MHD_USE_EPOLL | MHD_USE_NO_LISTEN_SOCKET | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG, 0,
        nullptr, nullptr, onRequest, &f,
        // The logger first, so that MHD's messages about the other options go through it.
        MHD_OPTION_EXTERNAL_LOGGER, onLog, &f, MHD_OPTION_CONNECTION_LIMIT,
        static_cast<unsigned>(f.Options.MaxConnections + 64), MHD_OPTION_CONNECTION_TIMEOUT,
        f.Options.WriteIdleTimeoutS, MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,
        MHD_OPTION_NOTIFY_COMPLETED, onCompleted, &f, MHD_OPTION_NOTIFY_CONNECTION, onConnection,
        &f, MHD_OPTION_END);
    if (f.Daemon == nullptr) throw std::runtime_error("cannot start the HTTP engine");
    const MHD_DaemonInfo* info = MHD_get_daemon_info(f.Daemon, MHD_DAEMON_INFO_EPOLL_FD);
    auto watch = [&](int Fd) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = Fd;
        epoll_ctl(f.Epoll, EPOLL_CTL_ADD, Fd, &ev);
    };
    // MHD's epoll descriptor is itself watched, so a single wait covers its sockets, the wakes and
    // new clients.
    watch(info->epoll_fd);
    watch(f.WakeFd);
    watch(f.ListenFd);

    auto nextSweep = TClock::now();
    for (;;) {
        int timeout = kSweepMs;
        MHD_UNSIGNED_LONG_LONG mhdTimeout = 0;
        // MHD may need to act sooner than the next sweep, so the shorter of the two waits counts.
        if (MHD_get_timeout(f.Daemon, &mhdTimeout) == MHD_YES)
            timeout = static_cast<int>(std::min<MHD_UNSIGNED_LONG_LONG>(mhdTimeout, kSweepMs));
        epoll_event events[16];
        const int n = epoll_wait(f.Epoll, events, 16, timeout);
        for (int i = 0; i < n; ++i) {
            if (events[i].data.fd == f.ListenFd && f.ListenFd >= 0) {
                f.AcceptAll();
            } else if (events[i].data.fd == f.WakeFd) {
                uint64_t count;
                const ssize_t ignored = ::read(f.WakeFd, &count, sizeof count);
                (void)ignored;
            }
        }
        // Called on each pass and not just on socket events, because a resumed connection
        // announces itself through WakeFd and MHD's own timeouts through no event at all.
        MHD_run(f.Daemon);
        const auto now = TClock::now();
        // Under load the loop turns far more often than every kSweepMs; this keeps the walk over
        // all connections to that pace.
        if (now >= nextSweep) {
            f.Sweep();
            nextSweep = now + std::chrono::milliseconds(kSweepMs);
        }
        if (f.AcceptPaused && now >= f.AcceptPausedUntil && f.ListenFd >= 0) {
            f.AcceptPaused = false;
            watch(f.ListenFd);
        }
        // Acted on here, in the loop thread, because BeginStop goes through Connections and closes
        // the listening socket.
        if (f.StopAsked && !f.Stopping) f.BeginStop();
        if (f.Stopping) {
            // Both are needed: a connection may still be receiving its reply when the pool is
            // idle, and a job may outlast its connection's record.
            if (f.Connections.empty() && f.Pool->Idle()) break;
            if (now - f.StopStarted > kDrainLimit) {
                for (TConnection* c : f.Connections) {
                    // A connection in Work is spared because its handler still uses the request.
                    // The loop waits for the pool however long that takes; once it is idle, the
                    // loop leaves 32 seconds after the stop began at the earliest, 30 plus 2 for
                    // the cut connections to close.
                    if (c->Phase != TPhase::Work) TImpl::Cut(*c);
                }
                if (f.Pool->Idle() && now - f.StopStarted > kDrainLimit + std::chrono::seconds(2))
                    break;
            }
        }
    }
    // Every worker is done, so no connection is suspended any more.
    f.Pool->Shutdown();
    // Lets MHD take up connections resumed at the last moment, as it must not be stopped while one
    // is suspended. Stopping closes the others and calls OnCompleted and OnConnection, so f has to
    // outlive it.
    MHD_run(f.Daemon);
    MHD_stop_daemon(f.Daemon);
    f.Daemon = nullptr;
}

}  // namespace celdomo
