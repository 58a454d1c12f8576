#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "decoders/uDecoderModule.h"
#include "decoders/uMPEGInfo.h"
#include "decoders/uPlayComm.h"

namespace celdomo {

// One audio frame of the whole-file index, in file order.
struct TFrameIndexEntry {
    int64_t EndTime;  // µs, running total of frame durations up to and including this frame
    int32_t Offset;   // file offset of the frame's first header byte
    int32_t Size;     // frame length in bytes
};

// Frames to decode, their sound thrown away, before the first frame wanted when decoding
// starts inside a stream: Layer III frames may take their data from up to 511 bytes before
// them, and the synthesis filters carry history from the frames before.
int32_t PreRollFrames(const std::vector<TFrameIndexEntry>& Index);

// Decoder of MPEG-1/2/2.5 audio, Layers I-III. Finds the audio start (after an ID3v2 tag),
// confirms the first frame by its successor, reads a Xing or VBRI tag, indexes every frame for
// exact seeking and positions, and feeds the compressed bytes to the codec library's frame
// decoder, which makes 16-bit PCM.
// Threading: not thread-safe, no lock of its own (see TDecoderModule); the codec instance is
// used only by the thread that calls Open, Seek and Read.
class TMPG123Decoder : public TDecoderModule {
public:
    // Library: the codec binding to use; nullptr means the process-wide one.
    explicit TMPG123Decoder(const TPlayCommLibrary* Library = nullptr);
    ~TMPG123Decoder() override;

    bool Open(const std::string& FileName, bool OpenShared) override;
    void Close() override;
    void Seek(double Percent) override;
    int32_t GetPosition() override;
    bool Read(void* Buffer, uint32_t& Size) override;

    // Inspection for tests and the song information.
    const std::vector<TFrameIndexEntry>& FrameList() const { return FFrameList; }
    const TMPEGFrameInfo& FirstFrame() const { return FFirstFrame; }
    int64_t AudioStart() const { return FAudioStart; }
    int64_t DurationUs() const { return FDurationUs; }
    bool IndexBroken() const { return FIndexBroken; }
    uint32_t XingFlags() const { return FXingFlags; }
    uint32_t XingFrames() const { return FXingFrames; }
    uint32_t XingBytes() const { return FXingBytes; }
    uint8_t XingQuality() const { return FXingQuality; }
    // Current offset of the file read position.
    int64_t FilePosition() const;

    static constexpr int32_t kLookAhead = 5187;    // window that confirms the first frame
    static constexpr int32_t kSyncBlock = 34580;   // bytes per sync-search block
    static constexpr int32_t kSyncBlocks = 50;     // blocks searched for a frame header
    static constexpr int32_t kMaxSyncLosses = 20;  // more losses while indexing: Open fails
    static constexpr int32_t kInBytes = 16384;
    static constexpr int32_t kOutBytes = 32768;

private:
    class TScanBuffer;

    bool Available() const { return FLibrary.Available(); }
    int64_t FindFrameSync(int64_t Start);
    int64_t LocateFirstFrame(int64_t Offset);
    void ReadXingTag(int64_t TagOffset, bool Vbri);
    // Appends the frame whose header is at Pos (unless it is the information frame met
    // first); returns its size.
    int32_t IndexFrame(const uint8_t* Header, int64_t Pos, bool& FirstValid, double& TotalUs);
    bool BuildFrameIndex(bool IndexWholeFile);
    bool RebuildIndexToPosition();
    bool NewCodec();
    // Feeds the frames of the pre-roll before index frame Target to the fresh codec and drops
    // their sound, so decoding from Target gives what a decode from the start gives there.
    void PreRoll(size_t Target);
    int32_t PositionFromIndex(int64_t FilePos, bool& Found) const;
    int32_t ProportionalPosition(int64_t FilePos) const;
    void ProportionalSeekTarget(double Percent, int64_t& Target);

    const TPlayCommLibrary& FLibrary;
    TMPGDecoderPtr FCodec;
    bool FOpenShared = false;
    int64_t FDurationUs = 0;
    std::vector<TFrameIndexEntry> FFrameList;
    bool FIndexBroken = false;
    int32_t FDecodeResult = kDecodeNeedMore;
    int32_t FOutPos = 0;
    int32_t FOutLen = 0;
    std::vector<uint8_t> FInBuffer;
    std::vector<uint8_t> FOutBuffer;
    int64_t FAudioStart = 0;
    int64_t FFileSize = 0;
    TMPEGFrameInfo FFirstFrame;
    uint32_t FXingFlags = 0;
    uint32_t FXingFrames = 0;
    uint32_t FXingBytes = 0;
    uint8_t FXingTOC[100] = {};
    uint8_t FXingQuality = 0;
    std::unique_ptr<TScanBuffer> FScan;
};

}  // namespace celdomo
