#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "decoders/uCDRead.h"
#include "decoders/uDecoderModule.h"

namespace celdomo {

// The decoder of audio CD tracks, named <drive>/TrackNN.cda where the drive is a CD device
// (/dev/sr0/Track07.cda) or a CD image (/home/u/disc.cue/Track07.cda). Delivers the track's
// raw sectors: 44100 Hz, 2 channels, 16 bits.
// Threading: not thread-safe, no lock of its own (see TDecoderModule).
class TCDDecoder : public TDecoderModule {
public:
    static constexpr uint32_t kBufferBytes = 176400;  // 75 sectors, one second

    TCDDecoder() = default;
    ~TCDDecoder() override;

    bool Open(const std::string& FileName, bool OpenShared) override;
    void Close() override;
    void Seek(double Percent) override;
    // Milliseconds of audio delivered since the track start.
    int32_t GetPosition() override;
    // The last read of the track returns False with the bytes up to the track end.
    bool Read(void* Buffer, uint32_t& Size) override;

    // The track number a track file's name carries (Track07.cda: 7); 0 when none.
    static int32_t TrackNumberOf(const std::string& FileName);

    // Handed to the reader when a range starts; one buffer of sectors.
    struct TReadState {
        uint32_t FBufSize = kBufferBytes;
        int32_t FBufPos = 1;  // 1-based read position in FBuffer
        int32_t FBufFill = 0;
        int64_t FTrackStart = 0;  // first sector of the track
        int64_t FTrackEnd = 0;    // first sector of the next track (or the lead-out)
        std::array<uint8_t, kBufferBytes> FBuffer{};
    };

    int64_t FBytesRead = 0;  // bytes delivered since the track start
    int64_t FDataSize = 0;   // bytes of the whole track
    int32_t FDriveIndex = -1;

private:
    TCDRead FCDRead;
    TReadState FReadState;
};

}  // namespace celdomo
