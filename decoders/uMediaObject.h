#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

namespace celdomo {

// The small part of the media-object vocabulary the WMA decoder speaks: result codes,
// identifiers, media types and the reference-counted buffer handed to a decoding object.

using HRESULT = int32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT DMO_E_INVALIDSTREAMINDEX = static_cast<HRESULT>(0x80040201u);
constexpr HRESULT DMO_E_INVALIDTYPE = static_cast<HRESULT>(0x80040202u);
constexpr HRESULT DMO_E_TYPE_NOT_SET = static_cast<HRESULT>(0x80040203u);
constexpr HRESULT DMO_E_NOTACCEPTING = static_cast<HRESULT>(0x80040204u);
constexpr HRESULT DMO_E_TYPE_NOT_ACCEPTED = static_cast<HRESULT>(0x80040205u);

// ProcessInput flags.
constexpr uint32_t DMO_INPUT_DATA_BUFFERF_SYNCPOINT = 0x1;
// SetInputType / SetOutputType flags.
constexpr uint32_t DMO_SET_TYPEF_TEST_ONLY = 0x1;
constexpr uint32_t DMO_SET_TYPEF_CLEAR = 0x2;
// TDMOOutputDataBuffer::dwStatus: more output is waiting for another ProcessOutput call.
constexpr uint32_t DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE = 0x01000000;

// A 128-bit identifier laid out as in files and media types (little-endian first three fields).
struct TGuid {
    uint32_t Data1 = 0;
    uint16_t Data2 = 0;
    uint16_t Data3 = 0;
    uint8_t Data4[8] = {};

    // From the 16 bytes as stored in an ASF file.
    static TGuid FromBytes(const uint8_t* Bytes);
    friend bool operator==(const TGuid& A, const TGuid& B);
};

extern const TGuid IID_IUnknown;
extern const TGuid IID_IMediaBuffer;
extern const TGuid MEDIATYPE_Audio;
extern const TGuid MEDIASUBTYPE_PCM;  // its Data1 replaced by a format tag names that codec
extern const TGuid FORMAT_WaveFormatEx;

// The 18-byte WAVEFORMATEX header; extra bytes follow it in a format block.
struct TWaveFormatEx {
    uint16_t wFormatTag = 0;
    uint16_t nChannels = 0;
    uint32_t nSamplesPerSec = 0;
    uint32_t nAvgBytesPerSec = 0;
    uint16_t nBlockAlign = 0;
    uint16_t wBitsPerSample = 0;
    uint16_t cbSize = 0;
};
constexpr uint32_t kWaveFormatExSize = 18;

// Writes / reads the little-endian 18-byte form.
void StoreWaveFormatEx(const TWaveFormatEx& Format, uint8_t* Dest);
TWaveFormatEx LoadWaveFormatEx(const uint8_t* Source);

// A media type; the format block is the caller's memory.
struct TDMOMediaType {
    TGuid majortype;
    TGuid subtype;
    bool bFixedSizeSamples = false;
    bool bTemporalCompression = false;
    uint32_t lSampleSize = 0;
    TGuid formattype;
    uint32_t cbFormat = 0;
    const uint8_t* pbFormat = nullptr;
};

// A reference-counted block of bytes handed to and filled by a decoding object.
// The count starts at 0: whoever keeps the buffer calls AddRef, and the Release that brings
// it back to 0 deletes the object. Owned memory (the copy form) is freed with it; borrowed
// memory never is. Threading: AddRef and Release may be called from any thread; the rest by
// one thread at a time.
class TMediaBuffer {
public:
    // Copy: a zeroed block of Capacity bytes is allocated (none for 0) and Length bytes of
    // Data copied into it. Otherwise Data (Capacity bytes) is used as it is and never freed.
    // Length is limited to Capacity.
    static TMediaBuffer* Create(uint32_t Capacity, bool Copy, uint32_t Length, void* Data);

