// The add-in decoder over libavformat/libavcodec: APE, FLAC, Ogg Vorbis, Opus, M4A/AAC and
// whatever else libavformat reads. Delivers 16-bit interleaved PCM at the source's sample
// rate; mono stays mono, stereo stays stereo, more channels are mixed down to stereo with
// libswresample's standard matrix (the same as ffmpeg's "-ac 2").
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "decoders/uAddInInterface.h"

namespace celdomo {
namespace {

struct TFormatDeleter {
    void operator()(AVFormatContext* Context) const { avformat_close_input(&Context); }
};
struct TCodecDeleter {
    void operator()(AVCodecContext* Context) const { avcodec_free_context(&Context); }
};
struct TSwrDeleter {
    void operator()(SwrContext* Context) const { swr_free(&Context); }
};
struct TFrameDeleter {
    void operator()(AVFrame* Frame) const { av_frame_free(&Frame); }
};
struct TPacketDeleter {
    void operator()(AVPacket* Packet) const { av_packet_free(&Packet); }
};

// Threading: one object is used by one thread at a time (the host's rule for decoders).
class TFFDecoder : public TZnDecoder {
public:
    TFFDecoder();

    bool OpenFile(const char* FileName);
    void CloseFile();
    void SeekTo(float Position);
    bool ReadData(void* Buffer, uint32_t* Size);
    int32_t GetPos() const;
    void GetInfo(TZnAudioInfo* Info) const { *Info = FInfo; }

private:
    // Decodes until a frame leaves samples in FPending; False at the end of the stream.
    bool DecodeFrame();
    // Converts the frame into FPending, dropping what lies before FSkipUntil.
    bool TakeFrame();
    bool SetUpResampler(const AVFrame* Frame);
    int64_t FrameStart(const AVFrame* Frame) const;

    std::unique_ptr<AVFormatContext, TFormatDeleter> FFormat;
    std::unique_ptr<AVCodecContext, TCodecDeleter> FCodec;
    std::unique_ptr<SwrContext, TSwrDeleter> FSwr;
    std::unique_ptr<AVFrame, TFrameDeleter> FFrame;
    std::unique_ptr<AVPacket, TPacketDeleter> FPacket;
    AVStream* FStream = nullptr;

    // The resampler's current input (it changes when a stream changes its format).
    int FSwrFormat = -1;
    int FSwrRate = 0;
    AVChannelLayout FSwrLayout{};

