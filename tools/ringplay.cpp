// ringplay: plays a song through one output module, so the outputs can be heard.
//   ringplay [--output ds|fade|waveout|ks] [--device N] [--seconds S] SONG
//   ringplay --list
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "decoders/uDecoderChoice.h"
#include "player/uDSoundOutputEx.h"
#include "player/uOutputModule.h"
#include "player/uSoundDeviceEnum.h"

using namespace celdomo;

namespace {

void Usage() {
    std::fprintf(stderr,
                 "usage: ringplay [--output ds|fade|waveout|ks] [--device N] [--seconds S] SONG\n"
                 "       ringplay --list\n");
}

void List() {
    std::printf("DirectSound devices (--output ds|fade):\n");
    for (int32_t i = 0; i < DSDeviceList().Count(); ++i) {
        std::printf("  %d  %s\n", i, DSDeviceList().Items(i).FDescription.c_str());
    }
    std::printf("waveOut devices (--output waveout; outside the list: the wave mapper):\n");
    for (int32_t i = 0; i < WaveOutDeviceList().Count(); ++i) {
        std::printf("  %d  %s\n", i, WaveOutDeviceList().Items(i).FName.c_str());
    }
    std::printf("kernel-streaming devices (--output ks):\n");
    for (int32_t i = 0; i < KStreamDeviceList().Count(); ++i) {
        std::printf("  %d  %s  (%s)\n", i, KStreamDeviceList().Items(i).FName.c_str(),
                    KStreamDeviceList().Items(i).FDeviceID.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string outputName = "ds";
    int32_t device = 0;
    double seconds = 0;
    std::string song;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--list") {
            List();
            return 0;
        } else if (arg == "--output" && i + 1 < argc) {
            outputName = argv[++i];
        } else if (arg == "--device" && i + 1 < argc) {
            device = static_cast<int32_t>(std::strtol(argv[++i], nullptr, 10));
        } else if (arg == "--seconds" && i + 1 < argc) {
            seconds = std::strtod(argv[++i], nullptr);
        } else if (!arg.empty() && arg[0] != '-' && song.empty()) {
            song = arg;
        } else {
            Usage();
            return 2;
        }
    }
    uint8_t kind;
    bool fade = false;
    if (outputName == "ds") {
        kind = 0;
    } else if (outputName == "fade") {
        kind = 0;
        fade = true;
    } else if (outputName == "waveout") {
        kind = 1;
    } else if (outputName == "ks") {
        kind = 2;
    } else {
        Usage();
        return 2;
    }
    if (song.empty()) {
        Usage();
        return 2;
    }

    TDecoderSet decoders;
    const TDecoderType type = ChooseDecoder(decoders, song, true);
    TDecoderModule* decoder = decoders.Get(type);
    if (decoder == nullptr) {
        std::fprintf(stderr, "ringplay: cannot decode %s\n", song.c_str());
        return 1;
    }
    const TAudioInfo info = decoder->FInfo;
    auto output = TOutputModuleFactory::CreateOutput(kind, device, fade);
    if (output == nullptr || !output->Open(info)) {
        std::fprintf(stderr, "ringplay: the output cannot play %d Hz, %d channels, %d bits\n",
                     info.SampleRate, info.Channels, info.BitsPerSample);
        return 1;
    }
    std::printf("%s: %d Hz, %d channels, %d bits, %d ms, through %s\n", song.c_str(),
                info.SampleRate, info.Channels, info.BitsPerSample, info.Duration,
                outputName.c_str());
    output->SetVolume(100);
    output->SetBalance(50);
    output->SetPaused(false);

    // The filler's work in its simplest form: every 20 ms top the output up.
    const uint32_t bytesPerSecond = output->FFormat.AvgBytesPerSec;
    const uint64_t limit = seconds > 0 ? static_cast<uint64_t>(seconds * bytesPerSecond) : 0;
    std::vector<uint8_t> buffer(65536);
    uint32_t pending = 0;
    uint64_t written = 0;
    bool decodeEnded = false;
    bool lastWritten = false;
    const bool fading = dynamic_cast<TDSoundOutputEx*>(output.get()) != nullptr;
    auto next = std::chrono::steady_clock::now();
    while (true) {
        // The fading output reports the end once the sound is in its ring; wait until it
        // has been heard as well.
        if (lastWritten && output->IsPlayFinished() &&
            (!fading || output->GetBufferedBytes() <= 0)) {
            break;
        }
        int32_t free = output->GetFreeSpace();
        while (!lastWritten && free >= 2048) {
            const uint32_t chunk = std::min<uint32_t>(static_cast<uint32_t>(free), 65536);
            while (pending < chunk && !decodeEnded) {
                uint32_t len = chunk - pending;
                decodeEnded = !decoder->Read(buffer.data() + pending, len);
                pending += len;
            }
            uint32_t n = std::min(pending, chunk);
            if (limit > 0 && written + n >= limit) {
                n = static_cast<uint32_t>(limit - written);
                decodeEnded = true;
            }
            const bool last = decodeEnded && n == pending;
            const int32_t took = output->Write(buffer.data(), static_cast<int32_t>(n), last);
            if (took <= 0 && !last) break;
            written += static_cast<uint32_t>(std::max(took, 0));
            std::memmove(buffer.data(), buffer.data() + took, pending - took);
            pending -= static_cast<uint32_t>(took);
            if (last) lastWritten = true;
            free -= took;
        }
        const uint64_t heard = written - static_cast<uint64_t>(output->GetBufferedBytes());
        std::printf("\r%6.1f s", bytesPerSecond ? static_cast<double>(heard) / bytesPerSecond : 0);
        std::fflush(stdout);
        next += std::chrono::milliseconds(20);
        std::this_thread::sleep_until(next);
    }
    std::printf("\n");
    output->SetPaused(true);
    output->Close();
    return 0;
}
