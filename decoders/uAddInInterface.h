#pragma once
// The binary contract between the program and an add-in decoder library in InExtend/.
// Plain C layout so that an add-in may be written in any language with a C ABI.
#include <cstdint>

namespace celdomo {

// Returned by znGetModuleInfo. Only Extensions is read: a zero-terminated list such as
// ".ape;.flac" (dots optional). The record lives as long as the library is loaded.
struct TZnModuleInfo {
    uint32_t Reserved0;
    uint32_t Reserved1;
    const char* Extensions;  // at offset 8
};

// Stream format as the add-in reports it; the same five fields, in the same order, as
// TAudioInfo.
struct TZnAudioInfo {
    int32_t Duration;  // ms
    int32_t BitRate;   // kbit/s
    int32_t SampleRate;
    int32_t Channels;
    int32_t BitsPerSample;
};

struct TZnDecoder;

// The decoder object's function table, in this order. Every entry takes the object first.
struct TZnDecoderTable {
    // Destroys the object.
    void (*Release)(TZnDecoder* Self);
    // FileName is zero-terminated UTF-8. Non-zero when the file can be decoded.
    int32_t (*OpenFile)(TZnDecoder* Self, const char* FileName);
    void (*CloseFile)(TZnDecoder* Self);
    // Position as a fraction 0.0-1.0 of the length.
    void (*SeekTo)(TZnDecoder* Self, float Position);
    // In: *Size = bytes wanted. Out: *Size = bytes written. Non-zero while data was
    // delivered, zero when nothing more is available.
    int32_t (*ReadData)(TZnDecoder* Self, void* Buffer, uint32_t* Size);
    // Current position in ms.
    int32_t (*GetPos)(TZnDecoder* Self);
    void (*GetInfo)(TZnDecoder* Self, TZnAudioInfo* Info);
};

// A decoder object: its first word points to the table.
struct TZnDecoder {
    const TZnDecoderTable* Table;
};

// The two exports, looked up by these names.
using TZnGetModuleInfo = const TZnModuleInfo* (*)();
using TZnGetDecoderInterface = TZnDecoder* (*)();
inline constexpr const char* kZnGetModuleInfo = "znGetModuleInfo";
inline constexpr const char* kZnGetDecoderInterface = "znGetDecoderInterface";

}  // namespace celdomo
