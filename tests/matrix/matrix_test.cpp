// The whole path on real recorded music: an excerpt of a song from frozen-bubble-data,
// converted by ffmpeg into every source format the program reads, cut into a WAV ring and
// MP3 rings at the lowest and highest bit rate, and played through the real player on the
// virtual sound device.
#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "decoders/uDecoderChoice.h"
#include "platform/uDebugTrace.h"
#include "platform/uDispatcher.h"
#include "player/uOutputModule.h"
#include "player/uPlayer.h"
#include "ring/uMP3Encoder.h"
#include "ring/uRingMaker.h"
#include "sound/uSoundDevice.h"
#include "tests/fixtures/uFixtures.h"
#include "tests/fixtures/uWavInfo.h"

using namespace celdomo;
using namespace celdomo::test;

namespace {

const char* const kMusic = "/usr/share/games/frozen-bubble/snd/frozen-mainzik-1p.ogg";
// The excerpt: well inside the music (its first seconds are a quiet intro).
constexpr const char* kExcerptStart = "40";
constexpr const char* kExcerptSeconds = "4";
// The ring's section: 2000 ms is a whole number of frames at every rate of the table.
constexpr int32_t kSectionStartMs = 1000;
constexpr int32_t kSectionEndMs = 3000;
constexpr int32_t kLowestKbps = 32;
constexpr int32_t kHighestKbps = 320;
// How much faster than real time the virtual device plays.
constexpr int kPlaySpeed = 20;

// One source format: how ffmpeg makes it and what the program must make of it.
struct TSourceFormat {
    std::string Name;                // file name, also the trace
    std::vector<std::string> Codec;  // ffmpeg's output options
    TDecoderType Decoder;            // the family that reads it
    int32_t SampleRate;              // of the delivered PCM
    int32_t Channels;
    int32_t BitsPerSample;
    int32_t FrameSamples;  // the codec's frame: how far its length may be off
    // PCM WAV only: rewritten with the plain 16-byte format chunk (tag 1), as older tools
    // write any width and channel count, where ffmpeg writes the extensible layout.
    bool PlainHeader = false;
};

const char* DecoderName(TDecoderType Type) {
    static const char* const names[] = {"none", "mpeg", "wma", "wav", "cd", "add-in"};
    return Type < std::size(names) ? names[Type] : "unknown";
}

std::string Kilo(int32_t Kbps) { return std::to_string(Kbps) + "k"; }

// The format matrix. WAV covers every pair of width, rate and channel count in 28 files
// (the channel count turns with the rate and the width); the rest lists each codec at the
// edges of its bit rates and sample rates.
std::vector<TSourceFormat> SourceFormats() {
    std::vector<TSourceFormat> formats;
    struct TWidth {
        int32_t Bits;
        const char* Codec;
    };
    const TWidth widths[] = {
        {8, "pcm_u8"}, {16, "pcm_s16le"}, {24, "pcm_s24le"}, {32, "pcm_s32le"}};
    const int32_t rates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000};
    const int32_t channels[] = {1, 2, 6};
    for (size_t w = 0; w < std::size(widths); ++w) {
        for (size_t r = 0; r < std::size(rates); ++r) {
            const int32_t ch = channels[(w + r) % std::size(channels)];
            const int32_t bits = widths[w].Bits;
            formats.push_back({"pcm" + std::to_string(bits) + "_" + std::to_string(rates[r]) + "_" +
                                   std::to_string(ch) + "ch.wav",
                               {"-c:a", widths[w].Codec, "-ar", std::to_string(rates[r]), "-ac",
                                std::to_string(ch)},
                               dtWAV,
                               rates[r],
                               ch,
                               bits,
                               1});
        }
    }
    for (const auto& [bits, codec, rate, ch] :
         {std::tuple{24, "pcm_s24le", 48000, 2}, {16, "pcm_s16le", 44100, 6}}) {
        formats.push_back({"plain" + std::to_string(bits) + "_" + std::to_string(rate) + "_" +
                               std::to_string(ch) + "ch.wav",
                           {"-c:a", codec, "-ar", std::to_string(rate), "-ac", std::to_string(ch)},
                           dtWAV,
                           rate,
                           ch,
                           bits,
                           1,
                           true});
    }
    const auto add = [&](std::string Name, std::vector<std::string> Codec, TDecoderType Decoder,
                         int32_t Rate, int32_t Channels, int32_t Frame) {
        Codec.insert(Codec.end(), {"-ar", std::to_string(Rate), "-ac", std::to_string(Channels)});
        formats.push_back({std::move(Name), std::move(Codec), Decoder, Rate, Channels, 16, Frame});
    };
    // MS ADPCM: a block of 1024 bytes holds at most 2036 samples per channel.
    add("msadpcm_8000_1ch.wav", {"-c:a", "adpcm_ms"}, dtWAV, 8000, 1, 2048);
    add("msadpcm_22050_2ch.wav", {"-c:a", "adpcm_ms"}, dtWAV, 22050, 2, 2048);
    add("msadpcm_44100_2ch.wav", {"-c:a", "adpcm_ms"}, dtWAV, 44100, 2, 2048);
    // MP3: MPEG-1 CBR from 32 to 320 kbit/s, VBR, then the MPEG-2 and MPEG-2.5 rates.
    const std::vector<std::string> lame = {"-c:a", "libmp3lame"};
    const auto with = [](std::vector<std::string> Base, std::vector<std::string> More) {
        Base.insert(Base.end(), More.begin(), More.end());
        return Base;
    };
    for (const int32_t kbps : {32, 64, 128, 192, 256, 320}) {
        add("mp3_cbr" + std::to_string(kbps) + "_44100_2ch.mp3", with(lame, {"-b:a", Kilo(kbps)}),
            dtMPEG, 44100, 2, 1152);
    }
    add("mp3_cbr128_48000_1ch.mp3", with(lame, {"-b:a", "128k"}), dtMPEG, 48000, 1, 1152);
    add("mp3_cbr320_32000_2ch.mp3", with(lame, {"-b:a", "320k"}), dtMPEG, 32000, 2, 1152);
    add("mp3_vbr0_44100_2ch.mp3", with(lame, {"-q:a", "0"}), dtMPEG, 44100, 2, 1152);
    add("mp3_vbr9_44100_1ch.mp3", with(lame, {"-q:a", "9"}), dtMPEG, 44100, 1, 1152);
    add("mp3_vbr4_22050_2ch.mp3", with(lame, {"-q:a", "4"}), dtMPEG, 22050, 2, 576);
    add("mp3_cbr8_16000_1ch.mp3", with(lame, {"-b:a", "8k"}), dtMPEG, 16000, 1, 576);
    add("mp3_cbr160_24000_2ch.mp3", with(lame, {"-b:a", "160k"}), dtMPEG, 24000, 2, 576);
    add("mp3_cbr32_8000_1ch.mp3", with(lame, {"-b:a", "32k"}), dtMPEG, 8000, 1, 576);
    add("mp3_cbr64_11025_2ch.mp3", with(lame, {"-b:a", "64k"}), dtMPEG, 11025, 2, 576);
    add("mp3_vbr2_12000_2ch.mp3", with(lame, {"-q:a", "2"}), dtMPEG, 12000, 2, 576);
    // MP2: MPEG-1 and MPEG-2 layer II.
    add("mp2_192_44100_2ch.mp2", {"-c:a", "mp2", "-b:a", "192k"}, dtMPEG, 44100, 2, 1152);
    add("mp2_384_48000_2ch.mp2", {"-c:a", "mp2", "-b:a", "384k"}, dtMPEG, 48000, 2, 1152);
    add("mp2_64_22050_1ch.mp2", {"-c:a", "mp2", "-b:a", "64k"}, dtMPEG, 22050, 1, 1152);
    // WMA version 1 and 2 from 32 to 320 kbit/s, stereo and mono.
    for (const char* version : {"wmav1", "wmav2"}) {
        for (const int32_t kbps : {32, 64, 128, 160, 192, 256, 320}) {
            for (const int32_t ch : {1, 2}) {
                add(std::string(version) + "_" + std::to_string(kbps) + "_44100_" +
                        std::to_string(ch) + "ch.wma",
                    {"-c:a", version, "-b:a", Kilo(kbps)}, dtWMA, 44100, ch, 2048);
            }
        }
    }
    add("wmav2_128_22050_2ch.wma", {"-c:a", "wmav2", "-b:a", "128k"}, dtWMA, 22050, 2, 2048);
    add("wmav2_192_48000_2ch.wma", {"-c:a", "wmav2", "-b:a", "192k"}, dtWMA, 48000, 2, 2048);
    // Through the add-in decoder: FLAC, Ogg Vorbis, Opus (delivered as 16-bit).
    add("flac16_44100_2ch.flac", {"-c:a", "flac"}, dtExtend, 44100, 2, 4608);
    add("flac24_48000_2ch.flac", {"-c:a", "flac", "-sample_fmt", "s32"}, dtExtend, 48000, 2, 4608);
    add("flac16_22050_1ch.flac", {"-c:a", "flac"}, dtExtend, 22050, 1, 4608);
    add("vorbis_44100_2ch.ogg", {"-c:a", "libvorbis", "-q:a", "3"}, dtExtend, 44100, 2, 2048);
    add("vorbis_22050_1ch.ogg", {"-c:a", "libvorbis", "-q:a", "0"}, dtExtend, 22050, 1, 2048);
    add("opus_96_48000_2ch.opus", {"-c:a", "libopus", "-b:a", "96k"}, dtExtend, 48000, 2, 960);
    add("opus_24_48000_1ch.opus", {"-c:a", "libopus", "-b:a", "24k"}, dtExtend, 48000, 1, 960);
    return formats;
}

