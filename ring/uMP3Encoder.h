#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ring/uEncoderModule.h"
#include "ring/uLameExport.h"

namespace celdomo {

// kbit/s of a bit-rate index (taken modulo 128): 0 and 1 give 32, 2 40, 3 64, 4 80, 5 96,
// 6 112, 7 128, 8 160, 9 192, 10 224, 11 256, 12 320, any other 128.
int32_t BitrateIndexToKbps(int32_t Index);
// The inverse used by the main window: 24 gives 0, 32 gives 1 ... 320 gives 12; any other
// value (48 and 56 among them) gives Default.
int32_t KbpsToBitrateIndex(int32_t Kbps, int32_t Default);
// Name of a quality preset; "普通" for values of neither preset table.
std::string PresetName(int16_t Preset);
// Hz of the output sample-rate selector: 0 -> 0 (LAME chooses), 1 -> 32000, 2 -> 44100,
// 3 -> 48000, any other -> 44100.
int32_t OutSampleRateHz(uint8_t Selector);

// Writes an MP3 ring through LAME: the shared chunk pipeline (read, gain, fades) with a
// 16384-byte chunk, then LAME instead of a file write. The settings are fields with defaults;
// this system changes only the bit rate (BitrateIndex). The file begins with LAME's
// information frame (Xing/LAME tag), written over the frame LAME reserves for it once the
// job is flushed, so players know the exact length; a target that cannot be rewritten (a
// device) or a library without that call gets no such frame reserved.
// Threading: see TEncoderModule; one LAME instance per job, used by one thread at a time.
class TMP3Encoder : public TEncoderModule {
public:
    static constexpr uint32_t kChunkBytes = 16384;
    static constexpr int kMaxFramesPerCall = 8192;
    // LAME's worst case for Frames input frames per channel at InRate Hz resampled to OutRate
    // Hz (0: LAME chooses, at most 48000): 1.25 * samples after resampling + 7200.
    static int MP3BufferBytes(int32_t Frames, int32_t InRate, int32_t OutRate);

    // Library: the LAME binding to use; nullptr means the process-wide one (LoadLame).
    explicit TMP3Encoder(const TLameLibrary* Library = nullptr);
    ~TMP3Encoder() override;

    bool Open(TDecoderModule* Source, const std::string& FileName, int32_t TotalBytes,
              int32_t FadeInMs, int32_t FadeOutMs, int32_t Gain, int32_t Channels) override;
    // Flushes LAME, writes the last frames and the information frame, puts the ring in place
    // and releases the instance. A write or codec error throws EStreamError after everything
    // is released (no ring is put in place).
    void Close() override;
    // Returns False at once, without reading, when Stop is set, without a source or without
    // LAME. A negative LAME result throws EStreamError: the job fails.
    bool Encode(bool Stop, uint32_t& Size) override;
    void GetSettingsText(std::string& Text) override;

    // The write-only bit-rate property: index into the bit-rate table.
    void SetBitrateIndex(uint8_t Index) { FBitrateIndex = Index; }

protected:
    void ApplyPreset();
    // Hands Frames frames of 16-bit interleaved stereo to LAME in pieces LAME's output buffer
    // holds, appending what it returns. Throws EStreamError on a negative LAME result.
    void EncodeStereo16(int16_t* Samples, int32_t Frames);
    // Writes LAME's output, keeping what our own information frame needs to know.
    void WriteMP3(const uint8_t* Bytes, int Size);
    void WriteOwnInfoFrame();
    void ReleaseJob() override;
    // Throws EStreamError naming the LAME call and its result when Result is negative.
    static void CheckLame(int Result, const char* Call);

    // Closes a LAME instance through the library that made it.
    struct TLameCloser {
        const TLameLibrary* Library;
        void operator()(lame_global_flags* Flags) const;
    };
    using TLameHandle = std::unique_ptr<lame_global_flags, TLameCloser>;

    const TLameLibrary& FLibrary;
    TLameHandle FLame;  // the job's instance, closed through FLibrary; empty without a job
    uint8_t FOutSampleRate = 2;
    uint8_t FMode = 0;  // LAME channel mode: 0 stereo, 1 joint stereo, 3 mono
    uint8_t FBitrateIndex = 7;
    uint8_t FVBRMinIndex = 7;
    uint8_t FVBRMaxIndex = 9;
    uint8_t FQuality = 5;  // 0 best ... 9 fastest
    int32_t FErrorProtection = 0;
    int32_t FCopyright = 0;
    int32_t FOriginal = -1;
    int32_t FWriteVBRTag = 0;
    int32_t FVBR = 0;  // 0 constant bit rate, other values variable
    int16_t FPreset = -1;
    uint8_t FVBRQuality = 0;
    std::vector<uint8_t> FPCMBuffer;
    std::vector<uint8_t> FMP3Buffer;  // MP3BufferBytes of the job
    bool FTagFrame = false;           // LAME reserves the information frame at the start
    int32_t FOwnTagBytes = 0;         // else our own frame's reservation there, when it needs one
    uint8_t FFirstHeader[4] = {};     // of the first audio frame
    uint32_t FAudioBytes = 0;         // written by LAME after the reservation
    uint16_t FMusicCrc = 0;           // of those bytes
    std::vector<int16_t> FStereo;     // the chunk as 16-bit stereo when it is not that already
};

}  // namespace celdomo
