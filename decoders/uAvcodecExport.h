#pragma once
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
}

namespace celdomo {

// The libavcodec and libavutil entry points the WMA decoding object uses, bound at run time
// on first use: linking libavcodec would load its whole dependency tree (about ninety
// libraries) into every program at start-up, WMA songs or not.
// Threading: AvcodecApi may be called from any thread; the table never changes once bound.
struct TAvcodecApi {
    decltype(&::avcodec_find_decoder) avcodec_find_decoder;
    decltype(&::avcodec_alloc_context3) avcodec_alloc_context3;
    decltype(&::avcodec_open2) avcodec_open2;
    decltype(&::avcodec_free_context) avcodec_free_context;
    decltype(&::avcodec_send_packet) avcodec_send_packet;
    decltype(&::avcodec_receive_frame) avcodec_receive_frame;
    decltype(&::avcodec_flush_buffers) avcodec_flush_buffers;
    decltype(&::av_packet_alloc) av_packet_alloc;
    decltype(&::av_packet_free) av_packet_free;
    decltype(&::av_packet_unref) av_packet_unref;
    decltype(&::av_frame_alloc) av_frame_alloc;
    decltype(&::av_frame_free) av_frame_free;
    decltype(&::av_frame_unref) av_frame_unref;
    decltype(&::av_mallocz) av_mallocz;
    decltype(&::av_channel_layout_default) av_channel_layout_default;
};

// The bound table, or nullptr when the libraries (of the major versions we were built
// against) or one of the entry points are missing.
const TAvcodecApi* AvcodecApi();

}  // namespace celdomo
