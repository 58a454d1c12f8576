#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/uSharedLibrary.h"

namespace celdomo {

// Results of IMPGDecoder::Decode besides "output produced".
constexpr int32_t kDecodeError = -1;      // the stream cannot be decoded at this point
constexpr int32_t kDecodeNeedMore = -10;  // feed new input with the next call

// One MPEG audio frame decoder instance of the codec library: an object whose first word
// points to its table of entries, entry 0 Release, entry 1 Decode.
// Threading: an instance is used by one thread at a time.
class IMPGDecoder {
public:
    // Destroys the instance.
    virtual void Release() = 0;
    // Consumes InBytes of compressed input (0: continue with the input already given) and
    // writes up to OutCapacity bytes of 16-bit interleaved PCM, storing the count in *OutBytes.
    // kDecodeError, kDecodeNeedMore, or any other value: output was produced and the next call
    // may yield more from the same input.
    virtual int32_t Decode(const void* In, int32_t InBytes, void* Out, int32_t OutCapacity,
                           int32_t* OutBytes) = 0;

protected:
    ~IMPGDecoder() = default;
};

struct TMPGDecoderRelease {
    void operator()(IMPGDecoder* Decoder) const {
        if (Decoder != nullptr) Decoder->Release();
    }
};
using TMPGDecoderPtr = std::unique_ptr<IMPGDecoder, TMPGDecoderRelease>;

// The codec library bound at run time (libmpg123's feed interface). Loading failures leave
// the library unavailable; nothing throws.
// Threading: loaded once; afterwards read-only and callable from any thread.
class TPlayCommLibrary {
public:
    // Loads LibraryFile ("libmpg123.so.0" is the system's) and resolves every entry point
    // it needs; any of them missing releases the library again.
    explicit TPlayCommLibrary(const std::string& LibraryFile);
    ~TPlayCommLibrary();
    TPlayCommLibrary(const TPlayCommLibrary&) = delete;
    TPlayCommLibrary& operator=(const TPlayCommLibrary&) = delete;

    bool Available() const { return FApi != nullptr; }
    // A new decoder instance (the argument is always 0); nullptr when the library is
    // unavailable or refuses to create one.
    TMPGDecoderPtr GetMPGDecoderInterface(int32_t Reserved = 0) const;

    struct TApi;

private:
    // Declared before FApi so that the table goes before the library it points into.
    TSharedLibrary FLibrary;
    std::unique_ptr<TApi> FApi;
};

// The process-wide binding, loaded on first use and released at exit: the file named by
// $CELDOMO_MPG123_LIBRARY when set (tests point it at a missing file), else libmpg123.so.0.
const TPlayCommLibrary& PlayCommLibrary();
// The process-wide flag: the MPEG library is available.
bool MPEGLibraryAvailable();

}  // namespace celdomo
