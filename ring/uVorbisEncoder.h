#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ring/uLossyEncoder.h"

namespace celdomo {

struct TVorbisApi;
struct TVorbisState;

// Writes an Ogg Vorbis ring through libvorbisenc (bound at run time with libvorbis and
// libogg): by quality (-1 ... 10, as oggenc's -q) or by a nominal bit rate. Any sample rate is
// kept as it is.
// Threading: see TEncoderModule.
class TVorbisEncoder : public TLossyEncoder {
public:
    TVorbisEncoder();
    ~TVorbisEncoder() override;
    void GetSettingsText(std::string& Text) override;
    // Quality -1 ... 10 (kept in range); it replaces a bit rate set before.
    void SetQuality(double Quality);
    // Nominal kbit/s (32 ... 500); it replaces a quality set before.
    void SetBitrateKbps(int32_t Kbps);

protected:
    bool LibraryReady() override;
    bool StartCodec(int32_t Rate, int32_t Channels) override;
    void EncodeFloat(const float* Samples, int32_t Frames) override;
    void FinishCodec() override;
    void ReleaseCodec() override;

private:
    // Writes the pages libogg has ready; Flush forces out a page that is not full.
    void WritePages(bool Flush);
    // Runs the analysis over what was handed in and queues the packets.
    void Drain();

    const TVorbisApi* FApi = nullptr;
    std::unique_ptr<TVorbisState> FState;
    double FQuality = 5;
    int32_t FKbps = 0;  // 0: by quality
};

// The bytes an Ogg Vorbis stream of some samples takes, the headers apart from the audio, so a
// part of a section can be scaled to the section's length with the headers counted once.
struct TVorbisBytes {
    int64_t Header = 0;
    int64_t Audio = 0;
};

// Encodes Frames frames of interleaved PCM (Channels of BitsPerSample at SampleRate, as a song
// is read) at Quality (-1 ... 10) with OutChannels (1 mixes down, as a ring does) and counts
// the pages it makes; nothing is written. False with Error when the libraries are missing or
// refuse the settings, there are no samples, or Stop (asked between blocks) says so.
// Threading: any thread; the libraries keep no state between calls.
bool CountVorbisBytes(const uint8_t* Pcm, int64_t Frames, int32_t BitsPerSample, int32_t Channels,
                      int32_t SampleRate, int32_t OutChannels, double Quality,
                      const std::function<bool()>& Stop, TVorbisBytes& Bytes, std::string& Error);

}  // namespace celdomo
