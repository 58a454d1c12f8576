#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "decoders/uPlayerDef.h"
#include "platform/uFileStream.h"

namespace celdomo {

// Stream format and length of an open song. Output modules read it as this record.
struct TAudioInfo {
    int32_t Duration = 0;  // ms
    int32_t BitRate = 0;   // kbit/s (CD: the PCM byte rate 176400; WAV: 0)
    int32_t SampleRate = 0;
    int32_t Channels = 0;
    int32_t BitsPerSample = 0;
};

// Sample rates a song may have: what every output, encoder and measure here takes. A header
// claiming another rate lies or names sound nothing here can use.
constexpr int32_t kMinSampleRate = 1000;
constexpr int32_t kMaxSampleRate = 768000;

// The frame a seek to Percent (0.0-1.0) of a song of DurationMs lands on when it lands on the
// sample: Trunc(DurationMs * Percent / 1000 * SampleRate), Percent held within 0..1.
int64_t FrameOfPercent(double Percent, int32_t DurationMs, int32_t SampleRate);

// What one open of a song learnt about its file that later opens of the same, unchanged file
// reuse instead of reading the file again (an MPEG song's frame index). Immutable once made,
// so that every decoder of one open song reads the same one. Each family takes only its own.
struct TSongIndex {
    virtual ~TSongIndex() = default;
    TDecoderType Family = dtNone;  // the family that made it
    int64_t FileSize = 0;
    int64_t ModifiedNs = 0;  // the file's modification time, ns since the epoch
};
using TSharedSongIndex = std::shared_ptr<const TSongIndex>;

// Reads one song and delivers interleaved little-endian PCM in blocks.
// Threading: not thread-safe, no lock of its own. The player calls it under its control
// lock (control thread: Open, Seek, Close; filler thread: Read, GetPosition,
// GetFilePercent); the ring maker opens and seeks it on the window thread before its worker
// reads it.
// Errors: every call reports failure by its result (Open false, Read false with the bytes it
// still delivered, Seek leaving the position where it can) and throws nothing but
// std::bad_alloc, so callers need no catch around a decoder. The one exception a decoder may
// let through is EStreamError from its stream's ReadBuffer, for a file that became shorter
// than its header promised; a decoder that uses ReadBuffer says so at its Open and Read. None
// in this folder does: they all read with Read or ReadAt and treat a short count as the end.
// Add-in decoders are C libraries: nothing may be thrown through them.
class TDecoderModule {
public:
    virtual ~TDecoderModule() = default;

    // Closes what was open, opens FileName and fills FFileName and FInfo. True when the file
    // can be decoded; the read position is then the start of the audio.
    virtual bool Open(const std::string& FileName, bool OpenShared) {
        (void)FileName;
        (void)OpenShared;
        return false;
    }
    // Releases the file and every buffer; harmless when nothing is open.
    virtual void Close() {}
    // Moves the read position to Percent (0.0-1.0) of FInfo.Duration.
    virtual void Seek(double Percent) { (void)Percent; }
    // Read position in ms from the start of the song.
    virtual int32_t GetPosition() { return 0; }
    // In: Size = bytes wanted (the buffer holds that many). Out: Size = bytes written.
    // False at the end of the stream (Size then holds what this call still delivered).
    virtual bool Read(void* Buffer, uint32_t& Size) {
        (void)Buffer;
        Size = 0;
        return false;
    }

    // As Open, reading what Index (made by an earlier open of the same file, see SongIndex)
    // holds instead of the file when it fits the file as it is now. Families without an
    // index of their own ignore it.
    virtual bool Open(const std::string& FileName, bool OpenShared, const TSharedSongIndex& Index) {
        (void)Index;
        return Open(FileName, OpenShared);
    }

    // Questions about what the open song's decoder can do, so that readers of a song need
    // not know its family. The answers hold from a successful Open to the next Close.

    // The index to hand to later opens of the same file; nullptr when the family keeps none
    // or the song was opened shared.
    virtual TSharedSongIndex SongIndex() const { return nullptr; }
    // PCM frames a read from the start to the end delivers, when the decoder knows them
    // exactly; -1 when only FInfo.Duration tells the length.
    virtual int64_t FrameCount() const { return -1; }
    // Moves the read position to PCM frame Frame exactly: the next Read delivers what a read
    // from the start delivers from that frame on (a frame past the end: nothing). False, the
    // position unchanged, when the decoder cannot seek to the sample; Seek then serves.
    virtual bool SeekToFrame(int64_t Frame) {
        (void)Frame;
        return false;
    }
    // SeekToFrame holds for the open song.
    virtual bool CanSeekToFrame() const { return false; }
    // Seek(Percent) to the sample: the read position goes to frame FrameOfPercent(Percent) of
    // the song exactly where the decoder can seek to the sample (SeekToFrame), elsewhere where
    // Seek(Percent) lands. A ring is read from its section's start so.
    void SeekToSample(double Percent);
    // The PCM frame Seek(Percent) lands on, exactly; -1 when the decoder cannot tell.
    virtual int64_t SeekLanding(double Percent) const {
        (void)Percent;
        return -1;
    }
    // Several decoders of the family, each opened on the file with SongIndex(), may decode
    // separate ranges of it at once (each from SeekToFrame), and decoding costs enough against
    // reading that a scan gains by splitting the song among workers.
    virtual bool CanDecodeRanges() const { return false; }

    // The last Open refused a file of the family's own format because its header contradicts
    // itself or the file's size (a damaged file, not one of another format): no other decoder
    // is to try it, as one that believed its sizes might allocate without bound.
    virtual bool RefusedAsDamaged() const { return false; }
    // The song's format in the decoder's own word ("flac" for an add-in's song); empty when
    // the family's name says it (see ShownTypeName).
    virtual std::string FormatName() const { return {}; }

    // The file could not be read (an I/O error, not its end): the False Read that followed
    // is no end of the song. Decoders without a stream of their own report False.
    bool ReadFailed() const { return FStream && FStream->Failed(); }
    // FStream's position / size; 0 without a stream or with an empty one.
    double GetFilePercent() const;
    void SetDuration(int32_t Value) { FInfo.Duration = Value; }

    TAudioInfo FInfo{};

protected:
    // Reads and throws away Frames PCM frames (after a seek to the codec frame or block that
    // holds the target). False when the song ended first.
    bool DropFrames(int64_t Frames);
    // True (after telling DebugTrace once) when FStream has failed, so Read stops there.
    bool StreamBroken();

    std::unique_ptr<TFileStream> FStream;  // nullptr when closed, and in CD/add-in decoders
    std::string FFileName;

private:
    bool FFailureTraced = false;
};

}  // namespace celdomo
