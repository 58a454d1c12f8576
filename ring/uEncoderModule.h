#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "decoders/uDecoderModule.h"
#include "ring/uLoudness.h"
#include "ring/uRingShape.h"
#include "ring/uRingTags.h"

namespace celdomo {

// Writes one ringtone file from a decoder the ring maker has opened and positioned.
//
// Every encoder runs the same per-chunk pipeline, kept here so that each encoder only adds
// its chunk capacity and its output stage: StartJob in Open, then per Encode call ReadChunk
// (read, gain, fade-in, fade-out), the encoder's own output of the chunk, and EndChunk.
//
// The output of a job goes to a hidden temporary file beside the target (see
// TemporaryRingName) and replaces the target only when Close has finished it, so a failed,
// cancelled or killed job leaves whatever file was there untouched and never a half ring
// under the ring's name. A target that is no regular file (/dev/null, a pipe) is written
// directly: it cannot be replaced and holds nothing to lose.
//
// Threading: Open runs on the window thread, Encode, Close and Abandon on the ring maker's
// worker; they never overlap. No lock.

// The section held no samples: there is nothing to make a ring of (no file is left).
class ENothingToConvert : public EStreamError {
public:
    using EStreamError::EStreamError;
};

// The ring's disk (or the user's quota) ran out; NeededBytes more would have let the ring be
// written. The text is "disk full: N KB more needed".
class EDiskFull : public EStreamError {
public:
    explicit EDiskFull(int64_t NeededBytes);
    int64_t NeededBytes() const { return FNeeded; }

private:
    int64_t FNeeded;
};

// Whether Error (an errno) means the medium or the quota is full.
bool IsDiskFullError(int Error);

// Name of the temporary file of a ring to FileName: ".NAME.celdomo-XXXXXX.part" in the
// target's folder, with Unique for XXXXXX. Hidden, and no ring extension matches it.
std::string TemporaryRingName(const std::string& FileName, const std::string& Unique);

class TEncoderModule {
public:
    virtual ~TEncoderModule() = default;

    // Opens the output for TotalBytes source bytes. True when the output file is open.
    virtual bool Open(TDecoderModule* Source, const std::string& FileName, int32_t TotalBytes,
                      int32_t FadeInMs, int32_t FadeOutMs, int32_t Gain, int32_t Channels) = 0;
    // Finishes the file, puts it in place of the target and releases the output; a second
    // call does nothing. Throws EStreamError when the ring cannot be finished or put in place
    // (the temporary file is removed then; the target stays as it was).
    virtual void Close() = 0;
    // Ends the job without a ring: the output is dropped, the target stays as it was. A
    // second call, or a call after Close, does nothing. Never throws.
    void Abandon();
    // Converts the next chunk; Size = source bytes consumed (0 when the decoder delivered
    // nothing this time, which is no end). False when the section is complete or the source
    // ended. Stop: the worker thread is being terminated. A write or codec error, or a
    // decoder that keeps delivering nothing, throws (the worker reports it).
    virtual bool Encode(bool Stop, uint32_t& Size) = 0;
    virtual void GetSettingsText(std::string& Text) = 0;
    // For a job that failed while its output is still open: when a write ran out of room,
    // the bytes more the whole ring would have needed (extrapolated from the part written,
    // with its tags); none for every other failure.
    std::optional<int64_t> OutputShortfall() const;
    // What OutputShortfall said when the last job was abandoned (an Open that failed for want
    // of room, too); none otherwise.
    const std::optional<int64_t>& AbandonedShortfall() const { return FAbandonedShortfall; }

    bool Available() const { return FAvailable; }
    bool Configurable() const { return FConfigurable; }
    const std::string& Name() const { return FName; }
    // Why the last Open failed (for diagnostics and the command line); empty otherwise.
    const std::string& LastError() const { return FLastError; }
    // Title and artist written into the ring once it is complete (formats with tags only).
    void SetTags(const TRingTags& Tags) { FTags = Tags; }
    // A ring of more than Bytes is an error (the job fails, no file); 0: no limit.
    void SetMaxBytes(int64_t Bytes) { FMaxBytes = Bytes; }
    // The size the next job's ring is expected to have (0: unknown), for how much more a
    // full disk would need: codecs that hold back their output until the end give no rate
    // to extrapolate from.
    void SetExpectedBytes(int64_t Bytes) { FExpectedBytes = Bytes; }
    // Normalises the next jobs' sections to TargetLufs with a true-peak limit of CeilingDbtp
    // (the gain of Open applies with it, before the limiter). The section is read twice: once
    // to measure it (TSectionMeasure, on the first chunk), then again from its start through
    // the gain and the limiter (TSectionLimiter) into the encoder; neither pass holds the
    // section. The second pass reads no more than the first measured, so a short read in
    // either one leaves the job short; a read error in either fails it.
    void SetNormalize(double TargetLufs, double CeilingDbtp) {
        FNormalizeLufs = TargetLufs;
        FCeilingDbtp = CeilingDbtp;
    }
    // The curves of the next jobs' fades (both linear until set).
    void SetFadeShapes(TFadeShape FadeIn, TFadeShape FadeOut) {
        FFadeInShape = FadeIn;
        FFadeOutShape = FadeOut;
    }
    // Where the decoder was positioned for the next job (0 ... 1 of its length, as
    // TDecoderModule::Seek takes it): normalisation's second pass seeks there again.
    void SetSectionStart(double Percent) { FSectionStart = Percent; }
    // What the last normalised job measured and did; none without normalisation.
    const std::optional<TNormalizeResult>& Normalized() const { return FNormalized; }
    // Fraction of the samples the last job's gain pushed beyond the sample width (0 with a
    // gain of at most 10000, and with normalisation, whose limiter prevents it).
    double ClippedFraction() const {
        return FSamplesSeen > 0 ? static_cast<double>(FSamplesClipped) / FSamplesSeen : 0.0;
    }

