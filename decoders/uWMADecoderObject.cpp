/*
 * Turns a stream of WMA v1 or v2 payload bytes into interleaved 16-bit PCM through libavcodec, in
 * a push and pull style. The input type must be set before the output type, and both before data
 * moves. ProcessInput only holds a buffer; the work happens in ProcessOutput, which cuts blocks
 * from the held bytes, decodes them into a sample queue and copies from that queue into the
 * caller's buffer. Bytes short of a block wait for the next input. Discontinuity lets the buffered
 * blocks play out and then empties the codec, while Flush throws everything buffered away.
 */
#include "decoders/uWMADecoderObject.h"

#include "decoders/uAvcodecExport.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace celdomo {
namespace {

// Samples per channel one block can decode to: up to 16 frames of at most 2048 samples.
constexpr uint32_t kMaxSamplesPerBlock = 16 * 2048;
// The codec reads these bytes as a superframe's header, so rates or layouts outside the
// codec's range are refused before it sees them.
constexpr uint32_t kMaxSampleRate = 50000;
// A frame the codec keeps failing on is given up after this many attempts.
constexpr int kMaxReceiveTries = 64;

// Replaces only Data1 of the PCM subtype, so tag 0x161 gives the PCM GUID with Data1 = 0x161.
// SetInputType compares the caller's subtype with this.
TGuid SubtypeOfTag(uint16_t Tag) {
    TGuid g = MEDIASUBTYPE_PCM;
    g.Data1 = Tag;
    return g;
}

int16_t FloatToS16(float Sample) {
    // Scaled in float, rounded to nearest (ties to even) and clipped, so the samples equal
    // what ffmpeg's own sample-format conversion produces.
    const long v = std::lrintf(Sample * 32768.0f);
    // Full scale is not symmetric: +1.0 scales to 32768 and is clipped to 32767, while -1.0 gives
    // -32768, which fits.
    return static_cast<int16_t>(std::clamp<long>(v, -32768, 32767));
}

// Planar float channels to interleaved 16-bit. The vector form rounds and saturates the
// way ffmpeg's own converters do (nearest, ties to even; packs with saturation).
void PlanarToS16(const uint8_t* const* Planes, int Channels, int Samples, int16_t* Out) {
    // Samples per channel already converted by the vector loops. It stays 0 without SSE2, and the
    // plain loop at the end then does all the work.
    int i = 0;
#if defined(__SSE2__)
    const __m128 scale = _mm_set1_ps(32768.0f);
    if (Channels == 2) {
        const auto* left = reinterpret_cast<const float*>(Planes[0]);
        const auto* right = reinterpret_cast<const float*>(Planes[1]);
        for (; i + 4 <= Samples; i += 4) {
            const __m128i l = _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(left + i), scale));
            const __m128i r = _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(right + i), scale));
            // Each pack leaves its four 16-bit samples in the low half; interleaving the low
            // halves gives L0 R0 L1 R1 and so on, eight values filling one 16-byte store.
            const __m128i pair = _mm_unpacklo_epi16(_mm_packs_epi32(l, l), _mm_packs_epi32(r, r));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + 2 * i), pair);
        }
    } else if (Channels == 1) {
        const auto* mono = reinterpret_cast<const float*>(Planes[0]);
        for (; i + 8 <= Samples; i += 8) {
            const __m128i a = _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(mono + i), scale));
            const __m128i b = _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(mono + i + 4), scale));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + i), _mm_packs_epi32(a, b));
        }
    }
#endif
    // Finishes what the vector loops left: of 1027 stereo samples they convert 1024, and this
    // writes the last 3 of each channel.
    for (int c = 0; c < Channels; ++c) {
        const auto* in = reinterpret_cast<const float*>(Planes[c]);
        for (int k = i; k < Samples; ++k) Out[k * Channels + c] = FloatToS16(in[k]);
    }
}

}  // namespace

// The libav free functions take the address of a pointer and null it. Here that is the local
// parameter, which is enough because the unique_ptr is giving its own copy up. Freeing the context
// frees its extradata too.
void TWMADecoderObject::TContextDeleter::operator()(AVCodecContext* Context) const {
    AvcodecApi()->avcodec_free_context(&Context);
}
void TWMADecoderObject::TFrameDeleter::operator()(AVFrame* Frame) const {
    AvcodecApi()->av_frame_free(&Frame);
}
void TWMADecoderObject::TPacketDeleter::operator()(AVPacket* Packet) const {
    AvcodecApi()->av_packet_free(&Packet);
}

