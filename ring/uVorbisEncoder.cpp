/*
 * Encodes PCM to Ogg Vorbis through libraries opened at run time, either into a ring file or just
 * to count the bytes it would take. Both uses share one path: WriteFloat hands samples to
 * libvorbis, DrainState turns them into packets, and TakePages passes finished pages to a callback
 * that writes them or adds up their sizes. The encoder needs LibraryReady before StartCodec, then
 * EncodeFloat for the samples, FinishCodec, and ReleaseCodec last. The function table is loaded
 * once per process and shared, while each job has its own TVorbisState.
 */
#include "ring/uVorbisEncoder.h"

#include <ogg/ogg.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "ring/uCodecLibraries.h"
#include "ring/uFloatPcm.h"

namespace celdomo {

// Each field takes its type from the library's own header, so a call through the table is
// type-checked like a direct one. A new function needs a field here and a bind line in Load.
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

// One token gives both the symbol string and the field, so a field must be named exactly like the
// exported function. Locals called api and missing must be in scope.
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
    // The pointers in Api outlive the three local library objects, so the libraries must stay
    // mapped after the return.
    ogg.KeepLoaded();
    vorbis.KeepLoaded();
    enc.KeepLoaded();
    result.Ok = true;
    return result;
}

// The static local runs Load once, even when several threads arrive together. A failure is
// remembered too: libraries installed later are not noticed until the process restarts.
const TVorbisApi* VorbisApi(std::string& Error) {
    static const TLoaded loaded = Load();
    Error = loaded.Error;
    return loaded.Ok ? &loaded.Api : nullptr;
}

}  // namespace

namespace {

// Sets up an encoder for Rate and Channels at Kbps (0: by Quality) and queues its three
// header packets; False when libvorbisenc refuses the settings.
bool StartState(const TVorbisApi& v, TVorbisState& s, int32_t Rate, int32_t Channels, int32_t Kbps,
                double Quality) {
    v.vorbis_info_init(&s.Info);
    // Set before the settings are tried, so that ClearState still clears Info after a refusal.
    s.InfoInit = true;
    // The -1 arguments leave the maximum and minimum rates open, so only the nominal rate steers:
    // 128 becomes 128000 bit/s. libvorbisenc's quality scale is a tenth of ours: 5 becomes 0.5 and
    // -1 becomes -0.1.
    const int rc = Kbps > 0 ? v.vorbis_encode_init(&s.Info, Channels, Rate, -1, Kbps * 1000L, -1)
                            : v.vorbis_encode_init_vbr(&s.Info, Channels, Rate,
                                                       static_cast<float>(Quality / 10.0));
    if (rc != 0) return false;
    v.vorbis_comment_init(&s.Comment);
    v.vorbis_analysis_init(&s.Dsp, &s.Info);
    v.vorbis_block_init(&s.Dsp, &s.Block);
    // One flag covers Comment, Dsp and Block, which are set up together.
    s.DspInit = true;
    std::random_device random;
    // The serial number identifies the logical stream; a random one keeps streams apart if they
    // are ever joined in one file. The mask keeps it non-negative.
    v.ogg_stream_init(&s.Ogg, static_cast<int>(random() & 0x7FFFFFFF));
    s.OggInit = true;
    ogg_packet header{};
    ogg_packet comment{};
    ogg_packet code{};
    v.vorbis_analysis_headerout(&s.Dsp, &s.Comment, &header, &comment, &code);
    // Decoders need the three headers in this order, ahead of the audio packets.
    v.ogg_stream_packetin(&s.Ogg, &header);
    v.ogg_stream_packetin(&s.Ogg, &comment);
    v.ogg_stream_packetin(&s.Ogg, &code);
    return true;
}

// Hands Out the pages libogg has ready; Flush forces out a page that is not full.
template <typename TOut>
void TakePages(const TVorbisApi& v, TVorbisState& s, bool Flush, TOut&& Out) {
    ogg_page page{};
    // A page points into memory owned by libogg that later calls may reuse, so Out has to finish
    // with it before returning.
    while ((Flush ? v.ogg_stream_flush(&s.Ogg, &page) : v.ogg_stream_pageout(&s.Ogg, &page)) != 0) {
        Out(page);
    }
}

// Runs the analysis over what was handed in, queues the packets and hands out full pages.
template <typename TOut>
void DrainState(const TVorbisApi& v, TVorbisState& s, TOut&& Out) {
    while (v.vorbis_analysis_blockout(&s.Dsp, &s.Block) == 1) {
        // The null packet leaves the output to the bitrate manager: blocks go in through addblock
        // and packets come out of flushpacket, in quality mode as well.
        v.vorbis_analysis(&s.Block, nullptr);
        v.vorbis_bitrate_addblock(&s.Block);
        ogg_packet packet{};
        while (v.vorbis_bitrate_flushpacket(&s.Dsp, &packet) == 1) {
            v.ogg_stream_packetin(&s.Ogg, &packet);
            TakePages(v, s, false, Out);
        }
    }
}

// Hands the encoder Frames interleaved frames of Channels.
void WriteFloat(const TVorbisApi& v, TVorbisState& s, const float* Samples, int32_t Frames,
                int32_t Channels) {
    // libvorbis wants one array per channel, so the frames are taken apart: in stereo, frame 3 of
    // channel 1 comes from Samples[7]. Frames must be above 0, since vorbis_analysis_wrote takes 0
    // as the end of the stream.
    float** buffer = v.vorbis_analysis_buffer(&s.Dsp, Frames);
    for (int32_t c = 0; c < Channels; ++c) {
        float* plane = buffer[c];
        for (int32_t f = 0; f < Frames; ++f) plane[f] = Samples[f * Channels + c];
    }
    v.vorbis_analysis_wrote(&s.Dsp, Frames);
}

// Clears the block before Dsp and Dsp before Info, because each refers to the next. The flags let
// it work on a half-started state; they are not reset, so a state is cleared once and then
// dropped.
void ClearState(const TVorbisApi& v, TVorbisState& s) {
    if (s.OggInit) v.ogg_stream_clear(&s.Ogg);
    if (s.DspInit) {
        v.vorbis_block_clear(&s.Block);
        v.vorbis_dsp_clear(&s.Dsp);
        v.vorbis_comment_clear(&s.Comment);
    }
    if (s.InfoInit) v.vorbis_info_clear(&s.Info);
}

}  // namespace

