/*
 * Records sound from an ALSA device into a WAV file, with one thread reading and writing while the
 * caller polls atomic counters. Start opens the device and a hidden part file, writes a
 * placeholder header and launches Run, which loops until the frame limit, a stop request or an
 * error. Stop and Cancel raise the same flag and join the thread before touching the file, because
 * Run uses it without a lock. Stop then rewrites the header with the real length and renames the
 * part file, while Cancel deletes it.
 */
#include "sound/uSoundRecorder.h"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace celdomo {
namespace {

constexpr uint32_t kWavHeaderBytes = 44;
// One read: 50 ms of sound, so Stop is answered within that and the level moves smoothly.
constexpr uint32_t kReadMs = 50;

// Writes byte by byte, so the result doesn't depend on the machine's byte order: 44100 (0xAC44)
// becomes 44 AC 00 00.
void PutLe32(uint8_t* At, uint32_t Value) {
    for (int i = 0; i < 4; ++i) At[i] = static_cast<uint8_t>(Value >> (8 * i));
}
void PutLe16(uint8_t* At, uint16_t Value) {
    At[0] = static_cast<uint8_t>(Value);
    At[1] = static_cast<uint8_t>(Value >> 8);
}

// The canonical 44-byte header of 16-bit PCM holding DataBytes of sound.
std::vector<uint8_t> WavHeader(int32_t Rate, int32_t Channels, uint32_t DataBytes) {
    std::vector<uint8_t> h(kWavHeaderBytes);
    const uint16_t blockAlign = static_cast<uint16_t>(Channels * 2);
    std::memcpy(h.data(), "RIFF", 4);
    PutLe32(&h[4], 36 + DataBytes);
    std::memcpy(&h[8], "WAVEfmt ", 8);
    PutLe32(&h[16], 16);
    PutLe16(&h[20], 1);
    PutLe16(&h[22], static_cast<uint16_t>(Channels));
    PutLe32(&h[24], static_cast<uint32_t>(Rate));
    PutLe32(&h[28], static_cast<uint32_t>(Rate) * blockAlign);
    PutLe16(&h[32], blockAlign);
    PutLe16(&h[34], 16);
    std::memcpy(&h[36], "data", 4);
    PutLe32(&h[40], DataBytes);
    return h;
}

std::string WriteError(int Errno) {
    if (Errno == ENOSPC || Errno == EDQUOT) return "the disk is full";
    return std::strerror(Errno);
}

}  // namespace

// A variable that is set but empty counts as unset.
std::string CaptureDeviceSetting() {
    const char* name = std::getenv("CELDOMO_CAPTURE_DEVICE");
    return name != nullptr && name[0] != '\0' ? name : "default";
}

void TSoundRecorder::TPcmCloser::operator()(void* Pcm) const {
    snd_pcm_close(static_cast<snd_pcm_t*>(Pcm));
}

// Joins the thread first, since destroying a joinable std::thread ends the program.
TSoundRecorder::~TSoundRecorder() { Cancel(); }

