#pragma once
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace celdomo {

// Raised for an archive that cannot be read and for an entry index out of range.
class EZipFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// An extracted entry whose CRC-32 differs from the one recorded for it.
class EZipFileCRCError : public EZipFileError {
public:
    using EZipFileError::EZipFileError;
};

// Local file header fields, in the zip format's own terms.
struct TZipLocalHeader {
    uint32_t Signature = 0;
    uint16_t VersionNeeded = 0;
    uint16_t Flags = 0;
    uint16_t CompressionMethod = 0;
    uint16_t Time = 0;
    uint16_t Date = 0;
    uint32_t CRC32 = 0;
    uint32_t CompressedSize = 0;
    uint32_t UncompressedSize = 0;
    uint16_t NameLength = 0;
    uint16_t ExtraLength = 0;
};

// Central directory header fields.
struct TZipCentralHeader {
    uint32_t Signature = 0;
    uint16_t VersionMadeBy = 0;
    uint16_t VersionNeeded = 0;
    uint16_t Flags = 0;
    uint16_t CompressionMethod = 0;
    uint16_t Time = 0;
    uint16_t Date = 0;
    uint32_t CRC32 = 0;
    uint32_t CompressedSize = 0;
    uint32_t UncompressedSize = 0;
    uint16_t NameLength = 0;
    uint16_t ExtraLength = 0;
    uint16_t CommentLength = 0;
    uint16_t DiskStart = 0;
    uint16_t InternalAttributes = 0;
    uint32_t ExternalAttributes = 0;
    uint32_t LocalHeaderOffset = 0;
};

struct TZipEntry {
    TZipLocalHeader Local;
    std::string FileName;
    std::vector<uint8_t> LocalExtra;
    size_t DataOffset = 0;  // where the stored bytes start in the archive
    TZipCentralHeader Central;
    std::vector<uint8_t> CentralExtra;
    std::string Comment;
};

// The CRC-32 of the zip format (IEEE 802.3); 0 for no bytes.
uint32_t ZipCRC32(const uint8_t* Data, size_t Size);

// A zip archive held in memory once: the entries of its central directory, in order, each
// read from the archive bytes only when it is extracted.
// Threading: user-interface thread only.
class TZipFile {
public:
    // Entries larger than this when inflated are refused, and so are archives whose entries
    // together declare more than kMaxTotalBytes, so an archive cannot make us allocate without
    // bound.
    static constexpr uint32_t kMaxEntryBytes = 64u << 20;
    static constexpr uint64_t kMaxTotalBytes = 256u << 20;

    // Reads a whole archive. Throws EZipFileError naming what is wrong (entries whose local
    // headers or data overlap are refused: a small archive could otherwise list one big entry
    // many times); on failure the object is left empty.
    void LoadFromFile(const std::string& FileName);
    void LoadFromBuffer(const uint8_t* Data, size_t Size);

    size_t Count() const { return FEntries.size(); }
    const TZipEntry& Entry(size_t Index) const { return FEntries.at(Index); }
    // The stored (possibly compressed) bytes of entry Index, inside the archive copy.
    std::span<const uint8_t> StoredData(size_t Index) const;

    // The uncompressed bytes of entry Index. Stored entries come back as they are; others
    // are inflated to exactly their recorded size (empty when fewer bytes come out) and
    // checked against their CRC-32. Throws "Index out of range." and EZipFileCRCError.
    std::vector<uint8_t> ExtractEntry(int Index) const;

    // The reader's own accounting of the bytes it allocates: what it holds now (the archive
    // copy and the entry table), and the most it has held at once since loading, an
    // extraction's output buffer included.
    size_t HeldBytes() const { return FHeldBytes; }
    size_t PeakBytes() const { return FPeakBytes; }

private:
    void Load(std::vector<uint8_t> Archive);
    void ReadDirectory();
    void Account(size_t Extra) const;

    std::vector<uint8_t> FArchive;
    std::vector<TZipEntry> FEntries;
    size_t FHeldBytes = 0;
    mutable size_t FPeakBytes = 0;
};

}  // namespace celdomo
