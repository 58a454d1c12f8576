#include "decoders/uFLACDecoder.h"

#include <FLAC/stream_decoder.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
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

// Loaded on first use, kept for the run.
struct TFLACLibrary {
    TSharedLibrary Library;
    TFLACApi Api{};
    bool Ready = false;
    std::string Why;

    TFLACLibrary() {
        const char* env = std::getenv("CELDOMO_FLAC_LIBRARY");
        const std::string name = env != nullptr && *env != '\0' ? env : "libFLAC.so.12";
        if (!Library.Open(name)) {
            Why = "FLAC library not loaded: " + Library.Error();
            return;
        }
        Ready = Library.Bind("FLAC__stream_decoder_new", Api.New) &&
                Library.Bind("FLAC__stream_decoder_delete", Api.Delete) &&
                Library.Bind("FLAC__stream_decoder_set_md5_checking", Api.SetMd5Checking) &&
                Library.Bind("FLAC__stream_decoder_init_file", Api.InitFile) &&
                Library.Bind("FLAC__stream_decoder_finish", Api.Finish) &&
                Library.Bind("FLAC__stream_decoder_process_until_end_of_metadata",
                             Api.ProcessUntilEndOfMetadata) &&
                Library.Bind("FLAC__stream_decoder_process_single", Api.ProcessSingle) &&
                Library.Bind("FLAC__stream_decoder_seek_absolute", Api.SeekAbsolute) &&
                Library.Bind("FLAC__stream_decoder_flush", Api.Flush) &&
                Library.Bind("FLAC__stream_decoder_get_state", Api.GetState);
        if (!Ready) {
            Why = "FLAC library incomplete: " + name;
            Library.Close();
        }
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

void OnError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* Client) {
    // A damaged frame: libFLAC finds the next one, as FFmpeg skips it.
    static_cast<TFLACDecoder*>(Client)->NoteError();
}

// What one open learnt: nothing but which file it was, so that the scan's workers may open
// the same song as one family.
struct TFLACIndex : TSongIndex {};

bool StatFile(const std::string& FileName, int64_t& Size, int64_t& ModifiedNs) {
    struct stat st {};
    if (stat(FileName.c_str(), &st) != 0) return false;
    Size = st.st_size;
    ModifiedNs = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
    return true;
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
    {
        TFileStream probe;
        uint8_t magic[4] = {};
        if (!probe.Open(FileName, TFileStream::TMode::Read) || probe.Read(magic, 4) != 4 ||
            std::memcmp(magic, "fLaC", 4) != 0)
            return false;
    }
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
    FFileName = FileName;
    int64_t size = 0;
    int64_t modified = 0;
    if (StatFile(FileName, size, modified)) {
        // The file's average, as FFmpeg gives it: all its bytes over its length.
        FInfo.BitRate = static_cast<int32_t>(size * 8 * FInfo.SampleRate / FTotalFrames / 1000);
        if (!OpenShared) {
            if (Index != nullptr && Index->Family == dtExtend && Index->FileSize == size &&
                Index->ModifiedNs == modified && dynamic_cast<const TFLACIndex*>(Index.get())) {
                FIndex = Index;
            } else {
                auto index = std::make_shared<TFLACIndex>();
                index->Family = dtExtend;
                index->FileSize = size;
                index->ModifiedNs = modified;
                FIndex = std::move(index);
            }
        }
    }
    FEnded = false;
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
    FIndex.reset();
    FInfo = TAudioInfo{};
    FTotalFrames = 0;
    FDelivered = 0;
    FSourceBits = FSourceChannels = 0;
    FEnded = true;
    FErrors = false;
    FPending.clear();
    FPending.shrink_to_fit();
    FPendingPos = 0;
}

bool TFLACDecoder::DecodeMore() {
    FPending.clear();
    FPendingPos = 0;
    auto* handle = static_cast<FLAC__StreamDecoder*>(FHandle);
    while (FPending.empty() && !FEnded) {
        if (!FApi->ProcessSingle(handle) ||
            FApi->GetState(handle) == FLAC__STREAM_DECODER_END_OF_STREAM) {
            FEnded = FPending.empty();
            if (FApi->GetState(handle) != FLAC__STREAM_DECODER_END_OF_STREAM && !FEnded) break;
            FEnded = true;
        }
    }
    return FPendingPos < FPending.size();
}

bool TFLACDecoder::Read(void* Buffer, uint32_t& Size) {
    const uint32_t frameBytes = static_cast<uint32_t>(FInfo.Channels) * 2;
    if (FHandle == nullptr || frameBytes == 0 || Buffer == nullptr) {
        Size = 0;
        return false;
    }
    const uint32_t wanted = Size / frameBytes * frameBytes;
    auto* out = static_cast<uint8_t*>(Buffer);
    uint32_t done = 0;
    while (done < wanted) {
        if (FPendingPos >= FPending.size() && !DecodeMore()) break;
        const size_t count = std::min<size_t>((FPending.size() - FPendingPos) * 2, wanted - done);
        std::memcpy(out + done, FPending.data() + FPendingPos, count);
        FPendingPos += count / 2;
        done += static_cast<uint32_t>(count);
    }
    Size = done;
    FDelivered += done / frameBytes;
    return done > 0 || (wanted == 0 && !FEnded);
}

int32_t TFLACDecoder::GetPosition() {
    if (FInfo.SampleRate <= 0) return 0;
    return static_cast<int32_t>(FDelivered * 1000 / FInfo.SampleRate);
}

int64_t TFLACDecoder::SeekLanding(double Percent) const {
    if (FHandle == nullptr) return -1;
    const double fraction = std::isfinite(Percent) ? std::clamp(Percent, 0.0, 1.0) : 0.0;
    return std::llround(fraction * static_cast<double>(FTotalFrames));
}

void TFLACDecoder::Seek(double Percent) {
    if (FHandle != nullptr) SeekToFrame(SeekLanding(Percent));
}

bool TFLACDecoder::SeekToFrame(int64_t Frame) {
    if (FHandle == nullptr || Frame < 0) return false;
    auto* handle = static_cast<FLAC__StreamDecoder*>(FHandle);
    FPending.clear();
    FPendingPos = 0;
    if (Frame >= FTotalFrames) {
        FDelivered = FTotalFrames;
        FEnded = true;
        return true;
    }
    FEnded = false;
    // libFLAC hands the block that holds the target from the target on.
    if (!FApi->SeekAbsolute(handle, static_cast<FLAC__uint64>(Frame))) {
        FApi->Flush(handle);
        if (!FApi->SeekAbsolute(handle, static_cast<FLAC__uint64>(Frame))) {
            DebugTrace("FLAC seek failed: " + FFileName);
            FEnded = true;
            return false;
        }
    }
    FDelivered = Frame;
    return true;
}

}  // namespace celdomo