// What ffmpeg decodes from a file, as 16-bit PCM: its true length and rate. With
// EveryCodedSample the codec's start delay and end padding stay in, as a decoder that plays
// every frame delivers them; without, they are dropped as the file's own length information
// says (an MP3's LAME tag, Opus' pre-skip).
struct TDecoded {
    std::string Error;  // empty when it decoded
    int64_t Frames = 0;
    int32_t SampleRate = 0;
    double Seconds() const { return SampleRate > 0 ? static_cast<double>(Frames) / SampleRate : 0; }
};

struct TDecodeJob {
    std::string File;
    bool EveryCodedSample = false;
};

// Decodes every file of Jobs in one ffmpeg run (one start-up instead of several); when that
// run fails, each file on its own, so that one broken file does not hide the others.
std::vector<TDecoded> DecodeWithFfmpeg(const std::vector<TDecodeJob>& Jobs) {
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
    for (const auto& job : Jobs) {
        if (job.EveryCodedSample) args.insert(args.end(), {"-flags2", "+skip_manual"});
        args.insert(args.end(), {"-i", job.File});
    }
    for (size_t i = 0; i < Jobs.size(); ++i) {
        args.insert(args.end(), {"-map", std::to_string(i) + ":a:0", "-c:a", "pcm_s16le", "-f",
                                 "wav", Jobs[i].File + ".decoded.wav"});
    }
    std::string output;
    std::vector<TDecoded> results(Jobs.size());
    if (RunProgram(args, &output) != 0) {
        if (Jobs.size() == 1) {
            results[0].Error = "ffmpeg cannot decode " + Jobs[0].File + ": " + output;
            return results;
        }
        for (size_t i = 0; i < Jobs.size(); ++i) results[i] = DecodeWithFfmpeg({Jobs[i]})[0];
        return results;
    }
    for (size_t i = 0; i < Jobs.size(); ++i) {
        const std::string wav = Jobs[i].File + ".decoded.wav";
        const auto info = ReadWavInfo(wav);
        std::filesystem::remove(wav);
        if (!info) {
            results[i].Error = "ffmpeg wrote no WAV file for " + Jobs[i].File;
            continue;
        }
        results[i].Frames = info->Frames();
        results[i].SampleRate = info->SampleRate;
    }
    return results;
}

