/*
 * Loads libavutil and libavcodec at run time and fills one static table of function pointers from
 * them. AvcodecApi runs Load on its first call and hands out the stored result from then on. The
 * table is all or nothing: a single missing entry makes the load fail, so a caller that gets a
 * table may use every pointer in it.
 */
#include "decoders/uAvcodecExport.h"

#include <dlfcn.h>

#include <string>

#include "platform/uDebugTrace.h"
#include "platform/uSharedLibrary.h"

namespace celdomo {
namespace {

// Two macros are needed because # does not expand its argument: the inner one receives the number,
// so a major version of 60 ends as "libavcodec.so.60".
#define CELDOMO_STR2(x) #x
#define CELDOMO_STR(x) CELDOMO_STR2(x)

template <typename T>
bool Bind(TSharedLibrary& Library, const char* Name, T& Entry) {
    if (Library.Bind(Name, Entry)) return true;
    DebugTrace("libavcodec entry missing: " + Library.Error());
    return false;
}

const TAvcodecApi* Load() {
    static TAvcodecApi api;
    TSharedLibrary util;
    TSharedLibrary codec;
    // libavutil comes first, with global symbols, because libavcodec depends on it.
    if (!util.Open("libavutil.so." CELDOMO_STR(LIBAVUTIL_VERSION_MAJOR), RTLD_NOW | RTLD_GLOBAL) ||
        !codec.Open("libavcodec.so." CELDOMO_STR(LIBAVCODEC_VERSION_MAJOR))) {
        // A closed util means codec was never tried, so the error comes from the one that failed.
        DebugTrace("libavcodec cannot be loaded: " + (util.IsOpen() ? codec : util).Error());
        return nullptr;
    }
    // Every entry is tried even after a failure, so the trace names all that are missing.
    bool ok = true;
    ok &= Bind(codec, "avcodec_find_decoder", api.avcodec_find_decoder);
    ok &= Bind(codec, "avcodec_alloc_context3", api.avcodec_alloc_context3);
    ok &= Bind(codec, "avcodec_open2", api.avcodec_open2);
    ok &= Bind(codec, "avcodec_free_context", api.avcodec_free_context);
    ok &= Bind(codec, "avcodec_send_packet", api.avcodec_send_packet);
    ok &= Bind(codec, "avcodec_receive_frame", api.avcodec_receive_frame);
    ok &= Bind(codec, "avcodec_flush_buffers", api.avcodec_flush_buffers);
    ok &= Bind(codec, "av_packet_alloc", api.av_packet_alloc);
    ok &= Bind(codec, "av_packet_free", api.av_packet_free);
    ok &= Bind(codec, "av_packet_unref", api.av_packet_unref);
    ok &= Bind(util, "av_frame_alloc", api.av_frame_alloc);
    ok &= Bind(util, "av_frame_free", api.av_frame_free);
    ok &= Bind(util, "av_frame_unref", api.av_frame_unref);
    ok &= Bind(util, "av_mallocz", api.av_mallocz);
    ok &= Bind(util, "av_channel_layout_default", api.av_channel_layout_default);
    if (!ok) return nullptr;  // both libraries are released again
    // Kept loaded for the whole run: decoding objects may live until exit.
    codec.KeepLoaded();
    util.KeepLoaded();
    return &api;
}

}  // namespace

const TAvcodecApi* AvcodecApi() {
    // The static's initialisation runs once, even with several threads calling. A failure is kept
    // too: nullptr is final for this run.
    static const TAvcodecApi* api = Load();
    return api;
}

}  // namespace celdomo
