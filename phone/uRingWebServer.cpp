/*
 * Serves one ring from memory over HTTP at an address with a random part, and draws the QR code
 * for that address. Start reads the file, picks the interface's IPv4 address, binds a free port
 * and starts two threads: a listener that serves, and a timer that ends the offer. Pool threads
 * answer requests and count completed fetches, which WaitFetched waits for. FLock guards FStopped,
 * FFetches and FFetchedBy, and FChanged announces their changes. Stop wakes the timer, which stops
 * the server, and joins both threads before the server is destroyed.
 */
#include "phone/uRingWebServer.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <qrencode.h>
#include <sys/random.h>

#include <httplib.h>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <sstream>

#include "phone/uPhoneTarget.h"

namespace celdomo {
namespace {

// 64 MiB, a bound on memory, since the whole ring is held in one string.
constexpr size_t kMaxRingBytes = 64u << 20;
constexpr int kWorkers = 6;  // a few above MaxDownloads, so the extra ones get their 503
constexpr size_t kChunkBytes = 64 * 1024;

bool RandomToken(std::string& Token) {
    unsigned char bytes[16];
    size_t have = 0;
    // getrandom may give fewer bytes than asked or fail when a signal interrupts it, so ask again
    // for the rest, with a limit so that a lasting error ends the loop. The 16 bytes become 32 hex
    // digits.
    for (int tries = 0; have < sizeof bytes && tries < 16; ++tries) {
        const ssize_t got = getrandom(bytes + have, sizeof bytes - have, 0);
        if (got > 0) have += static_cast<size_t>(got);
    }
    if (have < sizeof bytes) return false;
    static const char* const kHex = "0123456789abcdef";
    Token.clear();
    for (unsigned char b : bytes) {
        Token += kHex[b >> 4];
        Token += kHex[b & 15];
    }
    return true;
}

// The name in the address: ASCII letters, digits, '-', '_' and the extension; the real
// name (UTF-8) travels in Content-Disposition.
std::string AddressName(const std::string& Name) {
    std::string out;
    for (unsigned char c : Name) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        if (keep) out += static_cast<char>(c);
    }
    // A name of other scripts (or only signs) keeps just its extension.
    const size_t dot = out.rfind('.');
    const std::string stem = dot == std::string::npos ? out : out.substr(0, dot);
    const bool named =
        std::any_of(stem.begin(), stem.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
    if (!named) out = "ring" + (dot == std::string::npos ? std::string() : out.substr(dot));
    return out;
}

std::string ContentType(const std::string& Name) {
    const size_t dot = Name.rfind('.');
    std::string ext = dot == std::string::npos ? "" : Name.substr(dot + 1);
    // Lower case first, so "RING.MP3" is audio/mpeg too. The cast to unsigned char is needed
    // because tolower is undefined for negative values.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "mp3") return "audio/mpeg";
    if (ext == "m4r" || ext == "m4a") return "audio/mp4";
    if (ext == "ogg" || ext == "oga") return "audio/ogg";
    if (ext == "opus") return "audio/ogg";
    if (ext == "wav") return "audio/wav";
    return "application/octet-stream";
}

}  // namespace

std::vector<TNetInterface> NetInterfaces() {
    std::vector<TNetInterface> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (ifaddrs* item = list; item; item = item->ifa_next) {
        // An entry may have no address at all, so test the pointer before the family. An interface
        // with several IPv4 addresses appears once for each.
        if (!item->ifa_addr || item->ifa_addr->sa_family != AF_INET) continue;
        if (!(item->ifa_flags & IFF_UP)) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(item->ifa_addr);
        inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
        out.push_back({item->ifa_name, text});
    }
    freeifaddrs(list);
    return out;
}

// Reads the kernel's IPv4 routing table. An empty result means no default route or an unreadable
// table, and Start reports it as no network.
std::string DefaultRouteInterface() {
    std::ifstream in("/proc/net/route");
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway, flags, refs, use, metric, mask;
        if (!(fields >> name >> destination >> gateway >> flags >> refs >> use >> metric >> mask))
            continue;
        // Destination and mask both zero match every address, which makes this the default route.
        // The mask is the eighth field, hence the reads of fields not used otherwise.
        if (destination == "00000000" && mask == "00000000") return name;
    }
    return {};
}

TRingWebServer::TRingWebServer() = default;

TRingWebServer::~TRingWebServer() { Stop(); }

