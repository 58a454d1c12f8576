#pragma once
// Test doubles for the player: an output whose clock the test moves by hand and a WAV
// decoder with hooks (counting, holding the control thread, failing on demand).
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "decoders/uWAVDecoder.h"
#include "player/uOutputModule.h"
#include "sound/uSoundFormat.h"

namespace celdomo::test {

// What every output made by one factory shares: the test reads and drives it.
// Threading: every member is guarded by Lock (the filler, the control thread, the player's
// thread and the test thread all come here).
struct TTestSound {
    std::mutex Lock;
    int32_t Capacity = 65536;  // bytes the output holds
    bool FailOpen = false;
    bool RoundWrites = true;  // non-final writes in whole 2048-byte multiples
    // The stream since the last Open or Reset.
    int64_t Written = 0;
    int64_t Played = 0;
    bool LastSeen = false;
    bool Paused = true;
    bool IsOpen = false;
    int Opens = 0;
    int Created = 0;
    int Destroyed = 0;
    int Resets = 0;  // Reset calls over the output's whole life
    int64_t LastWriteLen = -1;
    std::vector<uint8_t> Bytes;  // every byte written since the last Open or Reset
    std::vector<int32_t> Volumes;
    std::vector<int32_t> Balances;
    TWaveFormat Format{};
    // With WakeOnRoom the output wakes the filler as a sound buffer would (on Advance, once
    // there is room or the last byte has been heard) and gives it 10 s otherwise; without
    // it the filler looks every 20 ms.
    bool WakeOnRoom = false;
    std::function<void()> RoomWake;
    int FreeQueries = 0;  // GetFreeSpace calls: how often the filler looked

    // Plays up to Ms of what is queued (nothing while paused).
    void Advance(int Ms) {
        std::function<void()> wake;
        {
            std::lock_guard<std::mutex> guard(Lock);
            if (Paused || !IsOpen) return;
            const int64_t bytes = static_cast<int64_t>(Format.AvgBytesPerSec) * Ms / 1000;
            Played = std::min(Written, Played + bytes);
            if (bytes > 0) wake = std::exchange(RoomWake, nullptr);
        }
        if (wake) wake();
    }
    int64_t Buffered() {
        std::lock_guard<std::mutex> guard(Lock);
        return Written - Played;
    }
    template <typename F>
    auto With(F Fn) {
        std::lock_guard<std::mutex> guard(Lock);
        return Fn(*this);
    }
};

class TTestOutput : public TOutputModule {
public:
    explicit TTestOutput(std::shared_ptr<TTestSound> Sound) : FSound(std::move(Sound)) {
        std::lock_guard<std::mutex> guard(FSound->Lock);
        ++FSound->Created;
    }
    ~TTestOutput() override {
        std::lock_guard<std::mutex> guard(FSound->Lock);
        ++FSound->Destroyed;
    }
    int32_t GetBufferedBytes() override {
        std::lock_guard<std::mutex> guard(FSound->Lock);
        return static_cast<int32_t>(FSound->Written - FSound->Played);
    }
    int32_t GetFreeSpace() override {
        std::lock_guard<std::mutex> guard(FSound->Lock);
        ++FSound->FreeQueries;
        if (!FSound->IsOpen) return 0;
        return FSound->Capacity - static_cast<int32_t>(FSound->Written - FSound->Played);
    }
    bool SetPaused(bool Paused) override {
        std::lock_guard<std::mutex> guard(FSound->Lock);
        FSound->Paused = Paused;
        return FSound->IsOpen;
    }
    bool Reset() override {
        std::lock_guard<std::mutex> guard(FSound->Lock);
        FSound->Written = FSound->Played = 0;
        FSound->LastSeen = false;
        FSound->Bytes.clear();
        ++FSound->Resets;
        return FSound->IsOpen;
    }
    void SetBalance(int32_t Value) override {
        std::lock_guard<std::mutex> guard(FSound->Lock);
        FSound->Balances.push_back(Value);
        FBalance = Value;
    }
    void SetVolume(int32_t Value) override {
        std::lock_guard<std::mutex> guard(FSound->Lock);
        FSound->Volumes.push_back(Value);
        FVolume = Value;
    }
    bool IsPlayFinished() override {
        std::lock_guard<std::mutex> guard(FSound->Lock);
        return FSound->LastSeen && FSound->Played == FSound->Written;
    }
    int32_t Write(const void* Buffer, int32_t Len, bool Last) override {
        std::lock_guard<std::mutex> guard(FSound->Lock);
        if (!FSound->IsOpen) return 0;
        const int32_t free =
            FSound->Capacity - static_cast<int32_t>(FSound->Written - FSound->Played);
        int32_t take = std::min(Len, free);
        if (!Last && FSound->RoundWrites) take = take / 2048 * 2048;
        const auto* p = static_cast<const uint8_t*>(Buffer);
        FSound->Bytes.insert(FSound->Bytes.end(), p, p + take);
        FSound->Written += take;
        FSound->LastWriteLen = take;
        if (Last) FSound->LastSeen = true;
        return take;
    }
    bool Open(const TAudioInfo& Info) override {
        std::lock_guard<std::mutex> guard(FSound->Lock);
        ++FSound->Opens;
        if (FSound->FailOpen) return false;
        FFormat = MakeWaveFormat(Info.SampleRate, Info.Channels, Info.BitsPerSample);
        FSound->Format = FFormat;
        FSound->IsOpen = true;
        FSound->Paused = true;
        FSound->Written = FSound->Played = 0;
        FSound->LastSeen = false;
        FSound->Bytes.clear();
        return true;
    }
    void Close() override {
        std::lock_guard<std::mutex> guard(FSound->Lock);
        FSound->IsOpen = false;
        FFormat = TWaveFormat{};
    }
    bool GetPlayingData(void* Buffer, int32_t& Len) override {
        std::lock_guard<std::mutex> guard(FSound->Lock);
        if (!FSound->IsOpen) return false;
        Len = static_cast<int32_t>(std::min<int64_t>(16384, FSound->Played));
        std::memcpy(Buffer, FSound->Bytes.data() + (FSound->Played - Len), Len);
        return true;
    }

