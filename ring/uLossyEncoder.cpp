/*
 * Runs a conversion job for codecs that take float samples; the codec itself sits behind calls
 * such as StartCodec, EncodeFloat and FinishCodec. Open prepares output, resampler and codec, each
 * Encode turns one source chunk into floats and feeds them on, and Close drains what is still held
 * back. FRunning marks a fully started job, and without it Encode and Close do nothing.
 */
#include "ring/uLossyEncoder.h"

#include "ring/uFloatPcm.h"

namespace celdomo {

// Also reached from an Open that failed before StartCodec, so ReleaseCodec must cope with a codec
// that was never started.
void TLossyEncoder::ReleaseJob() {
    ReleaseCodec();
    FRunning = false;
    FSource = nullptr;
    FResampler.reset();
    FPCM = {};
    FFloat = {};
    FResampled = {};
}

bool TLossyEncoder::Open(TDecoderModule* Source, const std::string& FileName, int32_t TotalBytes,
                         int32_t FadeInMs, int32_t FadeOutMs, int32_t Gain, int32_t Channels) {
    FLastError.clear();
    // A job still open was never finished: it leaves no ring.
    Abandon();
    if (!LibraryReady()) return false;
    if (Source == nullptr) {
        FLastError = "no source";
        return false;
    }
    const TAudioInfo& info = Source->FInfo;
    if (info.SampleRate <= 0 || info.Channels <= 0 ||
        (info.BitsPerSample != 8 && info.BitsPerSample != 16 && info.BitsPerSample != 24 &&
         info.BitsPerSample != 32)) {
        FLastError = "the song's sample format cannot be encoded";
        return false;
    }
    // Two is the most a ring carries here: a six-channel source gives its front pair.
    FOutChannels = Channels == 1 || info.Channels == 1 ? 1 : 2;
    FOutRate = CodecRate(info.SampleRate);
    if (!OpenOutput(FileName)) return false;
    // A file we created but could not start is no ring: every failure below leaves nothing.
    if (NeedsSeekableOutput() && !OutputSeekable()) {
        // The test has to follow OpenOutput, which decides whether there is a temporary file; a
        // pipe has none and is refused.
        Abandon();
        FLastError = "this format needs a regular file to write to";
        return false;
    }
    try {
        if (FOutRate != info.SampleRate) {
            // Works on FOutChannels because samples are folded before they reach it. Without a
            // resampler, Feed passes them straight through.
            FResampler = std::make_unique<TResampler>(info.SampleRate, FOutRate, FOutChannels);
        }
        FPCM.assign(kChunkBytes, 0);
        if (!StartCodec(FOutRate, FOutChannels)) {
            // Copied first, so the codec's reason is reported whatever Abandon does to FLastError.
            const std::string why = FLastError;
            Abandon();
            FLastError = why;
            return false;
        }
    } catch (const std::exception& e) {
        Abandon();
        FLastError = e.what();
        return false;
    }
    FSource = Source;
    // Set only after every step that can refuse the job.
    FRunning = true;
    StartJob(Source, TotalBytes, FadeInMs, FadeOutMs, Gain, Channels);
    return true;
}

void TLossyEncoder::Feed(const float* Samples, int32_t Frames) {
    if (Frames <= 0) return;
    if (!FResampler) {
        EncodeFloat(Samples, Frames);
        return;
    }
    FResampler->Process(Samples, Frames, FResampled);
    // The vector counts single floats: 960 of them in stereo are 480 frames.
    EncodeFloat(FResampled.data(), static_cast<int32_t>(FResampled.size() / FOutChannels));
}

bool TLossyEncoder::Encode(bool Stop, uint32_t& Size) {
    Size = 0;
    if (Stop || !FRunning || FSource == nullptr || !FStream) return false;
    const bool more = ReadChunk(FPCM.data(), kChunkBytes, Size);
    const TAudioInfo& info = FSource->FInfo;
    const int32_t align = SourceBlockAlign();
    const int32_t frames =
        align > 0 ? static_cast<int32_t>(Size / static_cast<uint32_t>(align)) : 0;
    // An empty read feeds nothing, yet EndChunk still decides whether the job goes on.
    if (frames > 0) {
        FFloat.resize(static_cast<size_t>(frames) * FOutChannels);
        PcmToFloat(FPCM.data(), frames, info.BitsPerSample, info.Channels, FOutChannels,
                   FFloat.data());
        Feed(FFloat.data(), frames);
    }
    return EndChunk(more, Size);
}

void TLossyEncoder::Close() {
    if (!FRunning) return;
    FinishJob([this] {
        if (FResampler) {
            // The resampler's tail must reach the codec before FinishCodec ends the stream, or the
            // ring would lose its last samples.
            FResampler->Flush(FResampled);
            if (!FResampled.empty()) {
                EncodeFloat(FResampled.data(),
                            static_cast<int32_t>(FResampled.size() / FOutChannels));
            }
        }
        FinishCodec();
    });
}

}  // namespace celdomo