// One ring cut from a song: the file and what the ring maker said.
struct TRing {
    uint8_t EncoderKind;
    std::string Kind;  // for the trace
    std::string File;
    std::string Error;  // empty when the job finished
};

// Writes the section through the ring maker as a user's save does, on the calling thread.
TRing MakeRing(const std::string& Song, TDecoderType Type, uint8_t EncoderKind, int32_t Kbps,
               const std::string& Out) {
    TRing ring{EncoderKind, EncoderKind == kEncoderWAV ? "wav ring" : "mp3 ring at " + Kilo(Kbps),
               Out, ""};
    TQueueDispatcher dispatcher;
    TRingMaker maker;
    maker.FPauseAfterProgressMs = 0;
    bool finished = false;
    bool failed = false;
    maker.OnFinish = [&](void*) { finished = true; };
    maker.OnError = [&](void*) { failed = true; };
    maker.Prepare(Song, Type, EncoderKind);
    if (auto* mp3 = dynamic_cast<TMP3Encoder*>(maker.Encoder())) {
        mp3->SetBitrateIndex(static_cast<uint8_t>(KbpsToBitrateIndex(Kbps, 7)));
    }
    if (!maker.Convert(Out, kSectionStartMs, kSectionEndMs, 0, 0, 10000, 2)) {
        ring.Error = "Convert refused the job: " + maker.LastError();
        return ring;
    }
    if (!dispatcher.PumpUntil([&] { return finished || failed; }, 60000)) {
        ring.Error = "the job never ended";
    } else if (failed) {
        ring.Error = "the job failed: " + maker.LastError();
    }
    return ring;
}

