/*
 * Presents a section of a song as a stream of its own, pass after pass. Read drives it: once a
 * pass is spent it opens the next through StartPass, then pulls bytes from the decoder, holds back
 * a split frame and lets MixJoin blend what falls in a join. The pass number and the position in
 * it link these steps, as they place a chunk in the ring.
 */
#include "ring/uRingSource.h"

#include <algorithm>
#include <cstring>

#include "platform/uFileStream.h"

namespace celdomo {
namespace {

// Reads in a row that deliver nothing after which the song counts as ended: far more than
// any decoder needs to fill its pipeline.
constexpr int kMaxEmptyReads = 4096;

}  // namespace

// The format is copied once, so Song needs its FInfo filled before this runs, and must outlive
// this object.
TRingSource::TRingSource(TDecoderModule& Song, const TRingSection& Section)
    : FSong(Song), FSection(Section) {
    FInfo = Song.FInfo;
    FAlign = static_cast<int64_t>(FInfo.BitsPerSample / 8) * FInfo.Channels;
}

uint32_t TRingSource::ReadSong(uint8_t* Into, uint32_t Count) {
    uint32_t filled = 0;
    int empty = 0;
    while (filled < Count) {
        uint32_t size = Count - filled;
        const uint32_t wanted = size;
        const bool more = FSong.Read(Into + filled, size);
        if (!more && FSong.ReadFailed()) throw EStreamError("the song could not be read");
        // Bytes that arrive with a final false still count.
        filled += std::min(size, wanted);
        empty = size > 0 ? 0 : empty + 1;
        if (!more || empty >= kMaxEmptyReads) {
            FSongEnded = true;
            break;
        }
    }
    return filled;
}

void TRingSource::StartPass() {
    FSongEnded = false;
    FPassAt = 0;
    // A fragment from before the seek would shift the samples that follow.
    FCarry.clear();
    FSong.SeekToSample(FSection.SeekPercent);
    const auto join = static_cast<uint32_t>(std::max(0, FSection.JoinBytes));
    if (join == 0) return;
    // Later passes read the lead-in only to bring the song to the section's start.
    std::vector<uint8_t>& into = FPass == 0 ? FPreRoll : FScratch;
    // Prefilled with silence in case the song delivers less.
    into.assign(join, FInfo.BitsPerSample == 8 ? 128 : 0);
    ReadSong(into.data(), join);
}

void TRingSource::Seek(double Percent) {
    (void)Percent;
    FStarted = true;
    FPass = 0;
    StartPass();
}

bool TRingSource::Read(void* Buffer, uint32_t& Size) {
    const uint32_t wanted = Size;
    Size = 0;
    if (FAlign <= 0 || FSection.PassBytes <= 0) return false;
    if (!FStarted) Seek(0);
    if (FPassAt >= FSection.PassBytes || FSongEnded) {
        // The next pass, after a whole one or after the song ended inside one.
        if (FPass + 1 >= FSection.Repeats) return false;
        ++FPass;
        StartPass();
    }
    auto* out = static_cast<uint8_t*>(Buffer);
    const auto room =
        static_cast<uint32_t>(std::min<int64_t>(wanted, FSection.PassBytes - FPassAt));
    const auto carried = static_cast<uint32_t>(std::min<size_t>(FCarry.size(), room));
    if (carried > 0) {
        std::memcpy(out, FCarry.data(), carried);
        FCarry.erase(FCarry.begin(), FCarry.begin() + carried);
    }
    uint32_t have = carried;
    if (FCarry.empty() && room > carried) {
        uint32_t size = room - carried;
        const bool more = FSong.Read(out + carried, size);
        if (!more && FSong.ReadFailed()) throw EStreamError("the song could not be read");
        have += std::min(size, room - carried);
        if (!more) FSongEnded = true;
    }
    uint32_t whole = have;
    if (!FSongEnded) {
        // With 4-byte frames, 10 bytes give 8 now and leave 2 in FCarry.
        whole = have - static_cast<uint32_t>(have % FAlign);
        FCarry.insert(FCarry.begin(), out + whole, out + have);
    }
    // Earlier passes count at full length even if the song ended inside them, so MixJoin's
    // remainder stays the position in this pass.
    const int64_t offset = static_cast<int64_t>(FPass) * FSection.PassBytes + FPassAt;
    MixJoin(out, static_cast<int32_t>(whole - whole % FAlign), offset, FSection, FPreRoll.data(),
            FInfo);
    FPassAt += whole;
    Size = whole;
    // False can come with bytes in Size: the song's last ones.
    return !FSongEnded || FPass + 1 < FSection.Repeats;
}

}  // namespace celdomo
