/*
 * Computes volume fades from the clock instead of counting steps, so irregular stepping changes
 * only how smooth a fade is, not when it ends. The constructor sets the starting state, Start
 * fixes the end tick, and Step is then called until it returns false.
 */
#include "player/uDSoundFade.h"

#include <algorithm>

#include "platform/uGlobalFunc.h"
#include "player/uOutputModule.h"

namespace celdomo {

uint32_t TDSoundFade::Now() const {
    return FBuffer != nullptr ? FBuffer->TickCount() : GetTickCount32();
}

TDSoundFadeIn::TDSoundFadeIn(std::shared_ptr<TSoundBuffer> Buffer, uint32_t Duration,
                             int32_t Target)
    : TDSoundFade(std::move(Buffer)), FLastSet(Target) {
    // FLastSet starts at the target, not at this silence, so before the first step only a volume
    // above the target counts as outside interference.
    if (FBuffer != nullptr) FBuffer->SetVolume(-10000);
    FDuration = Duration;
    FLevel = Target;
}

void TDSoundFadeIn::Start() {
    if (FBuffer == nullptr) return;
    FEndTick = Now() + FDuration;
}

bool TDSoundFadeIn::Step() {
    if (FDone || FBuffer == nullptr) return false;
    const uint32_t left = FEndTick - Now();
    int64_t elapsed = static_cast<int64_t>(FDuration) - static_cast<int64_t>(left);
    // The tick difference is unsigned: 5 ms late, left is 4294967291 and elapsed turns negative.
    // With 250 of 1000 ms left, elapsed is 750 and a target of 10000 gives level 7500.
    if (elapsed < 0) elapsed = FDuration;  // the end tick has passed
    const int64_t target = MillibelToLinear(FLevel);
    // A zero length reaches the target at once.
    int64_t level = FDuration > 0 ? target * elapsed / FDuration : target;
    level = std::min(level, target);
    const int32_t attenuation = std::clamp(
        LinearToMillibel(static_cast<int32_t>(std::clamp<int64_t>(level, 0, 10000))), -10000, 0);
    if (FBuffer->GetVolume() > FLastSet) {
        // Someone else has raised the volume: the fade gives way.
        FDone = true;
        return false;
    }
    FBuffer->SetVolume(attenuation);
    FLastSet = attenuation;
    if (elapsed == static_cast<int64_t>(FDuration)) {
        FDone = true;
        return false;
    }
    return true;
}

TDSoundFadeOut::TDSoundFadeOut(std::shared_ptr<TSoundBuffer> Buffer, uint32_t Duration)
    : TDSoundFade(std::move(Buffer)) {
    FDuration = Duration;
    FLevel = FBuffer != nullptr ? FBuffer->GetVolume() : 0;
}

void TDSoundFadeOut::Start() {
    if (FDuration == 0 || FBuffer == nullptr) {
        // Ends a zero-length fade here, which also keeps Step from dividing by zero.
        FDone = true;
        return;
    }
    FEndTick = Now() + FDuration;
}

bool TDSoundFadeOut::Step() {
    if (FDone || FBuffer == nullptr) return false;
    // Signed 32-bit difference, so a clock that wraps round 2^32 still counts down.
    const int64_t remaining = std::max<int64_t>(static_cast<int32_t>(FEndTick - Now()), 0);
    const int64_t level =
        std::clamp<int64_t>(MillibelToLinear(FLevel) * remaining / FDuration, 0, 10000);
    FBuffer->SetVolume(std::clamp(LinearToMillibel(static_cast<int32_t>(level)), -10000, 0));
    if (remaining > 0) return true;
    // The volume has just been set for level 0, so the buffer stops in silence.
    FBuffer->Stop();
    FDone = true;
    return false;
}

}  // namespace celdomo