bool TSoundRecorder::Start(const std::string& Device, int32_t Rate, int32_t Channels,
                           const std::string& WavPath, uint32_t MaxMs, std::string& Error) {
    // A recording that ended by itself at MaxMs still has a joinable thread, so Start refuses
    // until Stop or Cancel has been called.
    if (FThread.joinable() || FFile != nullptr) {
        Error = "a recording is already running";
        return false;
    }
    if (Rate < 8000 || Rate > 192000 || (Channels != 1 && Channels != 2) || MaxMs == 0) {
        Error = "unsupported recording format";
        return false;
    }
    snd_pcm_t* raw = nullptr;
    int err = snd_pcm_open(&raw, Device.c_str(), SND_PCM_STREAM_CAPTURE, 0);
    if (err < 0) {
        Error = "cannot open the recording device " + Device + ": " + snd_strerror(err);
        return false;
    }
    // Owns the handle from here on, so each early return below closes the device. The members are
    // only filled in once nothing but the thread start remains.
    std::unique_ptr<void, TPcmCloser> pcm(raw);
    // Half a second of room in the device: the thread reads every 50 ms.
    err =
        snd_pcm_set_params(raw, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED,
                           static_cast<unsigned>(Channels), static_cast<unsigned>(Rate), 1, 500000);
    if (err < 0) {
        Error = "the recording device " + Device + " does not take " + std::to_string(Rate) +
                " Hz, " + std::to_string(Channels) + " channels: " + snd_strerror(err);
        return false;
    }
    // The part file lies in the target's own directory, so the rename in Stop stays within one
    // file system. For "a/take.wav" it is "a/.take.wav.celdomo-recording.part".
    const std::filesystem::path target(WavPath);
    const std::string part =
        (target.parent_path() / ("." + target.filename().string() + ".celdomo-recording.part"))
            .string();
    std::FILE* file = std::fopen(part.c_str(), "wb");
    if (file == nullptr) {
        Error = "cannot write " + part + ": " + WriteError(errno);
        return false;
    }
    // Room for the header, written for real when the length is known.
    const std::vector<uint8_t> header = WavHeader(Rate, Channels, 0);
    if (std::fwrite(header.data(), 1, header.size(), file) != header.size()) {
        Error = "cannot write " + part + ": " + WriteError(errno);
        std::fclose(file);
        std::remove(part.c_str());
        return false;
    }
    err = snd_pcm_start(raw);
    if (err < 0) {
        Error = "the recording device " + Device + " does not start: " + snd_strerror(err);
        std::fclose(file);
        std::remove(part.c_str());
        return false;
    }
    FPcm = std::move(pcm);
    FFile = file;
    FTarget = WavPath;
    FPart = part;
    FRate = Rate;
    FChannels = Channels;
    // Computed in 64 bits, as Rate times MaxMs can exceed 32: 44100 Hz for 1500 ms gives 66150
    // frames.
    FMaxFrames = static_cast<uint64_t>(Rate) * MaxMs / 1000;
    FFrames = 0;
    FClipped = 0;
    FOverruns = 0;
    FPeak[0] = FPeak[1] = 0;
    FClippedSinceLevel = false;
    // Still true from an earlier Stop or Cancel; left so, the new thread would finish almost at
    // once.
    FStopAsked = false;
    {
        std::lock_guard<std::mutex> lock(FLock);
        FError.clear();
    }
    // Set before the thread exists. Set afterwards, it could overwrite the false that a quickly
    // ending Run has stored.
    FRecording = true;
    FThread = std::thread([this] { Run(); });
    return true;
}

// Keeps the first reason, which is the one Stop reports.
void TSoundRecorder::Fail(const std::string& Why) {
    std::lock_guard<std::mutex> lock(FLock);
    if (FError.empty()) FError = Why;
}

void TSoundRecorder::Run() {
    snd_pcm_t* pcm = static_cast<snd_pcm_t*>(FPcm.get());
    const uint32_t chunkFrames = static_cast<uint32_t>(FRate) * kReadMs / 1000;
    std::vector<int16_t> samples(static_cast<size_t>(chunkFrames) * FChannels);
    // Once Stop is asked: the frames the device held at that moment, still to be taken.
    int64_t leftAtStop = -1;
    while (FFrames.load() < FMaxFrames) {
        // Taken once, so sound arriving after the request doesn't prolong the recording. With 3000
        // frames waiting at 44100 Hz, the loop reads 2205, then 795, then ends.
        if (leftAtStop < 0 && FStopAsked.load()) {
            const snd_pcm_sframes_t avail = snd_pcm_avail(pcm);
            leftAtStop = avail > 0 ? avail : 0;
        }
        if (leftAtStop == 0) break;
        uint64_t want = std::min<uint64_t>(chunkFrames, FMaxFrames - FFrames.load());
        if (leftAtStop > 0) want = std::min<uint64_t>(want, static_cast<uint64_t>(leftAtStop));
        const snd_pcm_sframes_t got =
            snd_pcm_readi(pcm, samples.data(), static_cast<snd_pcm_uframes_t>(want));
        if (got == -EPIPE || got == -ESTRPIPE) {
            // Sound was lost before this read; go on recording and say so.
            FOverruns.fetch_add(1);
            if (snd_pcm_recover(pcm, static_cast<int>(got), 1) < 0 || snd_pcm_start(pcm) < 0) {
                Fail(std::string("the recording device stopped: ") +
                     snd_strerror(static_cast<int>(got)));
                break;
            }
            continue;
        }
        if (got == -EAGAIN || got == -EINTR) continue;
        if (got < 0) {
            Fail(std::string("the recording device failed: ") +
                 snd_strerror(static_cast<int>(got)));
            break;
        }
        if (got == 0) continue;
        const size_t count = static_cast<size_t>(got) * FChannels;
        int32_t peak[2] = {0, 0};
        uint64_t clipped = 0;
        for (size_t i = 0; i < count; ++i) {
            // Widened before abs, because 32768, the magnitude of the lowest sample, doesn't fit
            // in 16 bits.
            const int32_t v = std::abs(static_cast<int32_t>(samples[i]));
            int32_t& p = peak[FChannels == 2 ? i % 2 : 0];
            p = std::max(p, v);
            if (v >= 32767) ++clipped;
        }
        // Mono shows the same level on both sides.
        if (FChannels == 1) peak[1] = peak[0];
        for (int c = 0; c < 2; ++c) {
            int32_t seen = FPeak[c].load();
            // Only ever raises the stored peak. TakeLevel may reset it to 0 in between; the
            // exchange then fails, reloads seen and tries again.
            while (peak[c] > seen && !FPeak[c].compare_exchange_weak(seen, peak[c])) {
            }
        }
        if (clipped > 0) {
            FClipped.fetch_add(clipped);
            FClippedSinceLevel = true;
        }
        // Samples are written little-endian; on a big-endian machine they would be swapped.
        if (std::fwrite(samples.data(), sizeof(int16_t), count, FFile) != count) {
            Fail("cannot write " + FPart + ": " + WriteError(errno));
            break;
        }
        FFrames.fetch_add(static_cast<uint64_t>(got));
        if (leftAtStop > 0) leftAtStop -= got;
    }
    FRecording = false;
}

