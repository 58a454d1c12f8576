#pragma once
#include <compare>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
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

// The frames of an index, stored compactly (10 bytes a frame rather than 16: a 103-minute song
// has 236 000 of them, and every open song keeps its index): end times as 32-bit steps from
// the time of the first frame of each run of kRun frames, offsets in 32 bits, sizes in 16.
// Entries are handed out by value.
class TFrameTable {
public:
    static constexpr size_t kRun = 4096;

    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = TFrameIndexEntry;
        using difference_type = std::ptrdiff_t;
        using reference = TFrameIndexEntry;
        struct pointer {
            TFrameIndexEntry Entry;
            const TFrameIndexEntry* operator->() const { return &Entry; }
        };

        const_iterator() = default;
        const_iterator(const TFrameTable* Table, size_t At) : FTable(Table), FAt(At) {}
        TFrameIndexEntry operator*() const { return (*FTable)[FAt]; }
        pointer operator->() const { return {(*FTable)[FAt]}; }
        TFrameIndexEntry operator[](difference_type N) const {
            return (*FTable)[static_cast<size_t>(static_cast<difference_type>(FAt) + N)];
        }
        const_iterator& operator++() {
            ++FAt;
            return *this;
        }
        const_iterator operator++(int) { return {FTable, FAt++}; }
        const_iterator& operator--() {
            --FAt;
            return *this;
        }
        const_iterator operator--(int) { return {FTable, FAt--}; }
        const_iterator& operator+=(difference_type N) {
            FAt = static_cast<size_t>(static_cast<difference_type>(FAt) + N);
            return *this;
        }
        const_iterator& operator-=(difference_type N) { return *this += -N; }
        friend const_iterator operator+(const_iterator I, difference_type N) { return I += N; }
        friend const_iterator operator+(difference_type N, const_iterator I) { return I += N; }
        friend const_iterator operator-(const_iterator I, difference_type N) { return I -= N; }
        friend difference_type operator-(const const_iterator& A, const const_iterator& B) {
            return static_cast<difference_type>(A.FAt) - static_cast<difference_type>(B.FAt);
        }
        friend bool operator==(const const_iterator& A, const const_iterator& B) {
            return A.FAt == B.FAt;
        }
        friend auto operator<=>(const const_iterator& A, const const_iterator& B) {
            return A.FAt <=> B.FAt;
        }

    private:
        const TFrameTable* FTable = nullptr;
        size_t FAt = 0;
    };

    size_t size() const { return FOffsets.size(); }
    size_t capacity() const { return FOffsets.capacity(); }
    bool empty() const { return FOffsets.empty(); }
    TFrameIndexEntry operator[](size_t At) const {
        return {FRunStarts[At / kRun] + FTimeSteps[At], static_cast<int32_t>(FOffsets[At]),
                int32_t{FSizes[At]}};
    }
    TFrameIndexEntry front() const { return (*this)[0]; }
    TFrameIndexEntry back() const { return (*this)[size() - 1]; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    // Entries come in file order: offsets below 2^31, sizes below 2^16, times not falling.
    void push_back(const TFrameIndexEntry& Entry);
    void clear();
    void reserve(size_t Count);
    void shrink_to_fit();

private:
    std::vector<int64_t> FRunStarts;  // end time of the first frame of each run
    std::vector<uint32_t> FTimeSteps;
    std::vector<uint32_t> FOffsets;
    std::vector<uint16_t> FSizes;
};

// The whole-file frame index of one MPEG file as the file was when it was indexed. Immutable
// once made, so that every decoder of one open song (the overview's, its workers', the zoom
// detail's, the snap reader's) reads the same one instead of indexing the file again.
struct TMPEGFrameIndex : TSongIndex {
    TMPEGFrameIndex() { Family = dtMPEG; }
    TFrameTable Frames;
};
using TSharedFrameIndex = std::shared_ptr<const TMPEGFrameIndex>;

