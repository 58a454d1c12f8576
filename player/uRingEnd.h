#pragma once
#include <cstdint>

namespace celdomo {

// Where the sound in a looping ring ends, and whether the play cursor has got there. When
// the end is fixed it may lie behind the cursor (the sound runs on over the ring's end);
// then it counts only once the cursor has wrapped. Both DirectSound outputs end this way.
// Threading: a value; its owner's lock guards it.
struct TRingEnd {
    uint32_t EndPos = 0;
    bool WrapPending = false;
    uint32_t LastPlayPos = 0;

    // The sound ends at End; the cursor stands at Play.
    void Fix(uint32_t End, uint32_t Play);
    // Whether the cursor, now at Play, has reached the end; call it with every reading.
    bool Reached(uint32_t Play);
    // How far the cursor at Play still moves to the end in a ring of Size bytes.
    uint32_t BytesLeft(uint32_t Play, uint32_t Size) const;
};

}  // namespace celdomo
