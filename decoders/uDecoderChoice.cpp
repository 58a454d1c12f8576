/*
 * Finds the decoder for a file by letting candidates try to open it. ChooseDecoder starts with the
 * family the extension suggests, goes on to the others, and borrows each candidate from a
 * TDecoderSet. The one that accepts the file stays open in that set, so the caller gets it, ready
 * to read, with Get or Release under the returned type. The name table only turns types into text
 * and has no part in the choice.
 */
#include "decoders/uDecoderChoice.h"

#include <sys/stat.h>

// Each decoder family adds its header here.
#include "decoders/uAddInDecoder.h"
#include "decoders/uCDDecoder.h"
#include "decoders/uExtendDecoder.h"
#include "decoders/uMPG123Decoder.h"
#include "decoders/uWAVDecoder.h"
#include "decoders/uWMADecoder.h"
#include "platform/uGlobalFunc.h"

namespace celdomo {
namespace {

TDecoderType TypeOfExtension(const std::string& Ext) {
    if (Ext == ".mp3") return dtMPEG;
    if (Ext == ".wma") return dtWMA;
    if (Ext == ".wav") return dtWAV;
    if (Ext == ".cda") return dtCD;
    return dtNone;
}

// CD tracks are named <drive>/TrackNN.cda and do not exist as files.
bool FileExists(const std::string& FileName, TDecoderType ByExtension) {
    if (ByExtension == dtCD) return true;
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file passes, while a directory or a
    // device node does not.
    return stat(FileName.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

struct TTypeNames {
    TDecoderType Type;
    const char* Id;
    const char* Shown;
};
constexpr TTypeNames kTypeNames[] = {
    {dtNone, "none", ""},  {dtMPEG, "mpeg", "mp3"}, {dtWMA, "wma", "wma"},
    {dtWAV, "wav", "wav"}, {dtCD, "cd", "CD音轨"},  {dtExtend, "extend", ""},
};

// A type without a row gets the first one, so the dtNone row has to stay at the top of the table.
const TTypeNames& NamesOf(TDecoderType Type) {
    for (const TTypeNames& names : kTypeNames) {
        if (names.Type == Type) return names;
    }
    return kTypeNames[0];
}

}  // namespace

const char* DecoderTypeId(TDecoderType Type) { return NamesOf(Type).Id; }

std::string ShownTypeName(TDecoderType Type, const std::string& FormatName) {
    if (Type == dtNone) return {};
    return FormatName.empty() ? NamesOf(Type).Shown : FormatName;
}

std::unique_ptr<TDecoderModule> CreateDecoder(TDecoderType Type) {
    switch (Type) {
        // One case per decoder family: dtMPEG, dtWMA, dtWAV, dtCD, dtExtend.
        case dtMPEG:
            return std::make_unique<TMPG123Decoder>();
        case dtWMA:
            return std::make_unique<TWMADecoder>();
        case dtWAV:
            return std::make_unique<TWAVDecoder>();
        case dtCD:
            return std::make_unique<TCDDecoder>();
        case dtExtend:
            return std::make_unique<TExtendDecoder>();
        default:
            return nullptr;
    }
}

TDecoderSet::TDecoderSet(TFactory Factory)
    : FFactory(Factory ? std::move(Factory) : TFactory(CreateDecoder)) {}

// The type's value is the slot number, so a new family needs a value below the array's size. When
// the factory gives nullptr the slot stays empty and the next Get asks the factory again.
TDecoderModule* TDecoderSet::Get(TDecoderType Type) {
    if (Type == dtNone || Type >= FDecoders.size()) return nullptr;
    auto& slot = FDecoders[Type];
    if (!slot) slot = FFactory(Type);
    return slot.get();
}

std::unique_ptr<TDecoderModule> TDecoderSet::Release(TDecoderType Type) {
    if (Type == dtNone || Type >= FDecoders.size()) return nullptr;
    return std::move(FDecoders[Type]);
}

TDecoderType ChooseDecoder(TDecoderSet& Decoders, const std::string& FileName, bool OpenShared,
                           std::string* Why) {
    if (Why != nullptr) Why->clear();
    const TDecoderType byExtension = TypeOfExtension(LowerExtension(FileName));
    if (!FileExists(FileName, byExtension)) return dtNone;

    bool damaged = false;
    std::string refused;
    auto tryOpen = [&](TDecoderType type) {
        TDecoderModule* trying = Decoders.Get(type);
        if (trying == nullptr) return false;
        const bool opened = trying->Open(FileName, OpenShared);
        // A rate nothing here takes is refused whoever reads it (a decoder may have refused
        // it already, as a header no song can have).
        const int32_t rate = trying->FInfo.SampleRate;
        // A rate of 0 means the decoder learnt none and is not judged; 800000 Hz, above the limit
        // of 768000, is refused even after a successful Open.
        const bool rateOutside = rate != 0 && (rate < kMinSampleRate || rate > kMaxSampleRate);
        if (opened && !rateOutside) return true;
        damaged = trying->RefusedAsDamaged();
        if (rateOutside && (opened || damaged)) {
            refused = "its sample rate, " + std::to_string(rate) + " Hz, is outside " +
                      std::to_string(kMinSampleRate) + "-" + std::to_string(kMaxSampleRate) + " Hz";
        } else if (damaged) {
            refused = "the file is damaged: its header contradicts itself or its size";
        }
        // Comes after the rate and the damage flag were read, since closing may reset them. The
        // text in refused survives later plain refusals, so Why can still name the problem an
        // earlier decoder found.
        trying->Close();
        return false;
    };
    if (byExtension != dtNone && tryOpen(byExtension)) return byExtension;
    for (TDecoderType type : {dtMPEG, dtWMA, dtWAV, dtExtend}) {
        // Tested before each attempt, so damage reported by the extension's own decoder above
        // already keeps the loop from trying anyone.
        if (damaged) break;
        if (type != byExtension && tryOpen(type)) return type;
    }
    if (Why != nullptr) *Why = refused;
    return dtNone;
}

}  // namespace celdomo
