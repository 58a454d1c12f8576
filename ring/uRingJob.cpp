#include "ring/uRingJob.h"

#include "decoders/uDecoderChoice.h"
#include "ring/uAACEncoder.h"
#include "ring/uMP3Encoder.h"
#include "ring/uOpusEncoder.h"
#include "ring/uRingMaker.h"
#include "ring/uVorbisEncoder.h"
#include "ring/uWAVEncoder.h"

namespace celdomo {
namespace {

// The index of the bit-rate table used when a rate is not in it: 128 kbit/s.
constexpr int32_t kDefaultBitrateIndex = 7;

}  // namespace

std::optional<TRingFormat> RingFormatOfFile(const std::string& FileName) {
    const std::string ext = LowerExtension(FileName);
    for (const TRingFormatName& f : kRingFormats) {
        if (ext == f.Extension) return f.Format;
    }
    return {};
}

const char* RingFormatExtension(TRingFormat Format) {
    for (const TRingFormatName& f : kRingFormats) {
        if (f.Format == Format) return f.Extension;
    }
    return kRingFormats[0].Extension;
}

std::string RingFormatExtensions() {
    std::string known;
    for (const TRingFormatName& f : kRingFormats) {
        known += (known.empty() ? "" : ", ") + std::string(f.Extension);
    }
    return known;
}

std::unique_ptr<TEncoderModule> CreateRingEncoder(const TRingJobOptions& Options) {
    switch (Options.Format) {
        case TRingFormat::MP3: {
            auto mp3 = std::make_unique<TMP3Encoder>();
            mp3->SetBitrateIndex(static_cast<uint8_t>(
                KbpsToBitrateIndex(Options.BitrateKbps, kDefaultBitrateIndex)));
            return mp3;
        }
        case TRingFormat::M4R:
        case TRingFormat::M4A: {
            auto aac = std::make_unique<TAACEncoder>();
            aac->SetBitrateKbps(Options.BitrateKbps);
            return aac;
        }
        case TRingFormat::Ogg: {
            auto ogg = std::make_unique<TVorbisEncoder>();
            if (Options.Quality >= -1) {
                ogg->SetQuality(Options.Quality);
            } else {
                ogg->SetBitrateKbps(Options.BitrateKbps);
            }
            return ogg;
        }
        case TRingFormat::Opus: {
            auto opus = std::make_unique<TOpusEncoder>();
            opus->SetBitrateKbps(Options.BitrateKbps);
            return opus;
        }
        case TRingFormat::WAV:
            break;
    }
    return std::make_unique<TWAVEncoder>();
}

bool StartRingJob(TRingMaker& Maker, std::unique_ptr<TDecoderModule> Decoder,
                  const TRingJobOptions& Options, const std::string& OutFile) {
    std::unique_ptr<TEncoderModule> encoder = CreateRingEncoder(Options);
    encoder->SetTags(Options.Tags);
    Maker.PrepareWith(std::move(Decoder), std::move(encoder));
    return Maker.Convert(OutFile, Options.StartMs, Options.EndMs, Options.FadeInMs,
                         Options.FadeOutMs, Options.Gain, Options.Channels);
}

bool StartRingJob(TRingMaker& Maker, const std::string& Song, TDecoderType DecoderType,
                  const TRingJobOptions& Options, const std::string& OutFile) {
    // The previous job's decoder goes before the next one opens the song.
    Maker.PrepareWith(nullptr, nullptr);
    TRingJobOptions options = Options;
    if (options.Tags.Title.empty() && options.Tags.Artist.empty()) options.Tags = SongTags(Song);
    return StartRingJob(Maker, OpenRingDecoder(Song, DecoderType), options, OutFile);
}

bool StartRingJob(TRingMaker& Maker, TDecoderSet& Decoders, TDecoderType Chosen,
                  const TRingJobOptions& Options, const std::string& OutFile) {
    return StartRingJob(Maker, Decoders.Release(Chosen), Options, OutFile);
}

}  // namespace celdomo
