/*
 * Turns a track file name into a range of CD sectors and delivers that range as PCM through a
 * one-second buffer. Open selects the drive, checks the disc and starts the range; Read refills
 * the buffer from the reader when it is used up; Seek restarts the range at another sector. The
 * buffer counts as empty when FBufPos is greater than FBufFill, and FBytesRead, counted from the
 * track start, gives both the position and the end of the track.
 */
#include "decoders/uCDDecoder.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "platform/uGlobalFunc.h"

namespace celdomo {

TCDDecoder::~TCDDecoder() {
    Close();
    FCDRead.Finalise();
}

int32_t TCDDecoder::TrackNumberOf(const std::string& FileName) {
    const auto slash = FileName.find_last_of('/');
    const std::string name = slash == std::string::npos ? FileName : FileName.substr(slash + 1);
    // The number starts at the sixth character and is as long as the extension after the
    // first dot minus one: "Track07.cda" gives "07", "Track1.cda" gives "1." (no number).
    const auto dot = name.find('.');
    if (dot == std::string::npos || name.size() < 6) return 0;
    const size_t afterDot = name.size() - dot - 1;
    if (afterDot < 2) return 0;
    // For "Track07.cda" afterDot is 3, so two characters are taken from index 5.
    const std::string digits = name.substr(5, afterDot - 1);
    int32_t value = 0;
    const char* first = digits.data();
    const char* last = digits.data() + digits.size();
    // from_chars takes no leading plus sign, so it is skipped here. The whole text must then be a
    // number, which is why "1." gives 0.
    if (first != last && *first == '+') ++first;
    const auto [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || end != last || first == last) return 0;
    return value;
}

bool TCDDecoder::Open(const std::string& FileName, bool OpenShared) {
    (void)OpenShared;
    Close();
    FInfo = TAudioInfo{};
    FFileName = FileName;

    const auto slash = FileName.find_last_of('/');
    const std::string drive =
        slash == std::string::npos ? std::string() : FileName.substr(0, slash);
    FDriveIndex = drive.empty() ? -1 : FCDRead.DriveIndexOf(drive);
    // A name that is no drive leaves none selected, so it is refused below rather than read
    // from whichever drive happens to come first.
    FCDRead.SelectDrive(FDriveIndex >= 0 && FDriveIndex < FCDRead.DriveCount() ? FDriveIndex : -1);

    const int32_t track = TrackNumberOf(FileName);
    if (!FCDRead.DiscReady() || track <= 0 || track > FCDRead.TrackCount()) return false;

    // Track numbers start at 1 and TrackAddress counts from 0, so index track is the next track's
    // start, or the lead-out for the last one.
    FReadState.FTrackStart = FCDRead.TrackAddress(track - 1);
    FReadState.FTrackEnd = FCDRead.TrackAddress(track);
    const int64_t sectors = FReadState.FTrackEnd - FReadState.FTrackStart;
    if (FReadState.FTrackStart < 0 || sectors <= 0) return false;
    FDataSize = sectors * TCDRead::kSectorBytes;

    // 75 sectors make a second: 1000 sectors are 13 s and 25/75 s, giving 13333 ms.
    FInfo.Duration =
        static_cast<int32_t>((static_cast<double>(sectors / 75) + (sectors % 75) / 75.0) * 1000);
    FInfo.Channels = 2;
    FInfo.SampleRate = 44100;
    FInfo.BitsPerSample = 16;
    // Bytes per second (44100 * 2 channels * 2 bytes); GetPosition divides by it.
    FInfo.BitRate = 176400;

    FReadState.FBufSize = kBufferBytes;
    FCDRead.StartRead(FReadState.FTrackStart, FReadState.FTrackEnd);
    // Position 1 with fill 0 marks the buffer empty, so the first Read fetches sectors.
    FReadState.FBufPos = 1;
    FReadState.FBufFill = 0;
    FBytesRead = 0;
    return true;
}

bool TCDDecoder::Read(void* Buffer, uint32_t& Size) {
    TReadState& rs = FReadState;
    if (rs.FBufPos > rs.FBufFill) {
        rs.FBufPos = 1;
        FCDRead.ReadBuffer(rs.FBuffer.data(), rs.FBufSize, rs.FBufFill);
        // Nothing more from the drive (the range is done, or a read error): end of stream.
        if (rs.FBufFill <= 0) {
            rs.FBufFill = 0;
            Size = 0;
            return false;
        }
    }
    // One call never crosses a refill, so it may deliver less than was asked and still return
    // true.
    int64_t size = std::min<int64_t>(Size, rs.FBufFill - rs.FBufPos + 1);
    bool more = true;
    // The block that reaches the track end is cut to it and returns false along with its bytes.
    if (FBytesRead + size >= FDataSize) {
        size = std::max<int64_t>(0, FDataSize - FBytesRead);
        more = false;
    }
    std::memcpy(Buffer, rs.FBuffer.data() + rs.FBufPos - 1, static_cast<size_t>(size));
    rs.FBufPos += static_cast<int32_t>(size);
    FBytesRead += size;
    Size = static_cast<uint32_t>(size);
    return more;
}

void TCDDecoder::Seek(double Percent) {
    FCDRead.StopRead();
    TReadState& rs = FReadState;
    rs.FBufSize = kBufferBytes;
    // The target is a whole sector, so FBytesRead is computed again from it. At Percent 1.0 the
    // range is empty and the next Read returns false with Size 0.
    int64_t start =
        rs.FTrackStart + Round(static_cast<double>(rs.FTrackEnd - rs.FTrackStart) * Percent);
    start = std::clamp(start, rs.FTrackStart, rs.FTrackEnd);
    FCDRead.StartRead(start, rs.FTrackEnd);
    FBytesRead = (start - rs.FTrackStart) * TCDRead::kSectorBytes;
    rs.FBufPos = 1;
    rs.FBufFill = 0;
}

int32_t TCDDecoder::GetPosition() {
    if (FInfo.BitRate <= 0) return 0;
    // 352800 bytes give 2000 ms.
    return static_cast<int32_t>(static_cast<double>(FBytesRead) / FInfo.BitRate * 1000);
}

void TCDDecoder::Close() {
    // With the range stopped and the buffer empty, a Read after Close delivers nothing.
    FCDRead.StopRead();
    FDataSize = 0;
    FReadState.FBufPos = 1;
    FReadState.FBufFill = 0;
}

}  // namespace celdomo
