#pragma once
#include <cstdint>

namespace celdomo {

// The decoder family chosen for a song; shared by the player and the ring maker.
enum TDecoderType : uint8_t {
    dtNone = 0,
    dtMPEG = 1,
    dtWMA = 2,
    dtWAV = 3,
    dtCD = 4,
    dtExtend = 5,
};

enum TPlayerState : uint8_t {
    psReady = 0,
    psPlaying = 1,
    psStopped = 2,
    psPaused = 3,
    psOpen = 4,
    psPlayEnd = 5,
};

}  // namespace celdomo
