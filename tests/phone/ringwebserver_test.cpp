// The local-network offer on loopback, fetched with curl; its QR code read with zbarimg.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "phone/uPhoneTarget.h"
#include "phone/uRingWebServer.h"
#include "tests/phone/uPhoneTestKit.h"
#include "tests/phone/uQrImage.h"

using namespace celdomo;
using namespace celdomo::test;

namespace {

// These tests start a TRingWebServer on the loopback interface and fetch from it with curl as a
// separate process, so what they judge is the real HTTP answer: status code, curl's exit status,
// headers and body bytes. Curl() runs one request; TokenOf() and HostOf() take the offered address
// apart so a test can reassemble it with one part wrong. The fixture writes a ring of known bytes
// before each test, and a server must be started before its Address() is used. The last test needs
// no server: it prints a QR code as terminal text, reads the modules back and decodes them with
// zbarimg.
struct TCurl {
    int Exit = -1;
    std::string Code;  // the HTTP status, "000" when there was no answer
};

TCurl Curl(const std::vector<std::string>& Options, const std::string& Url,
           const std::string& Body = "/dev/null") {
    // The body goes to a file, so standard output carries nothing but the status that -w prints.
    // Without --path-as-is curl would itself fold "/../" out of a path, and the server would be
    // sent the correct address instead of the odd one under test.
    std::vector<std::string> args = {"curl", "-s", "--path-as-is", "--max-time",  "10",
                                     "-o",   Body, "-w",           "%{http_code}"};
    args.insert(args.end(), Options.begin(), Options.end());
    args.push_back(Url);
    TCurl result;
    result.Exit = RunProgram(args, &result.Code);
    return result;
}

std::string TokenOf(const std::string& Address) {
    const size_t start = Address.find('/', 7);
    return Address.substr(start + 1, Address.find('/', start + 1) - start - 1);
}

// Keeps scheme, host and port but no trailing slash, so a path that begins with "/" can be
// appended directly.
std::string HostOf(const std::string& Address) { return Address.substr(0, Address.find('/', 7)); }

class RingWebServer : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveProgram("curl")) GTEST_SKIP() << "curl is not installed";
        WriteAll(FRing, FBytes);
    }
    // Options is a copy, so forcing loopback leaves the caller's struct alone. ASSERT macros
    // cannot be used in a function that returns a value; the result is returned so that the caller
    // can assert on it and stop.
    bool Start(TRingWebServer& Server, const std::string& Ring, TWebOfferOptions Options = {}) {
        Options.Interface = "lo";
        std::string error;
        const bool ok = Server.Start(Ring, Options, error);
        EXPECT_TRUE(ok) << error;
        return ok;
    }

    // Must stay declared before FRing, whose initialiser calls it: members are initialised in
    // declaration order.
    TTempDir FDir;
    std::string FRing = FDir.File("铃声 A.mp3");
    std::vector<uint8_t> FBytes = RingBytes(200000, 1);
};

TEST_F(RingWebServer, TheRightTokenGetsTheExactBytesAndTheFetchIsReported) {
    TRingWebServer server;
    std::vector<std::string> peers;
    server.OnFetched = [&](const std::string& Peer) { peers.push_back(Peer); };
    ASSERT_TRUE(Start(server, FRing));
    EXPECT_EQ(server.Address().rfind("http://127.0.0.1:", 0), 0u) << server.Address();
    EXPECT_EQ(TokenOf(server.Address()).size(), 32u);  // 128 bits in hexadecimal

    // A HEAD request is answered but is no download.
    EXPECT_EQ(Curl({"-I"}, server.Address()).Code, "200");
    // Still zero here, so the count of one further down can only come from the GET.
    EXPECT_EQ(server.Fetches(), 0);

    const std::string got = FDir.File("got");
    const TCurl get = Curl({}, server.Address(), got);
    EXPECT_EQ(get.Code, "200");
    EXPECT_EQ(ReadAll(got), FBytes);
    // curl may have all the bytes a moment before the server has counted them.
    std::atomic<bool> never{false};
    EXPECT_TRUE(server.WaitFetched(never));
    EXPECT_EQ(server.Fetches(), 1);
    EXPECT_EQ(server.FetchedBy(), "127.0.0.1");
    EXPECT_EQ(peers, std::vector<std::string>{"127.0.0.1"});
    // The real name travels in the header; the address keeps only safe characters.
    std::string headers;
    RunProgram({"curl", "-s", "-I", server.Address()}, &headers);
    // The two Chinese characters are three UTF-8 bytes each, E9 93 83 and E5 A3 B0, and the space
    // becomes %20.
    EXPECT_NE(headers.find("filename*=UTF-8''%E9%93%83%E5%A3%B0%20A.mp3"), std::string::npos)
        << headers;
    EXPECT_NE(headers.find("Content-Type: audio/mpeg"), std::string::npos) << headers;
    // A name with no letter of the address's alphabet is offered as ring.mp3.
    EXPECT_EQ(BaseName(server.Address()), "A.mp3");
    TRingWebServer named;
    TWebOfferOptions options;
    options.Interface = "lo";
    std::string error;
    // Calls the server directly because the fixture's Start() has no parameter for the offered
    // name; the interface is therefore set by hand above.
    ASSERT_TRUE(named.Start(FRing, options, error, "周杰伦 - 晴天.mp3")) << error;
    EXPECT_EQ(BaseName(named.Address()), "ring.mp3");
}