// Measured from the frames written, not from a clock, so sound lost in an overrun isn't counted.
uint32_t TSoundRecorder::ElapsedMs() const {
    return FRate > 0 ? static_cast<uint32_t>(FFrames.load() * 1000 / FRate) : 0;
}

// Reading also resets, so two callers would each see only part of the peaks. A sample of -32768
// gives exactly 1.0.
TRecordLevel TSoundRecorder::TakeLevel() {
    TRecordLevel level;
    for (int c = 0; c < 2; ++c) level.Peak[c] = static_cast<float>(FPeak[c].exchange(0)) / 32768;
    level.Clipped = FClippedSinceLevel.exchange(false);
    return level;
}

// Call only once the recording thread has been joined, or before one was started.
void TSoundRecorder::CloseFile(bool Keep) {
    if (FFile != nullptr) {
        std::fclose(FFile);
        FFile = nullptr;
    }
    if (!Keep && !FPart.empty()) std::remove(FPart.c_str());
    FPcm.reset();
}

bool TSoundRecorder::Stop(std::string& Error) {
    if (!FThread.joinable()) {
        Error = "no recording is running";
        return false;
    }
    FStopAsked = true;
    FThread.join();
    {
        std::lock_guard<std::mutex> lock(FLock);
        Error = FError;
    }
    const uint64_t bytes = FFrames.load() * static_cast<uint64_t>(FChannels) * 2;
    if (Error.empty() && FFrames.load() == 0) Error = "nothing was recorded";
    // Keeps the header's 32-bit size fields from wrapping.
    if (Error.empty() && bytes > 0xFFFFFFFFull - kWavHeaderBytes)
        Error = "the recording is too long";
    if (Error.empty()) {
        const std::vector<uint8_t> header =
            WavHeader(FRate, FChannels, static_cast<uint32_t>(bytes));
        // The sound is flushed before seeking back, and everything is synced to disk before the
        // rename, so the target name never stands for an incomplete file. This is also where a
        // write error held back by stdio's buffering shows up.
        if (std::fflush(FFile) != 0 || std::fseek(FFile, 0, SEEK_SET) != 0 ||
            std::fwrite(header.data(), 1, header.size(), FFile) != header.size() ||
            std::fflush(FFile) != 0 || ::fsync(fileno(FFile)) != 0) {
            Error = "cannot write " + FPart + ": " + WriteError(errno);
        }
    }
    if (Error.empty()) {
        const int closed = std::fclose(FFile);
        // Cleared even if closing failed, since the stream is gone either way and CloseFile must
        // not close it again.
        FFile = nullptr;
        if (closed != 0) {
            Error = "cannot write " + FPart + ": " + WriteError(errno);
        } else if (std::rename(FPart.c_str(), FTarget.c_str()) != 0) {
            Error = "cannot put the recording at " + FTarget + ": " + std::strerror(errno);
        }
    }
    CloseFile(Error.empty());
    return Error.empty();
}

void TSoundRecorder::Cancel() {
    if (FThread.joinable()) {
        FStopAsked = true;
        FThread.join();
    }
    CloseFile(false);
}

}  // namespace celdomo