// Frames to decode, their sound thrown away, before the first frame wanted when decoding
// starts inside a stream: Layer III frames may take their data from up to 511 bytes before
// them, and the synthesis filters carry history from the frames before.
int32_t PreRollFrames(const TFrameTable& Index);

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
    // As Open, reading the frames from Index (an MPEG frame index made by an earlier open of
    // the same file) when the file still has the size and modification time it had then;
    // otherwise, or when OpenShared, the file is indexed as usual.
    bool Open(const std::string& FileName, bool OpenShared, const TSharedSongIndex& Index) override;
    void Close() override;
    void Seek(double Percent) override;
    int32_t GetPosition() override;
    bool Read(void* Buffer, uint32_t& Size) override;

    // A song with its whole-file index: its frames times the samples of a frame, sample-exact
    // seeks (to the frame that holds the target, then its samples before it dropped) and
    // ranges decoded by several decoders sharing the index.
    TSharedSongIndex SongIndex() const override { return SharedIndex(); }
    int64_t FrameCount() const override;
    bool SeekToFrame(int64_t Frame) override;
    bool CanSeekToFrame() const override { return Available() && FStream && Indexed(); }
    int64_t SeekLanding(double Percent) const override;
    bool CanDecodeRanges() const override { return SharedIndex() != nullptr; }

    // Inspection for tests and the song information.
    const TFrameTable& FrameList() const { return FFrameList.Entries(); }
    // The whole-file index to hand to later opens of the same file; nullptr when the song was
    // opened shared, is not indexed or its index broke off.
    TSharedFrameIndex SharedIndex() const { return FFrameList.Shared(); }
    // Whole-file indexes built by every decoder of the process so far.
    static int64_t IndexBuilds();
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

    // The frame index: one of the decoder's own while it is built (and while a song opened
    // shared is indexed up to the read position), a shared immutable one once complete.
    class TFrameList {
    public:
        using TEntries = TFrameTable;
        const TEntries& Entries() const { return FShared ? FShared->Frames : FOwn; }
        TEntries::const_iterator begin() const { return Entries().begin(); }
        TEntries::const_iterator end() const { return Entries().end(); }
        bool empty() const { return Entries().empty(); }
        size_t size() const { return Entries().size(); }
        TFrameIndexEntry back() const { return Entries().back(); }
        TFrameIndexEntry operator[](size_t At) const { return Entries()[At]; }
        void clear() {
            FShared.reset();
            FOwn.clear();
        }
        void shrink_to_fit() { FOwn.shrink_to_fit(); }
        void reserve(size_t Count) { FOwn.reserve(Count); }
        void push_back(const TFrameIndexEntry& Entry);
        // Takes Index as the decoder's index.
        void Adopt(TSharedFrameIndex Index);
        // Turns the decoder's own index into a shared one of a file of that size and time.
        void Share(int64_t FileSize, int64_t ModifiedNs);
        TSharedFrameIndex Shared() const { return FShared; }

    private:
        TEntries FOwn;
        TSharedFrameIndex FShared;
    };

    bool Available() const { return FLibrary.Available(); }
    int64_t FindFrameSync(int64_t Start);
    int64_t LocateFirstFrame(int64_t Offset);
    void ReadXingTag(int64_t TagOffset, bool Vbri);
    // Appends the frame whose header is at Pos (unless it is the information frame met
    // first); returns its size.
    int32_t IndexFrame(const uint8_t* Header, int64_t Pos, bool& FirstValid, double& TotalUs);
    bool BuildFrameIndex(bool IndexWholeFile, const TSharedFrameIndex& Given);
    enum class TWalkEnd { Done, TooManyLosses, LostSync };
    // Indexes the frames from file offset From up to Until (or the file's end, or the highest
    // offset an index holds). TooManyLosses: the sync was lost between frames more than
    // MaxLosses times; LostSync: no header within a sync block of the last frame.
    TWalkEnd WalkFrames(int64_t From, int64_t Until, int32_t MaxLosses);
    bool Usable(const TSharedFrameIndex& Given) const;
    bool RebuildIndexToPosition();
    // The whole index, built from the file by this open (not estimated, not broken off).
    bool Indexed() const { return !FOpenShared && !FIndexBroken && !FFrameList.empty(); }
    // PCM frames of one MPEG frame of the song.
    int32_t FrameSamples() const { return SamplesPerFrame(FFirstFrame); }
    // The index frame Seek(Percent) goes to (the first one at or after its time; the frame
    // count when none is).
    size_t IndexFrameAt(double Percent) const;
    // Reading goes on from file offset Offset with a fresh codec; Target > 0 (the index frame
    // starting there) has the frames before it pre-rolled.
    void RestartAt(int64_t Offset, size_t Target);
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
    TFrameList FFrameList;
    bool FIndexBroken = false;
    int32_t FDecodeResult = kDecodeNeedMore;
    int32_t FOutPos = 0;
    int32_t FOutLen = 0;
    int64_t FDropBytes = 0;  // pre-roll sound the codec still owes, dropped when it comes
    std::vector<uint8_t> FInBuffer;
    std::vector<uint8_t> FOutBuffer;
    int64_t FAudioStart = 0;
    int64_t FFileSize = 0;
    int64_t FModifiedNs = 0;  // of the file when it was opened
    TMPEGFrameInfo FFirstFrame;
    uint32_t FXingFlags = 0;
    uint32_t FXingFrames = 0;
    uint32_t FXingBytes = 0;
    uint8_t FXingTOC[100] = {};
    uint8_t FXingQuality = 0;
    std::unique_ptr<TScanBuffer> FScan;
};

}  // namespace celdomo