// The real output module the player would have used, counting what the player handed it.
// Threading: the player's control and filler threads call the module under the control lock;
// the test reads the atomics.
struct TDelivery {
    std::atomic<int64_t> Bytes{0};  // taken by the output since it was opened
    std::atomic<bool> LastSeen{false};
    std::atomic<int32_t> BlockAlign{0};
    std::atomic<int32_t> SampleRate{0};
};

class TCountingOutput : public TOutputModule {
public:
    TCountingOutput(std::unique_ptr<TOutputModule> Inner, std::shared_ptr<TDelivery> Delivery)
        : FInner(std::move(Inner)), FDelivery(std::move(Delivery)) {}
    int32_t GetBufferedBytes() override { return FInner->GetBufferedBytes(); }
    int32_t GetFreeSpace() override { return FInner->GetFreeSpace(); }
    bool SetPaused(bool Paused) override { return FInner->SetPaused(Paused); }
    bool Reset() override {
        FDelivery->Bytes = 0;
        FDelivery->LastSeen = false;
        return FInner->Reset();
    }
    void SetBalance(int32_t Value) override { FInner->SetBalance(Value); }
    void SetVolume(int32_t Value) override { FInner->SetVolume(Value); }
    bool IsPlayFinished() override { return FInner->IsPlayFinished(); }
    int32_t Write(const void* Buffer, int32_t Len, bool Last) override {
        const int32_t taken = FInner->Write(Buffer, Len, Last);
        FDelivery->Bytes += taken;
        if (Last) FDelivery->LastSeen = true;
        return taken;
    }
    bool Open(const TAudioInfo& Info) override {
        const bool opened = FInner->Open(Info);
        FFormat = FInner->FFormat;
        FBufferSize = FInner->FBufferSize;
        FDelivery->Bytes = 0;
        FDelivery->LastSeen = false;
        FDelivery->SampleRate = static_cast<int32_t>(FFormat.SamplesPerSec);
        FDelivery->BlockAlign = FFormat.BlockAlign;
        return opened;
    }
    void Close() override {
        FInner->Close();
        FFormat = FInner->FFormat;
    }
    bool GetPlayingData(void* Buffer, int32_t& Len) override {
        return FInner->GetPlayingData(Buffer, Len);
    }

private:
    std::unique_ptr<TOutputModule> FInner;
    std::shared_ptr<TDelivery> FDelivery;
};

