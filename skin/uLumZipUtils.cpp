/*
 * Reads a zip archive held completely in memory and unpacks entries on request. Both load methods
 * end in Load, which replaces the old contents and has ReadDirectory check the directory, each
 * local header and the data ranges before the entry list is published. StoredData and ExtractEntry
 * rely on those checks and read the archive bytes at the recorded offsets, so an archive must be
 * loaded first. Alongside, FHeldBytes and FPeakBytes keep count of the memory in use and its
 * highest value.
 */
#include "skin/uLumZipUtils.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace celdomo {
namespace {

constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
// The fixed part of the end record. Its last field, at offset 20, is the length of the comment
// that follows.
constexpr size_t kEndRecordBytes = 22;

// Bounds-checked little-endian reads over the archive bytes.
class TReader {
public:
    // Keeps only the pointer, so the bytes must outlive the reader and must not move.
    TReader(const uint8_t* Data, size_t Size) : FData(Data), FSize(Size) {}
    void Need(size_t At, size_t Count, const char* What) const {
        // Compared by subtraction because At + Count could wrap around. With 100 bytes, At 90 and
        // Count 20 fail as 20 > 10, while At 100 with Count 0 is allowed, as an empty field at the
        // very end needs.
        if (At > FSize || Count > FSize - At) {
            throw EZipFileError(std::string("Zip archive is damaged: ") + What + " past the end");
        }
    }
    uint16_t U16(size_t At) const {
        Need(At, 2, "field");
        return static_cast<uint16_t>(FData[At] | FData[At + 1] << 8);
    }
    uint32_t U32(size_t At) const {
        Need(At, 4, "field");
        // Widened before shifting: a byte of 0x80 or more shifted by 24 wouldn't fit a signed int.
        return static_cast<uint32_t>(FData[At]) | static_cast<uint32_t>(FData[At + 1]) << 8 |
               static_cast<uint32_t>(FData[At + 2]) << 16 |
               static_cast<uint32_t>(FData[At + 3]) << 24;
    }
    std::vector<uint8_t> Bytes(size_t At, size_t Count, const char* What) const {
        Need(At, Count, What);
        return std::vector<uint8_t>(FData + At, FData + At + Count);
    }
    std::string Text(size_t At, size_t Count, const char* What) const {
        Need(At, Count, What);
        return std::string(reinterpret_cast<const char*>(FData + At), Count);
    }
    size_t Size() const { return FSize; }

private:
    const uint8_t* FData;
    size_t FSize;
};

// Entry names are keys only (nothing is ever written out), but a name that would leave a
// folder if it were is a sign of a hostile archive: refuse it.
bool SafeEntryName(const std::string& Name) {
    if (Name.empty() || Name[0] == '/' || Name[0] == '\\') return false;
    if (Name.size() > 1 && Name[1] == ':') return false;
    if (Name.find('\0') != std::string::npos) return false;
    size_t start = 0;
    // The <= lets a name ending in a slash pass through with one last empty part. After the final
    // part start is Size + 1, which ends the loop.
    while (start <= Name.size()) {
        size_t end = Name.find_first_of("/\\", start);
        if (end == std::string::npos) end = Name.size();
        // Only a whole part equal to ".." counts: "a/../b" is refused, "a/..b" is not.
        if (Name.compare(start, end - start, "..") == 0 && end - start == 2) return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

uint32_t ZipCRC32(const uint8_t* Data, size_t Size) {
    uLong crc = crc32(0L, Z_NULL, 0);
    while (Size > 0) {
        // zlib takes its length as uInt, which can be narrower than size_t, so large data goes in
        // pieces of at most 1 GiB. Without data the result is 0, which is what ExtractEntry
        // compares for an empty entry.
        const uInt chunk = static_cast<uInt>(std::min<size_t>(Size, 1u << 30));
        crc = crc32(crc, Data, chunk);
        Data += chunk;
        Size -= chunk;
    }
    return static_cast<uint32_t>(crc);
}

void TZipFile::LoadFromFile(const std::string& FileName) {
    // Cleared before opening, so a file that can't be opened doesn't leave the previous archive's
    // entries behind.
    FArchive.clear();
    FEntries.clear();
    FHeldBytes = FPeakBytes = 0;
    std::ifstream in(FileName, std::ios::binary);
    if (!in) throw EZipFileError("Cannot open zip archive \"" + FileName + "\"");
    Load(std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {}));
}

void TZipFile::LoadFromBuffer(const uint8_t* Data, size_t Size) {
    Load(Size > 0 ? std::vector<uint8_t>(Data, Data + Size) : std::vector<uint8_t>());
}

// Extra is what is in use on top of FHeldBytes: 1000 held plus 500 lifts a peak of 800 to 1500. It
// writes to the object although const, so extracting from several threads at once needs a lock.
void TZipFile::Account(size_t Extra) const {
    FPeakBytes = std::max(FPeakBytes, FHeldBytes + Extra);
}

void TZipFile::Load(std::vector<uint8_t> Archive) {
    FArchive.clear();
    FEntries.clear();
    FHeldBytes = FPeakBytes = 0;
    try {
        FArchive = std::move(Archive);
        FHeldBytes = FArchive.capacity();
        Account(0);
        ReadDirectory();
    } catch (...) {
        // New vectors are assigned because clear() would keep the memory. The peak isn't reset, so
        // it still tells what the failed load needed.
        FArchive = std::vector<uint8_t>();
        FEntries = std::vector<TZipEntry>();
        FHeldBytes = 0;
        throw;
    }
}

void TZipFile::ReadDirectory() {
    const uint8_t* Data = FArchive.data();
    const size_t Size = FArchive.size();
    TReader r(Data, Size);
    if (Size < kEndRecordBytes) throw EZipFileError("Not a zip archive");
    // The end record sits in the last 22 + 65535 bytes (its comment may follow it).
    size_t end = std::string::npos;
    const size_t lowest = Size > kEndRecordBytes + 0xFFFF ? Size - kEndRecordBytes - 0xFFFF : 0;
    // Goes backwards from the last possible position. The decrement sits in the test so that
    // lowest itself is still tried and the unsigned index can stop at 0: for 22 bytes it starts at
    // 1 and tests position 0 only.
    for (size_t at = Size - kEndRecordBytes + 1; at-- > lowest;) {
        // The comment length must fit in the file too, which weeds out signature bytes that turn
        // up by chance inside a comment.
        if (r.U32(at) == kEndSignature && at + kEndRecordBytes + r.U16(at + 20) <= Size) {
            end = at;
            break;
        }
    }
    if (end == std::string::npos) throw EZipFileError("Not a zip archive");
    const uint16_t count = r.U16(end + 10);
    const uint32_t dirSize = r.U32(end + 12);
    const uint32_t dirOffset = r.U32(end + 16);
    // A single-volume archive has both disk numbers 0 and equal entry counts. An offset of all one
    // bits is how zip64 marks a value kept elsewhere.
    if (r.U16(end + 4) != 0 || r.U16(end + 6) != 0 || count != r.U16(end + 8) ||
        dirOffset == 0xFFFFFFFFu) {
        throw EZipFileError("Multi-volume and zip64 archives are not supported");
    }
    r.Need(dirOffset, dirSize, "central directory");

    std::vector<TZipEntry> entries;
    entries.reserve(count);
    size_t held = FHeldBytes + entries.capacity() * sizeof(TZipEntry);
    // Each entry's local header, name, extra field and data: [first, last).
    std::vector<std::pair<size_t, size_t>> ranges;
    ranges.reserve(count);
    held += ranges.capacity() * sizeof(ranges[0]);
    Account(held - FHeldBytes);
    // 64 bits wide, so adding up to 65535 sizes of 32 bits can't overflow and slip under the
    // limit.
    uint64_t declared = 0;
    size_t at = dirOffset;
    for (uint16_t i = 0; i < count; ++i) {
        TZipEntry e;
        TZipCentralHeader& c = e.Central;
        c.Signature = r.U32(at);
        if (c.Signature != kCentralSignature)
            throw EZipFileError("Zip archive is damaged: central directory");
        c.VersionMadeBy = r.U16(at + 4);
        c.VersionNeeded = r.U16(at + 6);
        c.Flags = r.U16(at + 8);
        c.CompressionMethod = r.U16(at + 10);
        c.Time = r.U16(at + 12);
        c.Date = r.U16(at + 14);
        c.CRC32 = r.U32(at + 16);
        c.CompressedSize = r.U32(at + 20);
        c.UncompressedSize = r.U32(at + 24);
        c.NameLength = r.U16(at + 28);
        c.ExtraLength = r.U16(at + 30);
        c.CommentLength = r.U16(at + 32);
        c.DiskStart = r.U16(at + 34);
        c.InternalAttributes = r.U16(at + 36);
        c.ExternalAttributes = r.U32(at + 38);
        c.LocalHeaderOffset = r.U32(at + 42);
        e.FileName = r.Text(at + 46, c.NameLength, "entry name");
        e.CentralExtra = r.Bytes(at + 46 + c.NameLength, c.ExtraLength, "extra field");
        e.Comment = r.Text(at + 46 + c.NameLength + c.ExtraLength, c.CommentLength, "comment");
        // 46 fixed bytes, then name, extra field and comment: with an 8-byte name and nothing else
        // the next record starts 54 bytes on.
        at += 46 + c.NameLength + c.ExtraLength + c.CommentLength;

        if (!SafeEntryName(e.FileName)) {
            throw EZipFileError("Zip archive holds an unsafe entry name \"" + e.FileName + "\"");
        }
        if (c.UncompressedSize > kMaxEntryBytes) {
            throw EZipFileError("Zip entry \"" + e.FileName + "\" is too large");
        }
        declared += c.UncompressedSize;
        if (declared > kMaxTotalBytes) throw EZipFileError("Zip archive holds too much data");

        const size_t lh = c.LocalHeaderOffset;
        TZipLocalHeader& l = e.Local;
        l.Signature = r.U32(lh);
        if (l.Signature != kLocalSignature)
            throw EZipFileError("Zip archive is damaged: local header");
        l.VersionNeeded = r.U16(lh + 4);
        l.Flags = r.U16(lh + 6);
        l.CompressionMethod = r.U16(lh + 8);
        l.Time = r.U16(lh + 10);
        l.Date = r.U16(lh + 12);
        l.CRC32 = r.U32(lh + 14);
        l.CompressedSize = r.U32(lh + 18);
        l.UncompressedSize = r.U32(lh + 22);
        l.NameLength = r.U16(lh + 26);
        l.ExtraLength = r.U16(lh + 28);
        // Writers that stream their output may leave these local fields zero and put the values
        // after the data. ExtractEntry reads Local, so it depends on this overwrite.
        l.CompressedSize = c.CompressedSize;  // the central directory is authoritative
        l.UncompressedSize = c.UncompressedSize;
        l.CRC32 = c.CRC32;
        e.LocalExtra = r.Bytes(lh + 30 + l.NameLength, l.ExtraLength, "extra field");
        // Uses the local lengths, as the local extra field may differ from the central one. A
        // header at 0 with an 8-byte name and no extra field puts the data at 38.
        e.DataOffset = lh + 30 + l.NameLength + l.ExtraLength;
        // StoredData builds its span without a check of its own and depends on this one.
        r.Need(e.DataOffset, c.CompressedSize, "entry data");
        ranges.emplace_back(lh, e.DataOffset + c.CompressedSize);
        // Has to come before the move below, which takes the buffers being counted.
        held += e.FileName.capacity() + e.LocalExtra.capacity() + e.CentralExtra.capacity() +
                e.Comment.capacity();
        Account(held - FHeldBytes);
        entries.push_back(std::move(e));
    }
    // Two entries sharing bytes would let a small archive stand for many big files.
    std::sort(ranges.begin(), ranges.end());
    for (size_t k = 1; k < ranges.size(); ++k) {
        if (ranges[k].first < ranges[k - 1].second) {
            throw EZipFileError("Zip archive is damaged: entries overlap");
        }
    }
    FEntries = std::move(entries);
    FHeldBytes = held;
}

// A bad Index throws std::out_of_range from at(). The span points into FArchive and is invalid
// after the next load.
std::span<const uint8_t> TZipFile::StoredData(size_t Index) const {
    const TZipEntry& e = FEntries.at(Index);
    return std::span<const uint8_t>(FArchive.data() + e.DataOffset, e.Local.CompressedSize);
}

std::vector<uint8_t> TZipFile::ExtractEntry(int Index) const {
    if (Index < 0 || static_cast<size_t>(Index) >= FEntries.size()) {
        throw EZipFileError("Index out of range.");
    }
    const TZipEntry& e = FEntries[static_cast<size_t>(Index)];
    const std::span<const uint8_t> stored = StoredData(static_cast<size_t>(Index));
    if (e.Local.CompressionMethod == 0) {
        Account(stored.size());
        return std::vector<uint8_t>(stored.begin(), stored.end());
    }

    // Raw deflate, inflated to exactly the recorded size and never beyond it. The output grows
    // with what really comes out, so a declared size the stream does not fill costs nothing.
    constexpr size_t kFirstChunk = 64u << 10;
    const size_t want = e.Local.UncompressedSize;
    std::vector<uint8_t> out;
    z_stream z{};
    // Negative window bits tell zlib to expect no header and no trailing checksum, so the CRC
    // comparison below is what checks the content.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw EZipFileError("inflate cannot start");
    z.next_in = const_cast<Bytef*>(stored.data());
    z.avail_in = static_cast<uInt>(stored.size());
    size_t produced = 0;
    int rc = Z_OK;
    // Stops when the size is reached, the stream ends or zlib reports an error, including running
    // out of input. An entry of size 0 never enters the loop.
    while (produced < want && rc == Z_OK) {
        if (produced == out.size()) {
            // Doubles up to the wanted size: 200000 bytes are reached through 65536 and 131072.
            // Since resizing can move the buffer, next_out is set anew on each round.
            out.resize(std::min(want, std::max(kFirstChunk, out.size() * 2)));
            Account(out.capacity());
        }
        z.next_out = out.data() + produced;
        z.avail_out = static_cast<uInt>(out.size() - produced);
        rc = inflate(&z, Z_NO_FLUSH);
        produced = out.size() - z.avail_out;
    }
    inflateEnd(&z);
    // A stream that ended early is dropped whole, and the CRC is then taken over no bytes. When
    // the size was reached, out is exactly want bytes long and needs no trimming.
    if (produced < want) out.clear();
    if (ZipCRC32(out.data(), out.size()) != e.Local.CRC32) {
        throw EZipFileCRCError("CRC Error in \"" + e.FileName + "\".");
    }
    return out;
}

}  // namespace celdomo