TEST_F(RingWebServer, AnythingButTheOnePathIsNotFoundAndOnlyGetAndHeadAreServed) {
    TRingWebServer server;
    ASSERT_TRUE(Start(server, FRing));
    const std::string host = HostOf(server.Address());
    const std::string token = TokenOf(server.Address());
    const std::string name = server.Address().substr(server.Address().rfind('/'));
    std::string wrong = token;
    // Changes one character whatever the token starts with, so the wrong token keeps the right
    // length and alphabet.
    wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
    std::string upper = token;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The entry with "/../" would lead to the real ring if the server resolved it; a 404 shows
    // that the path must match as sent. The name alone already begins with its slash.
    const std::string paths[] = {"/",
                                 "/" + token,
                                 "/" + token + "/",
                                 "/" + wrong + name,
                                 "/" + token + "/other.mp3",
                                 "/" + token + "/../" + token + name,
                                 "/" + upper + name,
                                 name,
                                 "/etc/passwd"};
    for (const std::string& path : paths) {
        EXPECT_EQ(Curl({}, host + path).Code, "404") << path;
    }
    // The address is the correct one here, so the method alone is the reason for the refusal.
    for (const char* method : {"POST", "PUT", "DELETE", "OPTIONS"}) {
        EXPECT_EQ(Curl({"-X", method}, server.Address()).Code, "405") << method;
    }
    EXPECT_EQ(server.Fetches(), 0);
}

