/*
 * Turns interleaved float samples into AAC packets and muxes them into an MP4 file that
 * libavformat writes through callbacks on FStream. LibraryReady has to succeed before StartCodec,
 * as the codec calls go through FApi. EncodeFloat gathers samples in FPending and passes on whole
 * codec frames; FinishCodec sends the rest, drains the encoder and writes the trailer.
 * ReleaseCodec frees whatever StartCodec got as far as creating. Negative libav results become
 * EStreamError in Check, while a failed stream write is remembered in FIOFailed.
 */
#include "ring/uAACEncoder.h"

#include <algorithm>
#include <cstdio>

#include "ring/uAvformatExport.h"

namespace celdomo {
namespace {

constexpr int kIOBufferBytes = 65536;

}  // namespace

TAACEncoder::TAACEncoder() {
    FName = "AAC 编码器 (MP4)";
    FConfigurable = true;
    FTagFormat = TTagFormat::MP4;
    std::string error;
    FAvailable = AvformatEncodeApi(error) != nullptr;
}

// A job nobody closed did not finish: it leaves no ring.
TAACEncoder::~TAACEncoder() { AbandonJob(); }

void TAACEncoder::GetSettingsText(std::string& Text) {
    Text = "AAC " + std::to_string(FKbps) + " kbit/s";
}

void TAACEncoder::SetBitrateKbps(int32_t Kbps) { FKbps = std::clamp(Kbps, kMinKbps, kMaxKbps); }

// Takes the first table entry not below SourceRate, so the table must stay in ascending order:
// 44100 stays 44100, 37800 becomes 44100, and 192000 runs off the end and gets 96000.
int32_t TAACEncoder::AACRate(int32_t SourceRate) {
    static constexpr int32_t kRates[] = {7350,  8000,  11025, 12000, 16000, 22050, 24000,
                                         32000, 44100, 48000, 64000, 88200, 96000};
    for (const int32_t rate : kRates) {
        if (rate >= SourceRate) return rate;
    }
    return 96000;
}

bool TAACEncoder::LibraryReady() {
    std::string error;
    FApi = AvformatEncodeApi(error);
    if (FApi == nullptr) FLastError = "AAC rings need FFmpeg's libraries: " + error;
    return FApi != nullptr;
}

void TAACEncoder::Check(int Result, const char* Call) const {
    if (Result >= 0) return;
    char text[128] = "";
    FApi->av_strerror(Result, text, sizeof text);
    throw EStreamError(std::string("AAC encoding failed: ") + Call + ": " + text);
}

// Called by libavformat with each filled buffer. A short write counts as a failure; the flag lets
// SendFrame and FinishCodec report the ring itself instead of libav's text.
int TAACEncoder::WritePacket(void* Opaque, uint8_t* Buffer, int Size) {
    auto* self = static_cast<TAACEncoder*>(Opaque);
    if (self->FStream->Write(Buffer, Size) != Size) {
        self->FIOFailed = true;
        return AVERROR(EIO);
    }
    return Size;
}

// The MP4 muxer goes back to fill in sizes it learns only later, so the output must seek. Offset
// becomes absolute first: -8 from SEEK_END in a 1000-byte stream seeks to 992, while SEEK_SET
// needs no change.
int64_t TAACEncoder::SeekStream(void* Opaque, int64_t Offset, int Whence) {
    auto* self = static_cast<TAACEncoder*>(Opaque);
    TFileStream& stream = *self->FStream;
    // AVSEEK_FORCE is a flag that may be or-ed into Whence; left in, no case would match.
    switch (Whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
            // A question about the size only; the position must not move.
            return stream.Size();
        case SEEK_CUR:
            Offset += stream.Position();
            break;
        case SEEK_END:
            Offset += stream.Size();
            break;
        default:
            break;
    }
    const int64_t at = stream.Seek(Offset);
    return at == Offset ? at : AVERROR(EIO);
}

bool TAACEncoder::StartCodec(int32_t Rate, int32_t Channels) {
    const TAvformatEncodeApi& av = *FApi;
    const AVCodec* codec = av.avcodec_find_encoder_by_name("aac");
    if (codec == nullptr) {
        FLastError = "this FFmpeg has no AAC encoder";
        return false;
    }
    // The name only tells the muxer the kind of file: the output is our own stream.
    if (av.avformat_alloc_output_context2(&FFormat, nullptr, "ipod", "ring.m4a") < 0 ||
        FFormat == nullptr) {
        FLastError = "this FFmpeg cannot write MP4 (ipod) files";
        return false;
    }
    // libavformat may replace this buffer with another, so it must come from libav's own
    // allocator, and ReleaseCodec frees FIO->buffer rather than this pointer.
    auto* buffer = static_cast<unsigned char*>(av.av_malloc(kIOBufferBytes));
    if (buffer == nullptr) throw std::bad_alloc();
    FIO =
        av.avio_alloc_context(buffer, kIOBufferBytes, 1, this, nullptr, &WritePacket, &SeekStream);
    if (FIO == nullptr) {
        // Without a context nobody owns the buffer yet.
        av.av_free(buffer);
        throw std::bad_alloc();
    }
    FFormat->pb = FIO;
    FFormat->flags |= AVFMT_FLAG_CUSTOM_IO;

    FCodec = av.avcodec_alloc_context3(codec);
    if (FCodec == nullptr) throw std::bad_alloc();
    // Planar floats, one plane per channel; SendPending separates the channels to match.
    FCodec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    FCodec->sample_rate = Rate;
    av.av_channel_layout_default(&FCodec->ch_layout, Channels);
    FCodec->bit_rate = static_cast<int64_t>(FKbps) * 1000;
    // One tick is one sample frame, so FNextPts simply counts frames.
    FCodec->time_base = AVRational{1, Rate};
    // MP4 keeps the codec's setup data in the file header, not in the packets. The encoder must
    // know this before avcodec_open2.
    if ((FFormat->oformat->flags & AVFMT_GLOBALHEADER) != 0) {
        FCodec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    Check(av.avcodec_open2(FCodec, codec, nullptr), "avcodec_open2");
    FStreamInfo = av.avformat_new_stream(FFormat, nullptr);
    if (FStreamInfo == nullptr) throw std::bad_alloc();
    // Only a wish: avformat_write_header may choose another time base, which is why SendFrame
    // rescales every packet.
    FStreamInfo->time_base = AVRational{1, Rate};
    // Copies what avcodec_open2 settled, setup data included, so it belongs after that call and
    // before the header is written.
    Check(av.avcodec_parameters_from_context(FStreamInfo->codecpar, FCodec),
          "avcodec_parameters_from_context");
    Check(av.avformat_write_header(FFormat, nullptr), "avformat_write_header");

    FFrame = av.av_frame_alloc();
    FPacket = av.av_packet_alloc();
    if (FFrame == nullptr || FPacket == nullptr) throw std::bad_alloc();
    FFrame->format = AV_SAMPLE_FMT_FLTP;
    FFrame->sample_rate = Rate;
    // frame_size is known only once the codec is open. The buffer allocated below has room for
    // this many samples per channel.
    FFrame->nb_samples = FCodec->frame_size;
    av.av_channel_layout_default(&FFrame->ch_layout, Channels);
    Check(av.av_frame_get_buffer(FFrame, 0), "av_frame_get_buffer");
    FNextPts = 0;
    FIOFailed = false;
    FPending.clear();
    return true;
}

// One frame in may give no packet or several, so the loop drains until the encoder wants more
// input (EAGAIN) or, after the nullptr frame, has nothing left (EOF).
void TAACEncoder::SendFrame(AVFrame* Frame) {
    const TAvformatEncodeApi& av = *FApi;
    Check(av.avcodec_send_frame(FCodec, Frame), "avcodec_send_frame");
    for (;;) {
        const int rc = av.avcodec_receive_packet(FCodec, FPacket);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
        Check(rc, "avcodec_receive_packet");
        av.av_packet_rescale_ts(FPacket, FCodec->time_base, FStreamInfo->time_base);
        FPacket->stream_index = FStreamInfo->index;
        const int written = av.av_interleaved_write_frame(FFormat, FPacket);
        av.av_packet_unref(FPacket);
        // Tested before the muxer's own result, so that a full disk is named as such.
        if (FIOFailed) throw EStreamError("cannot write the ring");
        Check(written, "av_interleaved_write_frame");
    }
}

// Hands the first Frames frames of FPending to the encoder as one codec frame.
void TAACEncoder::SendPending(int32_t Frames) {
    // The encoder may still hold a reference to the buffer of the frame before; this gives FFrame
    // a buffer of its own then.
    Check(FApi->av_frame_make_writable(FFrame), "av_frame_make_writable");
    FFrame->nb_samples = Frames;
    FFrame->pts = FNextPts;
    for (int32_t c = 0; c < FOutChannels; ++c) {
        auto* plane = reinterpret_cast<float*>(FFrame->extended_data[c]);
        // Frame 3 of channel 1 in stereo is FPending[7].
        for (int32_t f = 0; f < Frames; ++f) plane[f] = FPending[f * FOutChannels + c];
    }
    FNextPts += Frames;
    SendFrame(FFrame);
    FPending.erase(FPending.begin(), FPending.begin() + Frames * FOutChannels);
}

// Keeps the remainder for the next call: with a frame_size of 1024, 1500 new frames on an empty
// FPending send one codec frame and leave 476 frames.
void TAACEncoder::EncodeFloat(const float* Samples, int32_t Frames) {
    FPending.insert(FPending.end(), Samples, Samples + static_cast<size_t>(Frames) * FOutChannels);
    const int32_t size = FCodec->frame_size;
    while (static_cast<int32_t>(FPending.size()) >= size * FOutChannels) SendPending(size);
}

void TAACEncoder::FinishCodec() {
    // The last, short frame: the encoder pads it and the file's length says where it ends.
    if (!FPending.empty()) SendPending(static_cast<int32_t>(FPending.size()) / FOutChannels);
    // The encoder holds packets back; they must all be written before the trailer closes the file.
    SendFrame(nullptr);
    Check(FApi->av_write_trailer(FFormat), "av_write_trailer");
    // Pushes out what is still buffered, so the test below also sees a failure of the last write.
    FApi->avio_flush(FIO);
    if (FIOFailed) throw EStreamError("cannot write the ring");
}

// Works after a StartCodec that stopped halfway and when called again, as each pointer is tested
// and is null once freed.
void TAACEncoder::ReleaseCodec() {
    if (FApi == nullptr) return;
    const TAvformatEncodeApi& av = *FApi;
    if (FFrame != nullptr) av.av_frame_free(&FFrame);
    if (FPacket != nullptr) av.av_packet_free(&FPacket);
    if (FCodec != nullptr) av.avcodec_free_context(&FCodec);
    if (FFormat != nullptr) {
        // Frees the stream too, so FStreamInfo is only cleared below.
        av.avformat_free_context(FFormat);
        FFormat = nullptr;
    }
    if (FIO != nullptr) {
        // avio_context_free leaves the buffer to its caller, so it goes first, while FIO can still
        // name it.
        av.av_free(FIO->buffer);
        av.avio_context_free(&FIO);
    }
    FStreamInfo = nullptr;
    FPending = {};
}

}  // namespace celdomo