    // Source bytes of Ms milliseconds: Trunc(SampleRate * (Bits div 8) * Channels / 1000 * Ms),
    // the first product in integers, the rest in floating point; 0 for Ms <= 0.
    static int32_t MsToSourceBytes(const TAudioInfo& Info, int32_t Ms);

    // Consecutive empty reads after which a decoder counts as stuck: far more than any decoder
    // needs to fill its pipeline (WMA at high rates starts with several).
    static constexpr int kMaxEmptyReads = 4096;

protected:
    // Opens FStream for a ring to FileName: a fresh temporary file beside it, or FileName
    // itself when that names an existing non-regular file. False with FLastError set.
    bool OpenOutput(const std::string& FileName);
    // Closes FStream, tags the ring (FTagFormat), checks it against FMaxBytes, flushes it to
    // the disk and renames the temporary file over the target, every step checked; throws
    // EStreamError (EDiskFull when the medium is full) when any of that fails (the temporary
    // file is removed).
    void CommitOutput();
    // Closes FStream and removes the temporary file, if any.
    void DiscardOutput();
    // The output can be rewritten in place after the fact (a regular file).
    bool OutputSeekable() const { return !FTemporaryName.empty(); }
    // Releases the encoder's own job state; called by Abandon after the output is dropped.
    virtual void ReleaseJob() {}
    // Ends a job with a ring, for Close: WriteEnd completes the file (header, information
    // frame), then the job state is released and the ring put in place. When WriteEnd throws,
    // the job is abandoned (no ring, the target stays as it was) and the exception goes on.
    void FinishJob(const std::function<void()>& WriteEnd);

    // Sets the job fields from Open's arguments. The fade-out length is kept to whole frames
    // of the source: the fade-out starts with a fresh chunk, and a chunk that ended inside a
    // frame would either never be read (decoders that deliver whole frames only) or shift
    // every frame after it (decoders that deliver any byte count).
    void StartJob(TDecoderModule* Source, int32_t TotalBytes, int32_t FadeInMs, int32_t FadeOutMs,
                  int32_t Gain, int32_t Channels);
    // Pipeline steps 1-5: picks the chunk size (at most Capacity, whole frames, never across
    // the start of the fade-out), reads it from FSource into Buffer and applies the gain and
    // the two ramps. Size = bytes delivered. Returns the decoder's result: an empty read is no
    // end, but kMaxEmptyReads of them in a row throw, so a job cannot spin. Less than one
    // frame left is a complete section (no decoder is asked for part of a frame).
    bool ReadChunk(uint8_t* Buffer, uint32_t Capacity, uint32_t& Size);
    // Step 7: counts Size off FRemaining; False once the section is complete or !More.
    bool EndChunk(bool More, uint32_t Size);
    // Bytes of one frame of the source; 0 without a usable format.
    int32_t SourceBlockAlign() const;

    TDecoderModule* FSource = nullptr;  // not owned
    bool FAvailable = false;
    std::unique_ptr<TFileStream> FStream;
    std::string FName;
    bool FConfigurable = false;
    std::string FLastError;
    std::string FTargetName;     // the ring's own name; empty without a job
    std::string FTemporaryName;  // the file FStream writes; empty when it is the target itself
    TTagFormat FTagFormat = TTagFormat::None;
    TRingTags FTags;
    int64_t FMaxBytes = 0;  // 0: no limit
    int64_t FExpectedBytes = 0;
    std::optional<int64_t> FAbandonedShortfall;
    // The ring keeps every channel of the song unless mixed down (WAV); the others carry the
    // front pair. Loudness and peaks are measured on what the ring carries.
    bool FKeepsAllChannels = false;
    std::optional<double> FNormalizeLufs;
    double FCeilingDbtp = -1.0;
    std::optional<TNormalizeResult> FNormalized;
    double FSamplesClipped = 0;
    double FSamplesSeen = 0;

    // Job state (Open sets it; Encode advances it).
    int32_t FChannels = 2;      // 1 = mono ring, 2 = the source's channels
    int32_t FFadeInBytes = 0;   // 0 = no fade-in
    int32_t FFadeOutBytes = 0;  // 0 = no fade-out
    TFadeShape FFadeInShape = TFadeShape::Linear;
    TFadeShape FFadeOutShape = TFadeShape::Linear;
    int32_t FGain = 10000;
    int32_t FRemaining = 0;   // source bytes still to convert
    int32_t FJobBytes = 0;    // source bytes of the whole section
    int64_t FOutAtChunk = 0;  // output bytes when the last chunk was done
    int32_t FInAtChunk = 0;   // and the source bytes consumed by then
    int32_t FFadeInDone = 0;  // source bytes already through the fade-in ramp
    int FEmptyReads = 0;      // consecutive reads that delivered nothing

private:
    // Normalisation's first pass over the rest of the section (first ReadChunk): measures it,
    // plans the gain and seeks back to the section's start for the second.
    void MeasureSection();
    // Reads the second pass until the limiter has Wanted bytes ready, the section is all in,
    // or a read delivered nothing.
    void FillLimiter(uint32_t Wanted);

    double FSectionStart = 0;
    bool FSectionMeasured = false;
    std::unique_ptr<TSectionLimiter> FLimiter;  // none without normalisation, or for silence
    int64_t FLimiterTotal = 0;                  // bytes the second pass reads at most
    int64_t FLimiterRead = 0;
    bool FLimiterDone = false;  // the limiter has all its input
    std::vector<uint8_t> FPiece;
};

}  // namespace celdomo
