/*
 * Decodes Ogg Vorbis songs to interleaved 16-bit samples through function pointers bound at run
 * time to libvorbisfile. A process-wide table of these pointers is filled on first use; Open takes
 * it, checks the song and records its format. DecodeBlock then appends converted samples to
 * FPending, and SeekBlock moves the library's read position. Both need a successful Open first,
 * since they use FApi and FFile unchecked.
 */
#include "decoders/uVorbisDecoder.h"

#include <vorbis/vorbisfile.h>

#include "platform/uDebugTrace.h"
#include "platform/uSharedLibrary.h"

namespace celdomo {

// The entry points of libvorbisfile the decoder uses, resolved by name; the header supplies
// only the types.
struct TVorbisApi {
    int (*Fopen)(const char*, OggVorbis_File*);
    int (*Clear)(OggVorbis_File*);
    long (*Streams)(OggVorbis_File*);
    ogg_int64_t (*PcmTotal)(OggVorbis_File*, int);
    int (*PcmSeek)(OggVorbis_File*, ogg_int64_t);
    vorbis_info* (*Info)(OggVorbis_File*, int);
    long (*ReadFloat)(OggVorbis_File*, float***, int, int*);
};

struct TVorbisDecoder::TFile {
    OggVorbis_File File{};
};

namespace {

constexpr int32_t kCodecVorbis = 2;  // in the song index: which library made it
constexpr int kBlockFrames = 4096;

struct TVorbisLibrary {
    TSharedLibrary Library;
    TVorbisApi Api{};
    bool Ready = false;
    std::string Why;

    TVorbisLibrary() {
        Ready = LoadCodecLibrary(
            Library, "CELDOMO_VORBISFILE_LIBRARY", "libvorbisfile.so.3", "Vorbis",
            [this](TSharedLibrary& L) {
                return L.Bind("ov_fopen", Api.Fopen) && L.Bind("ov_clear", Api.Clear) &&
                       L.Bind("ov_streams", Api.Streams) && L.Bind("ov_pcm_total", Api.PcmTotal) &&
                       L.Bind("ov_pcm_seek", Api.PcmSeek) && L.Bind("ov_info", Api.Info) &&
                       L.Bind("ov_read_float", Api.ReadFloat);
            },
            Why);
    }
};

const TVorbisLibrary& Library() {
    static const TVorbisLibrary library;
    // Built once, on the first call; a failed load is kept too, so later calls report the same
    // result without trying again.
    return library;
}

// An Ogg Vorbis stream's first page carries the identification header.
bool LooksLikeVorbis(const std::string& FileName) {
    // The page header takes 27 bytes and its one-entry segment table 1, so the packet starts at
    // offset 28: a type byte of 1, then "vorbis".
    return FileHasAt(FileName, 0, "OggS", 4) && FileHasAt(FileName, 28, "\x01vorbis", 7);
}

}  // namespace

bool TVorbisDecoder::LibraryAvailable(std::string* Why) {
    const TVorbisLibrary& library = Library();
    if (Why != nullptr) *Why = library.Why;
    return library.Ready;
}

TVorbisDecoder::TVorbisDecoder() = default;

// Defined here because destroying FFile needs the complete TFile, which the header only declares.
TVorbisDecoder::~TVorbisDecoder() { Close(); }

bool TVorbisDecoder::Open(const std::string& FileName, bool OpenShared) {
    return Open(FileName, OpenShared, nullptr);
}

bool TVorbisDecoder::Open(const std::string& FileName, bool OpenShared,
                          const TSharedSongIndex& Index) {
    Close();
    if (!LooksLikeVorbis(FileName)) return false;
    const TVorbisLibrary& library = Library();
    if (!library.Ready) {
        DebugTrace(library.Why);
        return false;
    }
    FApi = &library.Api;
    auto file = std::make_unique<TFile>();
    if (FApi->Fopen(FileName.c_str(), &file->File) != 0) return false;
    // Stored only after Fopen succeeded, so Close never calls Clear on a file that did not open.
    FFile = std::move(file);
    OggVorbis_File* vf = &FFile->File;
    const vorbis_info* info = FApi->Info(vf, -1);
    const ogg_int64_t total = FApi->PcmTotal(vf, -1);
    // More channels are mixed down by the add-in; so are chained streams, whose format may
    // change from one to the next.
    if (info == nullptr || info->channels < 1 || info->channels > 2 || info->rate <= 0 ||
        FApi->Streams(vf) != 1 || total <= 0) {
        // FFile is already set here; without Close, IsOpenNow would report a refused song as open.
        Close();
        return false;
    }
    FTotalFrames = total;
    FInfo.SampleRate = static_cast<int32_t>(info->rate);
    FInfo.Channels = info->channels;
    FInfo.BitsPerSample = 16;
    // Multiplying first keeps the part seconds: 66150 frames at 44100 Hz give 1500 ms, where
    // dividing first would give 1000.
    FInfo.Duration = static_cast<int32_t>(total * 1000 / info->rate);
    Opened(FileName, OpenShared, Index, kCodecVorbis);
    return true;
}

void TVorbisDecoder::Close() {
    if (FFile != nullptr) FApi->Clear(&FFile->File);
    FFile.reset();
    Forget();
}

bool TVorbisDecoder::DecodeBlock() {
    float** pcm = nullptr;
    int section = 0;
    for (;;) {
        const long frames = FApi->ReadFloat(&FFile->File, &pcm, kBlockFrames, &section);
        if (frames == 0) return false;  // the end
        if (frames < 0) continue;       // a hole in the data: go on after it, as FFmpeg does
        const int channels = FInfo.Channels;
        const size_t start = FPending.size();
        // Grown before the pointer is taken, as resize may move the buffer. 1024 stereo frames add
        // 2048 samples.
        FPending.resize(start + static_cast<size_t>(frames) * channels);
        int16_t* out = FPending.data() + start;
        // The library keeps one array per channel; stereo goes out as left 0, right 0, left 1,
        // right 1.
        for (long i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c) *out++ = FloatTo16(pcm[c][i]);
        return true;
    }
}

bool TVorbisDecoder::SeekBlock(int64_t Frame) {
    if (FApi->PcmSeek(&FFile->File, Frame) == 0) return true;
    DebugTrace("Vorbis seek failed: " + FFileName);
    return false;
}

}  // namespace celdomo
