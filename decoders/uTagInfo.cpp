#include "decoders/uTagInfo.h"

#include <algorithm>
#include <cstdlib>

#include "platform/uGlobalFunc.h"

namespace celdomo {

TTagInfo::TTagInfo()
    : FMPEGReader(std::make_unique<TMPEGaudio>()),
      FOggReader(std::make_unique<TOggVorbis>()),
      FWMAReader(std::make_unique<TWMAfile>()),
      FWAVReader(std::make_unique<TWAVfile>()),
      FAPEReader(std::make_unique<TAPEtag>()) {}

TTagInfo::~TTagInfo() = default;

void TTagInfo::ResetReaders() {
    FMPEGReader->ResetData();
    FOggReader->ResetData();
    FWMAReader->ResetData();
    FWAVReader->ResetData();
    FAPEReader->ResetData();
    FTagKind = tkNone;
}

bool TTagInfo::LoadFromFile(const std::string& FileName) {
    if (FileSizeOf(FileName) < 128) {
        // Nothing is read, and nothing of the song before may be reported as this one's.
        ResetReaders();
        return false;
    }
    FFileName = FileName;
    // A RIFF WAVE header of sound the WAV decoder plays wins: the samples of a PCM song can
    // look like MPEG frames, a WAV header never appears by chance.
    if (FWAVReader->ReadFromFile(FileName)) {
        FMPEGReader->ResetData();
    } else {
        FMPEGReader->ReadFromFile(FileName);
    }
    FOggReader->ReadFromFile(FileName);
    FWMAReader->ReadFromFile(FileName);
    FAPEReader->ReadFromFile(FileName);

    if (FMPEGReader->Valid()) {
        FTagKind = tkMPEG;
    } else if (FWMAReader->Valid()) {
        FTagKind = tkWMA;
    } else if (FAPEReader->Exists()) {
        FTagKind = tkAPE;
    } else if (FWAVReader->Valid()) {
        FTagKind = tkWAV;
    } else if (FOggReader->Valid()) {
        FTagKind = tkOgg;
    } else {
        FTagKind = tkNone;
    }
    return FTagKind != tkNone;
}

int32_t TTagInfo::GetBitRate() {
    if (FMPEGReader->Valid()) {
        if (FMPEGReader->XingFound()) {
            // A VBR song is described by its first frame, as the suite's player shows it.
            const int32_t first = FMPEGReader->FirstFrameBitRate();
            if (first > 0) return first;
        }
        return FMPEGReader->BitRate();
    }
    if (FOggReader->Valid()) return FOggReader->BitRate();
    if (FWMAReader->Valid()) return FWMAReader->BitRate();
    if (FWAVReader->Valid()) {
        const double bits = static_cast<double>(FWAVReader->SampleRate()) *
                            FWAVReader->BitsPerSample() * FWAVReader->Channels();
        return static_cast<int32_t>(Round(bits / 1000.0));
    }
    return -1;
}

bool TTagInfo::VariableRate() const { return FMPEGReader->Valid() && FMPEGReader->Variable(); }

int32_t ShownBitRate(int32_t TagKbps, int32_t DecoderKbps, bool Variable) {
    if (DecoderKbps <= 0) return TagKbps > 0 ? TagKbps : -1;
    if (TagKbps <= 0 || Variable) return DecoderKbps;
    // Tags and padding make a constant rate's average stray a little; below 32 kbps a
    // quarter of the rate is already far.
    const int32_t slack = std::max(std::min(8, TagKbps / 4), TagKbps / 10);
    return std::abs(TagKbps - DecoderKbps) > slack ? DecoderKbps : TagKbps;
}

}  // namespace celdomo
