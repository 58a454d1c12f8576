#include "ring/uVorbisEncoder.h"

#include <ogg/ogg.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "ring/uCodecLibraries.h"

namespace celdomo {

struct TVorbisApi {
    decltype(&::vorbis_info_init) vorbis_info_init;
    decltype(&::vorbis_info_clear) vorbis_info_clear;
    decltype(&::vorbis_comment_init) vorbis_comment_init;
    decltype(&::vorbis_comment_clear) vorbis_comment_clear;
    decltype(&::vorbis_analysis_init) vorbis_analysis_init;
    decltype(&::vorbis_block_init) vorbis_block_init;
    decltype(&::vorbis_block_clear) vorbis_block_clear;
    decltype(&::vorbis_dsp_clear) vorbis_dsp_clear;
    decltype(&::vorbis_analysis_headerout) vorbis_analysis_headerout;
    decltype(&::vorbis_analysis_buffer) vorbis_analysis_buffer;
    decltype(&::vorbis_analysis_wrote) vorbis_analysis_wrote;
    decltype(&::vorbis_analysis_blockout) vorbis_analysis_blockout;
    decltype(&::vorbis_analysis) vorbis_analysis;
    decltype(&::vorbis_bitrate_addblock) vorbis_bitrate_addblock;
    decltype(&::vorbis_bitrate_flushpacket) vorbis_bitrate_flushpacket;
    decltype(&::vorbis_encode_init_vbr) vorbis_encode_init_vbr;
    decltype(&::vorbis_encode_init) vorbis_encode_init;
    decltype(&::ogg_stream_init) ogg_stream_init;
    decltype(&::ogg_stream_clear) ogg_stream_clear;
    decltype(&::ogg_stream_packetin) ogg_stream_packetin;
    decltype(&::ogg_stream_pageout) ogg_stream_pageout;
    decltype(&::ogg_stream_flush) ogg_stream_flush;
};

// The libraries' state of one job; the Init flags say what must be cleared.
struct TVorbisState {
    vorbis_info Info{};
    vorbis_comment Comment{};
    vorbis_dsp_state Dsp{};
    vorbis_block Block{};
    ogg_stream_state Ogg{};
    bool InfoInit = false;
    bool DspInit = false;
    bool OggInit = false;
};

namespace {

#define CELDOMO_VORBIS_BIND(lib, name) BindEntry(lib, #name, api.name, missing)

struct TLoaded {
    TVorbisApi Api{};
    bool Ok = false;
    std::string Error;
};

TLoaded Load() {
    TLoaded result;
    TVorbisApi& api = result.Api;
    TSharedLibrary ogg;
    TSharedLibrary vorbis;
    TSharedLibrary enc;
    if (!OpenCodecLibrary(ogg, "libogg.so.0", result.Error) ||
        !OpenCodecLibrary(vorbis, "libvorbis.so.0", result.Error) ||
        !OpenCodecLibrary(enc, "libvorbisenc.so.2", result.Error)) {
        return result;
    }
    std::string missing;
    CELDOMO_VORBIS_BIND(vorbis, vorbis_info_init);
    CELDOMO_VORBIS_BIND(vorbis, vorbis_info_clear);
    CELDOMO_VORBIS_BIND(vorbis, vorbis_comment_init);
    CELDOMO_VORBIS_BIND(vorbis, vorbis_comment_clear);
    CELDOMO_VORBIS_BIND(vorbis, vorbis_analysis_init);
    CELDOMO_VORBIS_BIND(vorbis, vorbis_block_init);
    CELDOMO_VORBIS_BIND(vorbis, vorbis_block_clear);
    CELDOMO_VORBIS_BIND(vorbis, vorbis_dsp_clear);
    CELDOMO_VORBIS_BIND(vorbis, vorbis_analysis_headerout);
    CELDOMO_VORBIS_BIND(vorbis, vorbis_analysis_buffer);
    CELDOMO_VORBIS_BIND(vorbis, vorbis_analysis_wrote);
    CELDOMO_VORBIS_BIND(vorbis, vorbis_analysis_blockout);
    CELDOMO_VORBIS_BIND(vorbis, vorbis_analysis);
    CELDOMO_VORBIS_BIND(vorbis, vorbis_bitrate_addblock);
    CELDOMO_VORBIS_BIND(vorbis, vorbis_bitrate_flushpacket);
    CELDOMO_VORBIS_BIND(enc, vorbis_encode_init_vbr);
    CELDOMO_VORBIS_BIND(enc, vorbis_encode_init);
    CELDOMO_VORBIS_BIND(ogg, ogg_stream_init);
    CELDOMO_VORBIS_BIND(ogg, ogg_stream_clear);
    CELDOMO_VORBIS_BIND(ogg, ogg_stream_packetin);
    CELDOMO_VORBIS_BIND(ogg, ogg_stream_pageout);
    CELDOMO_VORBIS_BIND(ogg, ogg_stream_flush);
    if (!missing.empty()) {
        result.Error = "the Vorbis libraries lack " + missing;
        return result;
    }
    ogg.KeepLoaded();
    vorbis.KeepLoaded();
    enc.KeepLoaded();
    result.Ok = true;
    return result;
}

const TVorbisApi* VorbisApi(std::string& Error) {
    static const TLoaded loaded = Load();
    Error = loaded.Error;
    return loaded.Ok ? &loaded.Api : nullptr;
}

}  // namespace

TVorbisEncoder::TVorbisEncoder() {
    FName = "Ogg Vorbis 编码器";
    FConfigurable = true;
    FTagFormat = TTagFormat::Vorbis;
    std::string error;
    FAvailable = VorbisApi(error) != nullptr;
}

// A job nobody closed did not finish: it leaves no ring.
TVorbisEncoder::~TVorbisEncoder() { AbandonJob(); }

void TVorbisEncoder::GetSettingsText(std::string& Text) {
    char text[64];
    if (FKbps > 0) {
        std::snprintf(text, sizeof text, "Ogg Vorbis %d kbit/s", FKbps);
    } else {
        std::snprintf(text, sizeof text, "Ogg Vorbis q%g", FQuality);
    }
    Text = text;
}

void TVorbisEncoder::SetQuality(double Quality) {
    FQuality = std::clamp(Quality, -1.0, 10.0);
    FKbps = 0;
}

void TVorbisEncoder::SetBitrateKbps(int32_t Kbps) { FKbps = std::clamp(Kbps, 32, 500); }

bool TVorbisEncoder::LibraryReady() {
    std::string error;
    FApi = VorbisApi(error);
    if (FApi == nullptr) FLastError = "Ogg rings need libvorbisenc: " + error;
    return FApi != nullptr;
}

bool TVorbisEncoder::StartCodec(int32_t Rate, int32_t Channels) {
    const TVorbisApi& v = *FApi;
    FState = std::make_unique<TVorbisState>();
    TVorbisState& s = *FState;
    v.vorbis_info_init(&s.Info);
    s.InfoInit = true;
    const int rc = FKbps > 0 ? v.vorbis_encode_init(&s.Info, Channels, Rate, -1, FKbps * 1000L, -1)
                             : v.vorbis_encode_init_vbr(&s.Info, Channels, Rate,
                                                        static_cast<float>(FQuality / 10.0));
    if (rc != 0) {
        FLastError = "libvorbisenc refused " + std::to_string(Rate) + " Hz with these settings";
        return false;
    }
    v.vorbis_comment_init(&s.Comment);
    v.vorbis_analysis_init(&s.Dsp, &s.Info);
    v.vorbis_block_init(&s.Dsp, &s.Block);
    s.DspInit = true;
    std::random_device random;
    v.ogg_stream_init(&s.Ogg, static_cast<int>(random() & 0x7FFFFFFF));
    s.OggInit = true;
    ogg_packet header{};
    ogg_packet comment{};
    ogg_packet code{};
    v.vorbis_analysis_headerout(&s.Dsp, &s.Comment, &header, &comment, &code);
    v.ogg_stream_packetin(&s.Ogg, &header);
    v.ogg_stream_packetin(&s.Ogg, &comment);
    v.ogg_stream_packetin(&s.Ogg, &code);
    // The audio starts on a page of its own.
    WritePages(true);
    return true;
}

void TVorbisEncoder::WritePages(bool Flush) {
    const TVorbisApi& v = *FApi;
    ogg_page page{};
    while ((Flush ? v.ogg_stream_flush(&FState->Ogg, &page)
                  : v.ogg_stream_pageout(&FState->Ogg, &page)) != 0) {
        FStream->WriteBuffer(page.header, page.header_len);
        FStream->WriteBuffer(page.body, page.body_len);
    }
}

void TVorbisEncoder::Drain() {
    const TVorbisApi& v = *FApi;
    TVorbisState& s = *FState;
    while (v.vorbis_analysis_blockout(&s.Dsp, &s.Block) == 1) {
        v.vorbis_analysis(&s.Block, nullptr);
        v.vorbis_bitrate_addblock(&s.Block);
        ogg_packet packet{};
        while (v.vorbis_bitrate_flushpacket(&s.Dsp, &packet) == 1) {
            v.ogg_stream_packetin(&s.Ogg, &packet);
            WritePages(false);
        }
    }
}

void TVorbisEncoder::EncodeFloat(const float* Samples, int32_t Frames) {
    const TVorbisApi& v = *FApi;
    float** buffer = v.vorbis_analysis_buffer(&FState->Dsp, Frames);
    for (int32_t c = 0; c < FOutChannels; ++c) {
        float* plane = buffer[c];
        for (int32_t f = 0; f < Frames; ++f) plane[f] = Samples[f * FOutChannels + c];
    }
    v.vorbis_analysis_wrote(&FState->Dsp, Frames);
    Drain();
}

void TVorbisEncoder::FinishCodec() {
    // The end of the stream: the last page's granule position is the exact length.
    FApi->vorbis_analysis_wrote(&FState->Dsp, 0);
    Drain();
    WritePages(true);
}

void TVorbisEncoder::ReleaseCodec() {
    if (!FState || FApi == nullptr) {
        FState.reset();
        return;
    }
    const TVorbisApi& v = *FApi;
    TVorbisState& s = *FState;
    if (s.OggInit) v.ogg_stream_clear(&s.Ogg);
    if (s.DspInit) {
        v.vorbis_block_clear(&s.Block);
        v.vorbis_dsp_clear(&s.Dsp);
        v.vorbis_comment_clear(&s.Comment);
    }
    if (s.InfoInit) v.vorbis_info_clear(&s.Info);
    FState.reset();
}

}  // namespace celdomo
