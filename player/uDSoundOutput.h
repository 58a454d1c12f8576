#pragma once
#include <cstdint>
#include <memory>
#include <mutex>

#include "player/uOutputModule.h"
#include "player/uRingEnd.h"
#include "sound/uSoundDevice.h"

namespace celdomo {

// Plays through one looping sound buffer of FBufferSize bytes. The filler writes ahead of
// the play cursor, never closer than 32768 bytes behind it, in 2048-byte multiples; the end
// is where the final write ended (FEnd), and the filler sleeps on the buffer's notification
// until half the ring is free again or that end has been heard.
//
// Threading: as every output module (uOutputModule.h). FBufferLock guards the FSoundBuffer
// pointer only, so that SetVolume and SetBalance from the player's thread never meet a
// buffer that Open or Close is releasing; the buffer itself is thread-safe.
class TDSoundOutput : public TOutputModule {
public:
    TDSoundOutput(void* Window, const TSoundDeviceId& DeviceGUID);
    ~TDSoundOutput() override;

    int32_t GetBufferedBytes() override;
    int32_t GetFreeSpace() override;
    bool SetPaused(bool Paused) override;
    bool Reset() override;
    void SetBalance(int32_t Value) override;
    void SetVolume(int32_t Value) override;
    bool IsPlayFinished() override;
    int32_t Write(const void* Buffer, int32_t Len, bool Last) override;
    bool Open(const TAudioInfo& Info) override;
    void Close() override;
    bool GetPlayingData(void* Buffer, int32_t& Len) override;
    // The buffer's notification: when half of it is free, or when the final byte is heard.
    uint32_t ArmRoomWake(const std::function<void()>& Wake) override;

    // The sound buffer (tests look at its cursor, volume and pan).
    std::shared_ptr<TSoundBuffer> SoundBuffer();

    void* const FWindow;
    const TSoundDeviceId FDeviceGUID;

private:
    int32_t FreeSpaceFor(uint32_t PlayPos) const;
    int32_t WriteData(const void* Buffer, int32_t Len);
    void WriteSilence(uint32_t From, uint32_t Bytes);

    std::shared_ptr<TSoundDevice> FDirectSound;
    bool FStarted = false;
    std::mutex FBufferLock;
    std::shared_ptr<TSoundBuffer> FSoundBuffer;  // guarded by FBufferLock
    int32_t FWritePos = 0;
    TRingEnd FEnd;
    bool FLastWritten = false;  // the final write has been made: FEnd holds
};

}  // namespace celdomo
