#include "decoders/uFLACDecoder.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/uDebugTrace.h"
#include "platform/uSharedLibrary.h"

namespace celdomo {

// The entry points of libFLAC the decoder uses, resolved by name; the header supplies only
// the types and constants.
struct TFLACApi {
    FLAC__StreamDecoder* (*New)();
    void (*Delete)(FLAC__StreamDecoder*);
    FLAC__bool (*SetMd5Checking)(FLAC__StreamDecoder*, FLAC__bool);
    FLAC__StreamDecoderInitStatus (*InitFile)(FLAC__StreamDecoder*, const char*,
                                              FLAC__StreamDecoderWriteCallback,
                                              FLAC__StreamDecoderMetadataCallback,
                                              FLAC__StreamDecoderErrorCallback, void*);
    FLAC__bool (*Finish)(FLAC__StreamDecoder*);
    FLAC__bool (*ProcessUntilEndOfMetadata)(FLAC__StreamDecoder*);
    FLAC__bool (*ProcessSingle)(FLAC__StreamDecoder*);
    FLAC__bool (*SeekAbsolute)(FLAC__StreamDecoder*, FLAC__uint64);
    FLAC__bool (*Flush)(FLAC__StreamDecoder*);
    FLAC__StreamDecoderState (*GetState)(const FLAC__StreamDecoder*);
};

namespace {

constexpr int32_t kCodecFLAC = 1;  // in the song index: which library made it

// Loaded on first use, kept for the run.
struct TFLACLibrary {
    TSharedLibrary Library;
    TFLACApi Api{};
    bool Ready = false;
    std::string Why;

