/*
 * Turns a ring's options into a running conversion. A preset fills in format and rate,
 * FitRingOptions picks the bit rate that meets a size target, and StartRingJob builds the encoder,
 * tells it the expected size and hands it to the ring maker together with the decoder.
 * StartRingJob does not search for a rate itself, so a target in MaxKB changes the rate only if
 * FitRingOptions ran on the same options before. The extension and tag lookups tie each format to
 * its file name and its kind of tags.
 */
#include "ring/uRingJob.h"

#include <cctype>

#include "decoders/uDecoderChoice.h"
#include "platform/uGlobalFunc.h"
#include "ring/uAACEncoder.h"
#include "ring/uMP3Encoder.h"
#include "ring/uOpusEncoder.h"
#include "ring/uRingEstimate.h"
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
    // A format that is not in the table gets the first entry's extension, so the result is never
    // null.
    return kRingFormats[0].Extension;
}

std::string RingFormatExtensions() {
    std::string known;
    for (const TRingFormatName& f : kRingFormats) {
        known += (known.empty() ? "" : ", ") + std::string(f.Extension);
    }
    return known;
}

TTagFormat RingTagFormat(TRingFormat Format) {
    switch (Format) {
        case TRingFormat::MP3:
            return TTagFormat::MP3;
        case TRingFormat::M4R:
        case TRingFormat::M4A:
            return TTagFormat::MP4;
        case TRingFormat::Ogg:
            return TTagFormat::Vorbis;
        case TRingFormat::Opus:
            return TTagFormat::Opus;
        case TRingFormat::WAV:
            break;
    }
    return TTagFormat::None;
}

std::optional<TRingPreset> RingPresetOfName(const std::string& Name) {
    struct TPresetName {
        const char* Name;
        TRingPreset Preset;
    };
    static constexpr TPresetName kPresets[] = {{"custom", TRingPreset::Custom},
                                               {"iphone", TRingPreset::IPhone},
                                               {"android", TRingPreset::Android},
                                               {"small", TRingPreset::Small}};
    std::string lower = Name;
    // The cast matters: tolower is undefined for negative values, which the bytes of a non-ASCII
    // name can be where char is signed.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const TPresetName& p : kPresets) {
        if (lower == p.Name) return p.Preset;
    }
    return {};
}

// Writes just the fields a preset cares about and leaves the rest as they were. Android sets no
// bit rate because its quality takes precedence in CreateRingEncoder; Small sets none because
// FitRingOptions derives it from MaxKB.
void ApplyRingPreset(TRingPreset Preset, TRingJobOptions& Options) {
    Options.Preset = Preset;
    switch (Preset) {
        case TRingPreset::IPhone:
            Options.Format = TRingFormat::M4R;
            Options.BitrateKbps = 256;
            Options.Quality = TRingJobOptions::kNoQuality;
            break;
        case TRingPreset::Android:
            Options.Format = TRingFormat::Ogg;
            Options.Quality = 5;
            break;
        case TRingPreset::Small:
            Options.Format = TRingFormat::MP3;
            Options.MaxKB = kSmallMaxKB;
            break;
        case TRingPreset::Custom:
            break;
    }
}

namespace {

// How far the written size may come out above the estimate.
double EstimateTolerance(TRingFormat Format) {
    // The factor is applied to the estimate before it is compared with the limit. At 500 KB
    // (512,000 bytes) and 1.03, an AAC ring passes with an estimate of up to about 497,087 bytes.
    switch (Format) {
        case TRingFormat::WAV:
        case TRingFormat::MP3:
            return 1.005;
        case TRingFormat::M4R:
        case TRingFormat::M4A:
            return 1.03;  // the AAC encoder's rate depends most on the music
        default:
            return 1.02;
    }
}

}  // namespace

