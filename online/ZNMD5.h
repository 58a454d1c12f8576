#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace celdomo {

// MD5 (RFC 1321), fed incrementally.
class TMD5 {
public:
    TMD5();
    void Update(const void* Data, size_t Size);
    // Finishes and returns 32 lower-case hexadecimal digits; the object is then spent.
    std::string HexDigest();

private:
    void Transform(const uint8_t* Block);
    std::array<uint32_t, 4> FState;
    uint64_t FLengthBytes = 0;
    std::array<uint8_t, 64> FBuffer{};
    size_t FBuffered = 0;
};

// MD5 of the whole file in 4096-byte blocks. After every fifth block it yields (serves the
// window thread's pending work when called there, else sleeps 1 ms) and gives up with 32
// zeros when Abort is set. An unreadable file also gives the all-zero digest.
std::string MD5File(const std::string& FileName, const std::atomic<bool>* Abort = nullptr);

inline constexpr const char* kZeroDigest = "00000000000000000000000000000000";

}  // namespace celdomo
