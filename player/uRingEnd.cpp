#include "player/uRingEnd.h"

namespace celdomo {

void TRingEnd::Fix(uint32_t End, uint32_t Play) {
    EndPos = End;
    WrapPending = End <= Play;
    LastPlayPos = Play;
}

bool TRingEnd::Reached(uint32_t Play) {
    bool reached = false;
    if (!WrapPending) {
        reached = Play >= EndPos;
    } else if (Play < LastPlayPos) {
        WrapPending = false;
        reached = Play >= EndPos;
    }
    LastPlayPos = Play;
    return reached;
}

uint32_t TRingEnd::BytesLeft(uint32_t Play, uint32_t Size) const {
    if (Size == 0) return 0;
    // A cursor behind its last reading has wrapped even if no one looked.
    const bool wrapped = WrapPending && Play < LastPlayPos;
    if (WrapPending && !wrapped) return Size - Play + EndPos;
    return Play >= EndPos ? 0 : EndPos - Play;
}

}  // namespace celdomo