// What the player made of a whole song.
struct TPlayback {
    std::vector<std::string> Events;
    std::vector<std::string> Traces;
    TDecoderType Decoder = dtNone;
    int32_t LengthMs = 0;
    int64_t DeliveredFrames = 0;
    int64_t PlayedFrames = 0;  // device frames played when the end was reported
    int32_t SampleRate = 0;
    bool Ended = false;
};

// Plays Song from its start to its end. The device is moved on only over sound the player has
// already written (never into the stale part of the output's ring), so the song plays faster
// than real time while every byte is played in order.
TPlayback PlaySong(const std::string& Song) {
    TPlayback result;
    std::mutex traceLock;
    const TDebugSink previousSink = SetDebugTraceSink([&](const std::string& Text) {
        std::lock_guard<std::mutex> guard(traceLock);
        if (Text.rfind("ALSA ", 0) != 0) result.Traces.push_back(Text);  // no sound card here
    });
    auto device = std::make_shared<TVirtualSoundDevice>();
    const auto previousDevice = SetTestSoundDevice(device);
    auto delivery = std::make_shared<TDelivery>();
    {
        TQueueDispatcher dispatcher;
        TPlayerFactories factories;
        factories.Output = [delivery](uint8_t OutputType, int32_t DeviceIndex, bool Fade) {
            return std::make_unique<TCountingOutput>(
                TOutputModuleFactory::CreateOutput(OutputType, DeviceIndex, Fade), delivery);
        };
        TPlayer player(factories);
        player.SetFadeEnabled(false);
        player.SetVisualEnabled(false);
        player.SetDSPProcessEnabled(false);
        const auto seen = [&](const std::string& Event) {
            return std::find(result.Events.begin(), result.Events.end(), Event) !=
                   result.Events.end();
        };
        int64_t played = 0;  // device frames moved on since the song began
        player.OnPlayerStateChange = [&](TPlayerModule*, TPlayerState Cur, TPlayerState) {
            result.Events.push_back("state " + std::to_string(Cur));
            if (Cur == psPlayEnd) result.PlayedFrames = played;
        };
        player.OnFileFinishPlay = [&](TPlayerModule*) { result.Events.push_back("finish"); };
        player.OnOpenFileError = [&](TPlayerModule*) { result.Events.push_back("open error"); };
        player.Open(Song, false, 0, 0, 0);
        if (dispatcher.PumpUntil([&] { return seen("state 4") || seen("open error"); }, 10000) &&
            seen("state 4")) {
            result.Decoder = player.DecoderType();
            result.LengthMs = player.GetLength();
            player.Play(0);
            const auto start = std::chrono::steady_clock::now();
            const auto deadline = start + std::chrono::seconds(30);
            while (!seen("finish") && std::chrono::steady_clock::now() < deadline) {
                const int32_t align = delivery->BlockAlign.load();
                const int32_t rate = delivery->SampleRate.load();
                const double wallSeconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                // How far the device may be by now: kPlaySpeed times real time, so that the
                // player's own 20 ms clock still lags behind and an end reported before the
                // sound was heard shows.
                const int64_t allowed =
                    static_cast<int64_t>(wallSeconds * rate * kPlaySpeed) - played;
                const int64_t ahead = align > 0 ? delivery->Bytes.load() / align - played : 0;
                // Past the last sound the device plays the silence after it.
                const int64_t room = delivery->LastSeen.load() ? rate / 50 : ahead;
                const int64_t step = std::min({allowed, room, static_cast<int64_t>(rate / 50)});
                if (step > 0) {
                    device->Advance(static_cast<uint32_t>(step));
                    played += step;
                }
                dispatcher.PumpFor(step > 0 ? 0 : 1);
            }
            result.Ended = seen("finish");
        }
        if (delivery->BlockAlign.load() > 0) {
            result.DeliveredFrames = delivery->Bytes.load() / delivery->BlockAlign.load();
        }
        result.SampleRate = delivery->SampleRate.load();
    }
    SetTestSoundDevice(previousDevice);
    SetDebugTraceSink(previousSink);
    return result;
}

