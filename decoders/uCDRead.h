#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace celdomo {

// Raw sectors of audio CDs, over libcdio. A drive is a CD device (/dev/sr0) or a CD image
// file (.cue/.bin, .toc, .nrg), so a track can be read without hardware. Sectors are the
// 2352-byte frames of 16-bit little-endian stereo PCM at 44100 Hz (588 frames each),
// addressed from the first track's start (libcdio's LSN).
// Threading: not thread-safe; each TCDDecoder owns one reader.
class TCDRead {
public:
    static constexpr uint32_t kSectorBytes = 2352;

    TCDRead();
    ~TCDRead();
    TCDRead(const TCDRead&) = delete;
    TCDRead& operator=(const TCDRead&) = delete;

    // Lists the system's CD devices; True when the layer can be used.
    bool Initialise();
    // Stops reading and releases the drive and the list.
    void Finalise();

    // Devices of the system, then the images this reader was asked about.
    int32_t DriveCount() const { return static_cast<int32_t>(FDrives.size()); }
    // Index of the drive Path names (compared after resolving links); an image file not
    // listed yet is added. -1 when Path is neither a listed device nor a readable file.
    int32_t DriveIndexOf(const std::string& Path);
    // Opens drive Index for the calls below; an index out of range leaves no drive selected.
    void SelectDrive(int32_t Index);

    // True when the selected drive holds a disc whose table of contents is sound: at least
    // one track, track starts rising, the lead-out after the last start (an image whose data
    // file is missing or too short fails here).
    bool DiscReady();
    int32_t TrackCount();
    // Start sector of track Index (0-based); Index == TrackCount gives the lead-out.
    // -1 when there is no such track.
    int64_t TrackAddress(int32_t Index);

    // Reading a range of sectors [FirstSector, EndSector), a buffer at a time.
    void StartRead(int64_t FirstSector, int64_t EndSector);
    void StopRead();
    // Fills Buffer with whole sectors (at most Capacity bytes) from the range and stores the
    // byte count in Fill: 0 at the end of the range or when the drive reports an error.
    void ReadBuffer(uint8_t* Buffer, uint32_t Capacity, int32_t& Fill);

private:
    struct TCdioDeleter {
        void operator()(void* Cdio) const;
    };
    std::vector<std::string> FDrives;  // canonical paths
    std::unique_ptr<void, TCdioDeleter> FCdio;
    bool FReading = false;
    int64_t FNextSector = 0;
    int64_t FEndSector = 0;
};

}  // namespace celdomo