TVorbisEncoder::TVorbisEncoder() {
    FName = "Ogg Vorbis 编码器";
    FConfigurable = true;
    FTagFormat = TTagFormat::Vorbis;
    std::string error;
    // The error text is dropped here; LibraryReady asks for it again when a job needs it.
    FAvailable = VorbisApi(error) != nullptr;
}

// A job nobody closed did not finish: it leaves no ring.
TVorbisEncoder::~TVorbisEncoder() { AbandonJob(); }

void TVorbisEncoder::GetSettingsText(std::string& Text) {
    char text[64];
    if (FKbps > 0) {
        std::snprintf(text, sizeof text, "Ogg Vorbis %d kbit/s", FKbps);
    } else {
        // %g drops trailing zeros: 5 shows as q5 and 4.5 as q4.5.
        std::snprintf(text, sizeof text, "Ogg Vorbis q%g", FQuality);
    }
    Text = text;
}

void TVorbisEncoder::SetQuality(double Quality) {
    FQuality = std::clamp(Quality, -1.0, 10.0);
    // A bit rate above 0 takes precedence, so it must go for FQuality to count.
    FKbps = 0;
}

// The lower bound also keeps 0, which selects quality, out of FKbps: asking for 0 gives 32.
void TVorbisEncoder::SetBitrateKbps(int32_t Kbps) { FKbps = std::clamp(Kbps, 32, 500); }

bool TVorbisEncoder::LibraryReady() {
    std::string error;
    // StartCodec and the later steps dereference FApi without a check, so this has to succeed
    // first.
    FApi = VorbisApi(error);
    if (FApi == nullptr) FLastError = "Ogg rings need libvorbisenc: " + error;
    return FApi != nullptr;
}

bool TVorbisEncoder::StartCodec(int32_t Rate, int32_t Channels) {
    FState = std::make_unique<TVorbisState>();
    // After a refusal FState stays allocated with Info set up, and ReleaseCodec clears it.
    if (!StartState(*FApi, *FState, Rate, Channels, FKbps, FQuality)) {
        FLastError = "libvorbisenc refused " + std::to_string(Rate) + " Hz with these settings";
        return false;
    }
    // The audio starts on a page of its own.
    WritePages(true);
    return true;
}

