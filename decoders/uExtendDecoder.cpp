/*
 * Puts two ways of decoding behind one decoder object. Open offers the file to the format
 * libraries' decoders and, when none accepts it, to the inherited add-in code. From then on
 * FNative decides where calls go: set, they are forwarded to it; null, they run the add-in code or
 * answer that the ability is absent. Close clears it, so the choice is made afresh with each Open.
 */
#include "decoders/uExtendDecoder.h"

#include <algorithm>
#include <cctype>

#include "decoders/uFLACDecoder.h"
#include "decoders/uOpusDecoder.h"
#include "decoders/uVorbisDecoder.h"
#include "platform/uGlobalFunc.h"

namespace celdomo {

TExtendDecoder::TExtendDecoder() = default;

TExtendDecoder::TExtendDecoder(const std::vector<TPluginModule>& Modules)
    : TAddInDecoder(Modules) {}

TExtendDecoder::~TExtendDecoder() { Close(); }

bool TExtendDecoder::Open(const std::string& FileName, bool OpenShared) {
    return Open(FileName, OpenShared, nullptr);
}

bool TExtendDecoder::Open(const std::string& FileName, bool OpenShared,
                          const TSharedSongIndex& Index) {
    // Drops the previous song first, so a native decoder and an add-in never hold songs at the
    // same time.
    Close();
    // Each format library looks at the content first and refuses what is not its own.
    std::unique_ptr<TDecoderModule> natives[] = {std::make_unique<TFLACDecoder>(),
                                                 std::make_unique<TVorbisDecoder>(),
                                                 std::make_unique<TOpusDecoder>()};
    for (auto& native : natives) {
        if (!native->Open(FileName, OpenShared, Index)) continue;
        FNative = std::move(native);
        // Callers read FInfo as a plain field of this object, so the native decoder's values have
        // to be copied here.
        FInfo = FNative->FInfo;
        FFileName = FileName;
        return true;
    }
    // The index is not passed on, as SongIndex gives none for an add-in's song.
    return TAddInDecoder::Open(FileName, OpenShared);
}

void TExtendDecoder::Close() {
    if (FNative != nullptr) {
        FNative->Close();
        FNative.reset();
        FInfo = TAudioInfo{};
    }
    TAddInDecoder::Close();
}

void TExtendDecoder::Seek(double Percent) {
    if (FNative != nullptr) return FNative->Seek(Percent);
    TAddInDecoder::Seek(Percent);
}

int32_t TExtendDecoder::GetPosition() {
    return FNative != nullptr ? FNative->GetPosition() : TAddInDecoder::GetPosition();
}

bool TExtendDecoder::Read(void* Buffer, uint32_t& Size) {
    return FNative != nullptr ? FNative->Read(Buffer, Size) : TAddInDecoder::Read(Buffer, Size);
}

TSharedSongIndex TExtendDecoder::SongIndex() const {
    return FNative != nullptr ? FNative->SongIndex() : nullptr;
}

int64_t TExtendDecoder::FrameCount() const {
    return FNative != nullptr ? FNative->FrameCount() : -1;
}

bool TExtendDecoder::SeekToFrame(int64_t Frame) {
    return FNative != nullptr && FNative->SeekToFrame(Frame);
}

int64_t TExtendDecoder::SeekLanding(double Percent) const {
    // SeekToSample runs on this object and compares this answer with the wanted frame; -1 never
    // matches, so an add-in's song ends up in Seek.
    return FNative != nullptr ? FNative->SeekLanding(Percent) : -1;
}

bool TExtendDecoder::CanSeekToFrame() const {
    return FNative != nullptr && FNative->CanSeekToFrame();
}

bool TExtendDecoder::CanDecodeRanges() const {
    return FNative != nullptr && FNative->CanDecodeRanges();
}

std::string TExtendDecoder::GetTypeName() const {
    if (FNative == nullptr) return TAddInDecoder::GetTypeName();
    // As for an add-in's song: its own extension, or the format's name without one.
    std::string type = LowerExtension(FFileName);
    if (!type.empty() && type.front() == '.') type.erase(0, 1);
    if (!type.empty()) return type;
    if (dynamic_cast<const TFLACDecoder*>(FNative.get()) != nullptr) return "flac";
    return dynamic_cast<const TOpusDecoder*>(FNative.get()) != nullptr ? "opus" : "ogg";
}

}  // namespace celdomo
