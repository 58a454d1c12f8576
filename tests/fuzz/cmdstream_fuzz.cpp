// Command streams and copy-data messages from a peer are outside input: any bytes must read
// without touching memory outside the block.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "link/ZNCmdStream.h"
#include "link/uCopyData.h"

using namespace celdomo;

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Copy into a buffer of exactly the input's size, so any overread is caught.
    const std::vector<uint8_t> block(data, data + size);

    size_t total = 0;
    for (const std::string& s : ReadCmdStrings(block.data(), block.size())) {
        Check(!s.empty() && s.size() <= 255);
        total += s.size() + 1;
    }
    Check(total <= size);

    // Mixed calls, chosen by the bytes themselves.
    TCmdStream stream;
    stream.SetData(block.data(), block.size());
    uint8_t dest[300];
    for (size_t step = 0; step < size + 4; ++step) {
        const size_t before = stream.Position();
        const uint8_t op = size > 0 ? block[step % size] : 0;
        switch (op % 3) {
            case 0:
                stream.ReadByte(0);
                break;
            case 1: {
                const size_t count = op % 64;
                const bool ok = stream.ReadBuffer(dest, count);
                Check(ok == (count <= size - before));
                Check(stream.Position() == (ok ? before + count : before));
                break;
            }
            default:
                Check(stream.ReadString().size() <= 255);
                break;
        }
        Check(stream.Position() <= stream.Size());
    }

    // The same bytes as a connection's byte stream, arriving in pieces.
    TCopyDataReader reader;
    size_t at = 0;
    size_t piece = 1;
    while (at < size && !reader.Failed()) {
        const size_t n = piece < size - at ? piece : size - at;
        reader.Feed(block.data() + at, n);
        at += n;
        piece = piece * 2 + 1;
        while (auto m = reader.Next()) {
            Check(m->Data.size() <= kMaxCopyDataBytes);
            Check(m->StreamSize() <= m->Data.size());
            ReadCmdStrings(m->Data.data(), m->StreamSize());
        }
    }
    return 0;
}