namespace {

// The lambda holds Stream by reference and must not outlive it. libogg keeps header and body in
// separate buffers; they have to land back to back, header first.
auto PagesTo(TFileStream& Stream) {
    return [&Stream](const ogg_page& Page) {
        Stream.WriteBuffer(Page.header, Page.header_len);
        Stream.WriteBuffer(Page.body, Page.body_len);
    };
}

}  // namespace

void TVorbisEncoder::WritePages(bool Flush) { TakePages(*FApi, *FState, Flush, PagesTo(*FStream)); }

void TVorbisEncoder::Drain() { DrainState(*FApi, *FState, PagesTo(*FStream)); }

void TVorbisEncoder::EncodeFloat(const float* Samples, int32_t Frames) {
    WriteFloat(*FApi, *FState, Samples, Frames, FOutChannels);
    Drain();
}

void TVorbisEncoder::FinishCodec() {
    // The end of the stream: the last page's granule position is the exact length.
    FApi->vorbis_analysis_wrote(&FState->Dsp, 0);
    // Draining comes before the forced flush, or the packets released by the end mark would miss
    // the last page.
    Drain();
    WritePages(true);
}

// Resetting FState makes a second call do nothing, so the libraries' state is not cleared twice.
void TVorbisEncoder::ReleaseCodec() {
    if (FState && FApi != nullptr) ClearState(*FApi, *FState);
    FState.reset();
}

bool CountVorbisBytes(const uint8_t* Pcm, int64_t Frames, int32_t BitsPerSample, int32_t Channels,
                      int32_t SampleRate, int32_t OutChannels, double Quality,
                      const std::function<bool()>& Stop, TVorbisBytes& Bytes, std::string& Error) {
    Bytes = {};
    const TVorbisApi* api = VorbisApi(Error);
    if (api == nullptr) return false;
    if (Pcm == nullptr || Frames <= 0 || Channels <= 0 || SampleRate <= 0 ||
        (BitsPerSample != 8 && BitsPerSample != 16 && BitsPerSample != 24 && BitsPerSample != 32)) {
        Error = "no samples to encode";
        return false;
    }
    const TVorbisApi& v = *api;
    // Mono if either side is mono, otherwise stereo: 1 source channel with OutChannels 2 stays 1,
    // and 6 become 2.
    const int32_t channels = OutChannels == 1 || Channels == 1 ? 1 : 2;
    TVorbisState state;
    // Clears the state on each return path and on an exception. Being declared after state, it is
    // destroyed first.
    struct TClear {
        const TVorbisApi& V;
        TVorbisState& S;
        ~TClear() { ClearState(V, S); }
    } clear{v, state};
    if (!StartState(v, state, SampleRate, channels, 0, std::clamp(Quality, -1.0, 10.0))) {
        Error = "libvorbisenc refused " + std::to_string(SampleRate) + " Hz with these settings";
        return false;
    }
    int64_t* counter = &Bytes.Header;
    // Captures the pointer itself by reference, so moving counter to Audio redirects later pages.
    // The move must follow the forced flush, or header bytes would count as audio.
    auto count = [&counter](const ogg_page& Page) { *counter += Page.header_len + Page.body_len; };
    TakePages(v, state, true, count);
    counter = &Bytes.Audio;
    // As the ring maker hands the encoder its chunks.
    constexpr int32_t kBlockFrames = 4096;
    std::vector<float> block(static_cast<size_t>(kBlockFrames) * channels);
    // 64 bits keep done * frameBytes from overflowing on long input; a 16-bit stereo frame takes 4
    // bytes.
    const int64_t frameBytes = int64_t{BitsPerSample / 8} * Channels;
    for (int64_t done = 0; done < Frames; done += kBlockFrames) {
        // An empty Stop is not called. Stopping leaves the counts so far in Bytes, so only a True
        // result means a full count.
        if (Stop && Stop()) {
            Error = "stopped";
            return false;
        }
        // The last block may be short: 10000 frames go in as 4096, 4096 and 1808.
        const auto frames = static_cast<int32_t>(std::min<int64_t>(kBlockFrames, Frames - done));
        PcmToFloat(Pcm + done * frameBytes, frames, BitsPerSample, Channels, channels,
                   block.data());
        WriteFloat(v, state, block.data(), frames, channels);
        DrainState(v, state, count);
    }
    v.vorbis_analysis_wrote(&state.Dsp, 0);
    DrainState(v, state, count);
    TakePages(v, state, true, count);
    return true;
}

}  // namespace celdomo