// Checks once that the library table and both decoders exist; the other methods then use
// AvcodecApi() without testing it again.
std::unique_ptr<TWMADecoderObject> TWMADecoderObject::Create() {
    if (AvcodecApi() == nullptr) return nullptr;
    const AVCodec* v1 = AvcodecApi()->avcodec_find_decoder(AV_CODEC_ID_WMAV1);
    const AVCodec* v2 = AvcodecApi()->avcodec_find_decoder(AV_CODEC_ID_WMAV2);
    if (v1 == nullptr || v2 == nullptr) return nullptr;
    std::unique_ptr<TWMADecoderObject> object(new TWMADecoderObject(v1, v2));
    // The constructor cannot report a failed allocation, so it is caught here before anyone gets
    // the object.
    if (!object->FFrame || !object->FPacket) return nullptr;
    return object;
}

TWMADecoderObject::TWMADecoderObject(const AVCodec* V1, const AVCodec* V2)
    : FCodecV1(V1),
      FCodecV2(V2),
      FFrame(AvcodecApi()->av_frame_alloc()),
      FPacket(AvcodecApi()->av_packet_alloc()) {}

TWMADecoderObject::~TWMADecoderObject() = default;

// The context is owned from its allocation on, so each early return also releases a
// half-configured one.
TWMADecoderObject::TContextPtr TWMADecoderObject::OpenContext(const TWaveFormatEx& Format,
                                                              const uint8_t* Extra,
                                                              uint32_t ExtraSize) const {
    // Any tag but v1 selects v2, so the caller must have limited the tag to these two, as
    // SetInputType does.
    const AVCodec* codec = Format.wFormatTag == kWaveFormatWMAv1 ? FCodecV1 : FCodecV2;
    TContextPtr context(AvcodecApi()->avcodec_alloc_context3(codec));
    if (!context) return nullptr;
    context->sample_rate = static_cast<int>(Format.nSamplesPerSec);
    AvcodecApi()->av_channel_layout_default(&context->ch_layout, Format.nChannels);
    context->bit_rate = static_cast<int64_t>(Format.nAvgBytesPerSec) * 8;
    context->block_align = Format.nBlockAlign;
    if (ExtraSize > 0) {
        // The context takes ownership and releases this with libav's allocator, so it must come
        // from av_mallocz. The zeroed padding is there because the codec's bit reader may read
        // past the end of the data.
        context->extradata = static_cast<uint8_t*>(
            AvcodecApi()->av_mallocz(ExtraSize + AV_INPUT_BUFFER_PADDING_SIZE));
        if (context->extradata == nullptr) return nullptr;
        std::memcpy(context->extradata, Extra, ExtraSize);
        context->extradata_size = static_cast<int>(ExtraSize);
    }
    // The codec's complaints about damaged superframes stay out of the program's output
    // unless libav's own log level is raised.
    context->log_level_offset = AV_LOG_DEBUG;
    if (AvcodecApi()->avcodec_open2(context.get(), codec, nullptr) < 0) return nullptr;
    return context;
}