bool FitRingOptions(TRingJobOptions& Options, const TAudioInfo& Song, TRingFit& Fit) {
    // Comes before the length is read, so the size is worked out for the limited ring, and before
    // the return below, so its notices are collected without a size target too.
    LimitRingType(Options, &Fit.Notices);
    if (Options.MaxKB <= 0) return true;
    const int32_t ms = RingLengthMs(Options);
    const int32_t channels = Options.Channels == 1 || Song.Channels == 1 ? 1 : Song.Channels;
    const double limit = Options.MaxKB * 1024.0;
    const double tolerance = EstimateTolerance(Options.Format);
    // The tags count too: a long title must not push a ring over its target.
    const auto tags =
        static_cast<double>(RingTagBytes(RingTagFormat(Options.Format), Options.Tags));
    // Leaves Options.Quality out, so that an Ogg ring is judged by the rate under test. For a 30 s
    // MP3 and 500 KB, tags aside, 160 kbit/s comes to about 605,400 bytes with the tolerance and
    // fails; 128 comes to about 484,500 and fits.
    auto fits = [&](int32_t Kbps) {
        return (static_cast<double>(EstimateRingBytes(Options.Format, Kbps,
                                                      TRingJobOptions::kNoQuality, ms, channels,
                                                      Song.SampleRate, Song.BitsPerSample)) +
                tags) *
                   tolerance <=
               limit;
    };
    const TRateRange range = RingRateRange(Options.Format);
    // WAV has no rate to lower, and its estimate ignores the one passed in, so a single test
    // decides.
    if (range.MaxKbps == 0) {
        if (fits(0)) return true;
        Fit.Error =
            "a WAV ring of this section does not fit in " + std::to_string(Options.MaxKB) + " KB";
        return false;
    }
    // Goes down from the format's top rate, so the first fit is the highest one. The rate asked
    // for is no ceiling: a ring with room to spare gets a higher one. AAC estimates stop growing
    // above AacTopKbps, so a song of low sample rate can settle on 256.
    for (int32_t kbps = range.MaxKbps; kbps >= range.MinKbps; --kbps) {
        // The fallback of -1 marks a rate that the MP3 table lacks.
        if (!range.Continuous && KbpsToBitrateIndex(kbps, -1) < 0) continue;
        if (!fits(kbps)) continue;
        // Reads the old rate and quality, so it must come before they are overwritten below.
        // Giving up a set quality is worth a notice even when the rate stays the same.
        if (kbps != Options.BitrateKbps || Options.Quality >= -1) {
            Fit.Notices.push_back("bit rate " + std::to_string(kbps) +
                                  " kbit/s keeps the ring within " + std::to_string(Options.MaxKB) +
                                  " KB");
        }
        Options.BitrateKbps = kbps;
        // Without this CreateRingEncoder would go on encoding Ogg by quality and ignore the rate
        // just found.
        Options.Quality = TRingJobOptions::kNoQuality;
        return true;
    }
    Fit.Error = "this section does not fit in " + std::to_string(Options.MaxKB) + " KB even at " +
                std::to_string(range.MinKbps) + " kbit/s";
    return false;
}

double CodecPeakRoomDb(TRingFormat Format) {
    switch (Format) {
        case TRingFormat::WAV:
            return 0.1;  // the rounding to whole samples
        case TRingFormat::M4R:
        case TRingFormat::M4A:
            // AAC's reconstruction overshoots loud, limited music by several dB (measured on
            // the test music at 128 and 256 kbit/s: up to 2.7 dB above its input's peak).
            return 3.0;
        default:
            return 1.0;
    }
}

std::unique_ptr<TEncoderModule> CreateRingEncoder(const TRingJobOptions& Options) {
    switch (Options.Format) {
        case TRingFormat::MP3: {
            auto mp3 = std::make_unique<TMP3Encoder>();
            // A rate that is not in the table becomes 128 kbit/s rather than the nearest one.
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
            // -1 is itself a valid Vorbis quality, so "not set" has to lie below it. A set quality
            // wins over the bit rate.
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
    // The limits are applied to a copy, so the caller's options stay as they were. They are
    // applied here again because a caller need not have gone through FitRingOptions.
    TRingJobOptions options = Options;
    LimitRingType(options);
    std::unique_ptr<TEncoderModule> encoder = CreateRingEncoder(options);
    encoder->SetTags(options.Tags);
    // Widened before the multiplication: from 2,097,152 KB on, the product no longer fits in 32
    // bits.
    encoder->SetMaxBytes(int64_t{options.MaxKB} * 1024);
    // Ogg by quality has no dependable estimate: its rate follows the music.
    const bool guessed = options.Format == TRingFormat::Ogg && options.Quality >= -1;
    // The song's format is read here because the decoder is moved into the maker below. Without a
    // decoder no expected size is set, and the maker still gets the call.
    if (Decoder && !guessed) {
        const TAudioInfo& info = Decoder->FInfo;
        const int32_t channels = options.Channels == 1 || info.Channels == 1 ? 1 : info.Channels;
        encoder->SetExpectedBytes(EstimateRingBytes(options.Format, options.BitrateKbps,
                                                    options.Quality, RingLengthMs(options),
                                                    channels, info.SampleRate, info.BitsPerSample) +
                                  RingTagBytes(RingTagFormat(options.Format), options.Tags));
    }
    Maker.PrepareWith(std::move(Decoder), std::move(encoder));
    return Maker.Convert(OutFile, RingShapeOf(options));
}

bool StartRingJob(TRingMaker& Maker, const std::string& Song, TDecoderType DecoderType,
                  const TRingJobOptions& Options, const std::string& OutFile) {
    // The previous job's decoder goes before the next one opens the song.
    Maker.PrepareWith(nullptr, nullptr);
    TRingJobOptions options = Options;
    // The song's own tags are used only when both title and artist are empty; a title given alone
    // keeps its empty artist.
    if (options.Tags.Title.empty() && options.Tags.Artist.empty()) options.Tags = SongTags(Song);
    return StartRingJob(Maker, OpenRingDecoder(Song, DecoderType), options, OutFile);
}

// Takes the chosen decoder out of the set and passes it on. The song's tags are not read on this
// path, so the caller puts them into Options.
bool StartRingJob(TRingMaker& Maker, TDecoderSet& Decoders, TDecoderType Chosen,
                  const TRingJobOptions& Options, const std::string& OutFile) {
    return StartRingJob(Maker, Decoders.Release(Chosen), Options, OutFile);
}

}  // namespace celdomo
