#pragma once
#include <cstdint>
#include <vector>

#include "decoders/uDecoderModule.h"
#include "ring/uRingShape.h"

namespace celdomo {

// A ring's sound read as a song: the section of Song pass after pass (Section.Repeats), the
// end of each pass crossfaded into the song just before the section (Section.JoinBytes), so
// the encoders' pipeline takes it as it takes any song. The ring maker reads rings that repeat
// or join through it; a plain ring reads the song itself.
// Every pass seeks the song to Section.SeekPercent and reads the material before the section
// (the first pass keeps it for the joins), so each pass is the same decode and flows out of
// the song's own sound. Reads deliver whole frames (a partial frame the song delivered waits
// for the next read), except a partial frame at the song's end.
// Errors: a song that cannot be read (ReadFailed) throws EStreamError, as a decoder's stream
// may; nothing else is thrown.
// Threading: as any decoder; Song is read only through this object while it is in use.
class TRingSource : public TDecoderModule {
public:
    TRingSource(TDecoderModule& Song, const TRingSection& Section);

    // Whatever Percent says, the ring starts again from its first pass.
    void Seek(double Percent) override;
    bool Read(void* Buffer, uint32_t& Size) override;
    int32_t GetPosition() override { return FSong.GetPosition(); }

    // The song before the section that the joins crossfade with (once a pass has begun).
    const std::vector<uint8_t>& PreRoll() const { return FPreRoll; }

private:
    // Seeks the song for a pass and reads the material before the section.
    void StartPass();
    // Reads Count bytes of the song into Into; fewer when the song ends first.
    uint32_t ReadSong(uint8_t* Into, uint32_t Count);

    TDecoderModule& FSong;  // not owned
    TRingSection FSection;
    int64_t FAlign = 0;
    std::vector<uint8_t> FPreRoll;
    std::vector<uint8_t> FScratch;  // a later pass's copy of the pre-roll, dropped
    std::vector<uint8_t> FCarry;    // a partial frame for the next read
    int32_t FPass = 0;
    int64_t FPassAt = 0;  // bytes of the current pass delivered
    bool FStarted = false;
    bool FSongEnded = false;  // in the current pass
};

}  // namespace celdomo
