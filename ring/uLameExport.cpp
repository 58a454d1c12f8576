#include "ring/uLameExport.h"

#include <dlfcn.h>

#include <cstdlib>

#include "platform/uDebugTrace.h"
#include "platform/uGlobalFunc.h"

namespace celdomo {
namespace {

template <typename T>
bool Resolve(void* Handle, const char* Name, T& Slot) {
    Slot = reinterpret_cast<T>(dlsym(Handle, Name));
    return Slot != nullptr;
}

bool ResolveAll(void* h, TLameApi& a) {
    return Resolve(h, "lame_init", a.lame_init) && Resolve(h, "lame_close", a.lame_close) &&
           Resolve(h, "lame_set_in_samplerate", a.lame_set_in_samplerate) &&
           Resolve(h, "lame_set_num_channels", a.lame_set_num_channels) &&
           Resolve(h, "lame_set_out_samplerate", a.lame_set_out_samplerate) &&
           Resolve(h, "lame_set_mode", a.lame_set_mode) &&
           Resolve(h, "lame_set_copyright", a.lame_set_copyright) &&
           Resolve(h, "lame_set_original", a.lame_set_original) &&
           Resolve(h, "lame_set_error_protection", a.lame_set_error_protection) &&
           Resolve(h, "lame_set_brate", a.lame_set_brate) &&
           Resolve(h, "lame_set_quality", a.lame_set_quality) &&
           Resolve(h, "lame_set_bWriteVbrTag", a.lame_set_bWriteVbrTag) &&
           Resolve(h, "lame_set_VBR", a.lame_set_VBR) &&
           Resolve(h, "lame_set_VBR_q", a.lame_set_VBR_q) &&
           Resolve(h, "lame_set_VBR_min_bitrate_kbps", a.lame_set_VBR_min_bitrate_kbps) &&
           Resolve(h, "lame_set_VBR_max_bitrate_kbps", a.lame_set_VBR_max_bitrate_kbps) &&
           Resolve(h, "lame_set_preset", a.lame_set_preset) &&
           Resolve(h, "lame_init_params", a.lame_init_params) &&
           Resolve(h, "get_lame_version_numerical", a.get_lame_version_numerical) &&
           Resolve(h, "lame_encode_buffer_interleaved", a.lame_encode_buffer_interleaved) &&
           Resolve(h, "lame_encode_flush", a.lame_encode_flush);
}

}  // namespace

TLameLibrary::TLameLibrary(const std::vector<std::string>& Candidates) {
    for (const std::string& file : Candidates) {
        void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) continue;
        TLameApi api{};
        if (!ResolveAll(handle, api)) {
            DebugTrace("LAME library incomplete: " + file);
            dlclose(handle);
            continue;
        }
        // Without it rings are written with no information frame reserved.
        Resolve(handle, "lame_get_lametag_frame", api.lame_get_lametag_frame);
        FHandle = handle;
        FApi = api;
        FFileName = file;
        return;
    }
    DebugTrace("LAME library not loaded: MP3 output unavailable");
}

TLameLibrary::~TLameLibrary() {
    if (FHandle != nullptr) dlclose(FHandle);
}

std::vector<std::string> LameCandidates() {
    const char* file = std::getenv("CELDOMO_LAME_LIBRARY");
    if (file != nullptr && file[0] != '\0') return {file};
    return {AppFolder() + "InExtend/libmp3lame.so", "libmp3lame.so.0"};
}

const TLameLibrary& LoadLame() {
    static const TLameLibrary library(LameCandidates());
    return library;
}

bool LameLoaded() { return LoadLame().Loaded(); }

}  // namespace celdomo
