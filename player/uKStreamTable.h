#pragma once
#include <cstdint>

// The function table of the kernel-streaming add-in (InExtend/libzn_ksout.so). Every entry
// uses the C calling convention and returns a 32-bit integer; entries 0 and 1 are not used.
// The add-in drives one device at a time.
extern "C" {

struct TKStreamTable {
    void* Unused0;
    void* Unused1;
    int32_t (*Create)(const char* DeviceID);
    int32_t (*Destroy)();
    int32_t (*GetBufferedBytes)();
    int32_t (*GetFreeSpace)();
    int32_t (*SetPaused)(uint8_t Paused);
    int32_t (*Reset)();
    int32_t (*SetVolume)(int32_t Value);
    int32_t (*SetBalance)(int32_t Value);
    int32_t (*IsPlayFinished)();
    int32_t (*Write)(const void* Buffer, int32_t Len, uint8_t Last);
    int32_t (*Open)(int32_t Duration, int32_t BitRate, int32_t SampleRate, int32_t Channels,
                    int32_t BitsPerSample, uint32_t BufferMS);
    int32_t (*Close)();
    int32_t (*GetPlayingData)(void* Buffer, int32_t* Len);
};

// Called once per device with its identifier text and display name; returns nonzero to go
// on (the system calling convention of the platform).
typedef int32_t (*TKStreamEnumCallback)(const char* DeviceID, const char* Name, void* Context);
typedef int32_t (*TKStreamEnumerateProc)(TKStreamEnumCallback Callback, void* Context);
typedef const TKStreamTable* (*TznGetAddInOutputProc)();
}
