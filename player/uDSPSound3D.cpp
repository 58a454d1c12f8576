/*
 * Widens or narrows a stereo block in place. Process checks the format, turns Volume into a factor
 * and cuts the block into pieces; each piece goes frame by frame through Widen, with samples
 * loaded as float and stored back clamped. Between pieces the calling thread may serve its message
 * queue. A disabled effect or an unsupported format leaves the buffer untouched.
 */
#include "player/uDSPSound3D.h"

#include <algorithm>
#include <cstring>

#include "platform/uDispatcher.h"
#include "platform/uGlobalFunc.h"
#include "player/uPcmAccess.h"

namespace celdomo {
namespace {

// One frame: every step in single precision, as the effect has always sounded.
inline void Widen(float E, float L, float R, float& OutL, float& OutR) {
    // The result is m plus (1 + E) / 2 times the distance from m, because the widened value is
    // averaged with the input. With E = 3, L = 100 and R = 0 give m = 50, wl = 200 and wr = -100,
    // so the outputs are 150 and -50.
    const float m = (L + R) / 2.0f;
    const float dl = L - m;
    const float dr = R - m;
    const float el = E * dl;
    const float er = E * dr;
    const float wl = m + el;
    const float wr = m + er;
    const float sl = L + wl;
    const float sr = R + wr;
    OutL = sl / 2.0f;
    OutR = sr / 2.0f;
}

int64_t Clamp(int64_t V, int64_t Lo, int64_t Hi) { return std::clamp(V, Lo, Hi); }

void ProcessPiece(uint8_t* P, uint32_t Frames, uint8_t Bits, bool Float, float E) {
    const int width = Bits / 8;
    for (uint32_t f = 0; f < Frames; ++f, P += 2 * width) {
        float l, r;
        if (Bits == 32 && Float) {
            Widen(E, LoadFloat(P), LoadFloat(P + 4), l, r);
            StoreFloat(P, l);
            StoreFloat(P + 4, r);
        } else if (Bits == 32) {
            Widen(E, static_cast<float>(LoadSample(P, 32) / 32768),
                  static_cast<float>(LoadSample(P + 4, 32) / 32768), l, r);
            // Clamped as a 64-bit value before the cast, since widening can push a sample past the
            // 32-bit range.
            StoreSample(P, 32,
                        static_cast<int32_t>(Clamp(Round(l) * 32768, -2147483647, 2147483647)));
            StoreSample(P + 4, 32,
                        static_cast<int32_t>(Clamp(Round(r) * 32768, -2147483647, 2147483647)));
        } else {
            Widen(E, static_cast<float>(LoadSample(P, Bits)),
                  static_cast<float>(LoadSample(P + width, Bits)), l, r);
            StoreSample(P, Bits,
                        static_cast<int32_t>(Clamp(Round(l), SampleMin(Bits), SampleMax(Bits))));
            StoreSample(P + width, Bits,
                        static_cast<int32_t>(Clamp(Round(r), SampleMin(Bits), SampleMax(Bits))));
        }
    }
}

}  // namespace

void TDSPSound3D::Process(void* Buffer, uint32_t Size, uint8_t Bits, uint8_t Channels, bool Float) {
    if (!Enabled.load() || Channels != 2) return;
    if (Bits != 8 && Bits != 16 && Bits != 24 && Bits != 32) return;
    if (Float && Bits != 32) return;
    const float e = static_cast<float>(Volume.load() / 10000.0 * 6.5536);
    const uint32_t frameBytes = static_cast<uint32_t>(Bits / 8) * 2;
    const uint32_t sampleSize = SampleSize.load();
    // With 8192 frames of 16-bit stereo a piece is 32768 bytes, so a 40000-byte block runs as
    // 32768 and then 7232.
    const uint32_t pieceBytes = sampleSize == 0 ? Size : sampleSize * frameBytes;
    auto* p = static_cast<uint8_t*>(Buffer);
    uint32_t left = Size;
    while (left >= frameBytes && pieceBytes > 0) {
        const uint32_t piece = std::min(left, pieceBytes);
        // The division drops a trailing partial frame, whose bytes stay as they were.
        ProcessPiece(p, piece / frameBytes, Bits, Float, e);
        p += piece;
        left -= piece;
        if (ProcessMessages.load() && sampleSize != 0) {
            if (TDispatcher* d = TDispatcher::Current(); d != nullptr && d->IsOwnerThread())
                d->ProcessPending();
        }
    }
}

}  // namespace celdomo
