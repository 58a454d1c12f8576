#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace celdomo {

// A network interface with an IPv4 address.
struct TNetInterface {
    std::string Name;
    std::string Address;
};
std::vector<TNetInterface> NetInterfaces();
// The interface of the default route (from /proc/net/route), or empty.
std::string DefaultRouteInterface();

struct TWebOfferOptions {
    std::string Interface;  // empty: the one with the default route
    int LifetimeMs = 10 * 60 * 1000;
    int MaxDownloads = 3;  // downloads served at the same time; more get 503
};

// Offers one ring over HTTP on the local network, for a phone that opens the address (from
// a QR code) in its browser. Safe by construction: the address carries a random token of
// 128 bits, the server answers only GET and HEAD of exactly that path (404 for anything
// else, no listing, no other file), listens only on the chosen interface's address, serves
// a copy of the ring read at the start, caps the downloads running at once, and stops after
// its lifetime or on Stop.
// Threading: Start, Stop and the destructor on the owner's thread; the server's own threads
// serve requests and call OnFetched (set it before Start). WaitFetched may be called from
// the owner's thread; FLock guards FFetches, FStopped and FFetchedBy.
class TRingWebServer {
public:
    TRingWebServer();
    ~TRingWebServer();
    TRingWebServer(const TRingWebServer&) = delete;
    TRingWebServer& operator=(const TRingWebServer&) = delete;

    // Stops any earlier offer (its token is gone with it), then offers RingFile.
    // Name: the ring's name for the phone (empty: the file's).
    bool Start(const std::string& RingFile, const TWebOfferOptions& Options, std::string& Error,
               const std::string& Name = {});
    void Stop();
    bool Serving() const;
    // http://ADDRESS:PORT/TOKEN/NAME
    const std::string& Address() const { return FAddress; }
    // Whole downloads so far, and who made the last one.
    int Fetches() const;
    std::string FetchedBy() const;
    // Waits until a whole download happened (true), or the offer ended or Cancel was set
    // (false; Cancel is looked at every 100 ms).
    bool WaitFetched(const std::atomic<bool>& Cancel);

    // A whole download was sent to Peer (its IP address); called on a server thread before
    // Fetches counts it.
    std::function<void(const std::string& Peer)> OnFetched;

private:
    void Expire(int LifetimeMs);

    std::unique_ptr<httplib::Server> FServer;
    std::thread FListener, FTimer;
    std::string FAddress;
    std::shared_ptr<const std::string> FBody;
    std::atomic<int> FActive{0};
    mutable std::mutex FLock;
    std::condition_variable FChanged;
    int FFetches = 0;        // guarded by FLock
    bool FStopped = true;    // guarded by FLock
    std::string FFetchedBy;  // guarded by FLock
};

// A QR code's modules, row by row (true: dark).
struct TQrCode {
    int Width = 0;
    std::vector<bool> Dark;
    bool At(int X, int Y) const {
        return X >= 0 && Y >= 0 && X < Width && Y < Width && Dark[Y * Width + X];
    }
};
// Encodes Text (8-bit mode, error correction M) with libqrencode; Width 0 when it cannot.
TQrCode EncodeQr(const std::string& Text);
// The code as text for a terminal: two rows a line in half blocks, with a light border of
// Quiet modules; Colours adds the escape codes that fix dark on light whatever the theme.
std::string QrForTerminal(const TQrCode& Code, int Quiet = 2, bool Colours = true);

}  // namespace celdomo
