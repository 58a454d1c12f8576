#pragma once
#include <array>
#include <functional>
#include <memory>
#include <string>

#include "decoders/uDecoderModule.h"
#include "decoders/uPlayerDef.h"
#include "platform/uGlobalFunc.h"  // LowerExtension, which the choice goes by

namespace celdomo {

// The family as ringcut --info names it: "mpeg", "wma", "wav", "cd", "extend"; "none".
const char* DecoderTypeId(TDecoderType Type);
// The song's type as the window shows it: FormatName (the decoder's own word, see
// TDecoderModule::FormatName) when there is one, else the family's: "mp3", "wma", "wav",
// "CD音轨"; empty for dtNone.
std::string ShownTypeName(TDecoderType Type, const std::string& FormatName = {});

// A fresh decoder of the family; nullptr for dtNone or a family this build lacks.
std::unique_ptr<TDecoderModule> CreateDecoder(TDecoderType Type);

// One decoder object per family, created on first use and kept for the owner's lifetime
// (the player keeps one set for its whole life).
// Threading: not thread-safe; used under the owner's lock.
class TDecoderSet {
public:
    using TFactory = std::function<std::unique_ptr<TDecoderModule>(TDecoderType)>;
    // Factory makes the decoder of a family (tests give their own); empty: CreateDecoder.
    explicit TDecoderSet(TFactory Factory = {});

    // nullptr for dtNone or a family this build lacks.
    TDecoderModule* Get(TDecoderType Type);
    // Hands the family's decoder over as it is (opened or not); the set makes a fresh one on
    // the next Get. nullptr when the set holds none of that family.
    std::unique_ptr<TDecoderModule> Release(TDecoderType Type);

private:
    TFactory FFactory;
    std::array<std::unique_ptr<TDecoderModule>, 6> FDecoders;
};

// The decoder choice: the extension table (.mp3, .wma, .wav, .cda), then every decoder by
// content in the order MPEG, WMA, WAV, add-in (never CD). A decoder that refuses the file is
// closed before the next is tried; one that refuses it as damaged ends the choice, and a song
// whose sample rate is outside kMinSampleRate..kMaxSampleRate is refused by every decoder.
// dtNone when the file does not exist or nobody accepts it; then Why (when given) says what
// was wrong with a file a decoder recognised (damaged, or a rate outside the range), else is
// empty.
TDecoderType ChooseDecoder(TDecoderSet& Decoders, const std::string& FileName, bool OpenShared,
                           std::string* Why = nullptr);

}  // namespace celdomo
