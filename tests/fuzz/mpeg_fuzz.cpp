// Open + Read (+ Seek, GetPosition) of the MPEG decoder over arbitrary file contents.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "decoders/uMPG123Decoder.h"

namespace {

// Random bytes rarely hold two headers one frame apart, so inputs whose first byte has bit 1
// set are read as a recipe instead: each step takes 3 bytes for a header (forced to a valid
// one) and fills the frame body from what follows, with an occasional junk byte between frames.
std::vector<uint8_t> Frames(const uint8_t* Data, size_t Size) {
    std::vector<uint8_t> out;
    size_t i = 1;
    while (i + 3 <= Size && out.size() < (1u << 20)) {
        uint8_t h[4] = {0xFF, static_cast<uint8_t>(0xE0 | Data[i]), Data[i + 1], Data[i + 2]};
        i += 3;
        if (((h[1] >> 3) & 3) == 1) h[1] ^= 0x10;
        if (((h[1] >> 1) & 3) == 0) h[1] |= 0x02;
        if ((h[2] >> 4) == 0 || (h[2] >> 4) == 15)
            h[2] = static_cast<uint8_t>((h[2] & 0x0F) | 0x90);
        if (((h[2] >> 2) & 3) == 3) h[2] &= 0xF3;
        if ((h[3] & 3) == 2) h[3] &= 0xFC;
        const size_t size = celdomo::FrameSizeOf(celdomo::DecodeFrameHeader(h));
        out.insert(out.end(), h, h + 4);
        for (size_t k = 4; k < size; ++k) out.push_back(i < Size ? Data[i++ % Size] : 0);
        if (i < Size && Data[i] == 0x55) out.push_back(Data[i++]);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    // An anonymous in-memory file: nothing is left behind when the run ends.
    static const int fd = memfd_create("mpeg_fuzz", 0);
    if (fd < 0) return 0;
    std::vector<uint8_t> file;
    if (Size > 0 && (Data[0] & 2) != 0) {
        file = Frames(Data, Size);
    } else if (Size > 0) {
        file.assign(Data, Data + Size);
    }
    if (ftruncate(fd, 0) != 0 ||
        pwrite(fd, file.data(), file.size(), 0) != static_cast<ssize_t>(file.size())) {
        return 0;
    }
    const std::string name = "/proc/self/fd/" + std::to_string(fd);

    celdomo::TMPG123Decoder decoder;
    if (decoder.Open(name, Size > 0 && (Data[0] & 1) != 0)) {
        std::vector<uint8_t> buf(8192);
        // Bounded: a decoder that never ends would show as a timeout, not as a long run here.
        for (int i = 0; i < 4096; ++i) {
            uint32_t n = static_cast<uint32_t>(1 + (i * 977) % buf.size());
            if (!decoder.Read(buf.data(), n)) break;
        }
        decoder.GetPosition();
        decoder.Seek(0.5);
        decoder.GetPosition();
        uint32_t n = static_cast<uint32_t>(buf.size());
        decoder.Read(buf.data(), n);
        // To the sample, inside a frame, as a ring is read.
        decoder.SeekToFrame(static_cast<int64_t>(Size) * 37 % 5000);
        n = static_cast<uint32_t>(buf.size());
        decoder.Read(buf.data(), n);
    }
    decoder.Close();
    return 0;
}