    uint32_t AddRef();
    uint32_t Release();
    // Answers IID_IMediaBuffer and IID_IUnknown (adding a reference); E_POINTER for a null
    // Object, E_NOINTERFACE (and *Object = nullptr) for any other identifier.
    HRESULT QueryInterface(const TGuid& Iid, void** Object);

    // E_INVALIDARG above MaxLength.
    HRESULT SetLength(uint32_t Length);
    HRESULT GetMaxLength(uint32_t* MaxLength) const;
    // Either address may be null, not both (E_POINTER).
    HRESULT GetBufferAndLength(uint8_t** Buffer, uint32_t* Length) const;

    bool OwnsData() const { return FOwnsData; }

private:
    TMediaBuffer(uint32_t Capacity, bool Copy, uint32_t Length, void* Data);
    ~TMediaBuffer();

    std::atomic<uint32_t> FRefCount{0};
    uint32_t FLength = 0;
    uint32_t FMaxLength = 0;
    uint8_t* FData = nullptr;
    bool FOwnsData = false;
};

// Holds one reference to a buffer for a scope.
class TMediaBufferRef {
public:
    TMediaBufferRef() = default;
    explicit TMediaBufferRef(TMediaBuffer* Buffer) : FBuffer(Buffer) {
        if (FBuffer != nullptr) FBuffer->AddRef();
    }
    ~TMediaBufferRef() { Reset(); }
    TMediaBufferRef(const TMediaBufferRef&) = delete;
    TMediaBufferRef& operator=(const TMediaBufferRef&) = delete;
    void Reset(TMediaBuffer* Buffer = nullptr) {
        if (Buffer != nullptr) Buffer->AddRef();
        if (FBuffer != nullptr) FBuffer->Release();
        FBuffer = Buffer;
    }
    TMediaBuffer* Get() const { return FBuffer; }
    TMediaBuffer* operator->() const { return FBuffer; }
    explicit operator bool() const { return FBuffer != nullptr; }

private:
    TMediaBuffer* FBuffer = nullptr;
};

// One output stream's buffer for ProcessOutput; dwStatus comes back with the INCOMPLETE flag
// when the object holds more output than fitted.
struct TDMOOutputDataBuffer {
    TMediaBuffer* pBuffer = nullptr;
    uint32_t dwStatus = 0;
    int64_t rtTimestamp = 0;
    int64_t rtTimelength = 0;
};

// The operations of a decoding object that the WMA decoder uses, one input and one output
// stream (index 0). Threading: not thread-safe; the owner's thread only.
class TMediaObject {
public:
    virtual ~TMediaObject() = default;
    virtual HRESULT SetInputType(uint32_t StreamIndex, const TDMOMediaType* Type,
                                 uint32_t Flags) = 0;
    virtual HRESULT SetOutputType(uint32_t StreamIndex, const TDMOMediaType* Type,
                                  uint32_t Flags) = 0;
    // Minimum output buffer size for one ProcessOutput call, and the alignment of its length.
    virtual HRESULT GetOutputSizeInfo(uint32_t StreamIndex, uint32_t* Size,
                                      uint32_t* Alignment) = 0;
    virtual HRESULT ProcessInput(uint32_t StreamIndex, TMediaBuffer* Buffer, uint32_t Flags,
                                 int64_t Timestamp, int64_t Timelength) = 0;
    // S_OK when some output was written, S_FALSE when none was waiting.
    virtual HRESULT ProcessOutput(uint32_t Flags, uint32_t OutputBufferCount,
                                  TDMOOutputDataBuffer* OutputBuffers, uint32_t* Status) = 0;
    // The input stream ends here: ProcessOutput then gives out what the object still holds;
    // input after that starts afresh.
    virtual HRESULT Discontinuity(uint32_t StreamIndex) = 0;
    // Drops buffered input and output; the next input starts afresh.
    virtual HRESULT Flush() = 0;
};

}  // namespace celdomo
