#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "decoders/uTagReaders.h"

namespace celdomo {

// Describes the open song for the main window: its bit rate in kbit/s, read from the file's
// headers and tags.
// Threading: not thread-safe; owned and called by the main window (window thread).
class TTagInfo {
public:
    // Which reader recognised the file.
    enum TTagKind { tkMPEG = 0, tkWMA = 1, tkWAV = 2, tkOgg = 3, tkAPE = 4, tkNone = 5 };

    TTagInfo();
    ~TTagInfo();
    TTagInfo(const TTagInfo&) = delete;
    TTagInfo& operator=(const TTagInfo&) = delete;

    // False, reading nothing, when the file does not exist or is shorter than 128 bytes; the
    // previous song's values are forgotten then too. Otherwise every reader reads the file
    // and the first that applies (MPEG, WMA, APE tag, WAV, Ogg Vorbis) sets the kind; true
    // unless none did.
    bool LoadFromFile(const std::string& FileName);
    // kbit/s, or -1 when nothing was recognised.
    int32_t GetBitRate();
    // An MPEG song whose first frame says its rate varies (a VBR tag).
    bool VariableRate() const;
    int TagKind() const { return FTagKind; }
    const std::string& FileName() const { return FFileName; }

private:
    void ResetReaders();

    std::string FFileName;
    std::unique_ptr<TMPEGaudio> FMPEGReader;
    std::unique_ptr<TOggVorbis> FOggReader;
    std::unique_ptr<TWMAfile> FWMAReader;
    std::unique_ptr<TWAVfile> FWAVReader;
    std::unique_ptr<TAPEtag> FAPEReader;
    int FTagKind = tkNone;
};

// The rate the window shows for a song: the headers' (TagKbps, from TTagInfo) unless the
// decoder's average over the whole stream (DecoderKbps; <= 0 unknown) says otherwise: always
// for a Variable rate (a VBR MP3's first frame states a rate the music does not keep), and
// for a constant one when it strays further than tags and padding make it (a low rate's
// information frame is larger than its music frames). The tag readers know no rate for
// FLAC, Opus or M4A. -1 when neither knows one.
int32_t ShownBitRate(int32_t TagKbps, int32_t DecoderKbps, bool Variable = false);

}  // namespace celdomo
