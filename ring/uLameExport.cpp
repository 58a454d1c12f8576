/*
 * Loads the LAME library at run time and collects its functions in a table of pointers. The
 * candidate files are tried in order, and the first that opens and has every required function is
 * kept together with its table. One shared instance serves the whole process, and callers check
 * that it is loaded before they use the table.
 */
#include "ring/uLameExport.h"

#include <cstdlib>

#include "platform/uDebugTrace.h"
#include "platform/uGlobalFunc.h"

namespace celdomo {
namespace {

// The chain stops at the first name that fails to bind, which rejects the file. A required
// function added to TLameApi needs its line here too.
bool ResolveAll(TSharedLibrary& h, TLameApi& a) {
    return h.Bind("lame_init", a.lame_init) && h.Bind("lame_close", a.lame_close) &&
           h.Bind("lame_set_in_samplerate", a.lame_set_in_samplerate) &&
           h.Bind("lame_set_num_channels", a.lame_set_num_channels) &&
           h.Bind("lame_set_out_samplerate", a.lame_set_out_samplerate) &&
           h.Bind("lame_set_mode", a.lame_set_mode) &&
           h.Bind("lame_set_copyright", a.lame_set_copyright) &&
           h.Bind("lame_set_original", a.lame_set_original) &&
           h.Bind("lame_set_error_protection", a.lame_set_error_protection) &&
           h.Bind("lame_set_brate", a.lame_set_brate) &&
           h.Bind("lame_set_quality", a.lame_set_quality) &&
           h.Bind("lame_set_bWriteVbrTag", a.lame_set_bWriteVbrTag) &&
           h.Bind("lame_set_VBR", a.lame_set_VBR) && h.Bind("lame_set_VBR_q", a.lame_set_VBR_q) &&
           h.Bind("lame_set_VBR_min_bitrate_kbps", a.lame_set_VBR_min_bitrate_kbps) &&
           h.Bind("lame_set_VBR_max_bitrate_kbps", a.lame_set_VBR_max_bitrate_kbps) &&
           h.Bind("lame_set_preset", a.lame_set_preset) &&
           h.Bind("lame_init_params", a.lame_init_params) &&
           h.Bind("get_lame_version_numerical", a.get_lame_version_numerical) &&
           h.Bind("lame_encode_buffer_interleaved", a.lame_encode_buffer_interleaved) &&
           h.Bind("lame_encode_flush", a.lame_encode_flush);
}

}  // namespace

TLameLibrary::TLameLibrary(const std::vector<std::string>& Candidates) {
    for (const std::string& file : Candidates) {
        TSharedLibrary library;
        if (!library.Open(file)) continue;
        TLameApi api{};
        if (!ResolveAll(library, api)) {
            DebugTrace("LAME library incomplete: " + file + ": " + library.Error());
            continue;
        }
        // Without it rings are written with no information frame reserved.
        library.Bind("lame_get_lametag_frame", api.lame_get_lametag_frame);
        // These results are ignored, so a library without the functions is still accepted; callers
        // must test each pointer for null.
        library.Bind("lame_get_encoder_delay", api.lame_get_encoder_delay);
        library.Bind("lame_get_encoder_padding", api.lame_get_encoder_padding);
        library.Bind("lame_get_frameNum", api.lame_get_frameNum);
        // The pointers in the table are valid only while the library stays open, so the handle
        // moves to the member before the local one is destroyed.
        FLibrary = std::move(library);
        FApi = api;
        FFileName = file;
        return;
    }
    DebugTrace("LAME library not loaded: MP3 output unavailable");
}

std::vector<std::string> LameCandidates() {
    const char* file = std::getenv("CELDOMO_LAME_LIBRARY");
    // An empty variable counts as unset. A set one leaves no fallback to the other files.
    if (file != nullptr && file[0] != '\0') return {file};
    return {AppFolder() + "InExtend/libmp3lame.so", "libmp3lame.so.0"};
}

const TLameLibrary& LoadLame() {
    // Initialised once even when several threads arrive together; later changes to the environment
    // variable have no effect.
    static const TLameLibrary library(LameCandidates());
    return library;
}

bool LameLoaded() { return LoadLame().Loaded(); }

}  // namespace celdomo
