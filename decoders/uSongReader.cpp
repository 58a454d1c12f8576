/*
 * Turns the little-endian bytes a decoder delivers into signed 32-bit samples and hands them on in
 * blocks of at most 4096 frames. Open leaves the chosen decoder in FSong and its format in FInfo,
 * and the reading and position methods work from these two. Read seeks first, drops frames before
 * the wanted start, then converts and delivers; ReadMono wraps it and averages the channels. The
 * decoder's position is shared by all reads, so one read must finish before the next begins.
 */
#include "decoders/uSongReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <vector>

namespace celdomo {
namespace {

int32_t Le16(const uint8_t* p) { return int32_t{static_cast<int16_t>(p[0] | (p[1] << 8))}; }
// Only the top byte is signed, and it is multiplied because left-shifting a negative value is not
// portable. Bytes FF FF FF give 255 + 65280 - 65536 = -1.
int32_t Le24(const uint8_t* p) {
    return int32_t{p[0]} | (int32_t{p[1]} << 8) | (int32_t{static_cast<int8_t>(p[2])} * 65536);
}
int32_t Le32(const uint8_t* p) {
    return static_cast<int32_t>(uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) |
                                (uint32_t{p[3]} << 24));
}

}  // namespace

TSongReader::TSongReader(TDecoderSet::TFactory Factory) : FDecoders(std::move(Factory)) {}

// FSong is set only at the very end, so after a failed Open there is no open song, whereas FInfo
// may already be overwritten.
bool TSongReader::Open(const std::string& FileName, std::string& Error, TSharedSongIndex Index) {
    Close();
    FFileName = FileName;
    TDecoderType type = dtNone;
    // A song indexed before is tried first by the family that indexed it, with the index, as
    // long as the file is the one that was indexed.
    if (TDecoderModule* family = Index ? FDecoders.Get(Index->Family) : nullptr;
        family != nullptr) {
        // Opening is not enough: the decoder must also hold this very index afterwards. If not,
        // type stays dtNone and the normal choice below runs.
        if (family->Open(FileName, false, Index) && family->SongIndex() == Index) {
            type = Index->Family;
        } else {
            family->Close();
        }
    }
    std::string why;
    try {
        if (type == dtNone) type = ChooseDecoder(FDecoders, FileName, false, &why);
    } catch (const std::exception&) {
        type = dtNone;
    }
    FInfo = type != dtNone ? FDecoders.Get(type)->FInfo : TAudioInfo{};
    if (FInfo.Channels <= 0 || FInfo.SampleRate <= 0) {
        Error = FileName + ": " + (why.empty() ? std::string("no decoder reads this file") : why);
        return false;
    }
    // Read relies on this check: its switch treats any width other than 8, 16 or 24 as 32 bits.
    const int32_t bits = FInfo.BitsPerSample;
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        FDecoders.Get(type)->Close();
        Error = FileName + ": samples of " + std::to_string(bits) + " bits cannot be read";
        return false;
    }
    FSong = FDecoders.Get(type);
    return true;
}

void TSongReader::Close() {
    // FSong is borrowed from FDecoders, so it is closed but not deleted.
    if (FSong != nullptr) FSong->Close();
    FSong = nullptr;
}

TSharedSongIndex TSongReader::FrameIndex() const {
    return FSong != nullptr ? FSong->SongIndex() : nullptr;
}

