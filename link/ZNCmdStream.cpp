/*
 * Takes blocks of length-prefixed strings apart and puts them together: ReadCmdStrings drives one
 * reader, whose ReadString gets its length through ReadByte and its text through ReadBuffer, the
 * two places that check the bounds.
 */
#include "link/ZNCmdStream.h"

#include <cstring>

namespace celdomo {

TCmdStream::~TCmdStream() {
    FData = nullptr;
    FSize = 0;
    FPosition = 0;
}

void TCmdStream::SetData(const void* Data, size_t Size) {
    FData = static_cast<const uint8_t*>(Data);
    FSize = Data != nullptr ? Size : 0;
    FPosition = 0;
}

uint8_t TCmdStream::ReadByte(uint8_t Default) {
    if (FPosition >= FSize) return Default;
    return FData[FPosition++];
}

bool TCmdStream::ReadBuffer(void* Dest, size_t Count) {
    if (Count > FSize - FPosition) return false;  // FPosition <= FSize always holds
    if (Count > 0) std::memcpy(Dest, FData + FPosition, Count);
    FPosition += Count;
    return true;
}

std::string TCmdStream::ReadString() {
    const uint8_t length = ReadByte(0);
    char text[1024];
    if (length == 0 || !ReadBuffer(text, length)) return std::string();
    return std::string(text, length);
}

std::vector<std::string> ReadCmdStrings(const void* Data, size_t Size) {
    TCmdStream stream;
    stream.SetData(Data, Size);
    std::vector<std::string> strings;
    // Each pass uses up at least a length byte, so the loop ends even on a cut-off block: 02 41 42
    // 05 43 gives "AB", then 05 finds one byte left, and 43 is tried as a length with none.
    while (stream.Position() < stream.Size()) {
        std::string s = stream.ReadString();
        if (!s.empty()) strings.push_back(std::move(s));
    }
    return strings;
}

bool TCmdStreamWriter::WriteString(std::string_view Gbk) {
    if (Gbk.size() > 255) return false;
    FBytes.push_back(static_cast<uint8_t>(Gbk.size()));
    FBytes.insert(FBytes.end(), Gbk.begin(), Gbk.end());
    return true;
}

}  // namespace celdomo
