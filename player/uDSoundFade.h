#pragma once
#include <cstdint>
#include <memory>

#include "sound/uSoundDevice.h"

namespace celdomo {

// A volume fade on one sound buffer: the linear amplitude (0..10000) moves in a straight
// line over FDuration ms, converted to hundredths of a dB at every step. Time is the
// buffer's device clock, so fades on the hand-clocked test device are exact.
// Threading: created, started and stepped by the fading output's work thread under that
// output's lock; Abort may come under the same lock from another thread.
class TDSoundFade {
public:
    explicit TDSoundFade(std::shared_ptr<TSoundBuffer> Buffer) : FBuffer(std::move(Buffer)) {}
    virtual ~TDSoundFade() = default;

    // One step; false once the fade has ended (finished, aborted or overridden).
    virtual bool Step() { return false; }
    virtual void Start() {}
    void Abort() { FDone = true; }

    int32_t FLevel = 0;     // hundredths of a dB: the fade-in's target, the fade-out's start
    uint32_t FEndTick = 0;  // device clock in ms
    uint32_t FDuration = 0;
    bool FDone = false;
    const std::shared_ptr<TSoundBuffer> FBuffer;

protected:
    uint32_t Now() const;
};

// From silence up to a target volume.
class TDSoundFadeIn : public TDSoundFade {
public:
    // Silences the buffer at once.
    TDSoundFadeIn(std::shared_ptr<TSoundBuffer> Buffer, uint32_t Duration, int32_t Target);
    bool Step() override;
    void Start() override;

    int32_t FLastSet;  // the attenuation this fade set last
};

// From the buffer's present volume down to silence; stops the buffer at the end.
class TDSoundFadeOut : public TDSoundFade {
public:
    TDSoundFadeOut(std::shared_ptr<TSoundBuffer> Buffer, uint32_t Duration);
    bool Step() override;
    void Start() override;
};

}  // namespace celdomo
