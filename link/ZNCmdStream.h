#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace celdomo {

// Reads a command stream: strings of one length byte n (0-255) and n bytes of GBK text, one
// after the other, without terminator or padding. The reader never owns the bytes and never
// reads outside [Data, Data + Size).
// Threading: not thread-safe; used on the window thread.
class TCmdStream {
public:
    TCmdStream() = default;
    ~TCmdStream();
    TCmdStream(const TCmdStream&) = delete;
    TCmdStream& operator=(const TCmdStream&) = delete;

    // Points the reader at a block and rewinds it.
    void SetData(const void* Data, size_t Size);
    // The next byte, advancing by one; Default when no byte is left.
    uint8_t ReadByte(uint8_t Default);
    // Copies the next Count bytes and advances; false, copying nothing and not advancing,
    // when fewer are left.
    bool ReadBuffer(void* Dest, size_t Count);
    // One string: its length byte is always consumed when there is one; the text only when
    // all of it is there (else the result is empty and the reader stays after the length).
    std::string ReadString();

    size_t Position() const { return FPosition; }
    size_t Size() const { return FSize; }

private:
    const uint8_t* FData = nullptr;
    size_t FSize = 0;
    size_t FPosition = 0;
};

// Every non-empty string of a block, in order, as GBK bytes (what the main window does with a
// block the main player sent: the first one is the song to open).
std::vector<std::string> ReadCmdStrings(const void* Data, size_t Size);

// Builds a command stream, the main player's side of the exchange.
class TCmdStreamWriter {
public:
    // Appends one string of GBK bytes; false (nothing appended) when it is longer than 255
    // bytes, which the format cannot carry.
    bool WriteString(std::string_view Gbk);
    void WriteByte(uint8_t Value) { FBytes.push_back(Value); }
    const std::vector<uint8_t>& Bytes() const { return FBytes; }

private:
    std::vector<uint8_t> FBytes;
};

}  // namespace celdomo
