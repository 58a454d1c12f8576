// Feeds arbitrary bytes to the WAV decoder as a file: Open, a seek and reads to the end.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "decoders/uWAVDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    static const int fd = memfd_create("wav_fuzz", 0);
    if (fd < 0) return 0;
    if (ftruncate(fd, 0) != 0 || pwrite(fd, Data, Size, 0) != static_cast<ssize_t>(Size)) return 0;
    const std::string name = "/proc/self/fd/" + std::to_string(fd);
    celdomo::TWAVDecoder decoder;
    if (!decoder.Open(name, false)) return 0;
    std::vector<uint8_t> buffer(7001);
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < 64; ++i) {
            uint32_t size = static_cast<uint32_t>(buffer.size() - (i % 5));
            if (!decoder.Read(buffer.data(), size)) break;
            decoder.GetPosition();
        }
        decoder.Seek(0.37);
    }
    return 0;
}
