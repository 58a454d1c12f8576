/*
 * Binds libmpg123 at run time and hands out feed-mode decoders built on it. The process-wide
 * library object opens the file once and fills a table of function pointers; each decoder request
 * creates a handle, configures it and wraps it in an instance. Instances call through a reference
 * to that same table, so the library object must outlive every decoder it has given out.
 */
#include "decoders/uPlayComm.h"

#include <mpg123.h>

#include <cstdlib>

#include "platform/uDebugTrace.h"

namespace celdomo {

// The entry points of libmpg123 this binding uses, resolved by name. The header supplies
// only constants: the functions are never linked.
struct TPlayCommLibrary::TApi {
    int (*Init)();
    mpg123_handle* (*New)(const char*, int*);
    void (*Delete)(mpg123_handle*);
    int (*OpenFeed)(mpg123_handle*);
    int (*Param)(mpg123_handle*, int, long, double);
    int (*FormatNone)(mpg123_handle*);
    int (*Format)(mpg123_handle*, long, int, int);
    int (*Decode)(mpg123_handle*, const unsigned char*, size_t, unsigned char*, size_t, size_t*);
};

namespace {

class TMPG123Instance final : public IMPGDecoder {
public:
    TMPG123Instance(const TPlayCommLibrary::TApi& Api, mpg123_handle* Handle)
        : FApi(Api), FHandle(Handle) {}

    // The destructor is private here and protected in the interface, so this is the way an
    // instance ends; TMPGDecoderPtr calls it.
    void Release() override { delete this; }

    int32_t Decode(const void* In, int32_t InBytes, void* Out, int32_t OutCapacity,
                   int32_t* OutBytes) override {
        size_t done = 0;
        // A null In counts as 0 bytes whatever InBytes says, which continues with input already
        // fed.
        const int rc = FApi.Decode(FHandle, static_cast<const unsigned char*>(In),
                                   InBytes > 0 && In != nullptr ? static_cast<size_t>(InBytes) : 0,
                                   static_cast<unsigned char*>(Out),
                                   OutCapacity > 0 ? static_cast<size_t>(OutCapacity) : 0, &done);
        // The count is stored before the result is examined, so kDecodeNeedMore can still come
        // with PCM to use. Only an error resets it to 0.
        if (OutBytes != nullptr) *OutBytes = static_cast<int32_t>(done);
        if (rc == MPG123_NEED_MORE) return kDecodeNeedMore;
        if (rc == MPG123_ERR) {
            if (OutBytes != nullptr) *OutBytes = 0;
            return kDecodeError;
        }
        // MPG123_NEW_FORMAT and MPG123_DONE are negative too, so callers must compare with the two
        // named constants and not test for a value below 0.
        return rc;  // MPG123_OK, MPG123_NEW_FORMAT, MPG123_DONE
    }

private:
    ~TMPG123Instance() { FApi.Delete(FHandle); }

    const TPlayCommLibrary::TApi& FApi;
    mpg123_handle* FHandle;
};

}  // namespace

TPlayCommLibrary::TPlayCommLibrary(const std::string& LibraryFile) {
    if (!FLibrary.Open(LibraryFile)) {
        DebugTrace("MPEG codec library not loaded: " + FLibrary.Error());
        return;
    }
    auto api = std::make_unique<TApi>();
    bool ok = FLibrary.Bind("mpg123_init", api->Init) && FLibrary.Bind("mpg123_new", api->New) &&
              FLibrary.Bind("mpg123_delete", api->Delete) &&
              FLibrary.Bind("mpg123_open_feed", api->OpenFeed) &&
              FLibrary.Bind("mpg123_format_none", api->FormatNone) &&
              FLibrary.Bind("mpg123_format", api->Format) &&
              FLibrary.Bind("mpg123_decode", api->Decode);
    // mpg123_param2 is the enum-free name of newer versions; older ones only have mpg123_param.
    ok = ok &&
         (FLibrary.Bind("mpg123_param2", api->Param) || FLibrary.Bind("mpg123_param", api->Param));
    // Init is called only when every name was resolved. On either failure FApi is still null,
    // which is what Available() reports.
    if (!ok || api->Init() != MPG123_OK) {
        DebugTrace("MPEG codec library incomplete: " + LibraryFile);
        FLibrary.Close();
        return;
    }
    FApi = std::move(api);
}

// Defined here because unique_ptr needs the complete TApi to delete it.
TPlayCommLibrary::~TPlayCommLibrary() = default;

TMPGDecoderPtr TPlayCommLibrary::GetMPGDecoderInterface(int32_t Reserved) const {
    (void)Reserved;
    if (!FApi) return nullptr;
    int err = MPG123_OK;
    mpg123_handle* mh = FApi->New(nullptr, &err);
    if (mh == nullptr) return nullptr;
    static const long kRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
    // Exact frames, no encoder-delay trimming: the frame index and the PCM must agree.
    bool ok = FApi->Param(mh, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0) == MPG123_OK &&
              FApi->Param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0) == MPG123_OK &&
              FApi->FormatNone(mh) == MPG123_OK;
    // FormatNone emptied the list of output formats; this allows only 16-bit mono or stereo at the
    // listed rates. After one failure, ok skips the remaining calls.
    for (long rate : kRates) {
        ok = ok &&
             FApi->Format(mh, rate, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16) == MPG123_OK;
    }
    ok = ok && FApi->OpenFeed(mh) == MPG123_OK;
    if (!ok) {
        // No instance owns the handle yet, so it has to be deleted by hand.
        FApi->Delete(mh);
        return nullptr;
    }
    return TMPGDecoderPtr(new TMPG123Instance(*FApi, mh));
}

const TPlayCommLibrary& PlayCommLibrary() {
    // Initialising a function-local static is thread-safe and happens once, so changing the
    // variable after the first call has no effect. An empty value counts as unset.
    static const TPlayCommLibrary library([] {
        const char* file = std::getenv("CELDOMO_MPG123_LIBRARY");
        return std::string(file != nullptr && file[0] != '\0' ? file : "libmpg123.so.0");
    }());
    return library;
}

bool MPEGLibraryAvailable() { return PlayCommLibrary().Available(); }

}  // namespace celdomo