    TZnAudioInfo FInfo{};
    int FOutChannels = 0;
    int64_t FTotalSamples = 0;    // per channel
    int64_t FPrerollSamples = 0;  // decoded and dropped before a seek target
    int64_t FOrigin = 0;          // timestamp of the first sample, in samples
    int64_t FDelivered = 0;       // index of the next sample handed to the host
    int64_t FDecoded = 0;         // index of the next sample the decoder will produce
    int64_t FSkipUntil = 0;       // samples before this index are dropped (after a seek)
    bool FOriginKnown = false;
    bool FAfterSeek = false;  // the next frame's timestamp tells where decoding resumed
    bool FInputEnded = false;
    bool FEnded = false;
    std::vector<int16_t> FPending;  // converted samples not yet delivered
    size_t FPendingPos = 0;         // in int16 values
};

const TZnDecoderTable kTable = {
    [](TZnDecoder* Self) { delete static_cast<TFFDecoder*>(Self); },
    [](TZnDecoder* Self, const char* FileName) -> int32_t {
        try {
            return static_cast<TFFDecoder*>(Self)->OpenFile(FileName) ? 1 : 0;
        } catch (...) {
            return 0;
        }
    },
    [](TZnDecoder* Self) { static_cast<TFFDecoder*>(Self)->CloseFile(); },
    [](TZnDecoder* Self, float Position) {
        try {
            static_cast<TFFDecoder*>(Self)->SeekTo(Position);
        } catch (...) {
        }
    },
    [](TZnDecoder* Self, void* Buffer, uint32_t* Size) -> int32_t {
        try {
            return static_cast<TFFDecoder*>(Self)->ReadData(Buffer, Size) ? 1 : 0;
        } catch (...) {
            *Size = 0;
            return 0;
        }
    },
    [](TZnDecoder* Self) -> int32_t { return static_cast<TFFDecoder*>(Self)->GetPos(); },
    [](TZnDecoder* Self, TZnAudioInfo* Info) { static_cast<TFFDecoder*>(Self)->GetInfo(Info); },
};

TFFDecoder::TFFDecoder() { Table = &kTable; }

bool TFFDecoder::OpenFile(const char* FileName) {
    CloseFile();
    if (FileName == nullptr || FileName[0] == '\0') return false;

    // The name is a local file, never a URL or a protocol of libavformat.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    AVFormatContext* format = nullptr;
    const std::string url = std::string("file:") + FileName;
    const int opened = avformat_open_input(&format, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) return false;
    FFormat.reset(format);
    if (avformat_find_stream_info(format, nullptr) < 0) return CloseFile(), false;

    // The first audio track (a video's sound, a recording's first language), as players
    // play it: libavformat's "best" stream may be a later one.
    const AVCodec* codec = nullptr;
    int index = -1;
    for (unsigned i = 0; i < format->nb_streams && index < 0; ++i) {
        const AVCodecParameters* p = format->streams[i]->codecpar;
        if (p->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        codec = avcodec_find_decoder(p->codec_id);
        if (codec != nullptr) index = static_cast<int>(i);
    }
    if (index < 0 || codec == nullptr) return CloseFile(), false;
    FStream = format->streams[index];
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (static_cast<int>(i) != index) format->streams[i]->discard = AVDISCARD_ALL;

    FCodec.reset(avcodec_alloc_context3(codec));
    if (!FCodec || avcodec_parameters_to_context(FCodec.get(), FStream->codecpar) < 0)
        return CloseFile(), false;
    FCodec->pkt_timebase = FStream->time_base;
    if (avcodec_open2(FCodec.get(), codec, nullptr) < 0) return CloseFile(), false;

    const int rate = FCodec->sample_rate > 0 ? FCodec->sample_rate : FStream->codecpar->sample_rate;
    const int channels = FCodec->ch_layout.nb_channels;
    if (rate <= 0 || channels <= 0) return CloseFile(), false;
    FOutChannels = channels == 1 ? 1 : 2;

    FFrame.reset(av_frame_alloc());
    FPacket.reset(av_packet_alloc());
    if (!FFrame || !FPacket) return CloseFile(), false;

    if (FStream->duration != AV_NOPTS_VALUE && FStream->duration > 0)
        FTotalSamples = av_rescale_q(FStream->duration, FStream->time_base, AVRational{1, rate});
    else if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
        FTotalSamples = av_rescale(format->duration, rate, AV_TIME_BASE);

    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(FCodec->codec_id);
    const bool lossless = descriptor != nullptr && (descriptor->props & AV_CODEC_PROP_LOSSLESS) &&
                          !(descriptor->props & AV_CODEC_PROP_LOSSY);
    FPrerollSamples = lossless ? 0 : std::max<int64_t>(FStream->codecpar->seek_preroll, 4096);

    FInfo.SampleRate = rate;
    FInfo.Channels = FOutChannels;
    FInfo.BitsPerSample = 16;
    FInfo.Duration = static_cast<int32_t>(
        std::min<int64_t>(FTotalSamples * 1000 / rate, std::numeric_limits<int32_t>::max()));
    const int64_t bitRate = format->bit_rate > 0 ? format->bit_rate : FStream->codecpar->bit_rate;
    FInfo.BitRate = static_cast<int32_t>(std::max<int64_t>(bitRate, 0) / 1000);

    // The first frame fixes the time origin that seeking needs; a file that yields no
    // sound at all is refused here.
    FOrigin = 0;
    FOriginKnown = false;
    FAfterSeek = true;
    FEnded = false;
    FSkipUntil = 0;
    if (!DecodeFrame()) return CloseFile(), false;
    return true;
}

void TFFDecoder::CloseFile() {
    FSwr.reset();
    av_channel_layout_uninit(&FSwrLayout);
    FSwrFormat = -1;
    FSwrRate = 0;
    FPacket.reset();
    FFrame.reset();
    FCodec.reset();
    FFormat.reset();
    FStream = nullptr;
    FInfo = TZnAudioInfo{};
    FOutChannels = 0;
    FTotalSamples = FPrerollSamples = FOrigin = FDelivered = FDecoded = FSkipUntil = 0;
    FOriginKnown = FAfterSeek = FInputEnded = false;
    FEnded = true;
    FPending.clear();
    FPendingPos = 0;
}

int64_t TFFDecoder::FrameStart(const AVFrame* Frame) const {
    const int64_t ts =
        Frame->best_effort_timestamp != AV_NOPTS_VALUE ? Frame->best_effort_timestamp : Frame->pts;
    if (ts == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
    return av_rescale_q(ts, FStream->time_base, AVRational{1, FInfo.SampleRate});
}

bool TFFDecoder::SetUpResampler(const AVFrame* Frame) {
    AVChannelLayout in{};
    if (Frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || Frame->ch_layout.nb_channels <= 0)
        av_channel_layout_default(&in, std::max(Frame->ch_layout.nb_channels, 1));
    else if (av_channel_layout_copy(&in, &Frame->ch_layout) < 0)
        return false;
    if (FSwr && FSwrFormat == Frame->format && FSwrRate == Frame->sample_rate &&
        av_channel_layout_compare(&in, &FSwrLayout) == 0) {
        av_channel_layout_uninit(&in);
        return true;
    }
    AVChannelLayout out{};
    av_channel_layout_default(&out, FOutChannels);
    SwrContext* swr = nullptr;
    const int rate = Frame->sample_rate > 0 ? Frame->sample_rate : FInfo.SampleRate;
    // Same rate in and out: a format conversion (and downmix), no resampling. Only a stream
    // that changes its rate midway is brought back to the rate it opened with.
    int result = swr_alloc_set_opts2(&swr, &out, AV_SAMPLE_FMT_S16, FInfo.SampleRate, &in,
                                     static_cast<AVSampleFormat>(Frame->format), rate, 0, nullptr);
    FSwr.reset(swr);
    if (result >= 0) result = swr_init(swr);
    av_channel_layout_uninit(&out);
    av_channel_layout_uninit(&FSwrLayout);
    FSwrLayout = in;
    FSwrFormat = Frame->format;
    FSwrRate = Frame->sample_rate;
    if (result < 0) {
        FSwr.reset();
        return false;
    }
    return true;
}

bool TFFDecoder::TakeFrame() {
    const AVFrame* frame = FFrame.get();
    if (frame->nb_samples <= 0) return false;
    if (FAfterSeek) {
        const int64_t start = FrameStart(frame);
        if (start != AV_NOPTS_VALUE) {
            if (!FOriginKnown) FOrigin = start;
            FDecoded = start - FOrigin;
        } else {
            FDecoded = FSkipUntil;
        }
        FAfterSeek = false;
        FOriginKnown = true;
        // Decoding resumed later than asked: the position is where it resumed.
        if (FDecoded > FSkipUntil) FDelivered = FDecoded;
    }
    const int64_t first = FDecoded;
    FDecoded += frame->nb_samples;
    if (FDecoded <= FSkipUntil) return false;

    if (!SetUpResampler(frame)) return false;
    const int capacity = swr_get_out_samples(FSwr.get(), frame->nb_samples);
    if (capacity <= 0) return false;
    FPending.resize(static_cast<size_t>(capacity) * FOutChannels);
    uint8_t* out[1] = {reinterpret_cast<uint8_t*>(FPending.data())};
    const int converted =
        swr_convert(FSwr.get(), out, capacity, const_cast<const uint8_t**>(frame->extended_data),
                    frame->nb_samples);
    if (converted <= 0) {
        FPending.clear();
        return false;
    }
    FPending.resize(static_cast<size_t>(converted) * FOutChannels);
    const int64_t drop = std::clamp<int64_t>(FSkipUntil - first, 0, converted);
    FPendingPos = static_cast<size_t>(drop) * FOutChannels;
    return FPendingPos < FPending.size();
}

bool TFFDecoder::DecodeFrame() {
    FPending.clear();
    FPendingPos = 0;
    if (FEnded && !FAfterSeek) return false;
    AVCodecContext* codec = FCodec.get();
    for (;;) {
        const int received = avcodec_receive_frame(codec, FFrame.get());
        if (received == 0) {
            const bool took = TakeFrame();
            av_frame_unref(FFrame.get());
            if (took) return true;
            continue;
        }
        if (received == AVERROR_EOF || (received == AVERROR(EAGAIN) && FInputEnded)) break;
        // A damaged frame (received < 0 and not EAGAIN) is skipped like ffmpeg does.
        if (FInputEnded) break;
        const int read = av_read_frame(FFormat.get(), FPacket.get());
        if (read < 0) {
            FInputEnded = true;
            avcodec_send_packet(codec, nullptr);
            continue;
        }
        if (FPacket->stream_index == FStream->index) avcodec_send_packet(codec, FPacket.get());
        av_packet_unref(FPacket.get());
    }
    FEnded = true;
    return false;
}

bool TFFDecoder::ReadData(void* Buffer, uint32_t* Size) {
    if (Size == nullptr) return false;
    const uint32_t frameBytes = static_cast<uint32_t>(FOutChannels) * 2;
    if (!FFormat || frameBytes == 0 || Buffer == nullptr) {
        *Size = 0;
        return false;
    }
    const uint32_t wanted = *Size / frameBytes * frameBytes;
    auto* out = static_cast<uint8_t*>(Buffer);
    uint32_t done = 0;
    while (done < wanted) {
        if (FPendingPos >= FPending.size() && !DecodeFrame()) break;
        const size_t available = (FPending.size() - FPendingPos) * 2;
        const size_t count = std::min<size_t>(available, wanted - done);
        std::memcpy(out + done, FPending.data() + FPendingPos, count);
        FPendingPos += count / 2;
        done += static_cast<uint32_t>(count);
    }
    *Size = done;
    FDelivered += done / frameBytes;
    return done > 0 || (wanted == 0 && !FEnded);
}

int32_t TFFDecoder::GetPos() const {
    if (FInfo.SampleRate <= 0) return 0;
    return static_cast<int32_t>(FDelivered * 1000 / FInfo.SampleRate);
}

void TFFDecoder::SeekTo(float Position) {
    if (!FFormat) return;
    const double fraction = std::isfinite(Position) ? std::clamp(Position, 0.0f, 1.0f) : 0.0;
    const int64_t target = std::llround(fraction * static_cast<double>(FTotalSamples));
    // Lossy decoders need a run-in before their output is right (Opus names its own; AAC
    // and others overlap frames): start that much earlier, before the first packet if need
    // be, and drop the run-in.
    const int64_t from = target - FPrerollSamples;
    const int64_t ts =
        av_rescale_q(from + FOrigin, AVRational{1, FInfo.SampleRate}, FStream->time_base);
    int result = avformat_seek_file(FFormat.get(), FStream->index, INT64_MIN, ts, ts, 0);
    if (result < 0) result = av_seek_frame(FFormat.get(), FStream->index, ts, AVSEEK_FLAG_BACKWARD);
    if (result < 0) {
        // Not seekable by time: decode from the start and drop everything before the target.
        result = av_seek_frame(FFormat.get(), -1, 0, AVSEEK_FLAG_BYTE);
        if (result < 0) return;
    }
    avcodec_flush_buffers(FCodec.get());
    FPending.clear();
    FPendingPos = 0;
    FInputEnded = false;
    FEnded = false;
    FAfterSeek = true;
    FSkipUntil = target;
    FDecoded = from;
    FDelivered = target;
}

const TZnModuleInfo kModuleInfo = {
    1, 0,
    ".ape;.mac;.flac;.fla;.ogg;.oga;.opus;.spx;.m4a;.m4b;.mp4;.aac;.wv;.tta;.mpc;.aif;.aiff;"
    ".aifc;.au;.caf;.mka;.mkv;.webm;.mov;.m4v;.3gp;.ac3;.dts;.amr"};

}  // namespace
}  // namespace celdomo

extern "C" __attribute__((visibility("default"))) const celdomo::TZnModuleInfo* znGetModuleInfo() {
    return &celdomo::kModuleInfo;
}

extern "C" __attribute__((visibility("default"))) celdomo::TZnDecoder* znGetDecoderInterface() {
    // Damaged files make the libraries complain on stderr; diagnostics of this program are
    // shown only when asked for.
    static const bool quiet = [] {
        const char* debug = std::getenv("CELDOMO_DEBUG");
        if (debug == nullptr || std::string(debug) != "1") av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    (void)quiet;
    try {
        return new celdomo::TFFDecoder();
    } catch (...) {
        return nullptr;
    }
}
