// Feeds arbitrary bytes to the WAV decoder as a file: Open, a seek and reads to the end, a
// seek to the sample, and the song reader's whole read as the waveform scan does it.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "decoders/uSongReader.h"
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
    decoder.SeekToFrame(Size % 3001);
    uint32_t size = static_cast<uint32_t>(buffer.size());
    decoder.Read(buffer.data(), size);
    decoder.Close();

    // Only the WAV decoder, as the scan and the snap reader read a WAV song.
    celdomo::TSongReader reader([](celdomo::TDecoderType Type) {
        return Type == celdomo::dtWAV ? std::make_unique<celdomo::TWAVDecoder>() : nullptr;
    });
    std::string error;
    if (!reader.Open(name, error)) return 0;
    // Every sample handed on is touched, so that reading past a buffer shows.
    int64_t sum = 0;
    auto sink = [&sum](const int32_t* Samples, int64_t Frames) {
        for (int64_t k = 0; k < Frames; ++k) sum += Samples[k];
    };
    reader.Read(0, 200000, sink, error);
    reader.Read(reader.FrameOfMs(7), 777, sink, error);
    static volatile int64_t kept;
    kept = sum;
    return 0;
}
