#pragma once
#include <cstdint>
#include <string>

namespace celdomo {

// Readers of a song's headers and tags, one per family, each answering only what the song
// information needs. ReadFromFile resets the reader first and never throws: a file that
// cannot be read, or is not of the reader's kind, leaves it "not valid".
// Threading: not thread-safe; the main window owns them (through TTagInfo).

// What the MPEG, Ogg and WMA readers have in common: validity and a bit rate.
class TBitRateReader {
public:
    void ResetData() {
        FValid = false;
        FBitRate = 0;
    }
    bool Valid() const { return FValid; }
    // kbit/s.
    int32_t BitRate() const { return FBitRate; }

protected:
    bool FValid = false;
    int32_t FBitRate = 0;
};

// MPEG audio: the first frame, a Xing (or LAME "Info") tag, ID3v1 and ID3v2 tags. Valid when
// a frame was found, its bit rate is 8-448 kbit/s and the song lasts at least 0.1 s; the bit
// rate is the first frame's, or the average the Xing tag gives.
class TMPEGaudio : public TBitRateReader {
public:
    bool ReadFromFile(const std::string& FileName);
    void ResetData() {
        TBitRateReader::ResetData();
        FXingFound = false;
        FVariable = false;
        FFirstFrameKbps = -1;
    }
    bool XingFound() const { return FXingFound; }
    // The first frame holds a VBR tag ("Xing" or "VBRI"; LAME's "Info" marks a constant rate).
    bool Variable() const { return FVariable; }
    // Bit rate of the first frame header within the 3458 bytes after the ID3v2 tag (from the
    // start of the file when there is none); -1 when none is there.
    int32_t FirstFrameBitRate() const { return FFirstFrameKbps; }

private:
    bool FXingFound = false;
    bool FVariable = false;
    int32_t FFirstFrameKbps = -1;
};

// Ogg Vorbis. Bit rate: the bytes of the audio pages / the duration in seconds / 125, rounded.
class TOggVorbis : public TBitRateReader {
public:
    bool ReadFromFile(const std::string& FileName);
};

// Windows Media Audio (ASF). Bit rate: the audio stream's, as the file header states it.
class TWMAfile : public TBitRateReader {
public:
    bool ReadFromFile(const std::string& FileName);
};

// RIFF WAVE with the canonical 44-byte header: "RIFF", "WAVE" and "fmt " at offsets 0, 8
// and 12, format tag 1 (PCM), 2 (MS ADPCM) or 3 (32-bit float), or the extensible layout
// (tag 0xFFFE) with a PCM or 32-bit float sub-format.
class TWAVfile {
public:
    bool ReadFromFile(const std::string& FileName);
    void ResetData();
    bool Valid() const { return FValid; }
    int32_t SampleRate() const { return FSampleRate; }
    int32_t BitsPerSample() const { return FBitsPerSample; }
    int32_t Channels() const { return FChannels; }

private:
    bool FValid = false;
    int32_t FSampleRate = 0;
    int32_t FBitsPerSample = 0;
    int32_t FChannels = 0;
};

// An APE tag (version 1 or 2) at the end of any file, before an ID3v1 tag if there is one.
class TAPEtag {
public:
    bool ReadFromFile(const std::string& FileName);
    void ResetData();
    bool Exists() const { return FExists; }

private:
    bool FExists = false;
};

}  // namespace celdomo
