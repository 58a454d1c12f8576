#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "decoders/uDecoderModule.h"

namespace celdomo {

// Writes one ringtone file from a decoder the ring maker has opened and positioned.
//
// Every encoder runs the same per-chunk pipeline, kept here so that each encoder only adds
// its chunk capacity and its output stage: StartJob in Open, then per Encode call ReadChunk
// (read, gain, fade-in, fade-out), the encoder's own output of the chunk, and EndChunk.
//
// Threading: Open runs on the window thread, Encode and Close on the ring maker's worker;
// the two never overlap. No lock.
// Deletes a ring that was not finished. Only a regular file is removed: an output path may
// name a device (/dev/null, /dev/full) or a link to one, which must survive a failed job.
void DeleteRingFile(const std::string& FileName);

class TEncoderModule {
public:
    virtual ~TEncoderModule() = default;

    // Opens the output for TotalBytes source bytes. True when the output file is open.
    virtual bool Open(TDecoderModule* Source, const std::string& FileName, int32_t TotalBytes,
                      int32_t FadeInMs, int32_t FadeOutMs, int32_t Gain, int32_t Channels) = 0;
    // Finishes the file and releases the output; a second call does nothing.
    virtual void Close() = 0;
    // Converts the next chunk; Size = source bytes consumed. False when the section is
    // complete or the source ended. Stop: the worker thread is being terminated.
    // A write error throws EStreamError (the worker reports it).
    virtual bool Encode(bool Stop, uint32_t& Size) = 0;
    virtual void GetSettingsText(std::string& Text) = 0;

    bool Available() const { return FAvailable; }
    bool Configurable() const { return FConfigurable; }
    const std::string& Name() const { return FName; }
    // Why the last Open failed (for diagnostics and the command line); empty otherwise.
    const std::string& LastError() const { return FLastError; }

    // Source bytes of Ms milliseconds: Trunc(SampleRate * (Bits div 8) * Channels / 1000 * Ms),
    // the first product in integers, the rest in floating point; 0 for Ms <= 0.
    static int32_t MsToSourceBytes(const TAudioInfo& Info, int32_t Ms);

protected:
    // Sets the job fields from Open's arguments. The fade-out length is kept to whole frames
    // of the source: the fade-out starts with a fresh chunk, and a chunk that ended inside a
    // frame would either never be read (decoders that deliver whole frames only) or shift
    // every frame after it (decoders that deliver any byte count).
    void StartJob(TDecoderModule* Source, int32_t TotalBytes, int32_t FadeInMs, int32_t FadeOutMs,
                  int32_t Gain, int32_t Channels);
    // Pipeline steps 1-5: picks the chunk size (at most Capacity, whole frames, never across
    // the start of the fade-out), reads it from FSource into Buffer and applies the gain and
    // the two ramps. Size = bytes delivered. Returns the decoder's result; a decoder that
    // delivers nothing yet claims more counts as ended, so a job cannot spin.
    bool ReadChunk(uint8_t* Buffer, uint32_t Capacity, uint32_t& Size);
    // Step 7: counts Size off FRemaining; False once the section is complete or !More.
    bool EndChunk(bool More, uint32_t Size);
    // Bytes of one frame of the source; 0 without a usable format.
    int32_t SourceBlockAlign() const;

    TDecoderModule* FSource = nullptr;  // not owned
    bool FAvailable = false;
    std::unique_ptr<TFileStream> FStream;
    std::string FName;
    bool FConfigurable = false;
    std::string FLastError;

    // Job state (Open sets it; Encode advances it).
    int32_t FChannels = 2;      // 1 = mono ring, 2 = the source's channels
    int32_t FFadeInBytes = 0;   // 0 = no fade-in
    int32_t FFadeOutBytes = 0;  // 0 = no fade-out
    int32_t FGain = 10000;
    int32_t FRemaining = 0;   // source bytes still to convert
    int32_t FFadeInDone = 0;  // source bytes already through the fade-in ramp
};

}  // namespace celdomo