std::string Join(const std::vector<std::string>& Texts) {
    std::string all;
    for (const auto& t : Texts) all += (all.empty() ? "" : ", ") + t;
    return all;
}

// Everything made of one source format before the checks: the song, its true length, what
// the decoder reports, the rings and what ffmpeg decodes from them.
struct TCell {
    std::string Song;
    std::string Error;  // the song could not be made
    TDecoded Truth;
    TDecoderType Decoder = dtNone;
    TAudioInfo Info{};
    std::vector<TRing> Rings;
    std::vector<TDecoded> RingLengths;  // for each ring, as ffmpeg decodes it
};

// Rewrites a PCM WAV file with a canonical 44-byte header.
bool RewriteWithPlainHeader(const std::string& File) {
    const auto info = ReadWavInfo(File);
    if (!info || info->BitsPerSample % 8 != 0) return false;
    const std::vector<uint8_t> bytes = ReadAll(File);
    const int width = info->BitsPerSample / 8;
    TPcm pcm;
    pcm.SampleRate = info->SampleRate;
    pcm.Channels = info->Channels;
    pcm.BitsPerSample = info->BitsPerSample;
    for (int64_t at = info->DataOffset; at + width <= info->DataOffset + info->DataBytes;
         at += width) {
        uint32_t v = 0;
        for (int b = 0; b < width; ++b) v |= static_cast<uint32_t>(bytes[at + b]) << (8 * b);
        if (width == 1) {
            pcm.Samples.push_back(static_cast<int32_t>(v) - 128);
        } else {
            const int shift = 32 - 8 * width;  // sign-extend from the sample's width
            pcm.Samples.push_back(static_cast<int32_t>(v << shift) >> shift);
        }
    }
    WriteWav(File, pcm);
    return true;
}

void MakeCell(const TSourceFormat& Format, const TTempDir& Dir, TCell& Cell) {
    Cell.Song = Dir.File(Format.Name);
    std::vector<std::string> args = {
        "ffmpeg", "-nostdin",      "-v", "error", "-y",  "-ss",           kExcerptStart,
        "-t",     kExcerptSeconds, "-i", kMusic,  "-vn", "-map_metadata", "-1"};
    args.insert(args.end(), Format.Codec.begin(), Format.Codec.end());
    args.push_back(Cell.Song);
    std::string output;
    if (RunProgram(args, &output) != 0) {
        Cell.Error = "ffmpeg cannot make it: " + output;
        return;
    }
    if (Format.PlainHeader && !RewriteWithPlainHeader(Cell.Song)) {
        Cell.Error = "cannot rewrite its header";
        return;
    }
    TDecoderSet decoders;
    Cell.Decoder = ChooseDecoder(decoders, Cell.Song, false);
    if (Cell.Decoder != dtNone) Cell.Info = decoders.Get(Cell.Decoder)->FInfo;
    const std::string stem = Cell.Song.substr(0, Cell.Song.rfind('.'));
    Cell.Rings.push_back(MakeRing(Cell.Song, Cell.Decoder, kEncoderWAV, 0, stem + ".ring.wav"));
    for (const int32_t kbps : {kLowestKbps, kHighestKbps}) {
        Cell.Rings.push_back(MakeRing(Cell.Song, Cell.Decoder, kEncoderMP3, kbps,
                                      stem + ".ring" + std::to_string(kbps) + ".mp3"));
    }
    // The MPEG decoder plays every frame, as the frame count gives the length; the others
    // honour the codec's delay. Rings are heard as a player that reads their tags hears them.
    // The WAV ring is read directly.
    const auto heard = [](const TRing& Ring) {
        return Ring.Error.empty() && Ring.EncoderKind != kEncoderWAV;
    };
    std::vector<TDecodeJob> jobs = {{Cell.Song, Format.Decoder == dtMPEG}};
    for (const auto& ring : Cell.Rings) {
        if (heard(ring)) jobs.push_back({ring.File, false});
    }
    const std::vector<TDecoded> decoded = DecodeWithFfmpeg(jobs);
    Cell.Truth = decoded[0];
    size_t next = 1;
    for (const auto& ring : Cell.Rings) {
        Cell.RingLengths.push_back(heard(ring) ? decoded[next++] : TDecoded{"not decoded", 0, 0});
    }
}

