/*
 * Plays PCM through a looping ring buffer on a sound device. Open creates the ring and fills it
 * with silence, Write copies data in at FWritePos and starts playback with the first bytes, and
 * the last Write fixes the end position that IsPlayFinished tests. ArmRoomWake tells the filler
 * when to come back. Methods work on their own shared reference taken under FBufferLock, so Close
 * can drop the buffer while another thread is still using it.
 */
#include "player/uDSoundOutput.h"

#include <algorithm>
#include <cstring>

#include "platform/uDebugTrace.h"

namespace celdomo {

namespace {
// This much of the ring is never offered as free. Equal write and play positions mean empty, so a
// ring filled completely would be taken for an empty one.
constexpr int32_t kReserveBytes = 32768;
constexpr int32_t kWriteUnit = 2048;
}  // namespace

TDSoundOutput::TDSoundOutput(void* Window, const TSoundDeviceId& DeviceGUID)
    : FWindow(Window), FDeviceGUID(DeviceGUID) {}

TDSoundOutput::~TDSoundOutput() { Close(); }

std::shared_ptr<TSoundBuffer> TDSoundOutput::SoundBuffer() {
    std::lock_guard lock(FBufferLock);
    return FSoundBuffer;
}

bool TDSoundOutput::Open(const TAudioInfo& Info) {
    Close();
    std::string error;
    FDirectSound = OpenSoundDevice(FDeviceGUID, error);
    if (FDirectSound == nullptr) {
        DebugTrace("创建DirectSound对象失败!");
        DebugTrace(error);
        return false;
    }
    FFormat = MakeWaveFormat(Info.SampleRate, Info.Channels, Info.BitsPerSample);
    FBufferMS = std::max<uint32_t>(FBufferMS, 200);
    const uint32_t product = FFormat.AvgBytesPerSec * FBufferMS;  // 32-bit, as the size rule has it
    // 1000 ms of 44100 Hz 16-bit stereo is 176400 bytes; with the reserve that is 209168, or 102
    // whole units. One more is always added, giving 210944.
    FBufferSize =
        static_cast<int32_t>(((product / 1000 + kReserveBytes) / kWriteUnit + 1) * kWriteUnit);
    FWritePos = 0;
    FEnd = TRingEnd{};
    FLastWritten = false;
    FStarted = false;
    // The buffer stays local until it has been silenced, so other threads never get one that is
    // half prepared.
    auto buffer = FDirectSound->CreateBuffer(FFormat, static_cast<uint32_t>(FBufferSize), error);
    if (buffer == nullptr) {
        FDirectSound.reset();
        DebugTrace("创建DirectSoundBuffer失败!");
        DebugTrace(error);
        return false;
    }
    void* p1 = nullptr;
    uint32_t n1 = 0;
    if (buffer->Lock(0, 0, &p1, &n1, nullptr, nullptr)) {
        // Silence of the format: zero bytes would be a full negative offset in 8-bit sound.
        std::memset(p1, SilenceByte(FFormat), n1);
        buffer->Unlock(p1, n1, nullptr, 0);
    }
    std::lock_guard lock(FBufferLock);
    FSoundBuffer = std::move(buffer);
    return true;
}

void TDSoundOutput::Close() {
    {
        std::lock_guard lock(FBufferLock);
        FSoundBuffer.reset();
    }
    FDirectSound.reset();
    FFormat = TWaveFormat{};
    FStarted = false;
}

// With a ring of 1000 bytes, play at 200 and write at 500, a is -300, wraps to 700, and 300 bytes
// are buffered. Equal positions give 0.
int32_t TDSoundOutput::GetBufferedBytes() {
    auto buffer = SoundBuffer();
    if (buffer == nullptr) return 0;
    uint32_t play = 0;
    // A cursor that cannot be read (the device has gone) counts as having played all.
    if (!buffer->GetCurrentPosition(play)) return 0;
    int32_t a = static_cast<int32_t>(play) - FWritePos;
    if (a <= 0) a += FBufferSize;
    return FBufferSize - a;
}

// In a ring of 210944 bytes with write at 10000 and play at 50000, f is 250944, which wraps to
// 40000 and leaves 7232 after the reserve.
int32_t TDSoundOutput::FreeSpaceFor(uint32_t PlayPos) const {
    int32_t f = FBufferSize - (FWritePos - static_cast<int32_t>(PlayPos));
    if (f > FBufferSize) f -= FBufferSize;
    return f >= kReserveBytes ? f - kReserveBytes : 0;
}

int32_t TDSoundOutput::GetFreeSpace() {
    auto buffer = SoundBuffer();
    if (buffer == nullptr) return 0;
    uint32_t play = static_cast<uint32_t>(FWritePos);
    // If the cursor can't be read the ring counts as empty. play is set again because the failed
    // call may have changed it.
    if (!buffer->GetCurrentPosition(play)) play = static_cast<uint32_t>(FWritePos);
    return FreeSpaceFor(play);
}

bool TDSoundOutput::SetPaused(bool Paused) {
    auto buffer = SoundBuffer();
    if (FDirectSound == nullptr || buffer == nullptr) return false;
    if (Paused) {
        buffer->Stop();
    } else if (FStarted) {
        buffer->Play(true);
    }
    return true;
}

bool TDSoundOutput::Reset() {
    auto buffer = SoundBuffer();
    if (FDirectSound == nullptr || buffer == nullptr) return false;
    // Cursor and FWritePos both return to 0, so the next data is heard from its start. Clearing
    // FStarted makes the next WriteData start playback again.
    buffer->Stop();
    buffer->SetCurrentPosition(0);
    buffer->ClearNotification();
    FWritePos = 0;
    FLastWritten = false;
    FStarted = false;
    return true;
}

void TDSoundOutput::SetBalance(int32_t Value) {
    auto buffer = SoundBuffer();
    if (buffer == nullptr) return;
    // 50 is the middle: 0 gives -5000 and 100 gives 5000. Without a buffer the value is not kept,
    // so this has to be called after Open.
    FBalance = (Value - 50) * 100;
    buffer->SetPan(FBalance);
}

void TDSoundOutput::SetVolume(int32_t Value) {
    auto buffer = SoundBuffer();
    if (buffer == nullptr) return;
    // Scales 0..100 to the 0..10000 linear range before the conversion to hundredths of a dB.
    FVolume = LinearToMillibel(Value * 100);
    buffer->SetVolume(FVolume);
}

// Does not check for room: the caller must have limited Len to the free space, or unplayed sound
// is overwritten.
int32_t TDSoundOutput::WriteData(const void* Buffer, int32_t Len) {
    auto buffer = SoundBuffer();
    if (buffer == nullptr || Len <= 0) return 0;
    void* p1 = nullptr;
    void* p2 = nullptr;
    uint32_t n1 = 0;
    uint32_t n2 = 0;
    if (!buffer->Lock(static_cast<uint32_t>(FWritePos), static_cast<uint32_t>(Len), &p1, &n1, &p2,
                      &n2)) {
        return 0;
    }
    const auto* src = static_cast<const uint8_t*>(Buffer);
    std::memcpy(p1, src, n1);
    if (n2 > 0) std::memcpy(p2, src + n1, n2);
    FWritePos += static_cast<int32_t>(n1 + n2);
    // Lock splits a range that crosses the ring's end. Writing 8192 bytes at 208000 of 210944
    // gives n1 = 2944 and n2 = 5248, and the next write goes to 5248. Ending exactly at the edge
    // gives 0.
    if (FWritePos >= FBufferSize) FWritePos = static_cast<int32_t>(n2);
    if (!buffer->Unlock(p1, n1, p2, n2)) return 0;
    // Playback starts only once data is in the ring.
    if (!FStarted) {
        buffer->Play(true);
        FStarted = true;
    }
    return static_cast<int32_t>(n1 + n2);
}

void TDSoundOutput::WriteSilence(uint32_t From, uint32_t Bytes) {
    auto buffer = SoundBuffer();
    if (buffer == nullptr || Bytes == 0) return;
    void* p1 = nullptr;
    void* p2 = nullptr;
    uint32_t n1 = 0;
    uint32_t n2 = 0;
    if (!buffer->Lock(From, Bytes, &p1, &n1, &p2, &n2)) return;
    std::memset(p1, SilenceByte(FFormat), n1);
    if (n2 > 0) std::memset(p2, SilenceByte(FFormat), n2);
    buffer->Unlock(p1, n1, p2, n2);
}

// May take less than offered, so the caller has to offer the rest again. With Last the end is
// fixed after the bytes that fit, so the final block must fit the free space.
int32_t TDSoundOutput::Write(const void* Buffer, int32_t Len, bool Last) {
    auto buffer = SoundBuffer();
    if (buffer == nullptr) return 0;
    uint32_t play = 0;
    if (!buffer->GetCurrentPosition(play)) return 0;
    Len = std::clamp(Len, 0, FreeSpaceFor(play));
    if (Last) {
        // Must come before WriteData, which moves FWritePos.
        FEnd.Fix(static_cast<uint32_t>(FWritePos + Len) % static_cast<uint32_t>(FBufferSize), play);
        FLastWritten = true;
    } else {
        // Other writes are cut to whole units: 5000 bytes become 4096, and less than 2048 writes
        // nothing.
        Len = Len / kWriteUnit * kWriteUnit;
    }
    const int32_t written = WriteData(Buffer, Len);
    if (Last) {
        // The ring's old sound after the final byte would be heard until the next end
        // check: silence everything from the end up to the cursor.
        const uint32_t size = static_cast<uint32_t>(FBufferSize);
        // The distance runs forward from the end to the cursor: end 200000 and play 1000 in a ring
        // of 210944 give 11944 bytes.
        WriteSilence(FEnd.EndPos, (play + size - FEnd.EndPos) % size);
    }
    return written;
}

bool TDSoundOutput::IsPlayFinished() {
    auto buffer = SoundBuffer();
    if (FDirectSound == nullptr || buffer == nullptr || !FStarted) return true;
    uint32_t play = 0;
    // Reporting the end here keeps a player from waiting forever on a device that has gone.
    if (!buffer->GetCurrentPosition(play)) {
        DebugTrace("调用GetCurrentPositon失败!");
        return true;
    }
    return FEnd.Reached(play);
}

uint32_t TDSoundOutput::ArmRoomWake(const std::function<void()>& Wake) {
    auto buffer = SoundBuffer();
    // At least 1, so a cleared or very slow format can't cause a division by zero below.
    const uint32_t bytesPerMs = std::max<uint32_t>(FFormat.AvgBytesPerSec / 1000, 1);
    uint32_t play = 0;
    // Before the first write the ring stands still: the filler looks again soon.
    if (buffer == nullptr || !FStarted || !buffer->GetCurrentPosition(play)) return kFillStepMs;
    const uint32_t size = static_cast<uint32_t>(FBufferSize);
    uint32_t bytes;
    if (FLastWritten) {
        bytes = FEnd.BytesLeft(play, size);
    } else {
        // Half the ring at a time: two fills a second for a 1 s buffer.
        const int32_t free = FreeSpaceFor(play);
        // With 40000 bytes free in a ring of 210944 the wake comes after 65472 more bytes, 372 ms
        // at 176 bytes per ms. Once half is free it comes after one unit.
        bytes = static_cast<uint32_t>(std::max(FBufferSize / 2 - free, kWriteUnit));
    }
    buffer->SetNotification(bytes, Wake);
    // The notification is the wake-up; the time limit only covers a stalled device.
    return std::min<uint32_t>(bytes / bytesPerMs * 2 + kFillStepMs, 1000);
}

// Copies the 16384 bytes just before the play cursor. Buffer must have room for them, as the
// incoming Len is not looked at.
bool TDSoundOutput::GetPlayingData(void* Buffer, int32_t& Len) {
    auto buffer = SoundBuffer();
    if (buffer == nullptr) return false;
    uint32_t play = 0;
    if (!buffer->GetCurrentPosition(play)) return false;
    void* p1 = nullptr;
    uint32_t n1 = 0;
    if (!buffer->Lock(0, 0, &p1, &n1, nullptr, nullptr)) return false;
    constexpr uint32_t kVisBytes = 16384;
    const uint32_t size = static_cast<uint32_t>(FBufferSize);
    const auto* ring = static_cast<const uint8_t*>(p1);
    auto* dst = static_cast<uint8_t*>(Buffer);
    // With play at 5000 in a ring of 210944 the window starts at 199560: 11384 bytes come from the
    // ring's tail and 5000 from its head. The reserve makes the ring larger than the window, so
    // the subtraction can't go below zero.
    const uint32_t start = (play + size - kVisBytes) % size;
    const uint32_t first = std::min(kVisBytes, size - start);
    std::memcpy(dst, ring + start, first);
    std::memcpy(dst + first, ring, kVisBytes - first);
    Len = static_cast<int32_t>(kVisBytes);
    // Nothing was written into the ring: unlock with no bytes to store.
    return buffer->Unlock(p1, 0, nullptr, 0);
}

}  // namespace celdomo
