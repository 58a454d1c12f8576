#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace celdomo {

// One part of a multipart/form-data body: a text field, or a file sent from disk.
struct TFormPart {
    std::string Name;
    std::string Value;    // the text, or the path of the file
    bool IsFile = false;  // file part: sent with the file's name and a content type
};

// The content type sent for a file part, from its extension.
std::string ContentTypeOfFile(const std::string& FileName);

// A small HTTP client over libcurl's easy interface: follows redirects (at most 10),
// keeps cookies for its lifetime, bounds the reply it keeps, gives up on stalled transfers.
// Threading: Get and Post run on one thread at a time (the worker's). Cancel may be called
// from any thread: it makes a transfer in progress end at its next progress callback and
// every later request fail at once.
class THttpClient {
public:
    struct TResult {
        bool Ok = false;  // the request completed and the status was below 400
        long Status = 0;  // HTTP status, 0 when no reply arrived
        std::string Body;
        std::string Error;  // why it failed
    };
    // Sent bytes so far and the total announced; called on the requesting thread.
    using TProgress = std::function<void(int64_t Sent, int64_t Total)>;

    THttpClient();
    ~THttpClient();
    THttpClient(const THttpClient&) = delete;
    THttpClient& operator=(const THttpClient&) = delete;

    TResult Get(const std::string& Url);
    TResult PostForm(const std::string& Url, const std::vector<TFormPart>& Parts,
                     const TProgress& Progress = {});
    void Cancel() { FCancelled.store(true); }
    bool Cancelled() const { return FCancelled.load(); }

    // Limits; defaults suit the service's small replies.
    size_t FMaxReplyBytes = 4u << 20;
    long FConnectTimeoutSec = 10;
    long FStallSeconds = 30;  // below 1 byte/s for this long ends the transfer

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
    std::atomic<bool> FCancelled{false};
};

}  // namespace celdomo
