#include "decoders/uMPG123Decoder.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>

#include "platform/uDebugTrace.h"
#include "platform/uGlobalFunc.h"

namespace celdomo {

// Serves the header scans from large blocks read at absolute offsets, so walking the frames
// of a file costs one system call per block instead of one per frame, and the stream's own
// read position is left where decoding needs it.
class TMPG123Decoder::TScanBuffer {
public:
    static constexpr int64_t kBlockBytes = 256 * 1024;

    explicit TScanBuffer(TFileStream& Stream) : FStream(Stream) {}

    void Invalidate() { FLen = 0; }
    // Gives the block back once the song is indexed (a later search reads a fresh one), so an
    // open song does not keep it: every reader of the song would.
    void Release() {
        FLen = 0;
        std::vector<uint8_t>().swap(FData);
    }

    // Count (at most kLookAhead-sized) bytes at Offset, or nullptr when the file ends first.
    const uint8_t* Peek(int64_t Offset, int64_t Count) {
        if (Offset < 0 || Count > kBlockBytes) return nullptr;
        if (Offset < FBase || Offset + Count > FBase + FLen) {
            FData.resize(kBlockBytes);
            FBase = Offset;
            FLen = FStream.ReadAt(Offset, FData.data(), kBlockBytes);
            if (Count > FLen) return nullptr;
        }
        return FData.data() + (Offset - FBase);
    }

private:
    TFileStream& FStream;
    std::vector<uint8_t> FData;
    int64_t FBase = 0;
    int64_t FLen = 0;
};

namespace {

uint32_t BigEndian32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

constexpr int64_t kMaxIndexOffset = std::numeric_limits<int32_t>::max();

std::atomic<int64_t> GIndexBuilds{0};

// The file's modification time in ns since the epoch; 0 when it cannot be told.
int64_t ModifiedNsOf(const std::string& FileName) {
    struct stat st {};
    if (::stat(FileName.c_str(), &st) != 0) return 0;
    return int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace

void TFrameTable::push_back(const TFrameIndexEntry& Entry) {
    if (FOffsets.size() % kRun == 0) FRunStarts.push_back(Entry.EndTime);
    // A run of 4096 frames lasts at most 4096 * 1152 / 8000 s, far below 2^32 µs.
    FTimeSteps.push_back(static_cast<uint32_t>(Entry.EndTime - FRunStarts.back()));
    FOffsets.push_back(static_cast<uint32_t>(Entry.Offset));
    FSizes.push_back(static_cast<uint16_t>(Entry.Size));
}

void TFrameTable::clear() {
    FRunStarts.clear();
    FTimeSteps.clear();
    FOffsets.clear();
    FSizes.clear();
}

void TFrameTable::reserve(size_t Count) {
    FRunStarts.reserve(Count / kRun + 1);
    FTimeSteps.reserve(Count);
    FOffsets.reserve(Count);
    FSizes.reserve(Count);
}

void TFrameTable::shrink_to_fit() {
    FRunStarts.shrink_to_fit();
    FTimeSteps.shrink_to_fit();
    FOffsets.shrink_to_fit();
    FSizes.shrink_to_fit();
}

void TMPG123Decoder::TFrameList::push_back(const TFrameIndexEntry& Entry) {
    if (FShared) {
        // Never written through: the others that read it go on reading it unchanged.
        FOwn = FShared->Frames;
        FShared.reset();
    }
    FOwn.push_back(Entry);
}

void TMPG123Decoder::TFrameList::Adopt(TSharedFrameIndex Index) {
    FOwn = TEntries();
    FShared = std::move(Index);
}

void TMPG123Decoder::TFrameList::Share(int64_t FileSize, int64_t ModifiedNs) {
    if (FShared || FOwn.empty()) return;
    auto index = std::make_shared<TMPEGFrameIndex>();
    index->FileSize = FileSize;
    index->ModifiedNs = ModifiedNs;
    // The room reserved from the first frame's size may be far too much on a VBR song.
    if (FOwn.capacity() > FOwn.size() + FOwn.size() / 8) FOwn.shrink_to_fit();
    index->Frames = std::move(FOwn);
    FOwn = TEntries();
    FShared = std::move(index);
}

int64_t TMPG123Decoder::IndexBuilds() { return GIndexBuilds.load(); }

int32_t PreRollFrames(const TFrameTable& Index) {
    if (Index.empty()) return 0;
    const int64_t bytes = int64_t{Index.back().Offset} + Index.back().Size - Index.front().Offset;
    const int64_t average = std::max<int64_t>(1, bytes / static_cast<int64_t>(Index.size()));
    return static_cast<int32_t>(std::clamp<int64_t>((511 + average - 1) / average + 2, 3, 32));
}

TMPG123Decoder::TMPG123Decoder(const TPlayCommLibrary* Library)
    : FLibrary(Library != nullptr ? *Library : PlayCommLibrary()),
      FInBuffer(kInBytes),
      FOutBuffer(kOutBytes) {}

TMPG123Decoder::~TMPG123Decoder() { Close(); }

int64_t TMPG123Decoder::FilePosition() const { return FStream ? FStream->Position() : 0; }

bool TMPG123Decoder::NewCodec() {
    FCodec = FLibrary.GetMPGDecoderInterface(0);
    return FCodec != nullptr;
}

bool TMPG123Decoder::Open(const std::string& FileName, bool OpenShared) {
    return Open(FileName, OpenShared, nullptr);
}

bool TMPG123Decoder::Open(const std::string& FileName, bool OpenShared,
                          const TSharedSongIndex& Given) {
    // Another family's index tells nothing about this file's frames.
    const TSharedFrameIndex Index = std::dynamic_pointer_cast<const TMPEGFrameIndex>(Given);
    if (!Available()) return false;
    FAudioStart = 0;
    if (FStream) Close();
    // A failed open leaves no format of an earlier song behind.
    FInfo = TAudioInfo{};
    FOpenShared = OpenShared;
    auto stream = std::make_unique<TFileStream>();
    if (!stream->Open(FileName,
                      OpenShared ? TFileStream::TMode::ReadWrite : TFileStream::TMode::Read)) {
        return false;
    }
    FStream = std::move(stream);
    FScan = std::make_unique<TScanBuffer>(*FStream);
    FFileName = FileName;
    FFileSize = FStream->Size();
    FModifiedNs = ModifiedNsOf(FileName);

    uint8_t id3[10];
    if (FStream->ReadAt(0, id3, 10) == 10 && std::memcmp(id3, "ID3", 3) == 0) {
        FAudioStart = int64_t{id3[6]} * 2097152 + int64_t{id3[7]} * 16384 + int64_t{id3[8]} * 128 +
                      id3[9] + 10;
        if (FAudioStart > FFileSize) FAudioStart = 0;
    }
    FStream->Seek(FAudioStart);
    if (!NewCodec() || !BuildFrameIndex(!OpenShared, Index)) {
        Close();
        return false;
    }
    FStream->Seek(FAudioStart);

    const int32_t kbps = BitRateOf(FFirstFrame);
    const int32_t rate = SampleRateOf(FFirstFrame);
    if (!FFrameList.empty() && !OpenShared) {
        FDurationUs = FFrameList.back().EndTime;
    } else if ((FXingFlags & 1) != 0) {
        FDurationUs = static_cast<int64_t>(static_cast<double>(FXingFrames) *
                                           FrameCoefficient(FFirstFrame) * 8 / rate * 1000 * 1000);
    } else {
        FDurationUs =
            static_cast<int64_t>(static_cast<double>(FFileSize - FAudioStart) * 8 / kbps * 1000);
    }
    FInfo.Duration = static_cast<int32_t>(FDurationUs / 1000);
    // A stream shorter than a millisecond has no meaningful average; its header rate stands.
    FInfo.BitRate = FInfo.Duration > 0
                        ? static_cast<int32_t>(Round(static_cast<double>(FFileSize - FAudioStart) *
                                                     8 / FInfo.Duration))
                        : kbps;
    FInfo.SampleRate = rate;
    FInfo.Channels = FFirstFrame.ChannelMode == kMPEGSingleChannel ? 1 : 2;
    FInfo.BitsPerSample = 16;
    FDecodeResult = kDecodeNeedMore;
    FOutPos = FOutLen = 0;
    FScan->Release();
    if (!OpenShared && !FIndexBroken) FFrameList.Share(FFileSize, FModifiedNs);
    return true;
}

void TMPG123Decoder::Close() {
    FScan.reset();
    FStream.reset();
    FFrameList.clear();
    FFrameList.shrink_to_fit();
    FDurationUs = 0;
    FCodec.reset();
    FXingFlags = FXingFrames = FXingBytes = 0;
    FXingQuality = 0;
    std::memset(FXingTOC, 0, sizeof FXingTOC);
    FFirstFrame = TMPEGFrameInfo{};
    std::fill(FOutBuffer.begin(), FOutBuffer.end(), 0);
    FOutPos = FOutLen = 0;
    FDropBytes = 0;
    FIndexBroken = false;
}

int64_t TMPG123Decoder::FindFrameSync(int64_t Start) {
    if (!FScan || Start < 0) return -1;
    const int64_t last = std::min(Start + int64_t{kSyncBlocks} * kSyncBlock, FFileSize - 4);
    for (int64_t p = Start; p <= last; ++p) {
        const uint8_t* w = FScan->Peek(p, 4);
        if (w == nullptr) return -1;
        if (IsFrameHeader(w)) return p;
    }
    return -1;
}

int64_t TMPG123Decoder::LocateFirstFrame(int64_t Offset) {
    for (int32_t pos = 0; pos < kLookAhead; ++pos) {
        const int64_t at = Offset + pos;
        const uint8_t* w = FScan->Peek(at, 4);
        if (w == nullptr) return -1;
        if (!IsFrameHeader(w)) continue;
        TMPEGFrameInfo info = DecodeFrameHeader(w);
        const uint16_t size = FrameSizeOf(info);
        // A successor past the look-ahead window is read from the file all the same.
        const uint8_t* next = FScan->Peek(at + size, 4);
        if (next == nullptr || !IsFrameHeader(next)) continue;
        info.Valid = true;
        info.Offset = pos;
        info.FrameSize = size;
        const uint8_t* body = FScan->Peek(at + 4, 6);
        info.EmptyStart =
            body != nullptr && std::all_of(body, body + 6, [](uint8_t b) { return b == 0; });
        FFirstFrame = info;
        const int64_t tag = at + SideInfoOffset(info);
        const uint8_t* id = FScan->Peek(tag, 4);
        if (id != nullptr && std::memcmp(id, "Xing", 4) == 0) ReadXingTag(tag, false);
        if (id != nullptr && std::memcmp(id, "VBRI", 4) == 0) ReadXingTag(tag, true);
        return at;
    }
    return -1;
}

void TMPG123Decoder::ReadXingTag(int64_t TagOffset, bool Vbri) {
    if (Vbri) {
        const uint8_t* t = FScan->Peek(TagOffset, 18);
        if (t == nullptr) return;
        FXingQuality = t[9];
        FXingBytes = BigEndian32(t + 10);
        FXingFrames = BigEndian32(t + 14);
        return;
    }
    const uint8_t* t = FScan->Peek(TagOffset, 8);
    if (t == nullptr) return;
    const uint32_t flags = BigEndian32(t + 4);
    const uint8_t* full = FScan->Peek(TagOffset, 120);
    // Each field is read only when the tag reaches it.
    if ((flags & 1) != 0 && (t = FScan->Peek(TagOffset, 12)) != nullptr) {
        FXingFrames = BigEndian32(t + 8);
    }
    if ((flags & 2) != 0 && (t = FScan->Peek(TagOffset, 16)) != nullptr) {
        FXingBytes = BigEndian32(t + 12);
    }
    if ((flags & 4) != 0 && (t = FScan->Peek(TagOffset, 116)) != nullptr) {
        std::memcpy(FXingTOC, t + 16, 100);
    }
    if ((flags & 8) != 0 && full != nullptr) FXingQuality = full[119];
    FXingFlags = flags;
}

int32_t TMPG123Decoder::IndexFrame(const uint8_t* Header, int64_t Pos, bool& FirstValid,
                                   double& TotalUs) {
    const TMPEGFrameInfo info = DecodeFrameHeader(Header);
    const int32_t size = FrameSizeOf(info);
    // The information frame (Xing, VBRI or an empty one) carries no audio.
    const bool skip = FirstValid && FFirstFrame.EmptyStart;
    FirstValid = false;
    if (!skip) {
        // A frame lasts its samples, whatever its size: times from bytes and bit rates drift
        // on VBR songs (half a second over ten minutes). Summed unrounded, so that the end
        // time of frame n is n frames' length exactly.
        TotalUs += static_cast<double>(SamplesPerFrame(info)) * 1e6 / SampleRateOf(info);
        FFrameList.push_back(
            {static_cast<int64_t>(TotalUs + 1e-6), static_cast<int32_t>(Pos), size});
    }
    return size;
}

bool TMPG123Decoder::Usable(const TSharedFrameIndex& Given) const {
    // A file written since (other size or time) may have other frames: indexed again.
    return Given && !Given->Frames.empty() && Given->FileSize == FFileSize &&
           Given->ModifiedNs == FModifiedNs && FModifiedNs != 0 &&
           Given->Frames.front().Offset >= FAudioStart &&
           int64_t{Given->Frames.back().Offset} + Given->Frames.back().Size <= FFileSize;
}

bool TMPG123Decoder::BuildFrameIndex(bool IndexWholeFile, const TSharedFrameIndex& Given) {
    FIndexBroken = false;
    FFrameList.clear();
    FScan->Invalidate();
    int64_t a = FindFrameSync(FAudioStart);
    if (a >= 0) a = LocateFirstFrame(a);
    if (a < 0) return false;
    FAudioStart = a;
    FStream->Seek(FAudioStart);
    if (!IndexWholeFile) return true;
    if (Usable(Given)) {
        FFrameList.Adopt(Given);
        return true;
    }

    ++GIndexBuilds;
    FFrameList.reserve(
        static_cast<size_t>((FFileSize - a) / std::max<int>(FFirstFrame.FrameSize, 24) + 16));
    switch (WalkFrames(a, std::numeric_limits<int64_t>::max(), kMaxSyncLosses)) {
        case TWalkEnd::TooManyLosses:
            FFrameList.clear();
            return false;
        case TWalkEnd::LostSync:
            FIndexBroken = true;
            FFrameList.clear();
            break;
        case TWalkEnd::Done:
            break;
    }
    if (FFrameList.empty()) DebugTrace("FFrameList.Count < 1");
    return true;
}

bool TMPG123Decoder::RebuildIndexToPosition() {
    FFrameList.clear();
    FScan->Invalidate();
    FFileSize = FStream->Size();
    const int64_t target = FStream->Position();
    if (WalkFrames(FAudioStart, target, std::numeric_limits<int32_t>::max()) != TWalkEnd::Done) {
        FFrameList.clear();
        return false;
    }
    return !FFrameList.empty();
}

TMPG123Decoder::TWalkEnd TMPG123Decoder::WalkFrames(int64_t From, int64_t Until,
                                                    int32_t MaxLosses) {
    int64_t pos = From;
    double total = 0;
    int32_t junk = 0;
    int32_t losses = 0;
    bool firstValid = true;
    bool inLoss = false;
    while (pos < Until && pos <= kMaxIndexOffset) {
        const uint8_t* w = FScan->Peek(pos, 4);
        if (w == nullptr) break;
        if (IsFrameHeader(w)) {
            pos += IndexFrame(w, pos, firstValid, total);
            junk = 0;
            inLoss = false;
            continue;
        }
        if (!inLoss && !firstValid) {
            inLoss = true;
            if (++losses > MaxLosses) return TWalkEnd::TooManyLosses;
        }
        if (++junk > kSyncBlock) return TWalkEnd::LostSync;
        ++pos;
    }
    return TWalkEnd::Done;
}

bool TMPG123Decoder::Read(void* Buffer, uint32_t& Size) {
    auto* out = static_cast<uint8_t*>(Buffer);
    const uint32_t wanted = Size;
    if (!Available() || !FStream || !FCodec || StreamBroken()) {
        Size = 0;
        return false;
    }
    const auto pending = static_cast<uint32_t>(FOutLen - FOutPos);
    if (wanted < pending) {
        std::memcpy(out, FOutBuffer.data() + FOutPos, wanted);
        FOutPos += static_cast<int32_t>(wanted);
        return true;
    }
    std::memcpy(out, FOutBuffer.data() + FOutPos, pending);
    uint32_t delivered = pending;
    FOutPos = FOutLen = 0;
    if (delivered == wanted) return true;

    // Results that are neither "need more" nor output, again and again, would spin forever on
    // a codec that has nothing more to give: feed it instead.
    int idle = 0;
    for (;;) {
        int32_t inBytes = 0;
        if (FDecodeResult == kDecodeNeedMore) {
            inBytes = static_cast<int32_t>(FStream->Read(FInBuffer.data(), kInBytes));
            // Bytes before an error are not decoded: the frame they start is cut.
            if (inBytes <= 0 || StreamBroken()) {
                Size = delivered;
                return false;
            }
        }
        int32_t count = 0;
        FDecodeResult =
            FCodec->Decode(FInBuffer.data(), inBytes, FOutBuffer.data(), kOutBytes, &count);
        if (FDecodeResult == kDecodeError) {
            const int64_t p = FindFrameSync(FStream->Position());
            const bool broken = StreamBroken();
            if (broken || p < 0 || !NewCodec()) {
                Size = delivered;
                return false;
            }
            FStream->Seek(p);
            FDecodeResult = kDecodeNeedMore;
            count = 0;
        }
        count = std::clamp(count, 0, kOutBytes);
        if (FDropBytes > 0 && count > 0) {
            const auto dropped = static_cast<int32_t>(std::min<int64_t>(FDropBytes, count));
            std::memmove(FOutBuffer.data(), FOutBuffer.data() + dropped,
                         static_cast<size_t>(count - dropped));
            count -= dropped;
            FDropBytes -= dropped;
        }
        if (count == 0 && FDecodeResult != kDecodeNeedMore && ++idle > 16) {
            FDecodeResult = kDecodeNeedMore;
            idle = 0;
        }
        const uint32_t still = wanted - delivered;
        if (static_cast<uint32_t>(count) >= still) {
            std::memcpy(out + delivered, FOutBuffer.data(), still);
            FOutLen = count;
            FOutPos = static_cast<int32_t>(still);
            return true;
        }
        std::memcpy(out + delivered, FOutBuffer.data(), static_cast<size_t>(count));
        delivered += static_cast<uint32_t>(count);
        if (count > 0) idle = 0;
    }
}

void TMPG123Decoder::ProportionalSeekTarget(double Percent, int64_t& Target) {
    Target =
        FAudioStart + static_cast<int64_t>(Percent * static_cast<double>(FFileSize - FAudioStart));
    FScan->Invalidate();
    const int64_t sync = FindFrameSync(Target);
    if (sync >= 0) Target = sync;
}

size_t TMPG123Decoder::IndexFrameAt(double Percent) const {
    const auto t = static_cast<int64_t>(static_cast<double>(FDurationUs) * Percent);
    const auto it =
        std::lower_bound(FFrameList.begin(), FFrameList.end(), t,
                         [](const TFrameIndexEntry& e, int64_t time) { return e.EndTime < time; });
    return static_cast<size_t>(it - FFrameList.begin());
}

void TMPG123Decoder::Seek(double Percent) {
    if (!Available() || !FStream) return;
    FFileSize = FStream->Size();
    const auto t = static_cast<int64_t>(static_cast<double>(FDurationUs) * Percent);
    int64_t u = 0;
    bool atAudioStart = false;
    size_t target = 0;  // index frame landed on; 0 needs no pre-roll
    auto fromIndex = [&]() {
        const size_t k = IndexFrameAt(Percent);
        if (k >= FFrameList.size()) return int64_t{0};
        // The first frame starts the audio: go to the audio start itself rather than to a
        // proportional guess inside whatever precedes it.
        if (k == 0) {
            atAudioStart = true;
            return FAudioStart;
        }
        target = k;
        return int64_t{FFrameList[k].Offset};
    };
    if (!FIndexBroken && !FFrameList.empty() && !FOpenShared) {
        u = fromIndex();
    } else if (!FFrameList.empty() && FOpenShared) {
        if (t > FFrameList.back().EndTime) RebuildIndexToPosition();
        if (!FFrameList.empty() && t <= FFrameList.back().EndTime) {
            u = fromIndex();
        } else {
            FFrameList.clear();
            ProportionalSeekTarget(Percent, u);
        }
    } else if (FFrameList.empty() && !FIndexBroken) {
        ProportionalSeekTarget(Percent, u);
    }
    if (!atAudioStart && (u >= FFileSize || u <= 0)) {
        u = static_cast<int64_t>(Percent * static_cast<double>(FFileSize));
    }
    if (u < 0) u = 0;
    RestartAt(u, target);
}

void TMPG123Decoder::RestartAt(int64_t Offset, size_t Target) {
    FStream->Seek(Offset);
    NewCodec();
    std::fill(FOutBuffer.begin(), FOutBuffer.end(), 0);
    // Decoded bytes of the old position must not come out first at the new one.
    FOutPos = FOutLen = 0;
    FDecodeResult = kDecodeNeedMore;
    FDropBytes = 0;
    if (Target > 0 && FCodec && int64_t{FFrameList[Target].Offset} == Offset) PreRoll(Target);
}

int64_t TMPG123Decoder::FrameCount() const {
    return Indexed() ? static_cast<int64_t>(FFrameList.size()) * FrameSamples() : -1;
}

int64_t TMPG123Decoder::SeekLanding(double Percent) const {
    if (!Indexed()) return -1;
    return static_cast<int64_t>(std::min(IndexFrameAt(Percent), FFrameList.size())) *
           FrameSamples();
}

bool TMPG123Decoder::SeekToFrame(int64_t Frame) {
    if (!Available() || !FStream || !Indexed() || Frame < 0) return false;
    FFileSize = FStream->Size();
    const int64_t frameSamples = FrameSamples();
    const auto frames = static_cast<int64_t>(FFrameList.size());
    const int64_t k = std::min(Frame / frameSamples, frames);
    if (k == frames) {
        // Past the last frame: nothing is left to read.
        RestartAt(int64_t{FFrameList.back().Offset} + FFrameList.back().Size, 0);
        return true;
    }
    const auto target = static_cast<size_t>(k);
    RestartAt(target == 0 ? FAudioStart : int64_t{FFrameList[target].Offset}, target);
    // A song that ends inside the frame leaves the position at its end, as wanted.
    DropFrames(Frame - k * frameSamples);
    return true;
}

void TMPG123Decoder::PreRoll(size_t Target) {
    const size_t first =
        Target - std::min(Target, static_cast<size_t>(PreRollFrames(FFrameList.Entries())));
    // Read at absolute offsets: the stream's read position stays on the target frame, which
    // GetPosition reports and Read goes on from.
    int64_t pos = FFrameList[first].Offset;
    const int64_t end = FFrameList[Target].Offset;
    int64_t produced = 0;
    while (pos < end) {
        const auto n = static_cast<int32_t>(
            FStream->ReadAt(pos, FInBuffer.data(), std::min<int64_t>(kInBytes, end - pos)));
        if (n <= 0) break;
        pos += n;
        int32_t count = 0;
        int32_t rc = FCodec->Decode(FInBuffer.data(), n, FOutBuffer.data(), kOutBytes, &count);
        produced += std::max(0, count);
        for (int idle = 0; rc != kDecodeNeedMore && rc != kDecodeError && idle < 16;) {
            rc = FCodec->Decode(nullptr, 0, FOutBuffer.data(), kOutBytes, &count);
            produced += std::max(0, count);
            idle = count > 0 ? 0 : idle + 1;
        }
        // Frames the codec refuses: start afresh at the target, as without a pre-roll.
        if (rc == kDecodeError) {
            NewCodec();
            return;
        }
    }
    // A codec that has just found its footing holds a frame back until it sees the header
    // after it: the sound of the pre-roll it has not given out yet comes first from Read.
    const int64_t expected =
        static_cast<int64_t>(Target - first) * FrameSamples() * 2 * FInfo.Channels;
    FDropBytes = std::max<int64_t>(0, expected - produced);
}

int32_t TMPG123Decoder::PositionFromIndex(int64_t FilePos, bool& Found) const {
    auto it = std::lower_bound(
        FFrameList.begin(), FFrameList.end(), FilePos,
        [](const TFrameIndexEntry& e, int64_t pos) { return int64_t{e.Offset} < pos; });
    Found = it != FFrameList.end();
    if (!Found) return 0;
    if (it == FFrameList.begin()) return 0;
    return static_cast<int32_t>(it->EndTime / 1000);
}

int32_t TMPG123Decoder::ProportionalPosition(int64_t FilePos) const {
    if (FFileSize <= FAudioStart) return 0;
    return static_cast<int32_t>(static_cast<double>(FilePos - FAudioStart) /
                                static_cast<double>(FFileSize - FAudioStart) * FInfo.Duration);
}

int32_t TMPG123Decoder::GetPosition() {
    if (!Available() || !FStream) return 0;
    const int64_t pos = FStream->Position();
    bool found = false;
    if (!FFrameList.empty() && !FOpenShared) {
        const int32_t ms = PositionFromIndex(pos, found);
        return found ? ms : ProportionalPosition(pos);
    }
    FFileSize = FStream->Size();
    if (FFileSize <= FAudioStart) return 0;
    if (FFrameList.empty() && !RebuildIndexToPosition()) {
        FFrameList.clear();
        return ProportionalPosition(pos);
    }
    const int32_t ms = PositionFromIndex(pos, found);
    return found ? ms : static_cast<int32_t>(FFrameList.back().EndTime / 1000);
}

}  // namespace celdomo