bool TSongReader::Read(int64_t StartFrame, int64_t Frames, const TSink& Sink, std::string& Error,
                       const std::atomic<bool>* Cancel) {
    if (FSong == nullptr) {
        Error = "no song is open";
        return false;
    }
    const TAudioInfo& info = FInfo;
    TDecoderModule& song = *FSong;
    const std::atomic<bool> never{false};
    const std::atomic<bool>& cancel = Cancel != nullptr ? *Cancel : never;
    const int32_t channels = info.Channels;
    const int64_t wanted = Frames < 0 ? std::numeric_limits<int64_t>::max() : Frames;
    int64_t delivered = 0;
    std::vector<int32_t> samples;
    // Drops Skip frames, then hands on at most what is still wanted; false when done.
    int64_t skip = 0;
    // With skip at 5000 and blocks of 4096 frames, the first block is dropped whole without
    // calling Sink; the second loses 904 frames and delivers 3192. A negative skip drops nothing.
    // The samples buffer is reused, so Sink must copy what it wants to keep.
    auto pass = [&](int64_t frames, auto get) {
        const int64_t dropped = std::clamp<int64_t>(skip, 0, frames);
        skip -= dropped;
        const int64_t keep = std::min(frames - dropped, wanted - delivered);
        if (keep > 0) {
            samples.resize(static_cast<size_t>(keep * channels));
            for (int64_t k = 0; k < keep * channels; ++k) {
                samples[static_cast<size_t>(k)] = get(dropped * channels + k);
            }
            Sink(samples.data(), keep);
            delivered += keep;
        }
        return delivered < wanted && !cancel.load(std::memory_order_relaxed);
    };

    if (!song.SeekToFrame(StartFrame)) {
        // Half a frame past the start, so that a decoder counting whole frames lands on it;
        // the decoder then says where it is to the ms.
        const double percent =
            StartFrame > 0 && info.Duration > 0
                ? (static_cast<double>(StartFrame) + 0.5) * 1000.0 / info.SampleRate / info.Duration
                : 0.0;
        song.Seek(percent);
        // At 44100 Hz, a start at frame 44100 with the decoder at 990 ms gives 44100 - 43659 = 441
        // frames to drop.
        skip =
            StartFrame == 0 ? 0 : StartFrame - int64_t{song.GetPosition()} * info.SampleRate / 1000;
    }
    const int32_t bits = info.BitsPerSample;
    const int32_t frameBytes = channels * (bits / 8);
    std::vector<uint8_t> buffer(static_cast<size_t>(frameBytes) * 4096);
    size_t carry = 0;
    try {
        for (bool more = true; more;) {
            auto size = static_cast<uint32_t>(buffer.size() - carry);
            // size goes in as the room left and comes back as the bytes read. The last call may
            // return false and still bring bytes, so they are converted before the loop ends.
            more = song.Read(buffer.data() + carry, size);
            const size_t have = carry + size;
            const int64_t frames = static_cast<int64_t>(have) / frameBytes;
            const uint8_t* d = buffer.data();
            bool go = true;
            switch (bits) {
                case 8:
                    // 8-bit samples are unsigned with silence at 128, so 0 becomes -128 and 255
                    // becomes 127.
                    go = pass(frames, [d](int64_t k) { return int32_t{d[k]} - 128; });
                    break;
                case 16:
                    go = pass(frames, [d](int64_t k) { return Le16(d + 2 * k); });
                    break;
                case 24:
                    go = pass(frames, [d](int64_t k) { return Le24(d + 3 * k); });
                    break;
                default:
                    go = pass(frames, [d](int64_t k) { return Le32(d + 4 * k); });
                    break;
            }
            // A read may end inside a frame. With 6-byte frames, 1000 bytes make 166 frames and
            // leave 4 bytes, which move to the front for the next read to complete.
            carry = have - static_cast<size_t>(frames * frameBytes);
            std::memmove(buffer.data(), buffer.data() + frames * frameBytes, carry);
            if (!go || size == 0) break;
        }
    } catch (const std::exception& e) {
        Error = FFileName + ": " + e.what();
        return false;
    }
    // Asking for zero frames succeeds without calling Sink.
    if (delivered == 0 && Frames != 0) {
        Error = FFileName + ": no sound at or after frame " + std::to_string(StartFrame);
        return false;
    }
    return true;
}

int64_t TSongReader::FrameOfMs(int32_t Ms) const {
    if (FSong == nullptr) return -1;
    // The fraction of the length the ring maker hands to Seek, with its rounding.
    const double percent =
        FInfo.Duration > 0 ? std::min(1.0, std::max(0.0, static_cast<double>(Ms) / FInfo.Duration))
                           : 0.0;
    // A ring is read from its section's start to the sample where the decoder can.
    if (FSong->CanSeekToFrame()) return FrameOfPercent(percent, FInfo.Duration, FInfo.SampleRate);
    const int64_t landing = FSong->SeekLanding(percent);
    // A negative landing means the decoder cannot tell, so the nearest frame is computed instead:
    // 1500 ms at 44100 Hz is frame 66150.
    if (landing >= 0) return landing;
    return std::llround(static_cast<double>(Ms) * FInfo.SampleRate / 1000.0);
}

bool TSongReader::ReadMono(int64_t StartFrame, int64_t Frames, const TMonoSink& Sink,
                           std::string& Error, const std::atomic<bool>* Cancel) {
    const int32_t channels = std::max(1, FInfo.Channels);
    // The clamp keeps the shift valid even before a song is open, when Read then reports the
    // error. For 16-bit stereo the scale is 1/32768/2, so samples 16384 and 0 mix to 0.25.
    const float scale =
        1.0f / static_cast<float>(int64_t{1} << (std::clamp(FInfo.BitsPerSample, 8, 32) - 1)) /
        static_cast<float>(channels);
    std::vector<float> mono;
    return Read(
        StartFrame, Frames,
        [&](const int32_t* pcm, int64_t frames) {
            mono.resize(static_cast<size_t>(frames));
            for (int64_t f = 0; f < frames; ++f) {
                // Summed in 64 bits because two full-scale 32-bit samples would already overflow
                // 32.
                int64_t sum = 0;
                for (int32_t c = 0; c < channels; ++c) sum += pcm[f * channels + c];
                mono[static_cast<size_t>(f)] = static_cast<float>(sum) * scale;
            }
            Sink(mono.data(), frames);
        },
        Error, Cancel);
}

}  // namespace celdomo
