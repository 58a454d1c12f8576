// A configurable add-in for the host's tests. Built several times with different
// definitions: TEST_ADDIN_TAG (the word it looks for), TEST_ADDIN_EXTENSIONS (its list, or
// the null pointer), TEST_ADDIN_NULL_RECORD, TEST_ADDIN_NO_INFO, TEST_ADDIN_NO_DECODER.
//
// It accepts a file whose first line is "accept:" followed by words, one of them its tag,
// and delivers one second of 44100 Hz stereo 16-bit frames counting up from 0 (left =
// frame index, right = its negation, both modulo 2^16).
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "decoders/uAddInInterface.h"

using celdomo::TZnAudioInfo;
using celdomo::TZnDecoder;
using celdomo::TZnDecoderTable;
using celdomo::TZnModuleInfo;

namespace {

#ifndef TEST_ADDIN_NO_DECODER
constexpr int32_t kFrames = 44100;

struct TTestDecoder : TZnDecoder {
    bool Open = false;
    int32_t Frame = 0;
};

TTestDecoder* Of(TZnDecoder* Self) { return static_cast<TTestDecoder*>(Self); }

bool Accepts(const char* FileName) {
    FILE* file = std::fopen(FileName, "rb");
    if (file == nullptr) return false;
    char line[256] = {};
    const bool read = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    if (!read || std::strncmp(line, "accept:", 7) != 0) return false;
    for (char* word = std::strtok(line + 7, " \r\n"); word != nullptr;
         word = std::strtok(nullptr, " \r\n"))
        if (std::strcmp(word, TEST_ADDIN_TAG) == 0) return true;
    return false;
}

const TZnDecoderTable kTable = {
    [](TZnDecoder* Self) { delete Of(Self); },
    [](TZnDecoder* Self, const char* FileName) -> int32_t {
        Of(Self)->Open = Accepts(FileName);
        Of(Self)->Frame = 0;
        return Of(Self)->Open ? 1 : 0;
    },
    [](TZnDecoder* Self) { Of(Self)->Open = false; },
    [](TZnDecoder* Self, float Position) {
        Of(Self)->Frame = static_cast<int32_t>(Position * kFrames);
    },
    [](TZnDecoder* Self, void* Buffer, uint32_t* Size) -> int32_t {
        TTestDecoder* d = Of(Self);
        uint32_t done = 0;
        auto* out = static_cast<int16_t*>(Buffer);
        while (d->Open && done + 4 <= *Size && d->Frame < kFrames) {
            out[done / 2] = static_cast<int16_t>(d->Frame);
            out[done / 2 + 1] = static_cast<int16_t>(-d->Frame);
            ++d->Frame;
            done += 4;
        }
        *Size = done;
        return done > 0 ? 1 : 0;
    },
    [](TZnDecoder* Self) -> int32_t {
        return static_cast<int32_t>(static_cast<int64_t>(Of(Self)->Frame) * 1000 / kFrames);
    },
    [](TZnDecoder* Self, TZnAudioInfo* Info) {
        *Info = TZnAudioInfo{Of(Self)->Open ? 1000 : 0, 1411, 44100, 2, 16};
    },
};
#endif

#ifndef TEST_ADDIN_NULL_RECORD
// The build writes "," for ";".
const char* ExtensionList(const char* Written) {
    if (Written == nullptr) return nullptr;
    static char list[64] = {};
    std::snprintf(list, sizeof list, "%s", Written);
    for (char* c = list; *c != '\0'; ++c)
        if (*c == ',') *c = ';';
    return list;
}
const TZnModuleInfo kInfo = {0, 0, ExtensionList(TEST_ADDIN_EXTENSIONS)};
#endif

}  // namespace

#ifndef TEST_ADDIN_NO_INFO
extern "C" __attribute__((visibility("default"))) const TZnModuleInfo* znGetModuleInfo() {
#ifdef TEST_ADDIN_NULL_RECORD
    return nullptr;
#else
    return &kInfo;
#endif
}
#endif

#ifndef TEST_ADDIN_NO_DECODER
extern "C" __attribute__((visibility("default"))) TZnDecoder* znGetDecoderInterface() {
    auto* decoder = new TTestDecoder();
    decoder->Table = &kTable;
    return decoder;
}
#endif