TEST_F(RingWebServer, AfterItsTimeTheOfferIsRefused) {
    TRingWebServer server;
    TWebOfferOptions options;
    options.LifetimeMs = 400;
    ASSERT_TRUE(Start(server, FRing, options));
    EXPECT_EQ(Curl({}, server.Address()).Code, "200");
    std::atomic<bool> never{false};
    const auto start = std::chrono::steady_clock::now();
    // Polls for the end instead of sleeping a fixed time; the five-second limit turns an offer
    // that never ends into a failure, not a hang.
    while (server.Serving() && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(server.Serving());
    EXPECT_EQ(Curl({}, server.Address()).Exit, 7);  // curl: could not connect
}

TEST_F(RingWebServer, NobodyFetchingEndsTheWaitWithTheOffer) {
    TRingWebServer server;
    TWebOfferOptions options;
    options.LifetimeMs = 200;
    ASSERT_TRUE(Start(server, FRing, options));
    std::atomic<bool> never{false};
    // Nobody fetches and the flag stays false, so the 200 ms lifetime has to end this wait.
    EXPECT_FALSE(server.WaitFetched(never));
    EXPECT_FALSE(server.Serving());
}

TEST_F(RingWebServer, ASecondRingCannotBeReachedWithTheFirstToken) {
    const std::string ringB = FDir.File("铃声 B.mp3");
    // Both seed and size differ from the first ring, so bytes of the wrong one cannot pass the
    // comparison below.
    const std::vector<uint8_t> bytesB = RingBytes(100000, 2);
    WriteAll(ringB, bytesB);

    // One offer after the other on the same server: the first address is gone.
    TRingWebServer server;
    ASSERT_TRUE(Start(server, FRing));
    const std::string first = server.Address();
    ASSERT_TRUE(Start(server, ringB));
    EXPECT_NE(TokenOf(server.Address()), TokenOf(first));
    // Only success is ruled out, since the old address may fail either by a refused connection or
    // by a 404.
    EXPECT_NE(Curl({}, first).Code, "200");
    // Host and name are the current ones, which leaves the token as the only wrong part.
    const std::string withFirstToken =
        HostOf(server.Address()) + "/" + TokenOf(first) + "/" + BaseName(server.Address());
    EXPECT_EQ(Curl({}, withFirstToken).Code, "404");

    // Two offers at once: neither token opens the other's ring.
    TRingWebServer other;
    ASSERT_TRUE(Start(other, FRing));
    const std::string crossed = HostOf(server.Address()) + "/" + TokenOf(other.Address()) + "/" +
                                BaseName(server.Address());
    EXPECT_EQ(Curl({}, crossed).Code, "404");
    const std::string got = FDir.File("got");
    EXPECT_EQ(Curl({}, server.Address(), got).Code, "200");
    EXPECT_EQ(ReadAll(got), bytesB);
}

TEST_F(RingWebServer, DownloadsBeyondTheCapWaitForTheirTurn) {
    // 32 MiB at 100 KiB per second takes more than five minutes, so the slow download is still
    // running when the second request comes.
    const std::vector<uint8_t> big = RingBytes(32 << 20, 3);
    WriteAll(FRing, big);
    TRingWebServer server;
    TWebOfferOptions options;
    options.MaxDownloads = 1;
    ASSERT_TRUE(Start(server, FRing, options));
    {
        // A slow phone holds the only place.
        TChild slow({"curl", "-s", "--limit-rate", "100k", "-o", "/dev/null", server.Address()});
        // Gives the child time to connect and take the place before the next request competes for
        // it.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_EQ(Curl({}, server.Address()).Code, "503");
    }
    // Once it is gone the next one is served.
    std::string code;
    const auto start = std::chrono::steady_clock::now();
    // TChild's destructor has ended the slow curl, but the server may notice the closed connection
    // a little later, so a 503 is retried for up to five seconds.
    do {
        code = Curl({}, server.Address()).Code;
    } while (code != "200" && std::chrono::steady_clock::now() - start < std::chrono::seconds(5));
    EXPECT_EQ(code, "200");
}

TEST_F(RingWebServer, AnUnknownInterfaceOrAnUnreadableRingIsAnError) {
    TRingWebServer server;
    std::string error;
    TWebOfferOptions options;
    options.Interface = "nosuchif0";
    EXPECT_FALSE(server.Start(FRing, options, error));
    EXPECT_NE(error.find("nosuchif0"), std::string::npos) << error;
    options.Interface = "lo";
    EXPECT_FALSE(server.Start(FDir.File("missing.mp3"), options, error));
    // This file exists and can be opened, but has no bytes to offer; Start must refuse it just
    // like a missing one.
    WriteAll(FDir.File("empty.mp3"), {});
    EXPECT_FALSE(server.Start(FDir.File("empty.mp3"), options, error));
    EXPECT_FALSE(server.Serving());
}

TEST(QrCode, TheTerminalCodeDecodesBackToTheAddress) {
    if (!HaveProgram("zbarimg")) GTEST_SKIP() << "zbarimg (zbar-tools) is not installed";
    TTempDir dir;
    const std::string address =
        "http://192.168.178.23:43127/0123456789abcdef0123456789abcdef/ring.m4r";
    const TQrCode code = EncodeQr(address);
    // The smallest QR code is 21 modules wide.
    ASSERT_GT(code.Width, 20);
    for (bool colours : {false, true}) {
        const auto light = LightFromTerminal(QrForTerminal(code, 2, colours));
        // The 4 is the border of two modules on both sides. Text rows hold two module rows each,
        // so an odd height is rounded up: 21 + 4 = 25 gives 26, hence "at least". Text that cannot
        // be read as a code gives no rows and stops here, before the indexing below.
        ASSERT_GE(light.size(), static_cast<size_t>(code.Width + 4));
        // The printed modules are the code's, inside a light border.
        for (int y = 0; y < code.Width; ++y) {
            for (int x = 0; x < code.Width; ++x) {
                // The offset of 2 skips the border. At() is true for a dark module while the grid
                // is true for a light one, hence the negation.
                ASSERT_EQ(light[y + 2][x + 2], !code.At(x, y)) << x << "," << y;
            }
        }
        EXPECT_TRUE(light[0][0] && light[1][5]);
        EXPECT_EQ(DecodeWithZbar(light, dir.File("qr.pgm")), address);
    }
}

}  // namespace
