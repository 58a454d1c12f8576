/*
 * Supplies the identifiers, the fixed byte forms of GUIDs and wave formats, and the shared buffer
 * that a decoding object works on. The conversions go through the byte-order helpers field by
 * field, so a stored block reads the same on any host. A buffer starts in Create, lives by AddRef
 * and Release, and is destroyed inside the Release that drops the last reference.
 */
#include "decoders/uMediaObject.h"

#include <cstring>
#include <new>

#include "platform/uByteOrder.h"

namespace celdomo {

const TGuid IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const TGuid IID_IMediaBuffer{
    0x59eff8b9, 0x938c, 0x4a26, {0x82, 0xf2, 0x95, 0xcb, 0x84, 0xcd, 0xc8, 0x37}};
const TGuid MEDIATYPE_Audio{
    0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
const TGuid MEDIASUBTYPE_PCM{
    0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
const TGuid FORMAT_WaveFormatEx{
    0x05589f81, 0xc356, 0x11ce, {0xbf, 0x01, 0x00, 0xaa, 0x00, 0x55, 0x59, 0x5a}};

TGuid TGuid::FromBytes(const uint8_t* Bytes) {
    TGuid g;
    // Three little-endian fields, then eight bytes kept in their stored order: leading bytes 01 00
    // 00 00 give Data1 = 1.
    g.Data1 = GetLE32(Bytes);
    g.Data2 = GetLE16(Bytes + 4);
    g.Data3 = GetLE16(Bytes + 6);
    std::memcpy(g.Data4, Bytes + 8, 8);
    return g;
}

bool operator==(const TGuid& A, const TGuid& B) {
    return A.Data1 == B.Data1 && A.Data2 == B.Data2 && A.Data3 == B.Data3 &&
           std::memcmp(A.Data4, B.Data4, 8) == 0;
}

void StoreWaveFormatEx(const TWaveFormatEx& Format, uint8_t* Dest) {
    // Fields go to fixed offsets instead of copying the struct, whose size in memory may include
    // padding beyond the 18 stored bytes. Dest must have room for all 18.
    PutLE16(Dest, Format.wFormatTag);
    PutLE16(Dest + 2, Format.nChannels);
    PutLE32(Dest + 4, Format.nSamplesPerSec);
    PutLE32(Dest + 8, Format.nAvgBytesPerSec);
    PutLE16(Dest + 12, Format.nBlockAlign);
    PutLE16(Dest + 14, Format.wBitsPerSample);
    PutLE16(Dest + 16, Format.cbSize);
}

TWaveFormatEx LoadWaveFormatEx(const uint8_t* Source) {
    TWaveFormatEx f;
    f.wFormatTag = GetLE16(Source);
    f.nChannels = GetLE16(Source + 2);
    f.nSamplesPerSec = GetLE32(Source + 4);
    f.nAvgBytesPerSec = GetLE32(Source + 8);
    f.nBlockAlign = GetLE16(Source + 12);
    f.wBitsPerSample = GetLE16(Source + 14);
    f.cbSize = GetLE16(Source + 16);
    return f;
}

TMediaBuffer* TMediaBuffer::Create(uint32_t Capacity, bool Copy, uint32_t Length, void* Data) {
    auto* buffer = new (std::nothrow) TMediaBuffer(Capacity, Copy, Length, Data);
    // The constructor cannot return a result, so a failed allocation shows as a null FData.
    // Capacity 0 is left out of the test because it gives a null FData without any failure.
    if (buffer != nullptr && Copy && Capacity > 0 && buffer->FData == nullptr) {
        delete buffer;
        return nullptr;
    }
    return buffer;
}

TMediaBuffer::TMediaBuffer(uint32_t Capacity, bool Copy, uint32_t Length, void* Data)
    : FLength(Length <= Capacity ? Length : Capacity), FMaxLength(Capacity) {
    if (Copy) {
        FOwnsData = true;
        if (Capacity > 0) {
            // The trailing () zeroes the block: with Capacity 8 and Length 3, bytes 3 to 7 read as
            // 0.
            FData = new (std::nothrow) uint8_t[Capacity]();
            if (FData == nullptr) return;
            if (Data != nullptr && FLength > 0) std::memcpy(FData, Data, FLength);
        }
    } else {
        FData = static_cast<uint8_t*>(Data);
    }
}

TMediaBuffer::~TMediaBuffer() {
    if (FOwnsData) delete[] FData;
}

uint32_t TMediaBuffer::AddRef() { return FRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }

uint32_t TMediaBuffer::Release() {
    // acq_rel makes writes that other threads did before their own Release visible to the thread
    // that deletes. The local is needed because no member may be read after the delete.
    const uint32_t left = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
}

HRESULT TMediaBuffer::QueryInterface(const TGuid& Iid, void** Object) {
    if (Object == nullptr) return E_POINTER;
    if (Iid == IID_IMediaBuffer || Iid == IID_IUnknown) {
        *Object = this;
        AddRef();
        return S_OK;
    }
    *Object = nullptr;
    return E_NOINTERFACE;
}

HRESULT TMediaBuffer::SetLength(uint32_t Length) {
    if (Length > FMaxLength) return E_INVALIDARG;
    FLength = Length;
    return S_OK;
}

HRESULT TMediaBuffer::GetMaxLength(uint32_t* MaxLength) const {
    if (MaxLength == nullptr) return E_POINTER;
    *MaxLength = FMaxLength;
    return S_OK;
}

HRESULT TMediaBuffer::GetBufferAndLength(uint8_t** Buffer, uint32_t* Length) const {
    if (Buffer == nullptr && Length == nullptr) return E_POINTER;
    if (Buffer != nullptr) *Buffer = FData;
    if (Length != nullptr) *Length = FLength;
    return S_OK;
}

}  // namespace celdomo