// CPUs this process may run on.
unsigned UsableCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 2;
    return static_cast<unsigned>(CPU_COUNT(&set));
}

// Makes the cells on worker threads, in table order, while the test checks and plays the
// ones already made (playing mostly waits for the player's clock, so both overlap well).
// Threading: workers fill a cell, then mark it ready under FLock; Get waits for that.
class TCellFactory {
public:
    explicit TCellFactory(const std::vector<TSourceFormat>& Formats)
        : FFormats(Formats), FCells(Formats.size()), FReady(Formats.size(), false) {
        const unsigned workers = std::clamp(UsableCpus(), 2u, 4u);
        for (unsigned t = 0; t < workers; ++t) FWorkers.emplace_back([this] { Work(); });
    }
    ~TCellFactory() {
        FStop = true;
        for (auto& w : FWorkers) w.join();
    }
    const TCell& Get(size_t Index) {
        std::unique_lock<std::mutex> lock(FLock);
        FChanged.wait(lock, [&] { return FReady[Index]; });
        return FCells[Index];
    }

private:
    void Work() {
        for (size_t i = FNext++; i < FCells.size() && !FStop; i = FNext++) {
            try {
                MakeCell(FFormats[i], FDir, FCells[i]);
            } catch (const std::exception& e) {
                FCells[i].Error = e.what();
            }
            {
                std::lock_guard<std::mutex> guard(FLock);
                FReady[i] = true;
            }
            FChanged.notify_all();
        }
    }

    const std::vector<TSourceFormat>& FFormats;
    TTempDir FDir;
    std::vector<TCell> FCells;  // each written by one worker before it is ready
    std::mutex FLock;
    std::condition_variable FChanged;
    std::vector<bool> FReady;  // guarded by FLock
    std::atomic<size_t> FNext{0};
    std::atomic<bool> FStop{false};
    std::vector<std::thread> FWorkers;  // last: they use the fields above
};

class FormatMatrix : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        FSkip.clear();
        if (!std::filesystem::exists(kMusic)) {
            FSkip =
                std::string(kMusic) + " is missing: install frozen-bubble-data (tools/setup.sh)";
            return;
        }
        if (!HaveProgram("ffmpeg")) {
            FSkip = "ffmpeg is missing (tools/setup.sh)";
            return;
        }
        FFormats = SourceFormats();
        // CELDOMO_MATRIX_ONLY=TEXT runs only the formats whose name holds TEXT (to look into
        // one of them).
        if (const char* only = std::getenv("CELDOMO_MATRIX_ONLY"); only != nullptr) {
            std::erase_if(FFormats, [&](const TSourceFormat& f) {
                return f.Name.find(only) == std::string::npos;
            });
        }
        FFactory = std::make_unique<TCellFactory>(FFormats);
    }
    static void TearDownTestSuite() { FFactory.reset(); }
    void SetUp() override {
        if (!FSkip.empty()) GTEST_SKIP() << FSkip;
    }

    static inline std::string FSkip;
    static inline std::vector<TSourceFormat> FFormats;
    static inline std::unique_ptr<TCellFactory> FFactory;
};

}  // namespace

