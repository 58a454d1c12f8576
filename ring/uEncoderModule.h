#pragma once
#include <cstdint>
#include <string>

#include "decoders/uDecoderModule.h"

namespace celdomo {

// Writes one ringtone file from a decoder the ring maker has opened and positioned.
// Threading: Open runs on the window thread, Encode and Close on the ring maker's worker;
// the two never overlap. No lock.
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

protected:
    TDecoderModule* FSource = nullptr;  // not owned
    bool FAvailable = false;
    std::unique_ptr<TFileStream> FStream;
    std::string FName;
    bool FConfigurable = false;
};

}  // namespace celdomo