// Validates and opens a new codec before touching the current one, so a refused type leaves the
// working setup and its buffered data as they were.
HRESULT TWMADecoderObject::SetInputType(uint32_t StreamIndex, const TDMOMediaType* Type,
                                        uint32_t Flags) {
    if (StreamIndex != 0) return DMO_E_INVALIDSTREAMINDEX;
    if ((Flags & DMO_SET_TYPEF_CLEAR) != 0) {
        DropBuffers();
        FContext.reset();
        // The output type is only valid against an input type, so both are cleared together.
        FInputSet = FOutputSet = false;
        return S_OK;
    }
    if (Type == nullptr) return E_POINTER;
    if (!(Type->majortype == MEDIATYPE_Audio) || !(Type->formattype == FORMAT_WaveFormatEx) ||
        Type->pbFormat == nullptr || Type->cbFormat < kWaveFormatExSize) {
        return DMO_E_INVALIDTYPE;
    }
    const TWaveFormatEx format = LoadWaveFormatEx(Type->pbFormat);
    // The format block states its own count of extra bytes; it must fit in what the caller
    // supplied, since OpenContext copies that many from behind the fixed part.
    if (Type->cbFormat < kWaveFormatExSize + format.cbSize) return DMO_E_INVALIDTYPE;
    // A block align of 0 has to be refused: TakeBlock would then succeed on no bytes at all and
    // ProcessOutput would never leave its loop.
    if ((format.wFormatTag != kWaveFormatWMAv1 && format.wFormatTag != kWaveFormatWMAv2) ||
        !(Type->subtype == SubtypeOfTag(format.wFormatTag)) || format.nChannels < 1 ||
        format.nChannels > 2 || format.nSamplesPerSec < 1 ||
        format.nSamplesPerSec > kMaxSampleRate || format.nBlockAlign == 0) {
        return DMO_E_TYPE_NOT_ACCEPTED;
    }
    TContextPtr context = OpenContext(format, Type->pbFormat + kWaveFormatExSize, format.cbSize);
    if (!context) return DMO_E_TYPE_NOT_ACCEPTED;
    // A test goes as far as really opening the codec; the trial context is freed on return.
    if ((Flags & DMO_SET_TYPEF_TEST_ONLY) != 0) return S_OK;

    // Bytes and samples still buffered belong to the old format and block size.
    DropBuffers();
    FContext = std::move(context);
    FInputFormat = format;
    FBlockAlign = format.nBlockAlign;
    // TakeBlock writes only the first FBlockAlign bytes, so the padding behind them stays zero for
    // every block.
    FBlock.assign(FBlockAlign + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    FInputSet = true;
    FOutputSet = false;  // the output must match the new input
    return S_OK;
}

HRESULT TWMADecoderObject::SetOutputType(uint32_t StreamIndex, const TDMOMediaType* Type,
                                         uint32_t Flags) {
    if (StreamIndex != 0) return DMO_E_INVALIDSTREAMINDEX;
    if ((Flags & DMO_SET_TYPEF_CLEAR) != 0) {
        FOutputSet = false;
        return S_OK;
    }
    if (Type == nullptr) return E_POINTER;
    if (!FInputSet) return DMO_E_TYPE_NOT_SET;
    if (!(Type->majortype == MEDIATYPE_Audio) || !(Type->formattype == FORMAT_WaveFormatEx) ||
        Type->pbFormat == nullptr || Type->cbFormat < kWaveFormatExSize) {
        return DMO_E_INVALIDTYPE;
    }
    const TWaveFormatEx format = LoadWaveFormatEx(Type->pbFormat);
    // There is no resampling or mixing, so the derived fields must agree exactly: 44100 Hz stereo
    // needs an align of 4 and 176400 bytes per second.
    const uint32_t align = format.nChannels * 2u;
    if (!(Type->subtype == MEDIASUBTYPE_PCM) || format.wFormatTag != 1 ||
        format.nChannels != FInputFormat.nChannels ||
        format.nSamplesPerSec != FInputFormat.nSamplesPerSec || format.wBitsPerSample != 16 ||
        format.nBlockAlign != align || format.nAvgBytesPerSec != align * format.nSamplesPerSec) {
        return DMO_E_TYPE_NOT_ACCEPTED;
    }
    // Only the fact of acceptance is kept, because the output layout follows from FInputFormat.
    if ((Flags & DMO_SET_TYPEF_TEST_ONLY) == 0) FOutputSet = true;
    return S_OK;
}

// The size covers the largest block, 32768 samples per channel: 131072 bytes for stereo, 65536 for
// mono. A smaller buffer also works, as ProcessOutput keeps what does not fit.
HRESULT TWMADecoderObject::GetOutputSizeInfo(uint32_t StreamIndex, uint32_t* Size,
                                             uint32_t* Alignment) {
    if (StreamIndex != 0) return DMO_E_INVALIDSTREAMINDEX;
    if (Size == nullptr || Alignment == nullptr) return E_POINTER;
    if (!FOutputSet) return DMO_E_TYPE_NOT_SET;
    *Alignment = FInputFormat.nChannels * 2u;
    *Size = kMaxSamplesPerBlock * *Alignment;
    return S_OK;
}

HRESULT TWMADecoderObject::ProcessInput(uint32_t StreamIndex, TMediaBuffer* Buffer, uint32_t Flags,
                                        int64_t Timestamp, int64_t Timelength) {
    (void)Timestamp;
    (void)Timelength;
    if (StreamIndex != 0) return DMO_E_INVALIDSTREAMINDEX;
    if (Buffer == nullptr) return E_POINTER;
    if (!FInputSet || !FOutputSet) return DMO_E_TYPE_NOT_SET;
    // Past this check less than one block is buffered in total, which keeps the carry appended
    // below shorter than a block.
    if (HasPendingOutput()) return DMO_E_NOTACCEPTING;
    if ((Flags & DMO_INPUT_DATA_BUFFERF_SYNCPOINT) != 0) FCarry.clear();
    if (FInput) {
        // Less than a block is left of the previous input: carry it over.
        uint8_t* data = nullptr;
        uint32_t length = 0;
        FInput->GetBufferAndLength(&data, &length);
        FCarry.insert(FCarry.end(), data + FInputPos, data + length);
    }
    // The bytes are not copied here. TakeBlock reads them from this buffer later, so its content
    // must stay unchanged until it has been used up.
    FInput.Reset(Buffer);
    FInputPos = 0;
    return S_OK;
}

// A waiting drain counts as output even with no samples queued, so new input is refused until
// ProcessOutput has emptied the codec.
bool TWMADecoderObject::HasPendingOutput() const {
    if (FPcmPos < FPcm.size() || FDraining) return true;
    if (!FInput) return false;
    uint32_t length = 0;
    FInput->GetBufferAndLength(nullptr, &length);
    return FCarry.size() + (length - FInputPos) >= FBlockAlign;
}

// With a block align of 1000, an input of 2500 bytes gives two blocks and carries 500. The next
// 2500 give one block of 500 carried and 500 new bytes, then two more, leaving nothing.
bool TWMADecoderObject::TakeBlock() {
    uint8_t* data = nullptr;
    uint32_t length = 0;
    if (FInput) FInput->GetBufferAndLength(&data, &length);
    // FInputPos is reset to 0 whenever FInput is released, so the subtraction cannot wrap when no
    // input is held.
    const size_t available = FCarry.size() + (length - FInputPos);
    if (available < FBlockAlign) {
        if (FInput) {
            FCarry.insert(FCarry.end(), data + FInputPos, data + length);
            FInput.Reset();
            FInputPos = 0;
        }
        return false;
    }
    const size_t fromCarry = FCarry.size();
    if (fromCarry > 0) std::memcpy(FBlock.data(), FCarry.data(), fromCarry);
    // Cannot go below zero, because FCarry is kept shorter than a block.
    const size_t fromInput = FBlockAlign - fromCarry;
    if (fromInput > 0) std::memcpy(FBlock.data() + fromCarry, data + FInputPos, fromInput);
    FCarry.clear();
    FInputPos += static_cast<uint32_t>(fromInput);
    if (FInputPos == length) {
        FInput.Reset();
        FInputPos = 0;
    }
    return true;
}

// Grows FPcm first and converts straight into the new space. Planar formats have one pointer per
// channel in extended_data; packed ones use only the first.
void TWMADecoderObject::AppendFrame(const AVFrame* Frame) {
    const int channels = Frame->ch_layout.nb_channels;
    const int samples = Frame->nb_samples;
    // A frame with another channel count would shift the interleaving of everything after it, so
    // it is dropped.
    if (channels != FInputFormat.nChannels || samples <= 0) return;
    const size_t base = FPcm.size();
    FPcm.resize(base + static_cast<size_t>(samples) * channels);
    int16_t* out = FPcm.data() + base;
    switch (static_cast<AVSampleFormat>(Frame->format)) {
        case AV_SAMPLE_FMT_FLTP:
            PlanarToS16(Frame->extended_data, channels, samples, out);
            break;
        case AV_SAMPLE_FMT_FLT: {
            const auto* in = reinterpret_cast<const float*>(Frame->extended_data[0]);
            for (int i = 0; i < samples * channels; ++i) out[i] = FloatToS16(in[i]);
            break;
        }
        case AV_SAMPLE_FMT_S16P:
            for (int c = 0; c < channels; ++c) {
                const auto* in = reinterpret_cast<const int16_t*>(Frame->extended_data[c]);
                for (int i = 0; i < samples; ++i) out[i * channels + c] = in[i];
            }
            break;
        case AV_SAMPLE_FMT_S16:
            std::memcpy(out, Frame->extended_data[0],
                        static_cast<size_t>(samples) * channels * sizeof(int16_t));
            break;
        default:
            // Undoes the growth above, which would otherwise be delivered as a stretch of zero
            // samples.
            FPcm.resize(base);  // a format this object does not deliver
            break;
    }
}

bool TWMADecoderObject::ReceiveFrames() {
    // Frames that arrive use up attempts as well, so the limit bounds the whole loop. EAGAIN and
    // end of stream both mean that nothing more is ready.
    for (int tries = 0; tries < kMaxReceiveTries; ++tries) {
        const int got = AvcodecApi()->avcodec_receive_frame(FContext.get(), FFrame.get());
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
        if (got < 0) continue;  // a damaged superframe: nothing to deliver from it
        AppendFrame(FFrame.get());
        AvcodecApi()->av_frame_unref(FFrame.get());
    }
    return false;
}

void TWMADecoderObject::DecodeBlock() {
    // The packet borrows FBlock without a buffer reference, so the codec makes its own copy if it
    // keeps the data, and the next block may overwrite FBlock.
    FPacket->data = FBlock.data();
    FPacket->size = static_cast<int>(FBlockAlign);
    // A refused block yields no samples; the stream goes on with the next.
    AvcodecApi()->avcodec_send_packet(FContext.get(), FPacket.get());
    // With no reference to release, this only clears the packet's fields; FBlock keeps its memory.
    AvcodecApi()->av_packet_unref(FPacket.get());
    // Resets a codec that kept failing, so that its stuck state does not carry into the next
    // block.
    if (!ReceiveFrames()) AvcodecApi()->avcodec_flush_buffers(FContext.get());
}

HRESULT TWMADecoderObject::ProcessOutput(uint32_t Flags, uint32_t OutputBufferCount,
                                         TDMOOutputDataBuffer* OutputBuffers, uint32_t* Status) {
    (void)Flags;
    if (Status != nullptr) *Status = 0;
    if (OutputBufferCount != 1) return E_INVALIDARG;
    if (OutputBuffers == nullptr || OutputBuffers[0].pBuffer == nullptr) return E_POINTER;
    if (!FInputSet || !FOutputSet) return DMO_E_TYPE_NOT_SET;
    TDMOOutputDataBuffer& out = OutputBuffers[0];
    out.dwStatus = 0;

    uint8_t* data = nullptr;
    uint32_t length = 0;
    uint32_t capacity = 0;
    out.pBuffer->GetBufferAndLength(&data, &length);
    out.pBuffer->GetMaxLength(&capacity);
    const uint32_t frameBytes = FInputFormat.nChannels * 2u;
    uint32_t written = 0;
    for (;;) {
        // The queue is refilled only when empty. Complete blocks go before a waiting drain, so
        // input received ahead of a discontinuity is still decoded.
        if (FPcmPos == FPcm.size()) {
            FPcm.clear();
            FPcmPos = 0;
            if (TakeBlock()) {
                DecodeBlock();
            } else if (FDraining) {
                Drain();
            } else {
                break;
            }
            // A damaged block may have added no samples, so the queue is tested again. The loop
            // still ends, because each such round uses up a block or clears FDraining.
            continue;
        }
        // Rounded down to whole sample frames: 4098 free bytes hold 4096 bytes of stereo, so a
        // left sample is never parted from its right one.
        const uint32_t room = (capacity - length - written) / frameBytes * frameBytes;
        if (room == 0) break;
        const size_t bytes = std::min<size_t>(room, (FPcm.size() - FPcmPos) * sizeof(int16_t));
        std::memcpy(data + length + written, FPcm.data() + FPcmPos, bytes);
        // FPcmPos counts single 16-bit values, not bytes or sample frames.
        FPcmPos += bytes / sizeof(int16_t);
        written += static_cast<uint32_t>(bytes);
    }
    out.pBuffer->SetLength(length + written);
    if (HasPendingOutput()) out.dwStatus |= DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE;
    // S_FALSE means either that input is needed or that the buffer had no room for one frame; the
    // INCOMPLETE status is set only in the second case.
    return written > 0 ? S_OK : S_FALSE;
}

void TWMADecoderObject::Drain() {
    // Cleared first, as ProcessOutput would otherwise drain again on its next round.
    FDraining = false;
    // Less than a block is left by now, and the codec cannot decode a partial one.
    FCarry.clear();
    // A null packet tells the codec that the stream has ended, so it releases the frames it held
    // back. After that it accepts no packets until flushed, hence the flush below.
    if (AvcodecApi()->avcodec_send_packet(FContext.get(), nullptr) == 0) ReceiveFrames();
    AvcodecApi()->avcodec_flush_buffers(FContext.get());
}

// Only marks the end of the data. The draining is done by ProcessOutput once the complete blocks
// are used up, and ProcessInput refuses input until then.
HRESULT TWMADecoderObject::Discontinuity(uint32_t StreamIndex) {
    if (StreamIndex != 0) return DMO_E_INVALIDSTREAMINDEX;
    if (!FInputSet || !FOutputSet) return DMO_E_TYPE_NOT_SET;
    FDraining = true;
    return S_OK;
}

// Leaves the codec's own state alone: the callers reset or replace the context themselves.
void TWMADecoderObject::DropBuffers() {
    FInput.Reset();
    FInputPos = 0;
    FCarry.clear();
    FPcm.clear();
    FPcmPos = 0;
    FDraining = false;
}

// Both types stay set, so decoding can go on from a new position without negotiating again. Before
// an input type is set there is no context, and the call still succeeds.
HRESULT TWMADecoderObject::Flush() {
    DropBuffers();
    if (FContext) AvcodecApi()->avcodec_flush_buffers(FContext.get());
    return S_OK;
}

}  // namespace celdomo