TEST_F(FormatMatrix, EveryFormatMakesWholeRingsAndPlaysToItsEnd) {
    const double sectionSeconds = (kSectionEndMs - kSectionStartMs) / 1000.0;
    for (size_t i = 0; i < FFormats.size(); ++i) {
        const TSourceFormat& format = FFormats[i];
        const TCell& cell = FFactory->Get(i);
        SCOPED_TRACE(format.Name);
        if (!cell.Error.empty()) {
            ADD_FAILURE() << cell.Error;
            continue;
        }
        if (!cell.Truth.Error.empty()) {
            ADD_FAILURE() << cell.Truth.Error;
            continue;
        }
        // The decoder family and the PCM it delivers.
        EXPECT_STREQ(DecoderName(cell.Decoder), DecoderName(format.Decoder));
        EXPECT_EQ(cell.Info.SampleRate, format.SampleRate);
        EXPECT_EQ(cell.Info.Channels, format.Channels);
        EXPECT_EQ(cell.Info.BitsPerSample, format.BitsPerSample);
        const double frameMs = 1000.0 * format.FrameSamples / format.SampleRate;
        EXPECT_NEAR(cell.Info.Duration, cell.Truth.Seconds() * 1000.0, frameMs + 1.0)
            << "the length the song reports";

        // Each ring holds the section, within one frame.
        for (size_t r = 0; r < cell.Rings.size(); ++r) {
            const TRing& ring = cell.Rings[r];
            SCOPED_TRACE(ring.Kind);
            if (!ring.Error.empty()) {
                ADD_FAILURE() << ring.Error;
                continue;
            }
            if (ring.EncoderKind == kEncoderWAV) {
                // Our own WAV writer: the header and the data must say the same, in the
                // decoder's format, one sample frame at most off the section.
                const auto wav = ReadWavInfo(ring.File);
                if (!wav) {
                    ADD_FAILURE() << "the WAV ring has no readable header";
                    continue;
                }
                EXPECT_EQ(wav->SampleRate, cell.Info.SampleRate);
                EXPECT_EQ(wav->Channels, cell.Info.Channels);
                EXPECT_EQ(wav->BitsPerSample, cell.Info.BitsPerSample);
                EXPECT_EQ(wav->DeclaredBytes, wav->DataBytes) << "the header's data size";
                EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(ring.File)),
                          wav->DataOffset + wav->DataBytes)
                    << "the data runs to the end of the file";
                const int64_t wanted = static_cast<int64_t>(sectionSeconds * wav->SampleRate);
                EXPECT_NEAR(wav->Frames(), wanted, 1) << "frames of the WAV ring";
            } else {
                const TDecoded& heard = cell.RingLengths[r];
                if (!heard.Error.empty()) {
                    ADD_FAILURE() << heard.Error;
                    continue;
                }
                // An MP3 frame holds 1152 samples at 32 kHz and above, else 576.
                const double mp3FrameSeconds =
                    (heard.SampleRate >= 32000 ? 1152.0 : 576.0) / heard.SampleRate;
                EXPECT_NEAR(heard.Seconds(), sectionSeconds, mp3FrameSeconds)
                    << heard.Frames << " frames at " << heard.SampleRate << " Hz";
            }
        }

        // The song plays through the player for its whole length.
        const TPlayback play = PlaySong(cell.Song);
        const std::string traces = "player events: " + Join(play.Events) +
                                   "; diagnostics meanwhile (any thread): " + Join(play.Traces);
        EXPECT_STREQ(DecoderName(play.Decoder), DecoderName(format.Decoder)) << traces;
        EXPECT_TRUE(play.Ended) << traces;
        if (play.SampleRate <= 0) continue;
        const double frameFrames =
            static_cast<double>(format.FrameSamples) * play.SampleRate / format.SampleRate;
        const double truthFrames = cell.Truth.Seconds() * play.SampleRate;
        EXPECT_NEAR(static_cast<double>(play.DeliveredFrames), truthFrames, frameFrames)
            << "frames the player handed to the device; " << traces;
        EXPECT_GE(play.PlayedFrames, play.DeliveredFrames)
            << "the end came before the device had played the song; " << traces;
        EXPECT_NEAR(play.LengthMs, cell.Truth.Seconds() * 1000.0, frameMs + 1.0) << traces;
    }
}
