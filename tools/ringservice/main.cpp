// ringservice: a reference implementation of the ringtone web service, for tests and demos.
// It listens on loopback, stores uploaded rings in a data folder and answers the list and
// order pages the program asks for.
#include <httplib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "online/ZNMD5.h"
#include "online/uHttpClient.h"
#include "online/uRingSearchResult.h"
#include "online/uServiceUrls.h"

namespace fs = std::filesystem;
using namespace celdomo;

namespace {

constexpr size_t kMaxBodyBytes = 16u << 20;

struct TStoredRing {
    std::string Id;
    std::map<std::string, std::string> Fields;  // the form fields as sent
    std::string FileName;                       // the client's name, for display only
    std::string ContentType;
    bool HasAudio = false;
};

std::string HtmlEscape(const std::string& Text) {
    std::string out;
    for (char c : Text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Percent-decoding for the stored field file: each value is kept encoded on one line.
std::string PercentDecode(const std::string& Text) {
    std::string out;
    for (size_t i = 0; i < Text.size(); ++i) {
        if (Text[i] == '+') {
            out += ' ';
        } else if (Text[i] == '%' && i + 2 < Text.size() &&
                   std::isxdigit(static_cast<unsigned char>(Text[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(Text[i + 2]))) {
            out += static_cast<char>(std::stoi(Text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += Text[i];
        }
    }
    return out;
}

bool AllDigits(const std::string& s) {
    if (s.empty() || s.size() > 9) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Identifiers are numbers chosen here; no name a client sends ever becomes a path.
class TRingStore {
public:
    explicit TRingStore(fs::path Folder) : FFolder(std::move(Folder)) {
        fs::create_directories(FFolder);
        for (const auto& entry : fs::directory_iterator(FFolder)) {
            if (entry.path().extension() == ".txt" && AllDigits(entry.path().stem().string())) {
                Load(entry.path().stem().string());
            }
        }
        for (const auto& [id, ring] : FRings) FNextId = std::max(FNextId, std::stoi(id) + 1);
    }

    std::string Add(const std::map<std::string, std::string>& Fields, const std::string& Audio,
                    const std::string& FileName, const std::string& ContentType) {
        std::lock_guard<std::mutex> guard(FLock);
        TStoredRing ring;
        ring.Id = std::to_string(FNextId++);
        ring.Fields = Fields;
        ring.FileName = FileName;
        ring.ContentType = ContentType;
        ring.HasAudio = true;
        WriteFile(FFolder / (ring.Id + ".ring"), Audio);
        std::ostringstream text;
        for (const auto& [key, value] : Fields)
            text << UrlEncode(key) << '=' << UrlEncode(value) << '\n';
        text << "_filename=" << UrlEncode(FileName) << '\n';
        text << "_type=" << UrlEncode(ContentType) << '\n';
        WriteFile(FFolder / (ring.Id + ".txt"), text.str());
        FRings[ring.Id] = ring;
        return ring.Id;
    }

    std::vector<TStoredRing> Newest() const {
        std::lock_guard<std::mutex> guard(FLock);
        std::vector<TStoredRing> out;
        for (const auto& [id, ring] : FRings) out.push_back(ring);
        std::sort(out.begin(), out.end(), [](const TStoredRing& a, const TStoredRing& b) {
            return std::stoi(a.Id) > std::stoi(b.Id);
        });
        return out;
    }

    bool Find(const std::string& Id, TStoredRing& Ring) const {
        std::lock_guard<std::mutex> guard(FLock);
        auto it = FRings.find(Id);
        if (it == FRings.end()) return false;
        Ring = it->second;
        return true;
    }

    fs::path AudioPath(const std::string& Id) const { return FFolder / (Id + ".ring"); }

private:
    static void WriteFile(const fs::path& Path, const std::string& Bytes) {
        const fs::path temp = Path.string() + ".part";
        {
            std::ofstream out(temp, std::ios::binary | std::ios::trunc);
            out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
            if (!out) throw std::runtime_error("cannot write " + temp.string());
        }
        fs::rename(temp, Path);
    }

    void Load(const std::string& Id) {
        std::ifstream in(FFolder / (Id + ".txt"));
        TStoredRing ring;
        ring.Id = Id;
        std::string line;
        while (std::getline(in, line)) {
            const auto eq = line.find('=');
            if (eq == std::string::npos) continue;
            const std::string key = PercentDecode(line.substr(0, eq));
            const std::string value = PercentDecode(line.substr(eq + 1));
            if (key == "_filename") {
                ring.FileName = value;
            } else if (key == "_type") {
                ring.ContentType = value;
            } else {
                ring.Fields[key] = value;
            }
        }
        ring.HasAudio = fs::exists(AudioPath(Id));
        FRings[Id] = ring;
    }

    fs::path FFolder;
    mutable std::mutex FLock;
    std::map<std::string, TStoredRing> FRings;
    int FNextId = 10001;
};

// A few rings that are always listed, so a new installation shows something.
const char* kSeededList =
    "9001;夏夜微风;林小雨;5;245760;0\n"
    "9002;晨光;北岸乐队;5;180224;1\n"
    "9003;Ocean Drive;The Tides;5;300000;0\n";

std::string FieldOr(const TStoredRing& Ring, const std::string& Key) {
    auto it = Ring.Fields.find(Key);
    return it == Ring.Fields.end() ? std::string() : it->second;
}

// List fields must not carry the separators of the reply format.
std::string ListField(std::string Text) {
    for (char& c : Text) {
        if (c == ';' || c == '\n' || c == '\r') c = ' ';
    }
    return Text;
}

std::string OrderPage(const TRingStore& Store, const httplib::Request& Req, const char* Kind) {
    const std::string rid = Req.get_param_value("rid");
    const std::string rname = Req.get_param_value("rname");
    const std::string size = Req.get_param_value("size");
    std::ostringstream html;
    html << "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>铃声订购</title>"
            "<style>body{font-family:sans-serif;margin:24px;color:#4C618F}"
            "h1{font-size:20px;color:#1BB4F5}.box{border:1px solid #94EAF1;padding:12px;"
            "border-radius:6px;background:#F2F7FE}</style></head><body>"
         << "<h1>" << HtmlEscape(Kind) << "</h1><div class=\"box\">"
         << "<p>铃声：<b id=\"rname\">" << HtmlEscape(rname) << "</b></p>"
         << "<p>编号：<span id=\"rid\">" << HtmlEscape(rid) << "</span></p>"
         << "<p>大小：<span id=\"size\">" << HtmlEscape(size) << "</span> 字节</p>";
    TStoredRing ring;
    if (AllDigits(rid) && Store.Find(rid, ring) && ring.HasAudio) {
        html << "<p><a id=\"play\" href=\"/ring/" << rid << "\">试听铃声</a></p>"
             << "<audio controls src=\"/ring/" << rid << "\"></audio>";
    }
    html << "</div></body></html>";
    return html.str();
}

std::atomic<httplib::Server*> RunningServer{nullptr};

void OnSignal(int) {
    if (httplib::Server* s = RunningServer.load()) s->stop();
}

int Usage() {
    std::fprintf(
        stderr,
        "usage: ringservice [--host ADDR] [--port N] [--data DIR]\n"
        "  --host  address to listen on (default 127.0.0.1)\n"
        "  --port  port (default 18642; 0 lets the system choose)\n"
        "  --data  folder for uploaded rings (default $XDG_DATA_HOME/celdomo/ringservice)\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string host = "127.0.0.1";
    int port = 18642;
    std::string data;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--host" || arg == "--port" || arg == "--data") && i + 1 < argc) {
            const std::string value = argv[++i];
            if (arg == "--host") host = value;
            if (arg == "--data") data = value;
            if (arg == "--port") {
                const int32_t p = StrToIntDef(value, -1);
                if (p < 0 || p > 65535) return Usage();
                port = p;
            }
        } else {
            return Usage();
        }
    }
    if (data.empty()) {
        const char* xdg = std::getenv("XDG_DATA_HOME");
        const char* home = std::getenv("HOME");
        fs::path base = xdg != nullptr && xdg[0] == '/' ? fs::path(xdg)
                        : home != nullptr               ? fs::path(home) / ".local/share"
                                                        : fs::path("/tmp");
        data = (base / "celdomo" / "ringservice").string();
    }

    std::unique_ptr<TRingStore> store;
    try {
        store = std::make_unique<TRingStore>(data);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ringservice: %s: %s\n", data.c_str(), e.what());
        return 1;
    }

    httplib::Server server;
    server.set_payload_max_length(kMaxBodyBytes);
    server.set_read_timeout(10, 0);
    server.set_write_timeout(10, 0);
    server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
            res.status = 500;
            res.set_content("internal error", "text/plain");
        });

    server.Post("/ringupload/upload.asp", [&](const httplib::Request& req, httplib::Response& res) {
        if (!req.is_multipart_form_data() || !req.has_file("img")) {
            res.status = 400;
            res.set_content("multipart form with an img part expected", "text/plain");
            return;
        }
        std::map<std::string, std::string> fields;
        for (const char* name :
             {"ZarnuID", "HashName", "Song", "Singer", "SongTime", "SongSize", "SongTone"}) {
            if (req.has_file(name)) fields[name] = req.get_file_value(name).content;
        }
        const httplib::MultipartFormData file = req.get_file_value("img");
        TMD5 md5;
        md5.Update(file.content.data(), file.content.size());
        const std::string digest = md5.HexDigest();
        if (fields["HashName"] != digest ||
            fields["SongSize"] != std::to_string(file.content.size()) || file.content.empty()) {
            res.status = 400;
            res.set_content("HashName or SongSize does not match the file", "text/plain");
            return;
        }
        const std::string id = store->Add(fields, file.content, file.filename, file.content_type);
        res.set_content(id, "text/plain");
    });

    server.Get(
        "/DaRingService/Search.aspx", [&](const httplib::Request& req, httplib::Response& res) {
            std::string body;
            if (req.get_param_value("sid") == "1") {
                for (const TStoredRing& ring : store->Newest()) {
                    body += ring.Id + ";" + ListField(FieldOr(ring, "Song")) + ";" +
                            ListField(FieldOr(ring, "Singer")) + ";5;" +
                            std::to_string(StrToIntDef(FieldOr(ring, "SongSize"), 0)) + ";1\n";
                }
                body += kSeededList;
            }
            res.set_content(body, "text/plain; charset=utf-8");
        });

    server.Get("/daring/order/order.aspx",
               [&](const httplib::Request& req, httplib::Response& res) {
                   res.set_content(OrderPage(*store, req, "铃声订购"), "text/html; charset=utf-8");
               });
    server.Get(
        "/daring/order/matchOrder.aspx", [&](const httplib::Request& req, httplib::Response& res) {
            res.set_content(OrderPage(*store, req, "推荐铃声订购"), "text/html; charset=utf-8");
        });

    server.Get(R"(/ring/(\d{1,9}))", [&](const httplib::Request& req, httplib::Response& res) {
        TStoredRing ring;
        const std::string id = req.matches[1];
        if (!store->Find(id, ring) || !ring.HasAudio) {
            res.status = 404;
            return;
        }
        std::ifstream in(store->AudioPath(id), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        res.set_content(bytes, ContentTypeOfFile(ring.FileName));
    });

    server.Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(
            "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Celdomo</title></head>"
            "<body><h1>Celdomo 铃声</h1><p>本地铃声服务正在运行。</p></body></html>",
            "text/html; charset=utf-8");
    });

    int bound = port;
    if (port == 0) {
        bound = server.bind_to_any_port(host);
        if (bound < 0) {
            std::fprintf(stderr, "ringservice: cannot listen on %s\n", host.c_str());
            return 1;
        }
    } else if (!server.bind_to_port(host, port)) {
        std::fprintf(stderr, "ringservice: cannot listen on %s:%d\n", host.c_str(), port);
        return 1;
    }
    std::printf("ringservice: listening on http://%s:%d\n", host.c_str(), bound);
    std::fflush(stdout);
    RunningServer.store(&server);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    server.listen_after_bind();
    RunningServer.store(nullptr);
    return 0;
}
