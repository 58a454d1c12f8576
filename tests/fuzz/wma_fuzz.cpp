// Feeds arbitrary bytes to the WMA decoder as a file: Open (indexed or shared), seeks and
// reads to the end.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "decoders/uWMADecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    static const int fd = memfd_create("wma_fuzz", 0);
    if (fd < 0) return 0;
    if (ftruncate(fd, 0) != 0 || pwrite(fd, Data, Size, 0) != static_cast<ssize_t>(Size)) return 0;
    const std::string name = "/proc/self/fd/" + std::to_string(fd);
    static celdomo::TWMADecoder decoder;  // reused across files, as the player does
    // The last byte picks the shared open (no index) for some inputs.
    const bool shared = Size > 0 && (Data[Size - 1] & 1) != 0;
    if (!decoder.Open(name, shared)) {
        decoder.Close();
        return 0;
    }
    std::vector<uint8_t> buffer(9001);
    for (double percent : {0.0, 0.6, 0.1}) {
        for (int i = 0; i < 256; ++i) {
            uint32_t size = static_cast<uint32_t>(buffer.size() - (i % 7));
            if (!decoder.Read(buffer.data(), size)) break;
            decoder.GetPosition();
        }
        decoder.Seek(percent);
    }
    // To the sample, as a ring is read: from the packet before the one that holds it.
    decoder.SeekToFrame(static_cast<int64_t>(Size) * 37 % 90000);
    uint32_t size = static_cast<uint32_t>(buffer.size());
    decoder.Read(buffer.data(), size);
    decoder.Close();
    return 0;
}