bool TRingWebServer::Start(const std::string& RingFile, const TWebOfferOptions& Options,
                           std::string& Error, const std::string& Name) {
    // Ends an earlier offer before its state is replaced: assigning to a std::thread that is still
    // joinable would terminate the program.
    Stop();
    std::ifstream in(RingFile, std::ios::binary);
    std::string bytes;
    if (in) {
        in.seekg(0, std::ios::end);
        const std::streamoff size = in.tellg();
        in.seekg(0);
        // tellg gives -1 on failure, so this turns away an unreadable file as well as an empty or
        // too large one. bytes then stays empty and all of them get the same error below.
        if (size > 0 && static_cast<size_t>(size) <= kMaxRingBytes) {
            bytes.resize(static_cast<size_t>(size));
            in.read(bytes.data(), size);
            // A short read, as when the file shrinks meanwhile, must not be offered as a whole
            // ring.
            if (in.gcount() != size) bytes.clear();
        }
    }
    if (bytes.empty()) {
        Error = "cannot read the ring " + RingFile;
        return false;
    }
    const std::string interfaceName =
        Options.Interface.empty() ? DefaultRouteInterface() : Options.Interface;
    std::string host;
    for (const TNetInterface& item : NetInterfaces()) {
        if (item.Name == interfaceName) {
            host = item.Address;
            // The first address of the interface is used when it has several.
            break;
        }
    }
    if (host.empty()) {
        Error = interfaceName.empty() ? "no network: there is no default route"
                                      : "the interface " + interfaceName + " has no IPv4 address";
        return false;
    }
    std::string token;
    if (!RandomToken(token)) {
        Error = "no random numbers for the address";
        return false;
    }
    TRingToSend ring;
    ring.FileName = RingFile;
    ring.Name = Name;
    const std::string name = RingName(ring);
    const std::string path = "/" + token + "/" + AddressName(name);
    // Shared and constant: each download keeps its own reference and reads it from its pool thread
    // without a lock.
    FBody = std::make_shared<const std::string>(std::move(bytes));

    FServer = std::make_unique<httplib::Server>();
    httplib::Server& server = *FServer;
    // httplib takes ownership of the pool and deletes it.
    server.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
    server.set_read_timeout(5, 0);
    server.set_write_timeout(10, 0);
    server.set_keep_alive_max_count(4);
    server.set_payload_max_length(4096);
    // Runs before routing, so other methods are turned away here. HEAD is let through because
    // httplib answers it with the GET handlers.
    server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        if (req.method == "GET" || req.method == "HEAD")
            return httplib::Server::HandlerResponse::Unhandled;
        res.status = 405;
        res.set_header("Allow", "GET, HEAD");
        return httplib::Server::HandlerResponse::Handled;
    });
    // With a limit of 0, every request would get a 503, so at least one download is allowed.
    const int maxDownloads = std::max(1, Options.MaxDownloads);
    const std::string disposition = "attachment; filename=\"" + AddressName(name) +
                                    "\"; filename*=UTF-8''" + PercentEncode(name, false);
    const std::string contentType = ContentType(name);
    // One pattern for every path, compared whole here: no path but the token's reaches the
    // ring, and the token is never a regular expression.
    server.Get(".*", [this, path, maxDownloads, disposition, contentType](
                         const httplib::Request& req, httplib::Response& res) {
        if (req.path != path) {
            res.status = 404;
            return;
        }
        // Adds first and tests the old value: with a limit of 2, the third request sees 2, takes
        // its count back and is refused. Testing before adding would let two threads both take the
        // last place.
        if (FActive.fetch_add(1) >= maxDownloads) {
            FActive.fetch_sub(1);
            res.status = 503;
            res.set_header("Retry-After", "5");
            return;
        }
        res.set_header("Content-Disposition", disposition);
        res.set_header("Cache-Control", "no-store");
        std::shared_ptr<const std::string> body = FBody;
        const std::string peer = req.remote_addr;
        // A HEAD request transfers no ring, so it must not count as a fetch.
        const bool head = req.method == "HEAD";
        res.set_content_provider(
            body->size(), contentType,
            [this, body, peer, head](size_t offset, size_t length, httplib::DataSink& sink) {
                // httplib calls this again with the new offset until all is sent. A ring of 150000
                // bytes goes out as 65536, 65536 and 18928 bytes, and a peer that has gone is
                // noticed at the next piece.
                const size_t step = std::min(length, kChunkBytes);
                if (!sink.write(body->data() + offset, step)) return false;
                // True for the piece that ends at the ring's last byte, so a broken download is
                // not counted.
                if (!head && offset + step == body->size()) {
                    // Before the count: whoever sees the fetch counted has seen the event run.
                    if (OnFetched) OnFetched(peer);
                    {
                        std::lock_guard<std::mutex> lock(FLock);
                        ++FFetches;
                        FFetchedBy = peer;
                    }
                    FChanged.notify_all();
                }
                return true;
            },
            [this](bool) { FActive.fetch_sub(1); });
    });
    // The system picks the port. Binding to host rather than to all addresses keeps the offer on
    // the chosen interface's address. It must come before FAddress, which needs the port.
    const int port = server.bind_to_any_port(host);
    if (port <= 0) {
        Error = "cannot listen on " + host;
        FServer.reset();
        return false;
    }
    FAddress = "http://" + host + ":" + std::to_string(port) + path;
    {
        // Reset before the threads start: a timer that found FStopped still true from the last
        // Stop would end the new offer at once.
        std::lock_guard<std::mutex> lock(FLock);
        FStopped = false;
        FFetches = 0;
        FFetchedBy.clear();
    }
    // Lets the loop below give up early if listening ends before the server is seen running.
    auto listenerDone = std::make_shared<std::atomic<bool>>(false);
    FListener = std::thread([&server, listenerDone] {
        server.listen_after_bind();
        listenerDone->store(true);
    });
    // httplib's stop does nothing until the server runs: wait for that, so that a Stop right
    // after Start cannot leave the listener running.
    for (int i = 0; i < 5000 && !server.is_running() && !listenerDone->load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    FTimer = std::thread([this, lifetime = Options.LifetimeMs] { Expire(lifetime); });
    return true;
}