    TFLACLibrary() {
        Ready = LoadCodecLibrary(
            Library, "CELDOMO_FLAC_LIBRARY", "libFLAC.so.12", "FLAC",
            [this](TSharedLibrary& L) {
                return L.Bind("FLAC__stream_decoder_new", Api.New) &&
                       L.Bind("FLAC__stream_decoder_delete", Api.Delete) &&
                       L.Bind("FLAC__stream_decoder_set_md5_checking", Api.SetMd5Checking) &&
                       L.Bind("FLAC__stream_decoder_init_file", Api.InitFile) &&
                       L.Bind("FLAC__stream_decoder_finish", Api.Finish) &&
                       L.Bind("FLAC__stream_decoder_process_until_end_of_metadata",
                              Api.ProcessUntilEndOfMetadata) &&
                       L.Bind("FLAC__stream_decoder_process_single", Api.ProcessSingle) &&
                       L.Bind("FLAC__stream_decoder_seek_absolute", Api.SeekAbsolute) &&
                       L.Bind("FLAC__stream_decoder_flush", Api.Flush) &&
                       L.Bind("FLAC__stream_decoder_get_state", Api.GetState);
            },
            Why);
    }
};

const TFLACLibrary& Library() {
    static const TFLACLibrary library;
    return library;
}

FLAC__StreamDecoderWriteStatus OnWrite(const FLAC__StreamDecoder*, const FLAC__Frame* Frame,
                                       const FLAC__int32* const Buffer[], void* Client) {
    static_cast<TFLACDecoder*>(Client)->TakeBlock(Frame->header.blocksize, Frame->header.channels,
                                                  Frame->header.bits_per_sample, Buffer);
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void OnMetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* Metadata, void* Client) {
    if (Metadata->type != FLAC__METADATA_TYPE_STREAMINFO) return;
    const auto& info = Metadata->data.stream_info;
    static_cast<TFLACDecoder*>(Client)->TakeInfo(info.sample_rate, info.channels,
                                                 info.bits_per_sample, info.total_samples);
}

void OnError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {
    // A damaged frame: libFLAC finds the next one, as FFmpeg skips it.
}

}  // namespace

bool TFLACDecoder::LibraryAvailable(std::string* Why) {
    const TFLACLibrary& library = Library();
    if (Why != nullptr) *Why = library.Why;
    return library.Ready;
}

TFLACDecoder::TFLACDecoder() = default;

TFLACDecoder::~TFLACDecoder() { Close(); }

bool TFLACDecoder::Open(const std::string& FileName, bool OpenShared) {
    return Open(FileName, OpenShared, nullptr);
}

bool TFLACDecoder::Open(const std::string& FileName, bool OpenShared,
                        const TSharedSongIndex& Index) {
    Close();
    // Only a file that says it is FLAC is handed to the library.
    if (!FileHasAt(FileName, 0, "fLaC", 4)) return false;
    const TFLACLibrary& library = Library();
    if (!library.Ready) {
        DebugTrace(library.Why);
        return false;
    }
    FApi = &library.Api;
    auto* handle = FApi->New();
    if (handle == nullptr) return false;
    FHandle = handle;
    FApi->SetMd5Checking(handle, false);
    if (FApi->InitFile(handle, FileName.c_str(), OnWrite, OnMetadata, OnError, this) !=
            FLAC__STREAM_DECODER_INIT_STATUS_OK ||
        !FApi->ProcessUntilEndOfMetadata(handle) || FInfo.SampleRate <= 0) {
        Close();
        return false;
    }
    // More channels are mixed down by the add-in; a stream of unknown length is left to it
    // as well, since seeking and the scan need the length.
    if (FSourceChannels < 1 || FSourceChannels > 2 || FTotalFrames <= 0 || FSourceBits < 4 ||
        FSourceBits > 32) {
        Close();
        return false;
    }
    Opened(FileName, OpenShared, Index, kCodecFLAC);
    return true;
}

void TFLACDecoder::TakeInfo(uint32_t Rate, uint32_t Channels, uint32_t Bits, uint64_t Total) {
    FSourceChannels = Channels;
    FSourceBits = Bits;
    FTotalFrames = static_cast<int64_t>(std::min<uint64_t>(Total, INT64_MAX / 1000));
    FInfo.SampleRate = static_cast<int32_t>(Rate);
    FInfo.Channels = static_cast<int32_t>(Channels);
    FInfo.BitsPerSample = 16;
    FInfo.Duration = Rate > 0
                         ? static_cast<int32_t>(std::min<int64_t>(
                               FTotalFrames * 1000 / Rate, std::numeric_limits<int32_t>::max()))
                         : 0;
}

void TFLACDecoder::TakeBlock(uint32_t Frames, uint32_t Channels, uint32_t Bits,
                             const int32_t* const* Samples) {
    // A frame whose layout differs from the stream's is not the song's sound.
    if (Channels != FSourceChannels || Frames == 0) return;
    const size_t start = FPending.size();
    FPending.resize(start + size_t{Frames} * Channels);
    int16_t* out = FPending.data() + start;
    // FFmpeg widens a frame of up to 16 bits to 16 and a deeper one to 32, then converts to
    // 16 bits by keeping the top half: both are shifts of the coded value.
    if (Bits <= 16) {
        const int up = 16 - static_cast<int>(Bits);
        for (uint32_t i = 0; i < Frames; ++i)
            for (uint32_t c = 0; c < Channels; ++c)
                *out++ = static_cast<int16_t>(static_cast<uint32_t>(Samples[c][i]) << up);
    } else {
        const int down = static_cast<int>(Bits) - 16;
        for (uint32_t i = 0; i < Frames; ++i)
            for (uint32_t c = 0; c < Channels; ++c)
                *out++ = static_cast<int16_t>(Samples[c][i] >> down);
    }
}

void TFLACDecoder::Close() {
    if (FHandle != nullptr) {
        auto* handle = static_cast<FLAC__StreamDecoder*>(FHandle);
        FApi->Finish(handle);
        FApi->Delete(handle);
    }
    FHandle = nullptr;
    FSourceBits = FSourceChannels = 0;
    Forget();
}

bool TFLACDecoder::DecodeBlock() {
    auto* handle = static_cast<FLAC__StreamDecoder*>(FHandle);
    const bool processed = FApi->ProcessSingle(handle);
    return processed && FApi->GetState(handle) != FLAC__STREAM_DECODER_END_OF_STREAM;
}

bool TFLACDecoder::SeekBlock(int64_t Frame) {
    auto* handle = static_cast<FLAC__StreamDecoder*>(FHandle);
    // libFLAC hands the block that holds the target from the target on.
    if (FApi->SeekAbsolute(handle, static_cast<FLAC__uint64>(Frame))) return true;
    FApi->Flush(handle);
    if (FApi->SeekAbsolute(handle, static_cast<FLAC__uint64>(Frame))) return true;
    DebugTrace("FLAC seek failed: " + FFileName);
    return false;
}

}  // namespace celdomo
