/*
 * Runs blocking HTTP requests on one libcurl handle per client. Get and PostForm set the method
 * and body, then Perform applies the shared options, runs the transfer and turns its outcome into
 * a TResult. During the transfer libcurl calls OnBody and OnTransferInfo, which reach the result,
 * the size limit and the cancel flag through a TTransfer. The handle stays for the client's life,
 * so cookies and method settings carry over from one request to the next.
 */
#include "online/uHttpClient.h"

#include <curl/curl.h>

#include <mutex>

#include "platform/uGlobalFunc.h"

namespace celdomo {
namespace {

struct TCurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct TMimeDeleter {
    void operator()(curl_mime* m) const { curl_mime_free(m); }
};

// curl_easy_init would do this setup itself, but not thread-safely in every libcurl build;
// call_once also makes other threads wait until it is done.
void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct TTransfer {
    THttpClient::TResult* Result;
    size_t MaxReply;
    bool Overflow = false;
    const std::atomic<bool>* Cancelled;
    const THttpClient::TProgress* Progress;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<TTransfer*>(user);
    const size_t n = size * count;
    // A reply may reach MaxReply exactly: with a limit of 1000 and 900 bytes held, 100 more are
    // kept and 101 end the transfer. What came before stays in Body.
    if (t->Result->Body.size() + n > t->MaxReply) {
        t->Overflow = true;
        return 0;  // makes libcurl end the transfer with a write error
    }
    t->Result->Body.append(data, n);
    return n;
}

// libcurl calls this about once a second even when no data moves, so a cancel also ends a stalled
// transfer. The upload total is 0 while it is unknown.
int OnTransferInfo(void* user, curl_off_t, curl_off_t, curl_off_t ulTotal, curl_off_t ulNow) {
    auto* t = static_cast<TTransfer*>(user);
    if (t->Cancelled->load()) return 1;  // aborts the transfer
    if (t->Progress != nullptr && *t->Progress) (*t->Progress)(ulNow, ulTotal);
    return 0;
}

}  // namespace

std::string ContentTypeOfFile(const std::string& FileName) {
    const std::string ext = LowerExtension(FileName);
    if (ext == ".mp3") return "audio/mpeg";
    if (ext == ".wav") return "audio/wav";
    if (ext == ".wma") return "audio/x-ms-wma";
    if (ext == ".ogg" || ext == ".opus") return "audio/ogg";
    if (ext == ".m4a" || ext == ".m4r") return "audio/mp4";
    if (ext == ".txt") return "text/plain";
    return "application/octet-stream";
}

struct THttpClient::TImpl {
    std::unique_ptr<CURL, TCurlDeleter> Curl;
};

THttpClient::THttpClient() : FImpl(std::make_unique<TImpl>()) {
    GlobalInit();
    FImpl->Curl.reset(curl_easy_init());
    if (FImpl->Curl) {
        // An empty cookie file switches the cookie engine on without reading a file.
        curl_easy_setopt(FImpl->Curl.get(), CURLOPT_COOKIEFILE, "");
    }
}

THttpClient::~THttpClient() = default;

namespace {

THttpClient::TResult Perform(CURL* curl, const std::string& Url, const std::atomic<bool>& Cancelled,
                             size_t MaxReply, long ConnectTimeout, long Stall,
                             const THttpClient::TProgress* Progress) {
    THttpClient::TResult result;
    if (curl == nullptr) {
        result.Error = "HTTP client could not be created";
        return result;
    }
    if (Cancelled.load()) {
        result.Error = "cancelled";
        return result;
    }
    // transfer and errorText live in this frame, so the options that point to them are set again
    // for each request.
    TTransfer transfer{&result, MaxReply, false, &Cancelled, Progress};
    char errorText[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_URL, Url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, ConnectTimeout);
    // The whole transfer has no time limit: a slow upload goes on as long as it moves, and is
    // given up after Stall seconds below 1 byte per second.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, Stall);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnTransferInfo);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.Status);
    if (code != CURLE_OK) {
        // Overflow is asked first because libcurl reports it as a plain write error.
        if (transfer.Overflow) {
            result.Error = "reply larger than " + std::to_string(MaxReply) + " bytes";
        } else if (code == CURLE_ABORTED_BY_CALLBACK) {
            result.Error = "cancelled";
        } else {
            result.Error = errorText[0] != '\0' ? errorText : curl_easy_strerror(code);
        }
        return result;
    }
    // libcurl counts an error page as a finished transfer, so the status is checked here; Body
    // then still holds the page.
    if (result.Status >= 400) {
        result.Error = "HTTP status " + std::to_string(result.Status);
        return result;
    }
    result.Ok = true;
    return result;
}

}  // namespace

THttpClient::TResult THttpClient::Get(const std::string& Url) {
    CURL* curl = FImpl->Curl.get();
    // The handle keeps its last method, so a Get after a PostForm has to switch back.
    if (curl != nullptr) curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    return Perform(curl, Url, FCancelled, FMaxReplyBytes, FConnectTimeoutSec, FStallSeconds,
                   nullptr);
}

THttpClient::TResult THttpClient::PostForm(const std::string& Url,
                                           const std::vector<TFormPart>& Parts,
                                           const TProgress& Progress) {
    CURL* curl = FImpl->Curl.get();
    TResult failed;
    if (curl == nullptr) {
        failed.Error = "HTTP client could not be created";
        return failed;
    }
    std::unique_ptr<curl_mime, TMimeDeleter> mime(curl_mime_init(curl));
    for (const TFormPart& part : Parts) {
        curl_mimepart* p = curl_mime_addpart(mime.get());
        curl_mime_name(p, part.Name.c_str());
        if (part.IsFile) {
            if (curl_mime_filedata(p, part.Value.c_str()) != CURLE_OK) {
                failed.Error = "cannot read " + part.Value;
                return failed;
            }
            // libcurl copies the type it is given, so the temporary string may go; the file's
            // contents are read only during the transfer.
            curl_mime_type(p, ContentTypeOfFile(part.Value).c_str());
        } else {
            curl_mime_data(p, part.Value.data(), part.Value.size());
        }
    }
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime.get());
    TResult result = Perform(curl, Url, FCancelled, FMaxReplyBytes, FConnectTimeoutSec,
                             FStallSeconds, &Progress);
    // Has to come before mime is freed at the end of the function, so that the handle is not left
    // pointing to it.
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, nullptr);
    return result;
}

}  // namespace celdomo
