/*
 * Turns PCM read from a decoder into an MP3 stream through LAME, one job at a time. Open opens the
 * output, configures a LAME instance and settles how the information frame at the start of the
 * file is made. Encode then reads a chunk, brings it to 16-bit stereo and passes it through
 * EncodeStereo16 to WriteMP3, which appends LAME's bytes and keeps the running totals. Close
 * flushes LAME and rewrites the start of the file, which can be done only once those totals are
 * final. FTagFrame and FOwnTagBytes carry the choice made in Open through to Close, and ReleaseJob
 * resets them between jobs.
 */
#include "ring/uMP3Encoder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/uDebugTrace.h"
#include "ring/uMP3InfoFrame.h"
#include "ring/uSampleOps.h"

namespace celdomo {
namespace {

// Pairs a display name with the FPreset value that ApplyPreset switches on.
struct TLameQuality {
    const char* Name;
    int16_t Preset;
};

constexpr TLameQuality kQualities[] = {
    {"普通", 0},
    {"低质量", 1},
    {"高质量", 2},
    {"语音", 3},
};

// Values share one number space with kQualities and must not repeat one of its numbers: PresetName
// searches that table first and would hide the later entry.
constexpr TLameQuality kPresetQualities[] = {
    {"中等", 13},     {"标准", 6},     {"极端", 8},     {"疯狂", 10},
    {"中等，快", 14}, {"标准，快", 7}, {"极端，快", 9}, {"R3MIX", 4},
};

std::string ModeName(uint8_t Mode) {
    switch (Mode) {
        case 0:
            return "stereo";
        case 1:
            return "joint stereo";
        case 3:
            return "Mono";
        default:
            return "立体声";
    }
}

// One sample of any supported width as a 16-bit value.
int16_t To16(const uint8_t* p, int32_t Bits) {
    // Wider samples keep their top 16 bits, without rounding or dither. 8-bit PCM is unsigned
    // around 128, so 0 becomes -32768, 128 becomes 0 and 255 becomes 32512. The memcpy calls allow
    // for samples that are not aligned in the byte buffer.
    switch (Bits) {
        case 8:
            return static_cast<int16_t>((p[0] - 128) * 256);
        case 24:
            return static_cast<int16_t>(ReadSample24(p) >> 8);
        case 32: {
            int32_t v;
            std::memcpy(&v, p, 4);
            return static_cast<int16_t>(v >> 16);
        }
        default: {
            int16_t v;
            std::memcpy(&v, p, 2);
            return v;
        }
    }
}

}  // namespace

void TMP3Encoder::TLameCloser::operator()(lame_global_flags* Flags) const {
    // The instance can only be freed through the library's function table, so a library that is
    // not loaded is left uncalled.
    if (Library != nullptr && Library->Loaded()) Library->Api().lame_close(Flags);
}

int32_t BitrateIndexToKbps(int32_t Index) {
    static constexpr int32_t kKbps[] = {32, 32, 40, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    // The second modulo brings negative indexes into 0 ... 127: -1 becomes 127 and gives 128
    // kbit/s, while 130 becomes 2 and gives 40.
    const int32_t i = ((Index % 128) + 128) % 128;
    return i < 13 ? kKbps[i] : 128;
}

int32_t KbpsToBitrateIndex(int32_t Kbps, int32_t Default) {
    static constexpr int32_t kKbps[] = {24, 32, 40, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    for (int32_t i = 0; i < 13; ++i) {
        if (kKbps[i] == Kbps) return i;
    }
    return Default;
}

// An FPreset of -1, the default, is in neither table and so shows the same name as preset 0,
// although ApplyPreset changes nothing for it.
std::string PresetName(int16_t Preset) {
    for (const TLameQuality& q : kQualities) {
        if (q.Preset == Preset) return q.Name;
    }
    for (const TLameQuality& q : kPresetQualities) {
        if (q.Preset == Preset) return q.Name;
    }
    return "普通";
}

int32_t OutSampleRateHz(uint8_t Selector) {
    switch (Selector) {
        case 0:
            return 0;
        case 1:
            return 32000;
        case 3:
            return 48000;
        default:
            return 44100;
    }
}

// FLibrary is a reference and the closer keeps its address, so a library passed in must outlive
// the encoder. The version is asked for only when the library is loaded, since the call goes
// through its function table.
TMP3Encoder::TMP3Encoder(const TLameLibrary* Library)
    : FLibrary(Library != nullptr ? *Library : LoadLame()), FLame(nullptr, TLameCloser{&FLibrary}) {
    FAvailable = FLibrary.Loaded();
    FConfigurable = true;
    FTagFormat = TTagFormat::MP3;
    if (FAvailable) {
        lame_version_t version{};
        FLibrary.Api().get_lame_version_numerical(&version);
        char name[64];
        std::snprintf(name, sizeof name, "MP3 编码器(Lame v%d.%d)", version.major, version.minor);
        FName = name;
    } else {
        FName = "MP3 编码器";
    }
}

// A job nobody closed did not finish: it leaves no ring.
TMP3Encoder::~TMP3Encoder() { Abandon(); }

// Example: 8192 frames at 44100 Hz in and out give 8193 samples, then (8193 * 5 + 3) / 4 = 10242,
// and with 7200 added 17442 bytes. The products are formed in 64 bits, an input rate of 0 or less
// counts as 1 to avoid dividing by zero, and the cap keeps the result within int.
int TMP3Encoder::MP3BufferBytes(int32_t Frames, int32_t InRate, int32_t OutRate) {
    const int64_t out = OutRate > 0 ? OutRate : 48000;
    const int64_t in = InRate > 0 ? InRate : 1;
    // Rounded up, with one sample more for the resampler's rounding.
    const int64_t samples = (static_cast<int64_t>(Frames) * out + in - 1) / in + 1;
    return static_cast<int>(std::min<int64_t>((samples * 5 + 3) / 4 + 7200, INT32_MAX / 2));
}

// Zero and positive results pass: for the encode and flush calls they are byte counts, and 0 just
// means that LAME is still holding the samples.
void TMP3Encoder::CheckLame(int Result, const char* Call) {
    if (Result < 0) {
        throw EStreamError(std::string("LAME failed: ") + Call + " returned " +
                           std::to_string(Result));
    }
}

void TMP3Encoder::GetSettingsText(std::string& Text) {
    char buf[256];
    const std::string mode = ModeName(FMode);
    const std::string preset = PresetName(FPreset);
    if (FVBR == 0) {
        std::snprintf(buf, sizeof buf, "%dHz, Mode: %s, 比特率：%dKbps, 质量(CBR)：%s",
                      OutSampleRateHz(FOutSampleRate), mode.c_str(),
                      BitrateIndexToKbps(FBitrateIndex), preset.c_str());
    } else {
        std::snprintf(
            buf, sizeof buf, "%dHz, Mode: %s, 动态比特(最小：%dKbps, 最大：%dKbps), 质量(VBR)：%s",
            OutSampleRateHz(FOutSampleRate), mode.c_str(), BitrateIndexToKbps(FVBRMinIndex),
            BitrateIndexToKbps(FVBRMaxIndex), preset.c_str());
    }
    Text = buf;
}

// Runs after Open has set mode, bit rate and quality, so a preset overrides them: 0, 1 and 2
// replace FQuality, and 3 also forces mono. Values without a case, the default -1 among them,
// leave those settings as they are. It must come before lame_init_params, which turns the settings
// into the encoder's working state.
void TMP3Encoder::ApplyPreset() {
    const TLameApi& lame = FLibrary.Api();
    lame_global_flags* gf = FLame.get();
    switch (FPreset) {
        case 0:
            lame.lame_set_quality(gf, 5);
            break;
        case 1:
            lame.lame_set_quality(gf, 9);
            break;
        case 2:
            lame.lame_set_quality(gf, 2);
            break;
        case 3:
            lame.lame_set_mode(gf, MONO);
            lame.lame_set_preset(gf, 56);
            break;
        case 4:
            lame.lame_set_preset(gf, R3MIX);
            break;
        case 6:
            lame.lame_set_preset(gf, STANDARD);
            break;
        case 7:
            lame.lame_set_preset(gf, STANDARD_FAST);
            break;
        case 8:
            lame.lame_set_preset(gf, EXTREME);
            break;
        case 9:
            lame.lame_set_preset(gf, EXTREME_FAST);
            break;
        case 10:
            lame.lame_set_preset(gf, INSANE);
            break;
        case 13:
            lame.lame_set_preset(gf, MEDIUM);
            break;
        case 14:
            lame.lame_set_preset(gf, MEDIUM_FAST);
            break;
        default:
            break;
    }
}

// The steps depend on their order: the output is opened first because its ability to seek decides
// the information frame, LAME is configured next, and the reservation is written before any audio.
// Failures after the output is open go through Abandon, so no partial ring stays.
bool TMP3Encoder::Open(TDecoderModule* Source, const std::string& FileName, int32_t TotalBytes,
                       int32_t FadeInMs, int32_t FadeOutMs, int32_t Gain, int32_t Channels) {
    FLastError.clear();
    // A job still open was never finished: it leaves no ring.
    Abandon();
    if (!FLibrary.Loaded()) {
        FLastError = "the LAME library is not available";
        return false;
    }
    if (Source == nullptr) {
        FLastError = "no source";
        return false;
    }
    FSource = Source;
    const TLameApi& lame = FLibrary.Api();
    const TAudioInfo& info = Source->FInfo;
    if (!OpenOutput(FileName)) {
        FSource = nullptr;
        return false;
    }
    // The information frame is written over its reservation at the end of the job, which
    // needs a file that can be rewritten.
    FTagFrame = OutputSeekable() && lame.lame_get_lametag_frame != nullptr;
    FLame.reset(lame.lame_init());
    if (!FLame) {
        // A file we created but could not start is no ring: leave nothing behind.
        Abandon();
        FLastError = "lame_init failed";
        return false;
    }
    lame_global_flags* gf = FLame.get();
    lame.lame_set_in_samplerate(gf, info.SampleRate);
    lame.lame_set_num_channels(gf, info.Channels > 1 ? 2 : 1);
    lame.lame_set_out_samplerate(gf, OutSampleRateHz(FOutSampleRate));
    // A request for one channel wins over FMode. The input channel count set above stays that of
    // the source, so LAME does the mix-down itself.
    lame.lame_set_mode(gf, Channels == 1 ? MONO : static_cast<MPEG_mode>(FMode));
    lame.lame_set_copyright(gf, FCopyright);
    lame.lame_set_original(gf, FOriginal);
    lame.lame_set_error_protection(gf, FErrorProtection);
    if (FVBR == 0) {
        const int32_t outHz = OutSampleRateHz(FOutSampleRate);
        const bool mono = Channels == 1 || info.Channels <= 1 || FMode == MONO;
        // WriteOwnInfoFrame calls these three functions, so our own frame is chosen only if the
        // library exports them all. A known output rate is needed too, because the reservation's
        // size is computed from it now.
        const bool ownFrameKnown = lame.lame_get_encoder_delay != nullptr &&
                                   lame.lame_get_encoder_padding != nullptr &&
                                   lame.lame_get_frameNum != nullptr;
        if (FTagFrame && outHz > 0 && ownFrameKnown &&
            !LameTagFits(BitrateIndexToKbps(FBitrateIndex), outHz, mono)) {
            FOwnTagBytes = OwnInfoFrameBytes(outHz);
        }
        // Only one of the two frames may be reserved: with our own at the start, LAME's tag is
        // switched off.
        lame.lame_set_bWriteVbrTag(gf, FTagFrame && FOwnTagBytes == 0 ? 1 : 0);
        lame.lame_set_brate(gf, BitrateIndexToKbps(FBitrateIndex));
        lame.lame_set_quality(gf, FQuality);
    } else {
        FTagFrame = FTagFrame && FWriteVBRTag != 0;
        lame.lame_set_bWriteVbrTag(gf, FTagFrame ? 1 : 0);
        lame.lame_set_VBR(gf, vbr_rh);
        lame.lame_set_VBR_q(gf, FVBRQuality);
        // The swap changes the fields themselves, so the settings text shows the ordered range
        // afterwards. Indexes 9 and 7 become 7 and 9, a range of 128 to 192 kbit/s.
        if (FVBRMaxIndex < FVBRMinIndex) std::swap(FVBRMinIndex, FVBRMaxIndex);
        lame.lame_set_VBR_min_bitrate_kbps(gf, BitrateIndexToKbps(FVBRMinIndex));
        lame.lame_set_VBR_max_bitrate_kbps(gf, BitrateIndexToKbps(FVBRMaxIndex));
    }
    ApplyPreset();
    if (lame.lame_init_params(gf) < 0) {
        // The instance is of no use; release it now rather than at the next job.
        Abandon();
        FLastError = "LAME refused the settings";
        return false;
    }
    // Sized for one piece of kMaxFramesPerCall frames, not for a chunk; EncodeStereo16 splits
    // longer chunks to match. Close takes an empty buffer as a job that never got this far.
    FMP3Buffer.assign(static_cast<size_t>(MP3BufferBytes(kMaxFramesPerCall, info.SampleRate,
                                                         OutSampleRateHz(FOutSampleRate))),
                      0);
    FPCMBuffer.assign(kChunkBytes, 0);
    if (FOwnTagBytes > 0) {
        try {
            const std::vector<uint8_t> reservation(static_cast<size_t>(FOwnTagBytes), 0);
            // Written straight to the stream and not through WriteMP3, so that FAudioBytes,
            // FMusicCrc and FFirstHeader describe LAME's audio alone. A write error is reported as
            // False with FLastError, not as an exception.
            FStream->WriteBuffer(reservation.data(), FOwnTagBytes);
        } catch (const std::exception& e) {
            Abandon();
            FLastError = e.what();
            return false;
        }
    }
    StartJob(Source, TotalBytes, FadeInMs, FadeOutMs, Gain, Channels);
    return FStream != nullptr;
}

// A 16384-byte chunk of 8-bit mono holds 16384 frames and goes out in two pieces of 8192; one of
// 16-bit stereo holds 4096 and needs a single call. The offset is 2 * done because each frame is
// two samples.
void TMP3Encoder::EncodeStereo16(int16_t* Samples, int32_t Frames) {
    const TLameApi& lame = FLibrary.Api();
    for (int32_t done = 0; done < Frames;) {
        const int32_t n = std::min(kMaxFramesPerCall, Frames - done);
        const int rc = lame.lame_encode_buffer_interleaved(FLame.get(), Samples + 2 * done, n,
                                                           FMP3Buffer.data(),
                                                           static_cast<int>(FMP3Buffer.size()));
        CheckLame(rc, "lame_encode_buffer_interleaved");
        WriteMP3(FMP3Buffer.data(), rc);
        done += n;
    }
}

void TMP3Encoder::WriteMP3(const uint8_t* Bytes, int Size) {
    if (Size <= 0) return;
    if (FOwnTagBytes > 0) {
        // LAME may return fewer than four bytes at first, so the header is collected across calls
        // by stream position: after a first write of 3 bytes, the next one fills only index 3.
        // FAudioBytes must therefore grow after this loop.
        for (int i = 0; i < Size && FAudioBytes + static_cast<uint32_t>(i) < 4; ++i) {
            FFirstHeader[FAudioBytes + static_cast<uint32_t>(i)] = Bytes[i];
        }
        FMusicCrc = Crc16Update(FMusicCrc, Bytes, static_cast<size_t>(Size));
    }
    FAudioBytes += static_cast<uint32_t>(Size);
    FStream->WriteBuffer(Bytes, Size);
}

// Needs the flush to be written already, since the frame count, padding, byte count and CRC are
// final only then, and the LAME instance still open to ask for them.
void TMP3Encoder::WriteOwnInfoFrame() {
    const TLameApi& lame = FLibrary.Api();
    lame_version_t version{};
    lame.get_lame_version_numerical(&version);
    TInfoFrameFacts facts;
    facts.FirstAudioFrame = FAudioBytes >= 4 ? FFirstHeader : nullptr;
    // A negative count would become a huge unsigned number, hence the floor at 0.
    facts.AudioFrames = static_cast<uint32_t>(std::max(0, lame.lame_get_frameNum(FLame.get())));
    facts.StreamBytes = static_cast<uint32_t>(FOwnTagBytes) + FAudioBytes;
    facts.EncoderDelay = lame.lame_get_encoder_delay(FLame.get());
    facts.Padding = lame.lame_get_encoder_padding(FLame.get());
    facts.Kbps = BitrateIndexToKbps(FBitrateIndex);
    facts.MusicCrc = FMusicCrc;
    facts.VersionMajor = static_cast<uint8_t>(version.major);
    facts.VersionMinor = static_cast<uint8_t>(version.minor);
    const std::vector<uint8_t> frame = BuildInfoFrame(facts);
    // A reservation left as zeros would be a corrupt first frame: no ring then.
    if (frame.size() != static_cast<size_t>(FOwnTagBytes)) {
        throw EStreamError("the information frame cannot be made for these frames");
    }
    if (FStream->Seek(0) != 0) throw EStreamError("cannot seek to the first frame");
    FStream->WriteBuffer(frame.data(), static_cast<int64_t>(frame.size()));
}

bool TMP3Encoder::Encode(bool Stop, uint32_t& Size) {
    Size = 0;
    if (Stop || FSource == nullptr || !FLibrary.Loaded() || !FLame || !FStream) {
        return false;
    }
    const bool more = ReadChunk(FPCMBuffer.data(), kChunkBytes, Size);
    const TAudioInfo& info = FSource->FInfo;
    const int32_t align = SourceBlockAlign();
    // Whole frames only: the division drops trailing bytes that do not fill a frame, and a block
    // size of 0 gives no frames instead of a division by zero.
    const int32_t frames =
        align > 0 ? static_cast<int32_t>(Size / static_cast<uint32_t>(align)) : 0;
    // What was read is encoded whatever ReadChunk returned, so data that arrives with the end of
    // the source is not lost.
    if (frames > 0) {
        if (info.BitsPerSample == 16 && info.Channels == 2) {
            EncodeStereo16(reinterpret_cast<int16_t*>(FPCMBuffer.data()), frames);
        } else {
            // Mono sources feed every sample twice (left = right); other widths become 16-bit;
            // of more than two channels the first two are kept.
            const int32_t bytes = info.BitsPerSample / 8;
            FStereo.resize(static_cast<size_t>(frames) * 2);
            for (int32_t f = 0; f < frames; ++f) {
                const uint8_t* frame = FPCMBuffer.data() + static_cast<size_t>(f) * align;
                FStereo[2 * f] = To16(frame, info.BitsPerSample);
                FStereo[2 * f + 1] =
                    info.Channels > 1 ? To16(frame + bytes, info.BitsPerSample) : FStereo[2 * f];
            }
            EncodeStereo16(FStereo.data(), frames);
        }
    }
    return EndChunk(more, Size);
}

// Open sets FOwnTagBytes only when it needs our own frame and never clears it, so the reset here
// keeps one job's reservation out of the next. FFirstHeader can keep its old bytes: it is used
// only once FAudioBytes has reached 4, and by then WriteMP3 has replaced all four.
void TMP3Encoder::ReleaseJob() {
    FLame.reset();
    FSource = nullptr;
    FTagFrame = false;
    FOwnTagBytes = 0;
    FAudioBytes = 0;
    FMusicCrc = 0;
    FPCMBuffer.clear();
    FMP3Buffer.clear();
    FStereo.clear();
}

// Without an instance there is no job, so a second call does nothing. The information frame comes
// last because writing it moves the stream position back to the start, where further audio would
// overwrite the file.
void TMP3Encoder::Close() {
    if (!FLame) return;
    if (!FStream || !FLibrary.Loaded() || FMP3Buffer.empty()) {
        Abandon();
        return;
    }
    FinishJob([this] {
        const TLameApi& lame = FLibrary.Api();
        const int rc = lame.lame_encode_flush(FLame.get(), FMP3Buffer.data(),
                                              static_cast<int>(FMP3Buffer.size()));
        CheckLame(rc, "lame_encode_flush");
        WriteMP3(FMP3Buffer.data(), rc);
        if (FOwnTagBytes > 0) WriteOwnInfoFrame();
        if (FTagFrame) {
            const size_t n =
                lame.lame_get_lametag_frame(FLame.get(), FMP3Buffer.data(), FMP3Buffer.size());
            // LAME returns the size it needs when the buffer is too small, so a larger n means
            // that no frame was copied. With n at 0 nothing is written, and a frame just placed by
            // WriteOwnInfoFrame stays.
            if (n > FMP3Buffer.size()) throw EStreamError("LAME's information frame does not fit");
            // Over the frame LAME reserved at the very start of the file.
            if (n > 0) {
                if (FStream->Seek(0) != 0) throw EStreamError("cannot seek to the first frame");
                FStream->WriteBuffer(FMP3Buffer.data(), static_cast<int64_t>(n));
            }
        }
    });
}

}  // namespace celdomo
