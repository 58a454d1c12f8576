/*
 * Assembles zip archives in memory from a list of TZipSpec entries. MakeZip goes through the list
 * once, writing local records to the output and directory records to a second buffer, then appends
 * that buffer and the end record. RawDeflate supplies the compressed data, and Bytes turns text
 * into entry content. Values a test sets in a spec are written as they are, even when they
 * contradict the data.
 */
#pragma once
// A tiny zip writer for tests: stored or raw-deflated entries, with the CRC and sizes the
// test chooses, so damaged archives can be made on purpose.
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "skin/uLumZipUtils.h"

namespace celdomo::test {

// The constructor lets tests write entries as short brace lists. LocalOf and StoredSize are not
// among its parameters and have to be set on the finished object.
struct TZipSpec {
    TZipSpec(std::string name, std::vector<uint8_t> content, bool deflate,
             std::optional<uint32_t> crc = std::nullopt,
             std::optional<uint32_t> uncompressedSize = std::nullopt)
        : Name(std::move(name)),
          Content(std::move(content)),
          Deflate(deflate),
          CRC(crc),
          UncompressedSize(uncompressedSize) {}
    std::string Name;
    std::vector<uint8_t> Content;
    bool Deflate = false;
    std::optional<uint32_t> CRC;               // recorded CRC; default: the right one
    std::optional<uint32_t> UncompressedSize;  // recorded size; default: the right one
    // Hostile layouts: a central entry with no local record of its own that points at the
    // local header of an earlier entry, and a recorded stored size larger than the data.
    std::optional<size_t> LocalOf;
    std::optional<uint32_t> StoredSize;
};

// Negative window bits make zlib leave out its own header and trailer, as zip entries require. The
// buffer has at least deflateBound bytes, so one call with Z_FINISH completes the stream, and the
// unused rest is cut off by total_out.
inline std::vector<uint8_t> RawDeflate(const std::vector<uint8_t>& In) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> out(deflateBound(&z, In.size()) + 16);
    z.next_in = const_cast<Bytef*>(In.data());
    z.avail_in = static_cast<uInt>(In.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(z.total_out), out.end());
    deflateEnd(&z);
    return out;
}

inline std::vector<uint8_t> MakeZip(const std::vector<TZipSpec>& Entries) {
    std::vector<uint8_t> out, central;
    // Zip numbers are little-endian: 0x1234 is written as 34 12. Bits above the low 16 are dropped
    // without notice.
    auto put16 = [](std::vector<uint8_t>& v, uint32_t x) {
        v.push_back(static_cast<uint8_t>(x));
        v.push_back(static_cast<uint8_t>(x >> 8));
    };
    auto put32 = [&](std::vector<uint8_t>& v, uint32_t x) {
        put16(v, x & 0xFFFF);
        put16(v, x >> 16);
    };
    std::vector<uint32_t> offsets, storedSizes;
    for (const TZipSpec& e : Entries) {
        const std::vector<uint8_t> data = e.Deflate ? RawDeflate(e.Content) : e.Content;
        // The checksum covers the content before compression, so it is the same for a stored and a
        // deflated entry.
        const uint32_t crc = e.CRC.value_or(ZipCRC32(e.Content.data(), e.Content.size()));
        const uint32_t size = e.UncompressedSize.value_or(static_cast<uint32_t>(e.Content.size()));
        const bool shared = e.LocalOf.has_value();
        // LocalOf must name an entry earlier in the list, since only those have an offset by now;
        // at() throws for any other index.
        const uint32_t offset = shared ? offsets.at(*e.LocalOf) : static_cast<uint32_t>(out.size());
        const uint32_t stored = e.StoredSize.value_or(shared ? storedSizes.at(*e.LocalOf)
                                                             : static_cast<uint32_t>(data.size()));
        // Shared entries are recorded too, which keeps these lists in step with the indexes
        // LocalOf uses.
        offsets.push_back(offset);
        storedSizes.push_back(stored);
        if (!shared) {
            put32(out, 0x04034b50);
            put16(out, 20);
            put16(out, 0);
            put16(out, e.Deflate ? 8 : 0);
            put16(out, 0);
            put16(out, 0);
            put32(out, crc);
            // The local record keeps the true data size. A StoredSize set by the test goes only
            // into the directory record, so the two can disagree.
            put32(out, static_cast<uint32_t>(data.size()));
            put32(out, size);
            put16(out, static_cast<uint32_t>(e.Name.size()));
            put16(out, 0);
            out.insert(out.end(), e.Name.begin(), e.Name.end());
            out.insert(out.end(), data.begin(), data.end());
        }

        put32(central, 0x02014b50);
        put16(central, 20);
        put16(central, 20);
        put16(central, 0);
        put16(central, e.Deflate ? 8 : 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, crc);
        put32(central, stored);
        put32(central, size);
        put16(central, static_cast<uint32_t>(e.Name.size()));
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, 0);
        put32(central, offset);
        central.insert(central.end(), e.Name.begin(), e.Name.end());
    }
    // Taken before the directory is appended, since this is where it starts.
    const uint32_t dirOffset = static_cast<uint32_t>(out.size());
    out.insert(out.end(), central.begin(), central.end());
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<uint32_t>(Entries.size()));
    put16(out, static_cast<uint32_t>(Entries.size()));
    put32(out, static_cast<uint32_t>(central.size()));
    put32(out, dirOffset);
    put16(out, 0);
    return out;
}

inline std::vector<uint8_t> Bytes(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

}  // namespace celdomo::test
