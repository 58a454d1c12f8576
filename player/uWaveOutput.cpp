/*
 * Copies sound into a ring of fixed-size blocks and hands each block to a waveOut-style device,
 * which reports it back once played. Open sizes the ring and builds the blocks, Write fills them
 * through WriteBlocks, and SubmitCurrent passes them on in ring order. QueuedBytes ties the sides
 * together: WriteBlocks raises it, WaveOutDone lowers it on the device's thread, and free space,
 * the end of play and the filler's wake-up are judged by it. The device must be gone before the
 * ring is freed, because queued blocks point into it.
 */
#include "player/uWaveOutput.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "platform/uDebugTrace.h"
#include "platform/uGlobalFunc.h"

namespace celdomo {

// Bytes copied into a block that is still filling count too, before the device has seen them.
std::atomic<int32_t> QueuedBytes{0};
std::atomic<int32_t> BlocksStarted{0};

namespace {
// Open adds this to the ring and GetFreeSpace holds it back, so the filler is never offered the
// whole ring.
constexpr int32_t kReserveBytes = 32768;
constexpr size_t kHeaderBytes = sizeof(TWaveBlock);

// The filler's wake-up, called from a completion report once the queue has drained to
// gWakeAt bytes. Shared as the counters are; gWakeLock guards both.
std::mutex gWakeLock;
std::function<void()> gWake;
int32_t gWakeAt = 0;
}  // namespace

TWaveOutput::TWaveOutput(int32_t DeviceID) : TWaveOutput(DeviceID, nullptr) {}

TWaveOutput::TWaveOutput(int32_t DeviceID, TDeviceOpener OpenDevice)
    : FDeviceID(DeviceID), FOpenDevice(std::move(OpenDevice)) {
    FVolume = 100;
    FBalance = 50;
    // The destructor puts this level back.
    FSavedVolume = WaveOutGetVolume(WAVE_MAPPER);
    FDescription = "WaveOut(windows 声音映射器)";
}

TWaveOutput::~TWaveOutput() {
    Close();
    WaveOutSetVolume(WAVE_MAPPER, FSavedVolume);
}

// The count falls before gWakeLock is taken. ArmRoomWake checks the count under that lock, so a
// report that lands while it is arming is either seen there or finds gWake set; no wake-up is lost
// between the two.
void TWaveOutput::WaveOutDone(TWaveBlock* Block, uint32_t Length) {
    (void)Block;
    // Late reports after a reset cannot drive the count below zero.
    if (BlocksStarted.load() <= 0) {
        QueuedBytes.store(0);
    } else {
        QueuedBytes.fetch_sub(static_cast<int32_t>(Length));
    }
    std::function<void()> wake;
    {
        std::lock_guard<std::mutex> guard(gWakeLock);
        // Emptying the slot makes the wake-up fire once per arming. It is called after the lock is
        // released, since it may arm again and gWakeLock is not recursive.
        if (gWake && QueuedBytes.load() <= gWakeAt) wake = std::exchange(gWake, nullptr);
    }
    if (wake) wake();
}

// Returns how many milliseconds the filler should wait at most, should no report wake it.
uint32_t TWaveOutput::ArmRoomWake(const std::function<void()>& Wake) {
    const uint32_t bytesPerMs = std::max<uint32_t>(FFormat.AvgBytesPerSec / 1000, 1);
    if (FWaveOut == nullptr || FWaveOut->IsLost()) return kFillStepMs;
    // Half the ring at a time; after the final write, the last block's report.
    const int32_t at = FLastWritten ? 0 : FBufferSize / 2;
    {
        std::lock_guard<std::mutex> guard(gWakeLock);
        // Already there (the filler could not fill): look again after a step.
        if (QueuedBytes.load() <= at) {
            gWake = nullptr;
            return kFillStepMs;
        }
        gWake = Wake;
        gWakeAt = at;
    }
    const int32_t queued = QueuedBytes.load();
    // Twice the time the surplus takes to play, plus a step, capped at a second. At 176400
    // bytes/s, 36864 bytes queued and a mark of 34816 leave 2048 / 176 = 11 ms, so 22 ms plus
    // kFillStepMs. The count may have passed the mark since arming, hence the floor of 0.
    return std::min<uint32_t>(
        static_cast<uint32_t>(std::max(queued - at, 0)) / bytesPerMs * 2 + kFillStepMs, 1000);
}

bool TWaveOutput::Open(const TAudioInfo& Info) {
    Close();
    FFormat = MakeWaveFormat(Info.SampleRate, Info.Channels, Info.BitsPerSample);
    std::string error;
    std::unique_ptr<TWaveOut> waveOut;
    if (FOpenDevice == nullptr) {
        waveOut = TWaveOut::Open(FDeviceID, FFormat, &TWaveOutput::WaveOutDone, error);
    } else if (auto device = FOpenDevice(error)) {
        waveOut = TWaveOut::OpenOn(std::move(device), FDeviceID, FFormat, &TWaveOutput::WaveOutDone,
                                   error);
    }
    {
        // The device is opened before the lock is taken, so SetVolume waits only for the swap.
        std::lock_guard<std::mutex> guard(FWaveOutLock);
        FWaveOut = std::move(waveOut);
    }
    if (FWaveOut == nullptr) {
        DebugTrace("waveOut device cannot be opened: " + error);
        FFormat = TWaveFormat{};
        return false;
    }
    FBufferMS = std::max<uint32_t>(FBufferMS, 200);
    const uint32_t product = FFormat.AvgBytesPerSec * FBufferMS;  // 32-bit, as the rule has it
    // For 176400 bytes/s and 200 ms: 35280 + 32768 = 68048 bytes, 16 whole blocks, plus one makes
    // 17, a ring of 69632 bytes.
    FBlockCount = static_cast<int32_t>((product / 1000 + kReserveBytes) / kBlockBytes + 1);
    FBufferSize = FBlockCount * kBlockBytes;
    // One allocation holds all headers first and then all sample data, so the data is contiguous
    // and GetPlayingData can copy across block borders.
    FBlockMemorySize = static_cast<size_t>(FBlockCount) * (kHeaderBytes + kBlockBytes);
    FBlockMemory.reset(new uint8_t[FBlockMemorySize]());
    FHeaders.resize(static_cast<size_t>(FBlockCount));
    for (int32_t i = 0; i < FBlockCount; ++i) {
        auto* header = new (FBlockMemory.get() + kHeaderBytes * i) TWaveBlock();
        header->Data = RingData() + static_cast<size_t>(kBlockBytes) * i;
        FHeaders[static_cast<size_t>(i)] = header;
    }
    BlocksStarted = 0;
    QueuedBytes = 0;
    FCurrentBlock = 0;
    FBlockFill = 0;
    FLastWritten = false;
    FLastVisPos = 0;
    return true;
}

uint8_t* TWaveOutput::RingData() const {
    return FBlockMemory.get() + kHeaderBytes * static_cast<size_t>(FBlockCount);
}

void TWaveOutput::Close() {
    if (FWaveOut != nullptr) {
        std::unique_ptr<TWaveOut> waveOut;
        {
            // Only the pointer moves under the lock; the shutdown itself runs outside it.
            std::lock_guard<std::mutex> guard(FWaveOutLock);
            waveOut = std::move(FWaveOut);
        }
        waveOut.reset();  // returns every queued block, then closes
        FFormat = TWaveFormat{};
    }
    // Bytes in a block that was never submitted get no report, so the count is cleared by hand.
    QueuedBytes = 0;
    if (FBlockMemory != nullptr) {
        FBlockMemory.reset();
        FBlockMemorySize = 0;
        FHeaders.clear();
    }
}

int32_t TWaveOutput::GetBufferedBytes() {
    if (FWaveOut != nullptr && FWaveOut->IsLost()) return 0;
    return QueuedBytes.load();
}

int32_t TWaveOutput::GetFreeSpace() {
    // A device that has gone takes nothing but keeps the filler moving to the song's end.
    const int32_t queued = FWaveOut != nullptr && FWaveOut->IsLost() ? 0 : QueuedBytes.load();
    return FBufferSize - queued > kReserveBytes - 1 ? FBufferSize - queued - kReserveBytes : 0;
}

bool TWaveOutput::SetPaused(bool Paused) {
    if (FWaveOut == nullptr) return false;
    return Paused ? FWaveOut->Pause() : FWaveOut->Restart();
}

// The counters are cleared after the device's reset, and a partly filled block is dropped with
// them.
bool TWaveOutput::Reset() {
    if (FWaveOut == nullptr) return false;
    FWaveOut->Pause();
    FWaveOut->Reset();
    BlocksStarted = 0;
    QueuedBytes = 0;
    FCurrentBlock = 0;
    FBlockFill = 0;
    FLastWritten = false;
    return true;
}

void TWaveOutput::SetVolume(int32_t Value) {
    // The player's thread comes here without the control lock: the device must not be
    // replaced or freed under the call.
    std::lock_guard<std::mutex> guard(FWaveOutLock);
    if (FWaveOut == nullptr) return;
    FVolume = std::clamp(Value, 0, 100);
    const int64_t d = std::min<int64_t>(Round(FVolume * 65535.0 / 100.0), 65535);
    const int32_t b = FBalance;
    int64_t left = d;
    int64_t right = d;
    if (b > 50) {
        // Only the side away from the balance is lowered. Volume 100 with balance 80 gives left 20
        // * 65535 / 50 = 26214 and right 65535.
        left = Round((100 - b) * static_cast<double>(d) / 50.0);
    } else if (b < 50) {
        right = Round(b * static_cast<double>(d) / 50.0);
    }
    // SetBalance stores its value unchecked; outside 0..100 the formulas leave the 16-bit range,
    // which would spill into the other channel's half.
    left = std::clamp<int64_t>(left, 0, 65535);
    right = std::clamp<int64_t>(right, 0, 65535);
    FWaveOut->SetVolume(static_cast<uint32_t>(left) | (static_cast<uint32_t>(right) << 16));
}

void TWaveOutput::SetBalance(int32_t Value) {
    FBalance = Value;
    SetVolume(FVolume);
}

// Polling this can submit a block. A count no larger than FBlockFill means the device holds
// nothing more.
bool TWaveOutput::IsPlayFinished() {
    if (FWaveOut == nullptr || FWaveOut->IsLost()) return true;
    // Everything else has been played: the partly filled block goes out now.
    if (FBlockFill > 0 && QueuedBytes.load() <= FBlockFill) SubmitCurrent();
    return QueuedBytes.load() <= 0;
}

void TWaveOutput::SubmitCurrent() {
    TWaveBlock* block = FHeaders[static_cast<size_t>(FCurrentBlock)];
    block->BufferLength = static_cast<uint32_t>(FBlockFill);
    FWaveOut->Prepare(block);
    FWaveOut->Submit(block);
    FCurrentBlock = (FCurrentBlock + 1) % FBlockCount;
    FBlockFill = 0;
}

// Returns fewer bytes than given when the ring comes round to a block the device still holds.
int32_t TWaveOutput::WriteBlocks(const uint8_t* Buffer, int32_t Len) {
    int32_t taken = 0;
    while (Len > 0) {
        TWaveBlock* block = FHeaders[static_cast<size_t>(FCurrentBlock)];
        // Only a fresh block needs the check; a partly filled one has not been submitted yet.
        if (FBlockFill == 0) {
            if (FWaveOut->IsQueued(block)) break;  // every block is busy
            FWaveOut->Unprepare(block);
            BlocksStarted.fetch_add(1);
        }
        const int32_t n = std::min(kBlockBytes - FBlockFill, Len);
        std::memcpy(block->Data + FBlockFill, Buffer + taken, static_cast<size_t>(n));
        // Counted before the block can be submitted, so its report never subtracts bytes not yet
        // added.
        QueuedBytes.fetch_add(n);
        FBlockFill += n;
        block->BufferLength = static_cast<uint32_t>(FBlockFill);
        taken += n;
        Len -= n;
        if (FBlockFill == kBlockBytes) SubmitCurrent();
    }
    return taken;
}

int32_t TWaveOutput::Write(const void* Buffer, int32_t Len, bool Last) {
    if (FWaveOut == nullptr || FWaveOut->IsLost()) return 0;
    // Before the final write only multiples of 2048 are taken: of 5000 bytes, 4096. The caller
    // must offer the rest again, going by the returned count.
    if (!Last) Len = Len / 2048 * 2048;
    FLastWritten = Last;
    const int32_t taken = WriteBlocks(static_cast<const uint8_t*>(Buffer), std::max(Len, 0));
    // The final partial block goes out at once; so does one the device would otherwise
    // wait for with nothing left to play.
    if (FBlockFill > 0 && (Last || QueuedBytes.load() <= FBlockFill)) SubmitCurrent();
    return taken;
}

// Gives the bytes the cursor has passed since the last call, at most the latest 32768, which
// Buffer must have room for. Len is output only.
bool TWaveOutput::GetPlayingData(void* Buffer, int32_t& Len) {
    if (FWaveOut == nullptr || FBufferSize <= 0) return false;
    const int32_t p =
        static_cast<int32_t>(FWaveOut->GetPositionBytes() % static_cast<uint64_t>(FBufferSize));
    Len = std::min((p - FLastVisPos + FBufferSize) % FBufferSize, 32768);
    FLastVisPos = p;
    const uint8_t* ring = RingData();
    auto* dst = static_cast<uint8_t*>(Buffer);
    // In a ring of 69632 bytes, moving from 69000 to 1000 gives Len 1632 and start 69000: 632
    // bytes up to the ring's end, then 1000 from its beginning.
    const int32_t start = (p - Len + FBufferSize) % FBufferSize;
    const int32_t first = std::min(Len, FBufferSize - start);
    std::memcpy(dst, ring + start, static_cast<size_t>(first));
    std::memcpy(dst + first, ring, static_cast<size_t>(Len - first));
    return true;
}

}  // namespace celdomo