    uint32_t ArmRoomWake(const std::function<void()>& Wake) override {
        std::lock_guard<std::mutex> guard(FSound->Lock);
        if (!FSound->WakeOnRoom) return kFillStepMs;
        FSound->RoomWake = Wake;
        return 10000;
    }

private:
    std::shared_ptr<TTestSound> FSound;
};

// A gate the control thread can be held at: Hold() arms it, the next Pass() call waits
// until Release().
class TGate {
public:
    void Hold() {
        std::lock_guard<std::mutex> guard(FLock);
        FArmed = true;
        FReached = false;
    }
    void Release() {
        {
            std::lock_guard<std::mutex> guard(FLock);
            FArmed = false;
        }
        FChanged.notify_all();
    }
    bool Reached() {
        std::lock_guard<std::mutex> guard(FLock);
        return FReached;
    }
    void Pass() {
        std::unique_lock<std::mutex> lock(FLock);
        if (!FArmed) return;
        FReached = true;
        FChanged.notify_all();
        FChanged.wait(lock, [&] { return !FArmed; });
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FArmed = false;
    bool FReached = false;
};

// What the hooked decoders share with the test.
// Threading: the counters are atomics; FailAfterBytes and the gates are set before use.
struct TDecoderHooks {
    std::atomic<int> Opens{0};
    std::atomic<int> Seeks{0};
    std::atomic<double> LastSeek{-1.0};
    std::mutex NamesLock;
    std::vector<std::string> OpenedNames;     // guarded by NamesLock
    std::atomic<int64_t> FailAfterBytes{-1};  // Read throws once this many bytes were read
    std::atomic<bool> EmptyForever{false};    // Read delivers nothing and never ends
    std::atomic<int64_t> EndAfterBytes{-1};   // Read reports the end once this many were read
    std::atomic<int> PartFrameReads{0};       // Read calls for a size that is not whole frames
    TGate OpenGate;
    TGate SeekGate;
};

// The real WAV decoder with the hooks around it.
class THookedWAVDecoder : public TWAVDecoder {
public:
    explicit THookedWAVDecoder(std::shared_ptr<TDecoderHooks> Hooks) : FHooks(std::move(Hooks)) {}
    bool Open(const std::string& FileName, bool OpenShared) override {
        FHooks->OpenGate.Pass();
        ++FHooks->Opens;
        {
            std::lock_guard<std::mutex> guard(FHooks->NamesLock);
            FHooks->OpenedNames.push_back(FileName);
        }
        FRead = 0;
        return TWAVDecoder::Open(FileName, OpenShared);
    }
    void Seek(double Percent) override {
        FHooks->SeekGate.Pass();
        ++FHooks->Seeks;
        FHooks->LastSeek = Percent;
        TWAVDecoder::Seek(Percent);
    }
    bool Read(void* Buffer, uint32_t& Size) override {
        const uint32_t frame = static_cast<uint32_t>(FInfo.Channels * FInfo.BitsPerSample / 8);
        if (frame > 0 && (Size == 0 || Size % frame != 0)) ++FHooks->PartFrameReads;
        if (FHooks->EmptyForever.load()) {
            Size = 0;
            return true;
        }
        const int64_t limit = FHooks->FailAfterBytes.load();
        if (limit >= 0 && FRead >= limit) throw std::runtime_error("damaged frame");
        const int64_t end = FHooks->EndAfterBytes.load();
        if (end >= 0 && FRead + Size > end)
            Size = static_cast<uint32_t>(std::max<int64_t>(0, end - FRead));
        const bool more = TWAVDecoder::Read(Buffer, Size);
        FRead += Size;
        return more && (end < 0 || FRead < end);
    }

private:
    std::shared_ptr<TDecoderHooks> FHooks;
    int64_t FRead = 0;
};

}  // namespace celdomo::test
