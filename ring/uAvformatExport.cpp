/*
 * Loads FFmpeg's three libraries at run time and fills a table with their entry points. The first
 * call of AvformatEncodeApi runs Load; later calls get the same stored outcome, so a failed load
 * is not tried again during the run. The libraries stay loaded only if every entry point was
 * found.
 */
#include "ring/uAvformatExport.h"

#include <dlfcn.h>

#include "ring/uCodecLibraries.h"

namespace celdomo {
namespace {

// Two steps are needed because # does not expand its argument: with major version 60,
// CELDOMO_AV_STR yields "60", whereas CELDOMO_AV_STR2 alone would yield the macro's name.
#define CELDOMO_AV_STR2(x) #x
#define CELDOMO_AV_STR(x) CELDOMO_AV_STR2(x)
// The name serves both as the symbol to look up and as the table member to fill; api and missing
// must be in scope where it is used.
#define CELDOMO_AV_BIND(lib, name) BindEntry(lib, #name, api.name, missing)

struct TLoaded {
    TAvformatEncodeApi Api{};
    bool Ok = false;
    std::string Error;
};

TLoaded Load() {
    TLoaded result;
    TAvformatEncodeApi& api = result.Api;
    // Destroyed in reverse order, so on an early return libavformat goes before libavcodec and
    // libavutil, which it depends on.
    TSharedLibrary util;
    TSharedLibrary codec;
    TSharedLibrary format;
    // libavcodec and libavformat resolve libavutil's symbols through the global scope.
    if (!OpenCodecLibrary(util, "libavutil.so." CELDOMO_AV_STR(LIBAVUTIL_VERSION_MAJOR),
                          result.Error, RTLD_NOW | RTLD_GLOBAL) ||
        !OpenCodecLibrary(codec, "libavcodec.so." CELDOMO_AV_STR(LIBAVCODEC_VERSION_MAJOR),
                          result.Error, RTLD_NOW | RTLD_GLOBAL) ||
        !OpenCodecLibrary(format, "libavformat.so." CELDOMO_AV_STR(LIBAVFORMAT_VERSION_MAJOR),
                          result.Error)) {
        return result;
    }
    // Binding goes on after a miss, so the error lists every absent entry point at once, not just
    // the first.
    std::string missing;
    CELDOMO_AV_BIND(format, avformat_alloc_output_context2);
    CELDOMO_AV_BIND(format, avformat_new_stream);
    CELDOMO_AV_BIND(format, avformat_write_header);
    CELDOMO_AV_BIND(format, av_interleaved_write_frame);
    CELDOMO_AV_BIND(format, av_write_trailer);
    CELDOMO_AV_BIND(format, avformat_free_context);
    CELDOMO_AV_BIND(format, avio_alloc_context);
    CELDOMO_AV_BIND(format, avio_context_free);
    CELDOMO_AV_BIND(format, avio_flush);
    CELDOMO_AV_BIND(codec, avcodec_find_encoder_by_name);
    CELDOMO_AV_BIND(codec, avcodec_alloc_context3);
    CELDOMO_AV_BIND(codec, avcodec_open2);
    CELDOMO_AV_BIND(codec, avcodec_free_context);
    CELDOMO_AV_BIND(codec, avcodec_send_frame);
    CELDOMO_AV_BIND(codec, avcodec_receive_packet);
    CELDOMO_AV_BIND(codec, avcodec_parameters_from_context);
    CELDOMO_AV_BIND(codec, av_packet_alloc);
    CELDOMO_AV_BIND(codec, av_packet_free);
    CELDOMO_AV_BIND(codec, av_packet_unref);
    CELDOMO_AV_BIND(codec, av_packet_rescale_ts);
    CELDOMO_AV_BIND(util, av_frame_alloc);
    CELDOMO_AV_BIND(util, av_frame_free);
    CELDOMO_AV_BIND(util, av_frame_get_buffer);
    CELDOMO_AV_BIND(util, av_frame_make_writable);
    CELDOMO_AV_BIND(util, av_malloc);
    CELDOMO_AV_BIND(util, av_free);
    CELDOMO_AV_BIND(util, av_dict_set);
    CELDOMO_AV_BIND(util, av_dict_free);
    CELDOMO_AV_BIND(util, av_strerror);
    CELDOMO_AV_BIND(util, av_channel_layout_default);
    CELDOMO_AV_BIND(util, av_log_set_level);
    if (!missing.empty()) {
        result.Error = "the FFmpeg libraries lack " + missing;
        return result;  // the libraries are released again
    }
    // Kept for the whole run: encoders may live until exit.
    format.KeepLoaded();
    codec.KeepLoaded();
    util.KeepLoaded();
    // The encoder's statistics and notes would land on the terminal; failures are reported
    // through the results.
    api.av_log_set_level(AV_LOG_ERROR);
    result.Ok = true;
    return result;
}

}  // namespace

// The static's initialisation runs once even when several threads arrive together. The table
// belongs to that static, so callers may keep the pointer and must not free it. Error is
// overwritten on success too, with an empty text.
const TAvformatEncodeApi* AvformatEncodeApi(std::string& Error) {
    static const TLoaded loaded = Load();
    Error = loaded.Error;
    return loaded.Ok ? &loaded.Api : nullptr;
}

}  // namespace celdomo
