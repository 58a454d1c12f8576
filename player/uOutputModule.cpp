/*
 * Creates the output module for the player's output choice and converts between linear amplitude
 * and hundredths of a decibel. A device index outside its list selects a default identifier
 * instead of failing. The default ArmRoomWake drops the callback, so the filler polls at a fixed
 * step.
 */
#include "player/uOutputModule.h"

#include <algorithm>
#include <cmath>

#include "platform/uGlobalFunc.h"
#include "player/uDSoundOutput.h"
#include "player/uDSoundOutputEx.h"
#include "player/uKStreamOutput.h"
#include "player/uSoundDeviceEnum.h"
#include "player/uWaveOutput.h"

namespace celdomo {

int32_t LinearToMillibel(int32_t V) {
    // log10 of 0 has no value; the scale starts at 0.
    const double v = std::clamp(V, 0, 10000);
    // The + 1 keeps the logarithm finite at 0 and still rounds away at the top: 10000 gives 2500 *
    // log10(1.0001), about 0.11, hence 0.
    return static_cast<int32_t>(Round(2500.0 * std::log10((v + 1.0) / 10000.0)));
}

int32_t MillibelToLinear(int32_t A) {
    // The factor 10001 makes 0 return 10000 rather than 9999. Rounding keeps the round trip
    // inexact: 5000 becomes -752, which comes back as 5002.
    return static_cast<int32_t>(Round(std::pow(10.0, A / 2500.0) * 10001.0 - 1.0));
}

uint32_t TOutputModule::ArmRoomWake(const std::function<void()>& Wake) {
    (void)Wake;
    return kFillStepMs;
}

std::unique_ptr<TOutputModule> TOutputModuleFactory::CreateOutput(uint8_t OutputType,
                                                                  int32_t DeviceIndex, bool Fade) {
    switch (OutputType) {
        case 0: {
            TSoundDeviceId id;
            const TDSDeviceList& list = DSDeviceList();
            if (DeviceIndex >= 0 && DeviceIndex < list.Count()) id = list.Items(DeviceIndex).FGUID;
            if (Fade) return std::make_unique<TDSoundOutputEx>(nullptr, id);
            return std::make_unique<TDSoundOutput>(nullptr, id);
        }
        case 1: {
            const int32_t id = DeviceIndex >= 0 && DeviceIndex < WaveOutDeviceList().Count()
                                   ? WaveOutDeviceList().Items(DeviceIndex).FDeviceID
                                   : WAVE_MAPPER;
            return std::make_unique<TWaveOutput>(id);
        }
        case 2: {
            const TKStreamDeviceList& list = KStreamDeviceList();
            std::string id;
            if (DeviceIndex >= 0 && DeviceIndex < list.Count()) {
                id = list.Items(DeviceIndex).FDeviceID;
            }
            return std::make_unique<TKStreamOutput>(id);
        }
        default:
            // The control thread treats nullptr as having no output, and its open then fails.
            return nullptr;
    }
}

}  // namespace celdomo