void TRingWebServer::Expire(int LifetimeMs) {
    std::unique_lock<std::mutex> lock(FLock);
    // Returns when the time is up or Stop has set FStopped; both lead to the same end. Setting
    // FStopped again below is what tells WaitFetched and Serving about a timeout.
    FChanged.wait_for(lock, std::chrono::milliseconds(LifetimeMs), [this] { return FStopped; });
    FStopped = true;
    // Released before the server is stopped, since a download finishing at that moment needs FLock
    // to count itself.
    lock.unlock();
    FChanged.notify_all();
    FServer->stop();
}

void TRingWebServer::Stop() {
    {
        std::lock_guard<std::mutex> lock(FLock);
        FStopped = true;
    }
    FChanged.notify_all();
    // The order matters: the timer uses FServer, and the listener returns after the timer has
    // stopped it, so both must be joined before the reset. Do not call Stop from OnFetched: that
    // runs on a pool thread the listener waits for, and the join would never return. A second Stop
    // finds nothing to join.
    if (FTimer.joinable()) FTimer.join();  // it stops the server
    if (FListener.joinable()) FListener.join();
    FServer.reset();
    FAddress.clear();
}

bool TRingWebServer::Serving() const {
    std::lock_guard<std::mutex> lock(FLock);
    return !FStopped;
}

int TRingWebServer::Fetches() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FFetches;
}

std::string TRingWebServer::FetchedBy() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FFetchedBy;
}

bool TRingWebServer::WaitFetched(const std::atomic<bool>& Cancel) {
    std::unique_lock<std::mutex> lock(FLock);
    // Setting Cancel does not signal FChanged, so the wait wakes every 100 ms to look at it. A
    // fetch or the end of the offer wakes it sooner.
    while (FFetches == 0 && !FStopped && !Cancel.load()) {
        FChanged.wait_for(lock, std::chrono::milliseconds(100));
    }
    // The count decides, so a fetch that coincides with a cancel or the end of the offer still
    // gives true.
    return FFetches > 0;
}

TQrCode EncodeQr(const std::string& Text) {
    TQrCode code;
    // Version 0 lets the library choose the smallest symbol that holds the text. On failure the
    // result is the default TQrCode.
    QRcode* qr = QRcode_encodeString8bit(Text.c_str(), 0, QR_ECLEVEL_M);
    if (!qr) return code;
    code.Width = qr->width;
    code.Dark.resize(static_cast<size_t>(qr->width) * qr->width);
    // The lowest bit of each byte is the module's colour, 1 for dark; the other bits tell its role
    // in the symbol. Modules are stored row by row.
    for (size_t i = 0; i < code.Dark.size(); ++i) code.Dark[i] = (qr->data[i] & 1) != 0;
    QRcode_free(qr);
    return code;
}

std::string QrForTerminal(const TQrCode& Code, int Quiet, bool Colours) {
    // Light modules are drawn (white foreground on a black background).
    std::string out;
    const int from = -Quiet, to = Code.Width + Quiet;
    // Each text line covers two module rows, as a character cell is about twice as high as wide.
    // Width 21 with Quiet 2 runs from -2 to 22, 25 rows in 13 lines.
    for (int y = from; y < to; y += 2) {
        if (Colours) out += "\x1b[97;40m";
        for (int x = from; x < to; ++x) {
            // The quiet zone asks At for coordinates outside the symbol and relies on it to answer
            // light for them.
            const bool topLight = !Code.At(x, y);
            // With an odd number of rows the last line has no lower row; it counts as not light,
            // so only upper halves are drawn there.
            const bool bottomLight = y + 1 < to && !Code.At(x, y + 1);
            if (topLight && bottomLight) {
                out += "\u2588";
            } else if (topLight) {
                out += "\u2580";
            } else if (bottomLight) {
                out += "\u2584";
            } else {
                out += " ";
            }
        }
        // Reset before the line break, so the black background does not run on to the rest of the
        // terminal line.
        if (Colours) out += "\x1b[0m";
        out += "\n";
    }
    return out;
}

}  // namespace celdomo
