/*
 * Computes MD5 digests of memory fed in pieces and of files. Update gathers bytes until 64 are
 * there and passes each full block to Transform, which mixes it into FState; HexDigest pads
 * through Update itself and prints the state. MD5File feeds one such object from a file and pauses
 * regularly so that other work gets its turn.
 */
#include "online/ZNMD5.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/uDispatcher.h"
#include "platform/uFileStream.h"

namespace celdomo {
namespace {

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// s has to stay within 1 to 31, as a shift by 32 is undefined; kShift runs from 4 to 23.
uint32_t Rotl(uint32_t v, int s) { return (v << s) | (v >> (32 - s)); }

}  // namespace

TMD5::TMD5() : FState{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476} {}

void TMD5::Transform(const uint8_t* Block) {
    uint32_t m[16];
    for (int i = 0; i < 16; ++i) {
        m[i] = static_cast<uint32_t>(Block[i * 4]) | static_cast<uint32_t>(Block[i * 4 + 1]) << 8 |
               static_cast<uint32_t>(Block[i * 4 + 2]) << 16 |
               static_cast<uint32_t>(Block[i * 4 + 3]) << 24;
    }
    uint32_t a = FState[0], b = FState[1], c = FState[2], d = FState[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            // The index formulas visit all 16 words once in each round; here i = 16 gives 81 % 16
            // = 1 and i = 17 gives 86 % 16 = 6.
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        const uint32_t next = d;
        d = c;
        c = b;
        // This needs the old a, so a is replaced only afterwards; next keeps the old d for it.
        b = b + Rotl(a + f + kSine[i] + m[g], kShift[i]);
        a = next;
    }
    FState[0] += a;
    FState[1] += b;
    FState[2] += c;
    FState[3] += d;
}

void TMD5::Update(const void* Data, size_t Size) {
    auto* p = static_cast<const uint8_t*>(Data);
    FLengthBytes += Size;
    if (FBuffered > 0) {
        // With 60 bytes buffered and 100 coming in, 4 fill the block, 64 go straight to Transform
        // and 32 stay in FBuffer.
        const size_t take = std::min(Size, FBuffer.size() - FBuffered);
        std::memcpy(FBuffer.data() + FBuffered, p, take);
        FBuffered += take;
        p += take;
        Size -= take;
        if (FBuffered < FBuffer.size()) return;
        Transform(FBuffer.data());
        FBuffered = 0;
    }
    while (Size >= 64) {
        Transform(p);
        p += 64;
        Size -= 64;
    }
    std::memcpy(FBuffer.data(), p, Size);
    FBuffered = Size;
}

std::string TMD5::HexDigest() {
    // Taken before the padding, because Update counts those bytes too.
    const uint64_t bits = FLengthBytes * 8;
    const uint8_t pad = 0x80;
    Update(&pad, 1);
    // Zeros up to 56 leave room for the 8 length bytes: after "abc" and 0x80 that takes 52. With
    // 60 bytes buffered the padding runs through the end of this block and into another.
    const uint8_t zero = 0;
    while (FBuffered != 56) Update(&zero, 1);
    uint8_t length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(bits >> (8 * i));
    Update(length, 8);
    static const char* kHex = "0123456789abcdef";
    std::string out;
    for (uint32_t word : FState) {
        for (int i = 0; i < 4; ++i) {
            // The low byte comes first: the word 0x67452301 prints as 01234567.
            const auto byte = static_cast<uint8_t>(word >> (8 * i));
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
    }
    return out;
}

std::string MD5File(const std::string& FileName, const std::atomic<bool>* Abort) {
    TFileStream stream;
    if (!stream.Open(FileName, TFileStream::TMode::Read)) return kZeroDigest;
    TMD5 md5;
    uint8_t block[4096];
    int blocks = 0;
    for (;;) {
        const int64_t n = stream.Read(block, sizeof block);
        if (n <= 0) break;
        md5.Update(block, static_cast<size_t>(n));
        // Abort is looked at only on every fifth read, so a file that needs fewer is finished
        // regardless. The look comes after ProcessPending, so a flag set by the work served there
        // counts at once.
        if (++blocks % 5 == 0) {
            if (TDispatcher* window = TDispatcher::Current()) {
                window->ProcessPending();
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (Abort != nullptr && Abort->load()) return kZeroDigest;
        }
    }
    return md5.HexDigest();
}

}  // namespace celdomo
