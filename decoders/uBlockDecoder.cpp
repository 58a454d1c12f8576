/*
 * Common part of the decoders that get their sound from a format library one block at a time. Read
 * hands out 16-bit samples from FPending in whatever sizes the caller asks for and calls
 * DecodeBlock when they run out, while FDelivered counts the frames for GetPosition. Seek and
 * SeekToFrame both end in MoveTo, which drops the pending samples before SeekBlock moves the
 * codec. Opened sets this state up for a song and Forget clears it. Two helpers check a file for a
 * signature and load a codec library at run time.
 */
#include "decoders/uBlockDecoder.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace celdomo {
namespace {

// The index of a song a format library reads: which file it was, so that the scan's workers
// open it as one family.
struct TBlockIndex : TSongIndex {
    // The number given to Opened; an offered index with a different one is not reused.
    int32_t Codec = 0;
};

}  // namespace

// False also when the file cannot be opened or ends before Length bytes are read.
bool FileHasAt(const std::string& FileName, int64_t Offset, const char* Magic, size_t Length) {
    TFileStream probe;
    std::string head(Length, '\0');
    return probe.Open(FileName, TFileStream::TMode::Read) &&
           probe.ReadAt(Offset, head.data(), static_cast<int64_t>(Length)) ==
               static_cast<int64_t>(Length) &&
           std::memcmp(head.data(), Magic, Length) == 0;
}

bool LoadCodecLibrary(TSharedLibrary& Library, const char* Env, const char* Default,
                      const char* What, const std::function<bool(TSharedLibrary&)>& Bind,
                      std::string& Why) {
    const char* env = std::getenv(Env);
    // A variable that is set but empty counts as unset, so Default is used.
    const std::string name = env != nullptr && *env != '\0' ? env : Default;
    if (!Library.Open(name)) {
        Why = std::string(What) + " library not loaded: " + Library.Error();
        return false;
    }
    // Bind looks up the entry points. If it fails the library is closed again, so pointers it has
    // already stored must not be called.
    if (Bind(Library)) return true;
    Why = std::string(What) + " library incomplete: " + name;
    Library.Close();
    return false;
}

int16_t TBlockDecoder::FloatTo16(float Value) {
    // 0.5 gives 16384 and -1.0 gives -32768, but 1.0 gives 32768, one more than 16 bits hold,
    // hence the clamp.
    const long v = std::lrintf(Value * 32768.0f);
    return static_cast<int16_t>(std::clamp(v, -32768L, 32767L));
}

// FInfo.SampleRate and FTotalFrames must be set before this call, as the bit rate is worked out
// from them.
void TBlockDecoder::Opened(const std::string& FileName, bool OpenShared,
                           const TSharedSongIndex& Offered, int32_t Codec) {
    FFileName = FileName;
    FDelivered = 0;
    FEnded = false;
    FPending.clear();
    FPendingPos = 0;
    struct stat st {};
    if (stat(FileName.c_str(), &st) != 0) return;
    const int64_t size = st.st_size;
    const int64_t modified = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
    // Average over the whole file, tags included: 18,000,000 bytes for 7,938,000 frames at 44100
    // Hz (180 s) gives 800 kbit/s.
    if (FTotalFrames > 0)
        FInfo.BitRate = static_cast<int32_t>(size * 8 * FInfo.SampleRate / FTotalFrames / 1000);
    if (OpenShared) return;
    const auto* offered = dynamic_cast<const TBlockIndex*>(Offered.get());
    // Size and modification time must both match, so an index made before the file changed is
    // replaced by a new one.
    if (offered != nullptr && offered->Codec == Codec && offered->FileSize == size &&
        offered->ModifiedNs == modified) {
        FIndex = Offered;
        return;
    }
    auto index = std::make_shared<TBlockIndex>();
    index->Family = dtExtend;
    index->FileSize = size;
    index->ModifiedNs = modified;
    index->Codec = Codec;
    FIndex = std::move(index);
}

void TBlockDecoder::Forget() {
    FIndex.reset();
    FInfo = TAudioInfo{};
    FTotalFrames = 0;
    FDelivered = 0;
    FEnded = true;
    FPending.clear();
    // clear alone would keep the buffer's memory allocated.
    FPending.shrink_to_fit();
    FPendingPos = 0;
}

bool TBlockDecoder::Read(void* Buffer, uint32_t& Size) {
    const uint32_t frameBytes = static_cast<uint32_t>(FInfo.Channels) * 2;
    if (!IsOpenNow() || frameBytes == 0 || Buffer == nullptr) {
        Size = 0;
        return false;
    }
    // Only whole frames are delivered: in stereo a request for 4097 bytes becomes 4096.
    const uint32_t wanted = Size / frameBytes * frameBytes;
    auto* out = static_cast<uint8_t*>(Buffer);
    uint32_t done = 0;
    while (done < wanted) {
        // A block may decode to no samples, so decoding goes on until some arrive or the song
        // ends. Samples that come with a false from DecodeBlock are still played first.
        if (FPendingPos >= FPending.size()) {
            FPending.clear();
            FPendingPos = 0;
            while (FPending.empty() && !FEnded) FEnded = !DecodeBlock() && FPending.empty();
            if (FPending.empty()) break;
        }
        // FPending counts 16-bit samples while count and done are bytes, hence the factor of 2
        // here and the division below.
        const size_t count = std::min<size_t>((FPending.size() - FPendingPos) * 2, wanted - done);
        std::memcpy(out + done, FPending.data() + FPendingPos, count);
        FPendingPos += count / 2;
        done += static_cast<uint32_t>(count);
    }
    Size = done;
    FDelivered += done / frameBytes;
    // A short last read still returns true; the call after it, with nothing left, returns false. A
    // request smaller than one frame returns true until the end is reached.
    return done > 0 || (wanted == 0 && !FEnded);
}

int32_t TBlockDecoder::GetPosition() {
    if (FInfo.SampleRate <= 0) return 0;
    return static_cast<int32_t>(FDelivered * 1000 / FInfo.SampleRate);
}

int64_t TBlockDecoder::SeekLanding(double Percent) const {
    if (!IsOpenNow()) return -1;
    // NaN and both infinities go to the start of the song.
    const double fraction = std::isfinite(Percent) ? std::clamp(Percent, 0.0, 1.0) : 0.0;
    return std::llround(fraction * static_cast<double>(FTotalFrames));
}

void TBlockDecoder::Seek(double Percent) {
    if (IsOpenNow()) MoveTo(SeekLanding(Percent));
}

bool TBlockDecoder::SeekToFrame(int64_t Frame) { return ExactSeeks() && MoveTo(Frame); }

bool TBlockDecoder::MoveTo(int64_t Frame) {
    // Also turns away the -1 that SeekLanding gives when no song is open.
    if (!IsOpenNow() || Frame < 0) return false;
    FPending.clear();
    FPendingPos = 0;
    // The codec is not moved here; FEnded alone makes Read stop, and the position shows the full
    // length.
    if (Frame >= FTotalFrames) {
        FDelivered = FTotalFrames;
        FEnded = true;
        return true;
    }
    if (!SeekBlock(Frame)) {
        // After a failed seek Read delivers nothing until a later seek succeeds.
        FEnded = true;
        return false;
    }
    FEnded = false;
    FDelivered = Frame;
    return true;
}

}  // namespace celdomo
