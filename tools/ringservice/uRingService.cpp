#include "tools/ringservice/uRingService.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "online/ZNMD5.h"
#include "online/uHttpClient.h"
#include "online/uRingSearchResult.h"

namespace fs = std::filesystem;

namespace celdomo {

namespace {

// A complete file of an upload in flight (this process's before a crash, or another's)
// lacks its row for a moment, and a catalogue restored from a backup may claim files again:
// only strays older than this are removed.
constexpr int64_t kStrayGraceSeconds = 3600;
// Free space that takes the largest upload with its sidecar and the catalogue's growth.
constexpr uint64_t kRoomForAnUpload = (16u << 20) + (1u << 20);
// How long a full database disk keeps the service unhealthy after a failed upload.
constexpr int64_t kDiskFullProbeMs = 30000;

// A few rings that are always listed, so a new installation shows something.
const char* kSeededList =
    "9001;夏夜微风;林小雨;5;245760;0\n"
    "9002;晨光;北岸乐队;5;180224;1\n"
    "9003;Ocean Drive;The Tides;5;300000;0\n";

// Upload copies only these text parts into the sidecar; other parts are dropped.
const char* const kFormFields[] = {"ZarnuID",  "HashName", "Song",    "Singer",
                                   "SongTime", "SongSize", "SongTone"};
// These may be absent as far as the digit check goes, but CheckUploadForm demands SongSize
// separately.
const char* const kNumericFields[] = {"ZarnuID", "SongTime", "SongSize", "SongTone"};

// Accepts 1 to 9 digits, at most 999999999, so callers can pass the text to std::stoll without an
// exception. Leading zeros are allowed.
bool AllDigits(const std::string& s) {
    if (s.empty() || s.size() > 9) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

bool EndsWith(const std::string& Text, const std::string& Tail) {
    return Text.size() >= Tail.size() &&
           Text.compare(Text.size() - Tail.size(), Tail.size(), Tail) == 0;
}

// Covers both quote characters, so the result fits quoted attributes as well as text. Bytes of
// UTF-8 characters pass through unchanged.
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

// List fields must not carry the separators of the reply format.
std::string ListField(std::string Text) {
    // Replaces one character by one space, so "A;B" is listed as "A B" and the number of fields in
    // the line stays fixed.
    for (char& c : Text) {
        if (c == ';' || c == '\n' || c == '\r') c = ' ';
    }
    return Text;
}

std::string Md5Hex(const std::string& Bytes) {
    TMD5 md5;
    md5.Update(Bytes.data(), Bytes.size());
    return md5.HexDigest();
}

// Binary mode keeps the bytes as stored, which the size and hash taken in ImportLegacy depend on.
// The whole file is held in memory.
std::string ReadWhole(const fs::path& Path) {
    std::ifstream in(Path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + Path.string());
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Wall-clock time, because the value is stored and has to mean the same after a restart and in
// other processes.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::optional<int64_t> RingId(const std::string& Text) {
    if (!AllDigits(Text)) return std::nullopt;
    return std::stoll(Text);
}

std::string OrderPage(TRingStore& Store, const THttpRequest& Req, const char* Kind) {
    const std::string rid = Req.Param("rid");
    const std::string rname = Req.Param("rname");
    const std::string size = Req.Param("size");
    std::ostringstream html;
    html << "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>铃声订购</title>"
            "<style>body{font-family:sans-serif;margin:24px;color:#4C618F}"
            "h1{font-size:20px;color:#1BB4F5}.box{border:1px solid #94EAF1;padding:12px;"
            "border-radius:6px;background:#F2F7FE}</style></head><body>"
         << "<h1>" << HtmlEscape(Kind) << "</h1><div class=\"box\">"
         << "<p>铃声：<b id=\"rname\">" << HtmlEscape(rname) << "</b></p>"
         << "<p>编号：<span id=\"rid\">" << HtmlEscape(rid) << "</span></p>"
         << "<p>大小：<span id=\"size\">" << HtmlEscape(size) << "</span> 字节</p>";
    const auto id = RingId(rid);
    if (id && Store.Find(*id)) {
        html << "<p><a id=\"play\" href=\"/ring/" << *id << "\">试听铃声</a></p>"
             << "<audio controls src=\"/ring/" << *id << "\"></audio>";
    }
    html << "</div></body></html>";
    return html.str();
}

void Answer(THttpResponse& Res, int Status, const std::string& Text) {
    Res.Status = Status;
    Res.SetContent(Text, "text/plain; charset=utf-8");
}

}  // namespace

// Returns an empty string when the form is acceptable, otherwise the reason, which Upload sends
// with status 400. Song and Singer may be absent; SongSize and HashName must be there and match
// the audio.
std::string CheckUploadForm(const std::map<std::string, std::string>& Fields,
                            const std::string& Audio) {
    auto field = [&](const char* Name) -> const std::string* {
        auto it = Fields.find(Name);
        return it == Fields.end() ? nullptr : &it->second;
    };
    if (Audio.empty()) return "the img part is empty";
    for (const char* name : {"Song", "Singer"}) {
        const std::string* value = field(name);
        if (value != nullptr && value->size() > kMaxTextFieldBytes)
            return std::string(name) + " is longer than 256 bytes";
    }
    for (const char* name : kNumericFields) {
        const std::string* value = field(name);
        if (value != nullptr && !AllDigits(*value))
            return std::string(name) + " must be a number of at most 9 digits";
    }
    const std::string* size = field("SongSize");
    // Compares text, not numbers: for 5 bytes of audio "5" passes and "05" does not. With the
    // limit of 9 digits above, this also bounds the audio at 999999999 bytes.
    if (size == nullptr || *size != std::to_string(Audio.size()))
        return "SongSize does not match the file";
    const std::string* hash = field("HashName");
    // The hash comes last because it reads the whole audio; the cheap checks reject most malformed
    // forms before it. The comparison is exact, including the case of the letters.
    if (hash == nullptr || *hash != Md5Hex(Audio)) return "HashName does not match the file";
    return {};
}

// Page counts from 1, so page 3 skips 2 * kListPageRows rows. A ring becomes a line such as
// "10001;A B;C;5;2048;1". Beyond the last ring the reply is empty, except on page 1.
std::string ListReply(TRingStore& Store, int64_t Page) {
    std::string body;
    for (const TRingRow& ring : Store.Newest((Page - 1) * kListPageRows, kListPageRows)) {
        body += std::to_string(ring.Id) + ";" + ListField(ring.Name) + ";" +
                ListField(ring.Singer) + ";5;" + std::to_string(ring.SizeBytes) + ";1\n";
    }
    // The seeded rings come after the stored ones and on page 1 only, so paging does not repeat
    // them. They are in addition to the kListPageRows rows.
    if (Page == 1) body += kSeededList;
    return body;
}

TRingService::TRingService(const TRingServiceOptions& Options, FILE* Report)
    : FServer(std::make_unique<THttpFront>(Options.Server)) {
    OpenFolder(Options, Report);
    // The embedded database belongs to one process; a second one on the same folder would
    // remove the first one's uploads in flight as strays.
    if (!FStore->Shared() && !FFolder->LockExclusive())
        throw std::runtime_error("another ringservice uses " + Options.DataFolder);
    if (!FStore->LegacyImported()) ImportLegacy(Report);
    Check(Options.SetAsideMissing, Report);
    Register();
}

void TRingService::OpenFolder(const TRingServiceOptions& Options, FILE* Report) {
    std::error_code ec;
    const bool exists = fs::is_directory(Options.DataFolder, ec);
    // The default catalogue lives in the folder: without the folder there is no catalogue.
    if (!exists && IsDefaultRingStore(Options.Database)) {
        fs::create_directories(Options.DataFolder);
        std::fprintf(Report, "ringservice: made the data folder %s\n", Options.DataFolder.c_str());
    }
    FStore = OpenRingStore(Options.Database, Options.DataFolder);
    if (!exists && !IsDefaultRingStore(Options.Database)) {
        // A catalogue with rings and no folder is a folder not mounted or a wrong --data; an
        // empty one made there would hide that.
        size_t rings = 0;
        for (const auto& list : {FStore->All(), FStore->SetAsideRows()}) {
            for (const TRingRow& row : list) rings += !row.AudioInStore;
        }
        if (rings > 0) {
            throw std::runtime_error("the data folder " + Options.DataFolder +
                                     " does not exist, but the catalogue has " +
                                     std::to_string(rings) +
                                     " rings with files there; is it the right one?");
        }
        fs::create_directories(Options.DataFolder);
        std::fprintf(Report, "ringservice: made the data folder %s for an empty catalogue\n",
                     Options.DataFolder.c_str());
    }
    FFolder = std::make_unique<TRingFolder>(Options.DataFolder);
}

TRingService::~TRingService() = default;

void TRingService::ImportLegacy(FILE* Report) {
    // The older format: "<id>.txt" with the form and "<id>.ring" with the audio.
    std::vector<TRingRow> rows;
    for (const TRingFileInfo& file : FFolder->List()) {
        const fs::path name(file.Name);
        const std::string stem = name.stem().string();
        // Names from NewStem start with "r" and fail the digit test, so only files of the older
        // format are picked up.
        if (name.extension() != ".txt" || !AllDigits(stem)) continue;
        const std::string audioName = stem + ".ring";
        if (!FFolder->Exists(audioName)) continue;  // the check below removes the stray
        const TRingSidecar sidecar = ParseSidecar(ReadWhole(FFolder->PathOf(file.Name)));
        const std::string audio = ReadWhole(FFolder->PathOf(audioName));
        auto value = [&](const char* Key) {
            auto it = sidecar.Fields.find(Key);
            return it == sidecar.Fields.end() ? std::string() : it->second;
        };
        TRingRow row;
        // The old number stays the ring's id, so existing references to it keep working.
        row.Id = std::stoll(stem);
        row.Name = value("Song");
        row.Singer = value("Singer");
        // Size and hash are taken from the audio itself, not from the sidecar's fields.
        row.SizeBytes = static_cast<int64_t>(audio.size());
        row.Hash = Md5Hex(audio);
        // The sidecar file's last change stands in for the upload time: an age of 60 seconds gives
        // the present time minus 60000 ms.
        row.UploadedAtMs = NowMs() - file.AgeSeconds * 1000;
        row.FileName = audioName;
        row.ClientFileName = sidecar.FileName;
        rows.push_back(std::move(row));
    }
    // Called even without rows, so that the store can record the take-over and the next start
    // skips it.
    FStore->ImportLegacy(rows);
    FConsistency.Imported = rows.size();
    if (!rows.empty())
        std::fprintf(Report, "ringservice: took over %zu rings of the older format\n", rows.size());
}

void TRingService::Check(bool SetAsideMissing, FILE* Report) {
    std::set<std::string> referenced;
    auto claim = [&](const TRingRow& Row) {
        referenced.insert(Row.FileName);
        referenced.insert(TRingFolder::SidecarOf(Row.FileName));
    };
    // Rows set aside earlier whose files are back return to the list.
    for (const TRingRow& row : FStore->SetAsideRows()) {
        if (row.AudioInStore) continue;
        claim(row);
        if (!FFolder->Exists(row.FileName)) continue;
        FStore->Restore(row.Id);
        std::fprintf(Report, "ringservice: ring %lld has its file %s again; it is listed again\n",
                     static_cast<long long>(row.Id), row.FileName.c_str());
        ++FConsistency.RowsRestored;
    }
    std::vector<TRingRow> missing;
    const std::vector<TRingRow> rows = FStore->All();
    for (const TRingRow& row : rows) {
        if (row.AudioInStore) continue;  // nothing of it in the folder
        claim(row);
        if (!FFolder->Exists(row.FileName)) missing.push_back(row);
    }
    // A row is never removed for want of its file: one file or all of them gone is as likely
    // a folder not mounted or a wrong --data as lost rings.
    if (!missing.empty() && !SetAsideMissing) {
        throw std::runtime_error(
            std::to_string(missing.size()) + " of " + std::to_string(rows.size()) +
            " rings have no file in the data folder " + FFolder->Path().string() +
            "; is it the right one? (--set-aside-missing starts anyway and "
            "lists them again once their files are back)");
    }
    for (const TRingRow& row : missing) {
        std::fprintf(Report,
                     "ringservice: ring %lld has no file %s in %s; it is set aside until the file "
                     "is back\n",
                     static_cast<long long>(row.Id), row.FileName.c_str(), FFolder->Path().c_str());
        FStore->SetAside(row.Id);
        ++FConsistency.RowsSetAside;
    }
    for (const TRingFileInfo& file : FFolder->List()) {
        if (EndsWith(file.Name, ".part")) {
            if (FFolder->RemoveAbandoned(file.Name)) {
                std::fprintf(Report, "ringservice: removed the unfinished upload %s\n",
                             file.Name.c_str());
                ++FConsistency.Unfinished;
            }
            continue;
        }
        if (file.AgeSeconds < kStrayGraceSeconds) continue;
        if ((EndsWith(file.Name, ".ring") || EndsWith(file.Name, ".txt")) &&
            referenced.count(file.Name) == 0) {
            std::fprintf(Report, "ringservice: removed %s, which no ring refers to\n",
                         file.Name.c_str());
            ++FConsistency.FilesWithoutRow;
            std::error_code ignored;
            fs::remove(FFolder->PathOf(file.Name), ignored);
        }
    }
}

void TRingService::Upload(const THttpRequest& Req, THttpResponse& Res) {
    const THttpPart* img = Req.Part("img");
    if (!Req.Multipart || img == nullptr) {
        Answer(Res, 400, "multipart form with an img part expected");
        return;
    }
    std::map<std::string, std::string> fields;
    for (const char* name : kFormFields) {
        if (const THttpPart* part = Req.Part(name)) fields[name] = part->Content;
    }
    const THttpPart& file = *img;
    std::string problem = CheckUploadForm(fields, file.Content);
    if (problem.empty() && file.FileName.size() > kMaxTextFieldBytes)
        problem = "the file name is longer than 256 bytes";
    if (!problem.empty()) {
        Answer(Res, 400, problem);
        return;
    }
    TRingRow row;
    row.Name = fields["Song"];
    row.Singer = fields["Singer"];
    row.SizeBytes = static_cast<int64_t>(file.Content.size());
    row.Hash = fields["HashName"];
    row.UploadedAtMs = NowMs();
    row.ClientFileName = file.FileName;
    const std::string stem = TRingFolder::NewStem();
    row.FileName = stem + ".ring";
    const std::string sidecar = stem + ".txt";
    const std::string sidecarText = FormatSidecar({fields, file.FileName, file.ContentType});
    if (FStore->KeepsAudio()) {
        // The row, the audio and the form in one transaction: nothing outside the database.
        try {
            row.Id = FStore->InsertWithAudio(row, file.Content, sidecarText);
        } catch (const TDiskFull& e) {
            FDiskFullSinceMs = NowMs();
            FDiskFull = true;
            std::fprintf(stderr, "ringservice: an upload failed: %s\n", e.what());
            Answer(Res, 507, "disk full: the ring was not stored\n");
            return;
        }
        FDiskFull = false;
        Res.SetContent(std::to_string(row.Id), "text/plain");
        return;
    }
    // Both files durable under their names before the row commits, and the row committed
    // before the answer: an acknowledged ring survives a crash or a power loss.
    try {
        std::vector<TPendingFile> pending;
        pending.push_back(FFolder->WriteUnpublished(row.FileName, file.Content));
        pending.push_back(FFolder->WriteUnpublished(sidecar, sidecarText));
        FFolder->Publish(pending);
        row.Id = FStore->Insert(row);
    } catch (const TDiskFull& e) {
        FFolder->Remove(row.FileName);
        FFolder->Remove(sidecar);
        FDiskFull = true;
        std::fprintf(stderr, "ringservice: an upload failed: %s\n", e.what());
        Answer(Res, 507, "disk full: the ring was not stored\n");
        return;
    } catch (...) {
        FFolder->Remove(row.FileName);
        FFolder->Remove(sidecar);
        throw;
    }
    FDiskFull = false;
    Res.SetContent(std::to_string(row.Id), "text/plain");
}

void TRingService::List(const THttpRequest& Req, THttpResponse& Res) {
    int64_t page = 1;
    if (Req.HasParam("page")) {
        const std::string text = Req.Param("page");
        if (!AllDigits(text) || std::stoll(text) < 1 || std::stoll(text) > 1000000) {
            Answer(Res, 400, "page must be a number from 1");
            return;
        }
        page = std::stoll(text);
    }
    Answer(Res, 200, Req.Param("sid") == "1" ? ListReply(*FStore, page) : "");
}

void TRingService::Audio(const THttpRequest& Req, THttpResponse& Res) {
    const auto row = FStore->Find(std::stoll(Req.Matches.at(1)));
    if (row && row->AudioInStore) {
        // Spooled to a nameless file, then sent from it: the ring is never held in memory,
        // and a slow reader holds a file, not a database connection.
        const int spool = ::open(FFolder->Path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (spool < 0)
            throw std::runtime_error("cannot spool a ring in " + FFolder->Path().string() + ": " +
                                     std::strerror(errno));
        int64_t size = -1;
        try {
            size = FStore->CopyAudio(row->Id, spool);
        } catch (...) {
            ::close(spool);
            throw;
        }
        if (size < 0 || ::lseek(spool, 0, SEEK_SET) != 0) {
            ::close(spool);
            Answer(Res, 404, "no such ring");
            return;
        }
        Res.SetFile(spool, static_cast<uint64_t>(size), ContentTypeOfFile(row->ClientFileName));
        return;
    }
    const int fd = row ? ::open(FFolder->PathOf(row->FileName).c_str(), O_RDONLY | O_CLOEXEC) : -1;
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (fd >= 0) ::close(fd);
        Answer(Res, 404, "no such ring");
        return;
    }
    // Sent from the file: a slow reader holds an open file, not the ring in memory.
    Res.SetFile(fd, static_cast<uint64_t>(info.st_size), ContentTypeOfFile(row->ClientFileName));
}

bool TRingService::DiskFull() {
    if (!FDiskFull) return false;
    if (FStore->KeepsAudio()) {
        // The database server's disk cannot be looked at from here: unhealthy for a while,
        // then healthy again so that a balancer sends the upload that tries once more.
        if (NowMs() - FDiskFullSinceMs >= kDiskFullProbeMs) FDiskFull = false;
        return FDiskFull;
    }
    // Healthy again once the largest upload fits, without waiting for one to succeed.
    struct statvfs fs {};
    if (::statvfs(FFolder->Path().c_str(), &fs) == 0 &&
        static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize >= kRoomForAnUpload) {
        FDiskFull = false;
    }
    return FDiskFull;
}

void TRingService::Register() {
    using TReq = const THttpRequest&;
    using TRes = THttpResponse&;
    THttpFront& server = *FServer;
    server.Route("POST", "/ringupload/upload.asp",
                 [this](TReq Req, TRes Res) { Upload(Req, Res); });
    server.Route("GET", "/DaRingService/Search.aspx",
                 [this](TReq Req, TRes Res) { List(Req, Res); });
    server.Route("GET", "/ring/{id}", [this](TReq Req, TRes Res) { Audio(Req, Res); });
    server.Route("GET", "/daring/order/order.aspx", [this](TReq Req, TRes Res) {
        Res.SetContent(OrderPage(*FStore, Req, "铃声订购"), "text/html; charset=utf-8");
    });
    server.Route("GET", "/daring/order/matchOrder.aspx", [this](TReq Req, TRes Res) {
        Res.SetContent(OrderPage(*FStore, Req, "推荐铃声订购"), "text/html; charset=utf-8");
    });
    server.Route("GET", "/health", [this](TReq, TRes Res) {
        if (DiskFull()) {
            Answer(Res, 503,
                   FStore->KeepsAudio() ? "the database's disk is full\n"
                                        : "the data folder is full\n");
            return;
        }
        const bool ok = FStore->Healthy() && fs::is_directory(FFolder->Path());
        Answer(Res, ok ? 200 : 503, ok ? "ok\n" : "the store is unavailable\n");
    });
    server.Route("GET", "/", [](TReq, TRes Res) {
        Res.SetContent(
            "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Celdomo</title></head>"
            "<body><h1>Celdomo 铃声</h1><p>本地铃声服务正在运行。</p></body></html>",
            "text/html; charset=utf-8");
    });
}

}  // namespace celdomo
