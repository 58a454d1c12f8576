/*
 * Encodes float audio to Opus through libopusenc, which is loaded at run time and reached through
 * a table of function pointers. LibraryReady fetches the table and has to succeed before
 * StartCodec creates the encoder; EncodeFloat then feeds it, FinishCodec drains it and
 * ReleaseCodec frees it. The library hands finished pages back through WritePage, which writes
 * them to the job's stream. Codec and write errors surface as EStreamError, while a missing
 * library or a failed start returns false with FLastError set.
 */
#include "ring/uOpusEncoder.h"

#include <opusenc.h>

#include <algorithm>

#include "ring/uCodecLibraries.h"

namespace celdomo {

// The types come from opusenc.h through decltype, which doesn't evaluate its operand, so nothing
// here needs linking against the library. Each member bears its function's name because the
// binding macro makes both the symbol string and the member from one word.
struct TOpusEncApi {
    decltype(&::ope_comments_create) ope_comments_create;
    decltype(&::ope_comments_destroy) ope_comments_destroy;
    decltype(&::ope_encoder_create_callbacks) ope_encoder_create_callbacks;
    decltype(&::ope_encoder_write_float) ope_encoder_write_float;
    decltype(&::ope_encoder_drain) ope_encoder_drain;
    decltype(&::ope_encoder_destroy) ope_encoder_destroy;
    decltype(&::ope_encoder_ctl) ope_encoder_ctl;
    decltype(&::ope_strerror) ope_strerror;
};

namespace {

// Expects locals called library, api and missing where it is used.
#define CELDOMO_OPE_BIND(name) BindEntry(library, #name, api.name, missing)

struct TLoaded {
    TOpusEncApi Api{};
    bool Ok = false;
    std::string Error;
};

TLoaded Load() {
    TLoaded result;
    TOpusEncApi& api = result.Api;
    TSharedLibrary library;
    if (!OpenCodecLibrary(library, "libopusenc.so.0", result.Error)) return result;
    std::string missing;
    CELDOMO_OPE_BIND(ope_comments_create);
    CELDOMO_OPE_BIND(ope_comments_destroy);
    CELDOMO_OPE_BIND(ope_encoder_create_callbacks);
    CELDOMO_OPE_BIND(ope_encoder_write_float);
    CELDOMO_OPE_BIND(ope_encoder_drain);
    CELDOMO_OPE_BIND(ope_encoder_destroy);
    CELDOMO_OPE_BIND(ope_encoder_ctl);
    CELDOMO_OPE_BIND(ope_strerror);
    // Checked after all the bindings, so a partly filled table is never offered as usable.
    if (!missing.empty()) {
        result.Error = "libopusenc lacks " + missing;
        return result;
    }
    library.KeepLoaded();
    result.Ok = true;
    return result;
}

// The load runs once per process, on the first call, and concurrent first callers wait for it. A
// failure is remembered too: installing the library later has no effect until a restart.
const TOpusEncApi* OpusEncApi(std::string& Error) {
    static const TLoaded loaded = Load();
    Error = loaded.Error;
    return loaded.Ok ? &loaded.Api : nullptr;
}

}  // namespace

TOpusEncoder::TOpusEncoder() {
    FName = "Opus 编码器";
    FConfigurable = true;
    FTagFormat = TTagFormat::Opus;
    std::string error;
    FAvailable = OpusEncApi(error) != nullptr;
}

// A job nobody closed did not finish: it leaves no ring.
TOpusEncoder::~TOpusEncoder() { AbandonJob(); }

void TOpusEncoder::GetSettingsText(std::string& Text) {
    Text = "Opus " + std::to_string(FKbps) + " kbit/s";
}

void TOpusEncoder::SetBitrateKbps(int32_t Kbps) { FKbps = std::clamp(Kbps, kMinKbps, kMaxKbps); }

bool TOpusEncoder::LibraryReady() {
    std::string error;
    FApi = OpusEncApi(error);
    if (FApi == nullptr) FLastError = "Opus rings need libopusenc: " + error;
    return FApi != nullptr;
}

void TOpusEncoder::Check(int Result, const char* Call) const {
    if (Result == OPE_OK) return;
    throw EStreamError(std::string("Opus encoding failed: ") + Call + ": " +
                       FApi->ope_strerror(Result));
}

// Called from inside the C library, where an exception must not pass through. A short write
// therefore sets a flag and returns nonzero, and the method that made the library call throws
// afterwards.
int TOpusEncoder::WritePage(void* User, const unsigned char* Data, int32_t Length) {
    auto* self = static_cast<TOpusEncoder*>(User);
    if (self->FStream->Write(Data, Length) == Length) return 0;
    self->FWriteFailed = true;
    return 1;
}

// The stream is ours to close: CommitOutput does it.
int TOpusEncoder::CloseStream(void* User) {
    (void)User;
    return 0;
}

// The comments object stays in FComments for the encoder's whole life and is freed by
// ReleaseCodec. If setting the bit rate throws, the encoder also stays in its field for
// ReleaseCodec to destroy.
bool TOpusEncoder::StartCodec(int32_t Rate, int32_t Channels) {
    const TOpusEncApi& ope = *FApi;
    FComments = ope.ope_comments_create();
    if (FComments == nullptr) throw std::bad_alloc();
    static constexpr OpusEncCallbacks kCallbacks = {&WritePage, &CloseStream};
    int error = OPE_OK;
    FEncoder =
        ope.ope_encoder_create_callbacks(&kCallbacks, this, FComments, Rate, Channels, 0, &error);
    if (FEncoder == nullptr) {
        FLastError = std::string("libopusenc cannot start: ") + ope.ope_strerror(error);
        return false;
    }
    // The library counts in bit/s: 96 kbit/s is passed as 96000.
    Check(ope.ope_encoder_ctl(FEncoder, OPUS_SET_BITRATE_REQUEST,
                              static_cast<opus_int32>(FKbps) * 1000),
          "OPUS_SET_BITRATE");
    FWriteFailed = false;
    return true;
}

void TOpusEncoder::EncodeFloat(const float* Samples, int32_t Frames) {
    Check(FApi->ope_encoder_write_float(FEncoder, Samples, Frames), "ope_encoder_write_float");
    // Catches a failed page write even when the library call itself reported success.
    if (FWriteFailed) throw EStreamError("cannot write the ring");
}

void TOpusEncoder::FinishCodec() {
    // Draining pushes out the audio still buffered, so WritePage can run here and the write flag
    // needs another look.
    Check(FApi->ope_encoder_drain(FEncoder), "ope_encoder_drain");
    if (FWriteFailed) throw EStreamError("cannot write the ring");
}

void TOpusEncoder::ReleaseCodec() {
    // Without the table StartCodec can't have created anything. Clearing both pointers below makes
    // a second call harmless.
    if (FApi == nullptr) return;
    if (FEncoder != nullptr) FApi->ope_encoder_destroy(FEncoder);
    if (FComments != nullptr) FApi->ope_comments_destroy(FComments);
    FEncoder = nullptr;
    FComments = nullptr;
}

}  // namespace celdomo
