/*
 * Shapes song blocks as they play and measures, on a separate thread, what that shaping needs.
 * Locate only records a seek; the next Process turns it into a frame position and pass number,
 * mutes what lies outside the section and hands the rest to ShapeSection. The probe decodes the
 * section with its own decoder and passes the pre-roll, then the gain, to its callbacks. SetJoin
 * and SetNormalizeGain accept such results only for the shape still current, and Process picks
 * them up under FShapeLock at its next block.
 */
#include "player/uDSPRingShape.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/uDebugTrace.h"
#include "platform/uGlobalFunc.h"
#include "ring/uEncoderModule.h"
#include "ring/uLoudness.h"
#include "ring/uRingSource.h"
#include "ring/uSampleOps.h"

namespace celdomo {
namespace {

// Bytes per frame, 4 for 16-bit stereo. A width below 8 bits gives 0, so callers test the result
// before dividing by it.
int64_t BlockAlign(const TAudioInfo& Info) {
    return static_cast<int64_t>(Info.BitsPerSample / 8) * Info.Channels;
}

bool KnownWidth(int32_t Bits) { return Bits == 8 || Bits == 16 || Bits == 24 || Bits == 32; }

// A pass that reached this close to its end before a seek back to the section's start was
// played to its end: the seek is the loop's (the window's loop may seek a little early).
constexpr int64_t kLoopSlackMs = 250;

// The mono mix-down of the ring, then each mixed sample copied to both channels.
void MixToBothChannels(uint8_t* Data, int32_t Bytes, int32_t Bits) {
    // MixToMono leaves the mixed samples packed in the first half of Data; the loop below spreads
    // them out again in place.
    MixToMono(Data, static_cast<uint32_t>(Bytes), Bits, 2);
    const size_t width = static_cast<size_t>(Bits / 8);
    const size_t frames = static_cast<size_t>(Bytes) / (2 * width);
    // Backwards: frame f's two samples lie at or beyond mixed sample f, never on one still
    // to be read.
    for (size_t f = frames; f-- > 0;) {
        // The copy goes through a local because for frame 0 source and destination are the same
        // bytes, which memcpy does not allow. In 16-bit sound frame 3 is read from bytes 6-7 and
        // written to bytes 12-15.
        uint8_t sample[4];
        std::memcpy(sample, Data + f * width, width);
        std::memcpy(Data + 2 * f * width, sample, width);
        std::memcpy(Data + (2 * f + 1) * width, sample, width);
    }
}

// 8-bit PCM is unsigned, so its silence is the midpoint 128; the wider formats are signed and rest
// at 0.
void Silence(uint8_t* Data, int64_t Bytes, int32_t Bits) {
    if (Bytes > 0) std::memset(Data, Bits == 8 ? 128 : 0, static_cast<size_t>(Bytes));
}

}  // namespace

// ---- TDCRingShape

void TDCRingShape::SetShape(const TRingShape& Shape) {
    std::lock_guard<std::mutex> guard(FShapeLock);
    // Setting an equal shape keeps the measured gain and pre-roll. A different one drops both,
    // since they were measured for the old section.
    if (Shape == FShape) return;
    FShape = Shape;
    FNormalizeGainDb.reset();
    FPreRoll.reset();
}

TRingShape TDCRingShape::Shape() const {
    std::lock_guard<std::mutex> guard(FShapeLock);
    return FShape;
}

void TDCRingShape::SetNormalizeGain(const TRingShape& Measured, double GainDb) {
    std::lock_guard<std::mutex> guard(FShapeLock);
    // A probe may finish after the user has changed the shape; its late result is then ignored.
    if (Measured == FShape && FShape.NormalizeLufs) FNormalizeGainDb = GainDb;
}

void TDCRingShape::SetJoin(const TRingShape& Measured, std::vector<uint8_t> PreRoll) {
    std::lock_guard<std::mutex> guard(FShapeLock);
    if (Measured == FShape && FShape.SeamlessMs > 0) {
        // Process copies this pointer under the lock and reads the bytes after releasing it.
        // Shared ownership keeps a replaced pre-roll alive until that block is done.
        FPreRoll = std::make_shared<const std::vector<uint8_t>>(std::move(PreRoll));
    }
}

bool TDCRingShape::HasJoin() const {
    std::lock_guard<std::mutex> guard(FShapeLock);
    return FPreRoll != nullptr;
}

std::optional<double> TDCRingShape::NormalizeGain() const {
    std::lock_guard<std::mutex> guard(FShapeLock);
    return FNormalizeGainDb;
}

// The percentage can't become a frame here because the sample rate only arrives with a block. Of
// several calls before the next block, the last one counts.
void TDCRingShape::Locate(double Percent, int32_t DurationMs) {
    FLocatePercent = Percent;
    FDurationMs = DurationMs;
    FLocatePending = true;
}

void TDCRingShape::Process(void* Buffer, uint32_t Size, uint8_t Bits, uint8_t Channels,
                           int32_t SampleRate) {
    const TAudioInfo info{FDurationMs, 0, SampleRate, Channels, Bits};
    const int64_t align = BlockAlign(info);
    // This return comes before the position is touched, so a block of unknown format is neither
    // shaped nor counted, and a pending seek stays pending.
    if (align <= 0 || SampleRate <= 0 || !KnownWidth(Bits)) return;
    TRingShape shape;
    std::optional<double> normalizeDb;
    std::shared_ptr<const std::vector<uint8_t>> preRoll;
    {
        // One consistent copy of shape, gain and pre-roll serves the whole block, and setters
        // don't wait while samples are processed.
        std::lock_guard<std::mutex> guard(FShapeLock);
        shape = FShape;
        normalizeDb = FNormalizeGainDb;
        preRoll = FPreRoll;
    }
    const TRingSection section = RingSection(info, shape);
    // The ring begins where the ring maker's seek to the section start lands.
    const int64_t start = section.StartFrame;
    const int64_t passFrames = section.PassBytes / align;
    if (FLocatePending) {
        const int64_t target = SeekFrame(FLocatePercent, FDurationMs, SampleRate);
        const int64_t slack = kLoopSlackMs * SampleRate / 1000;
        // At 44100 Hz the slack is 11025 frames. For a 10 s pass starting at frame 0 (441000
        // frames), a seek to the start counts as a loop once FFrame has reached 429975; before
        // that it restarts at pass 0.
        const bool looped =
            passFrames > 0 && target == start && FFrame >= start + passFrames - slack;
        // With three repeats the passes run 0, 1, 2, then 0 again.
        FPass = looped ? (FPass + 1) % section.Repeats : 0;
        FFrame = target;
        FLimiter = 1.0;
        FLocatePending = false;
    }
    const int64_t frames = Size / align;
    const int64_t first = FFrame;
    FFrame += frames;
    if (!Enabled.load()) return;

    auto* data = static_cast<uint8_t*>(Buffer);
    const int64_t blockBytes = frames * align;
    // Block offsets of the pass's part of this block.
    const int64_t blockAt = (first - start) * align;  // pass offset of the block's start
    // With the section at frame 1000 and a 512-frame block of 4-byte frames at frame 900, blockAt
    // is -400: bytes 0 to 399 are silenced and shaping starts at byte 400. The clamps keep both
    // bounds inside the block.
    const int64_t from = std::clamp<int64_t>(-blockAt, 0, blockBytes);
    const int64_t to = std::clamp<int64_t>(section.PassBytes - blockAt, 0, blockBytes);
    if (to <= from) {
        Silence(data, blockBytes, Bits);
        return;
    }
    Silence(data, from, Bits);
    Silence(data + to, blockBytes - to, Bits);
    // The offset counts through all passes, because the join and the fades are placed against the
    // whole ring: 200 bytes into the third pass of 1000 bytes is offset 2200.
    const int64_t ringAt = static_cast<int64_t>(FPass) * section.PassBytes + blockAt + from;
    ShapeSection(data + from, static_cast<int32_t>(to - from), static_cast<int32_t>(ringAt), shape,
                 section, info, normalizeDb, preRoll.get());
}

void TDCRingShape::ShapeSection(uint8_t* Data, int32_t Bytes, int32_t Offset,
                                const TRingShape& Shape, const TRingSection& Section,
                                const TAudioInfo& Info, std::optional<double> NormalizeDb,
                                const std::vector<uint8_t>* PreRoll) {
    const int32_t bits = Info.BitsPerSample;
    const int32_t channels = Info.Channels;
    const auto size = static_cast<uint32_t>(Bytes);
    // The ring maker's order: the join (in the sound it reads), gain, fade-in, fade-out,
    // mix-down.
    if (PreRoll != nullptr && PreRoll->size() >= static_cast<size_t>(Section.JoinBytes)) {
        MixJoin(Data, Bytes, Offset, Section, PreRoll->data(), Info);
    }
    // The measured gain already contains the user's, so applying both would count it twice.
    if (NormalizeDb) {
        LimitedGain(Data, Bytes, Info, *NormalizeDb, Shape.CeilingDbtp);
    } else if (Shape.Gain != 10000) {
        ApplyGain(Data, size, bits, channels, Shape.Gain);
    }
    int32_t fadeInDone = Offset;
    ApplyFadeIn(Data, size, bits, channels, Section.FadeInBytes, fadeInDone, Shape.FadeInShape);
    // Only the part from the fade-out's first frame on is faded, as the ring maker's chunks
    // break there.
    const int32_t fadeStart = Section.TotalBytes - Section.FadeOutBytes;
    // With TotalBytes 1000 and FadeOutBytes 300 the fade starts at 700. A block of 200 bytes at
    // offset 600 is then faded from its byte 100 on, with 300 bytes left to the end.
    if (Section.FadeOutBytes > 0 && Offset + Bytes > fadeStart) {
        const int32_t tail = std::max(Offset, fadeStart);
        ApplyFadeOut(Data + (tail - Offset), static_cast<uint32_t>(Offset + Bytes - tail), bits,
                     channels, Section.FadeOutBytes, Section.TotalBytes - tail, Shape.FadeOutShape);
    }
    if (Shape.Channels == 1 && channels == 2) MixToBothChannels(Data, Bytes, bits);
}

// Channels of a frame share one gain, so limiting doesn't shift the stereo image. FLimiter carries
// over between calls, so block borders don't interrupt a release.
void TDCRingShape::LimitedGain(uint8_t* Data, int32_t Bytes, const TAudioInfo& Info, double GainDb,
                               double CeilingDbtp) {
    const int32_t bits = Info.BitsPerSample;
    const int32_t channels = Info.Channels;
    const double fullScale = std::ldexp(1.0, bits - 1);
    const double gain = std::pow(10.0, GainDb / 20.0);
    const double ceiling = std::pow(10.0, CeilingDbtp / 20.0) * fullScale;
    // Back towards no reduction with a 50 ms time constant.
    const double release = 1.0 - std::exp(-1.0 / (0.05 * Info.SampleRate));
    const size_t frames = static_cast<size_t>(Bytes) / static_cast<size_t>(bits / 8 * channels);
    for (size_t f = 0; f < frames; ++f) {
        const size_t first = f * static_cast<size_t>(channels);
        double peak = 0;
        for (int32_t c = 0; c < channels; ++c) {
            peak = std::max(peak,
                            std::fabs(static_cast<double>(LoadRingSample(Data, bits, first + c))));
        }
        // A peak of 20000 with gain 2 reaches 40000; under a 16-bit ceiling of about 29204 (-1 dB)
        // the wanted factor is 0.73. A silent frame takes the 1.0 branch and never divides by
        // zero.
        const double wanted = peak * gain > ceiling ? ceiling / (peak * gain) : 1.0;
        // The minimum lets the reduction drop within the same frame but recover only by the
        // release step.
        FLimiter = std::min(wanted, FLimiter + (1.0 - FLimiter) * release);
        const double g = gain * FLimiter;
        for (int32_t c = 0; c < channels; ++c) {
            const double v = static_cast<double>(LoadRingSample(Data, bits, first + c)) * g;
            StoreRingSample(Data, bits, first + c, static_cast<int64_t>(std::lrint(v)));
        }
    }
}

// ---- TRingLoudnessProbe

TRingLoudnessProbe::~TRingLoudnessProbe() { Cancel(); }

// The flag is cleared only after the join; sooner, the old worker could miss it. The callbacks run
// on the worker, so they must neither call Cancel nor wait for the thread that does.
void TRingLoudnessProbe::Cancel() {
    FCancelled = true;
    if (FThread.joinable()) FThread.join();
    FCancelled = false;
}

void TRingLoudnessProbe::Start(std::unique_ptr<TDecoderModule> Song, const TRingShape& Shape,
                               TGainEvent OnGain, TJoinEvent OnJoin) {
    // This also joins a worker that has finished by itself: assigning to a std::thread that is
    // still joinable terminates the process.
    Cancel();
    if (!Song || (!Shape.NormalizeLufs && Shape.SeamlessMs <= 0)) return;
    // Set before the thread exists, so Running() is true as soon as Start returns and the worker's
    // own reset can't be overwritten.
    FRunning = true;
    FThread = std::thread([this, song = std::move(Song), Shape, OnGain = std::move(OnGain),
                           OnJoin = std::move(OnJoin)] {
        // An exception leaving a thread function would terminate the process, so decoding errors
        // end here in the trace.
        try {
            const TAudioInfo info = song->FInfo;
            const TRingSection section = RingSection(info, Shape);
            const int64_t align = BlockAlign(info);
            if (section.TotalBytes > 0 && align > 0) {
                // Read as the ring maker reads it: from where its seek lands, TotalBytes.
                TRingSource ring(*song, section);
                ring.Seek(section.SeekPercent);
                // The join needs only the pre-roll, so it is handed over before the long read of
                // the whole ring.
                if (section.JoinBytes > 0 && OnJoin && !FCancelled.load()) {
                    OnJoin(Shape, ring.PreRoll());
                }
                if (Shape.NormalizeLufs) Measure(ring, section, info, Shape, OnGain);
            }
        } catch (const std::exception& Error) {
            // Without a measurement the preview keeps the user's gain.
            DebugTrace(std::string("loudness probe: ") + Error.what());
        }
        FRunning = false;
    });
}

// Holds the whole ring in memory. If the song ends early, the part that was read is measured.
// Shape.NormalizeLufs must be set, which the caller checks.
void TRingLoudnessProbe::Measure(TDecoderModule& Ring, const TRingSection& Section,
                                 const TAudioInfo& Info, const TRingShape& Shape,
                                 const TGainEvent& OnGain) {
    std::vector<uint8_t> pcm(static_cast<size_t>(Section.TotalBytes));
    size_t filled = 0;
    int empty = 0;
    while (filled < pcm.size() && !FCancelled.load()) {
        // Reading at most 64 KiB at a time lets a cancel take effect between reads.
        auto size = static_cast<uint32_t>(std::min<size_t>(1 << 16, pcm.size() - filled));
        const uint32_t wanted = size;
        const bool more = Ring.Read(pcm.data() + filled, size);
        // Read changes size to the bytes delivered; the cap keeps filled within the buffer. Bytes
        // that come with the final read are counted before the loop ends.
        filled += std::min(size, wanted);
        empty = size > 0 ? 0 : empty + 1;
        if (!more || empty >= TEncoderModule::kMaxEmptyReads) break;
    }
    // Drops a torn last frame: 10 bytes of 4-byte frames become 8.
    filled -= filled % static_cast<size_t>(BlockAlign(Info));
    pcm.resize(filled);
    if (FCancelled.load() || pcm.empty()) return;
    const int32_t outChannels = Shape.Channels == 1 ? 1 : 2;
    const TNormalizeResult result = NormalizeSection(pcm, Info, outChannels, *Shape.NormalizeLufs,
                                                     Shape.CeilingDbtp, Shape.Gain);
    // Asked again because a cancel may have come during the measurement.
    if (!FCancelled.load() && OnGain) OnGain(Shape, result.GainDb);
}

}  // namespace celdomo
