/*
 * Mixes looping sound buffers and queues of blocks into one PCM stream, and implements the buffer,
 * device and hand-driven virtual device around that mixer. A pass runs in MixLocked with the
 * mixer's FLock held: sources are decoded to float, scaled, summed in FAcc and encoded into the
 * stream format, while cursors and queues move on. Buffer notifications fire inside the pass, but
 * finished queue blocks are only collected in a Done list, which the caller hands to DeliverDone
 * after releasing FLock. Losing the device goes through LoseLocked, which ends playback, returns
 * queued blocks and sets the flag that makes later buffer operations fail.
 */
#include "sound/uSoundMixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "platform/uGlobalFunc.h"

namespace celdomo {

bool TSoundDeviceId::IsZero() const {
    return std::all_of(Bytes.begin(), Bytes.end(), [](uint8_t b) { return b == 0; });
}

// Scales a little-endian sample to -1.0 up to just under 1.0; a width not listed gives silence.
// For 8 bits, 0 becomes -1.0, 128 becomes 0 and 255 becomes 127/128.
float DecodeSample(const uint8_t* P, uint16_t Bits) {
    switch (Bits) {
        case 8:
            return (static_cast<int>(P[0]) - 128) / 128.0f;
        case 16:
            return static_cast<int16_t>(P[0] | (P[1] << 8)) / 32768.0f;
        case 24: {
            int32_t v = P[0] | (P[1] << 8) | (P[2] << 16);
            // Sign extension from 24 bits: 0xFFFFFF is 16777215, less 16777216 gives -1.
            if (v & 0x800000) v -= 0x1000000;
            return static_cast<float>(v / 8388608.0);
        }
        case 32: {
            int32_t v;
            // P may be unaligned inside a ring or block, so the value is copied rather than read
            // through a cast pointer.
            std::memcpy(&v, P, 4);
            return static_cast<float>(v / 2147483648.0);
        }
        default:
            return 0.0f;
    }
}

// Inverse of DecodeSample. The sum of several sources can leave -1..1 and is clipped here, not
// while adding, so sources that cancel each other out lose nothing.
void EncodeSample(float Value, uint8_t* P, uint16_t Bits) {
    const double v = std::clamp(static_cast<double>(Value), -1.0, 1.0);
    switch (Bits) {
        case 8: {
            const long s = std::clamp(std::lrint(v * 128.0), -128L, 127L);
            P[0] = static_cast<uint8_t>(s + 128);
            break;
        }
        case 16: {
            // Full scale needs this second clamp: 1.0 scales to 32768, one above the largest
            // 16-bit sample, and is stored as 32767.
            const long s = std::clamp(std::lrint(v * 32768.0), -32768L, 32767L);
            P[0] = static_cast<uint8_t>(s & 0xFF);
            P[1] = static_cast<uint8_t>((s >> 8) & 0xFF);
            break;
        }
        case 24: {
            const long s = std::clamp(std::lrint(v * 8388608.0), -8388608L, 8388607L);
            P[0] = static_cast<uint8_t>(s & 0xFF);
            P[1] = static_cast<uint8_t>((s >> 8) & 0xFF);
            P[2] = static_cast<uint8_t>((s >> 16) & 0xFF);
            break;
        }
        case 32: {
            // Rounded in long long because 1.0 scales to 2147483648, which does not fit a 32-bit
            // long.
            const int32_t s = static_cast<int32_t>(
                std::clamp(std::llrint(v * 2147483648.0), -2147483648LL, 2147483647LL));
            std::memcpy(P, &s, 4);
            break;
        }
        default:
            break;
    }
}

// Hundredths of a dB to a linear factor: -2000 is -20 dB and gives 0.1. The bottom of the range
// gives exactly 0 rather than 0.00001, which lets MixBuffer skip decoding altogether.
float MillibelGain(int32_t Millibel) {
    if (Millibel <= -10000) return 0.0f;
    if (Millibel >= 0) return 1.0f;
    return static_cast<float>(std::pow(10.0, Millibel / 2000.0));
}

uint32_t TSoundMixer::TickCount() const {
    return FHandClock ? FHandTicks.load() : GetTickCount32();
}

// Tells whether a pass would move anything. A muted buffer still counts, since its cursor
// advances. The caller holds FLock.
bool TSoundMixer::ActiveLocked() const {
    for (const TSoundBuffer* b : FBuffers) {
        if (b->FPlaying) return true;
    }
    for (const auto& q : FQueues) {
        if (!q->FPaused && !q->FQueue.empty()) return true;
    }
    return false;
}

// The caller holds FLock and must pass Done to DeliverDone after releasing it. Blocks not yet
// played are returned with their full length too. A second call, as when a disconnected device is
// destroyed, finds empty queues and cleared notifications and so reports nothing twice.
void TSoundMixer::LoseLocked(std::vector<TDoneBlock>& Done) {
    FLost = true;
    for (const auto& q : FQueues) {
        for (TWaveBlock* b : q->FQueue) {
            b->Flags = (b->Flags & ~WHDR_INQUEUE) | WHDR_DONE;
            Done.push_back({q, b, b->BufferLength, q->FGeneration.load()});
        }
        q->FQueue.clear();
        q->FOffset = 0;
        q->FFrameFill = 0;
        q->FHaveFrame = false;
    }
    for (TSoundBuffer* b : FBuffers) {
        b->FPlaying = false;
        // A writer waiting for room must hear that none will come.
        if (b->FOnNotify) std::exchange(b->FOnNotify, nullptr)();
    }
    FWake.notify_all();
}

// Adds one source frame to one stream frame in Acc, converting the channel count. The source may
// have at most 8 channels, the size of s.
void TSoundMixer::AddFrame(const uint8_t* Frame, const TWaveFormat& Format, float* Acc, float Left,
                           float Right) {
    const uint16_t sourceChannels = Format.Channels;
    const uint16_t streamChannels = FStreamFormat.Channels;
    const uint16_t bytes = Format.BitsPerSample / 8;
    float s[8] = {};
    for (uint16_t c = 0; c < sourceChannels; ++c) {
        s[c] = DecodeSample(Frame + c * bytes, Format.BitsPerSample);
    }
    float mono = s[0];
    if (streamChannels == 1 && sourceChannels > 1) {
        float sum = 0.0f;
        for (uint16_t c = 0; c < sourceChannels; ++c) sum += s[c];
        // Averaged rather than summed, so a full-scale stereo frame stays within full scale in
        // mono.
        mono = sum / sourceChannels;
    }
    for (uint16_t c = 0; c < streamChannels; ++c) {
        float v;
        if (sourceChannels == streamChannels) {
            v = s[c];
        } else if (streamChannels == 1) {
            v = mono;
        } else if (sourceChannels == 1) {
            v = s[0];
        } else {
            // Source channels repeat or are cut off: stereo into four channels gives 0, 1, 0, 1,
            // and six channels into stereo keeps the first two.
            v = s[c % sourceChannels];
        }
        // Channels beyond the first pair have no side, so they take the louder of the two gains.
        const float gain = c == 0 ? Left : (c == 1 ? Right : std::max(Left, Right));
        Acc[c] += v * gain;
    }
}

// Adds up to Frames stream frames from the ring and moves the play cursor, stopping early when a
// buffer that does not loop reaches its end. At zero gain only the cursor moves, so a muted writer
// keeps its timing.
void TSoundMixer::MixBuffer(TSoundBuffer& Buffer, uint32_t Frames) {
    const TWaveFormat& f = Buffer.FFormat;
    const uint32_t align = f.BlockAlign;
    const uint32_t size = Buffer.FSize;
    const float gain = MillibelGain(Buffer.FVolume);
    // Pan only ever attenuates the opposite side: a pan of 2000 leaves the right at gain and takes
    // the left down by 20 dB, to a tenth.
    const float left = gain * MillibelGain(Buffer.FPan > 0 ? -Buffer.FPan : 0);
    const float right = gain * MillibelGain(Buffer.FPan < 0 ? Buffer.FPan : 0);
    const bool sameRate = f.SamplesPerSec == FStreamFormat.SamplesPerSec;
    const uint16_t streamChannels = FStreamFormat.Channels;
    uint8_t frame[32];
    uint32_t pos = Buffer.FPlayPos;
    uint64_t moved = 0;
    for (uint32_t i = 0; i < Frames && Buffer.FPlaying; ++i) {
        if (gain > 0.0f) {
            const uint8_t* p;
            if (pos + align <= size) {
                p = Buffer.FData.data() + pos;
            } else {
                // A frame that runs over the end of the ring continues at its start.
                const uint32_t first = size - pos;
                std::memcpy(frame, Buffer.FData.data() + pos, first);
                // The rest of the frame fits in the ring because CreateBuffer refuses a ring
                // smaller than one frame.
                std::memcpy(frame + first, Buffer.FData.data(), align - first);
                p = frame;
            }
            AddFrame(p, f, FAcc.data() + static_cast<size_t>(i) * streamChannels, left, right);
        }
        uint64_t advance = 1;
        if (!sameRate) {
            // Source frames per stream frame, kept exact as a remainder of the stream rate.
            Buffer.FPhase += f.SamplesPerSec;
            // No interpolation: frames are repeated or skipped. From 22050 to 44100 Hz the phase
            // goes 22050, then 44100, so advance is 0, then 1, and each source frame is heard
            // twice. The kept remainder stops drift between passes.
            advance = Buffer.FPhase / FStreamFormat.SamplesPerSec;
            Buffer.FPhase %= FStreamFormat.SamplesPerSec;
        }
        const uint64_t next = pos + advance * align;
        moved += advance * align;
        if (next >= size) {
            if (Buffer.FLooping) {
                // The overshoot is kept so that a ring which is not a whole number of frames stays
                // in step: with size 10 and align 4, the frame at 8 ends at 12, and the next
                // starts at 2.
                pos = static_cast<uint32_t>(next % size);
            } else {
                pos = 0;
                Buffer.FPlaying = false;
            }
        } else {
            pos = static_cast<uint32_t>(next);
        }
    }
    Buffer.FPlayPos = pos;
    // Reported once after the loop, with FPlayPos already stored, so a notification comes at the
    // end of the pass in which its distance was reached.
    Moved(Buffer, moved);
}

// Counts down the distance set by SetNotification. The caller holds FLock.
void TSoundMixer::Moved(TSoundBuffer& Buffer, uint64_t Bytes) {
    if (!Buffer.FOnNotify) return;
    if (Bytes < Buffer.FNotifyLeft) {
        Buffer.FNotifyLeft -= Bytes;
        return;
    }
    Buffer.FNotifyLeft = 0;
    // The callback is taken out of the buffer before it is called, so each notification fires
    // once.
    std::exchange(Buffer.FOnNotify, nullptr)();
}

// Puts the next whole source frame into FFrame, retiring blocks as they are used up. False means
// the queue ran dry, with any partial frame kept: with 4-byte frames, a 6-byte block yields one
// frame and leaves 2 bytes waiting for the next block.
bool TSoundMixer::FetchFrame(const std::shared_ptr<TWaveOutCore>& Queue,
                             std::vector<TDoneBlock>& Done) {
    TWaveOutCore& q = *Queue;
    const uint32_t align = q.FFormat.BlockAlign;
    auto retire = [&] {
        // A block is reported as soon as its last byte has been taken.
        while (!q.FQueue.empty() && q.FOffset >= q.FQueue.front()->BufferLength) {
            TWaveBlock* b = q.FQueue.front();
            b->Flags = (b->Flags & ~WHDR_INQUEUE) | WHDR_DONE;
            Done.push_back({Queue, b, b->BufferLength, q.FGeneration.load()});
            q.FQueue.pop_front();
            q.FOffset = 0;
        }
    };
    // A frame may span two blocks; bytes of a frame cut short by the queue's end wait in
    // FFrame for the next block.
    while (q.FFrameFill < align) {
        retire();
        if (q.FQueue.empty()) return false;
        TWaveBlock* b = q.FQueue.front();
        const uint32_t n = std::min(align - q.FFrameFill, b->BufferLength - q.FOffset);
        std::memcpy(q.FFrame.data() + q.FFrameFill, b->Data + q.FOffset, n);
        q.FFrameFill += n;
        q.FOffset += n;
        q.FPlayedBytes += n;
    }
    // Without this second call, a block ending exactly on a frame boundary would not be reported
    // until the next frame was fetched.
    retire();
    q.FFrameFill = 0;
    return true;
}

// Adds queued sound to FAcc. The current frame and phase live in the queue, so a frame repeated by
// upsampling can continue into the next pass. A paused queue keeps its blocks, frame and phase
// untouched.
void TSoundMixer::MixQueue(const std::shared_ptr<TWaveOutCore>& Queue, uint32_t Frames,
                           std::vector<TDoneBlock>& Done) {
    TWaveOutCore& q = *Queue;
    if (q.FPaused) return;
    const TWaveFormat& f = q.FFormat;
    const uint32_t volume = q.FVolume != nullptr ? q.FVolume->load() : 0xFFFFFFFFu;
    // The low 16 bits are the left level and the high 16 the right: 0x8000FFFF is full left and
    // about half right.
    const float left = (volume & 0xFFFF) / 65535.0f;
    const float right = (volume >> 16) / 65535.0f;
    const uint16_t streamChannels = FStreamFormat.Channels;
    q.FFrame.resize(f.BlockAlign);
    for (uint32_t i = 0; i < Frames; ++i) {
        if (!q.FHaveFrame) {
            if (!FetchFrame(Queue, Done)) break;
            q.FHaveFrame = true;
        }
        AddFrame(q.FFrame.data(), f, FAcc.data() + static_cast<size_t>(i) * streamChannels, left,
                 right);
        // Move on by the source frames one stream frame spans (exact, as a remainder).
        q.FPhase += f.SamplesPerSec;
        uint64_t advance = q.FPhase / FStreamFormat.SamplesPerSec;
        q.FPhase %= FStreamFormat.SamplesPerSec;
        if (advance > 0) q.FHaveFrame = false;
        bool dry = false;
        // Frames to be skipped are still fetched, so their bytes are consumed and their blocks
        // retired: from 96000 to 48000 Hz, advance is 2 and every second frame is dropped.
        for (; advance > 1; --advance) {
            if (!FetchFrame(Queue, Done)) {
                dry = true;
                break;
            }
        }
        if (dry) break;
    }
}

// Runs one pass with FLock held. A lost device yields silence, and a null Out still moves cursors
// and queues but encodes nothing.
void TSoundMixer::MixLocked(uint8_t* Out, uint32_t Frames, std::vector<TDoneBlock>& Done) {
    const uint16_t channels = FStreamFormat.Channels;
    const uint16_t bits = FStreamFormat.BitsPerSample;
    FAcc.assign(static_cast<size_t>(Frames) * channels, 0.0f);
    if (!FLost) {
        for (TSoundBuffer* b : FBuffers) {
            if (b->FPlaying) MixBuffer(*b, Frames);
        }
        for (const auto& q : FQueues) MixQueue(q, Frames, Done);
    }
    if (Out == nullptr) return;
    const uint16_t bytes = bits / 8;
    for (size_t i = 0; i < FAcc.size(); ++i) EncodeSample(FAcc[i], Out + i * bytes, bits);
}

// Call without FLock, so that a callback may use the sound objects that need it. A block is
// skipped if its queue was closed or its generation has changed since it was retired. The list's
// shared pointer keeps the queue alive until then.
void DeliverDone(std::vector<TDoneBlock>& Done) {
    for (TDoneBlock& d : Done) {
        std::lock_guard lock(d.Core->FCallbackLock);
        if (!d.Core->FClosed && d.Core->FDone && d.Generation == d.Core->FGeneration.load()) {
            d.Core->FDone(d.Block, d.Length);
        }
    }
    Done.clear();
}

// ---- TSoundBuffer

TSoundBuffer::TSoundBuffer(std::shared_ptr<TSoundMixer> Mixer, const TWaveFormat& Format,
                           uint32_t Size)
    : FMixer(std::move(Mixer)), FFormat(Format), FSize(Size), FData(Size), FStaging(Size) {}

// FBuffers holds raw pointers, so the buffer must leave the list under the lock before its memory
// goes; a running pass finishes first.
TSoundBuffer::~TSoundBuffer() {
    std::lock_guard lock(FMixer->FLock);
    auto& list = FMixer->FBuffers;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

bool TSoundBuffer::GetCurrentPosition(uint32_t& Play) {
    std::lock_guard lock(FMixer->FLock);
    if (FMixer->FLost) return false;
    Play = FPlayPos;
    return true;
}

bool TSoundBuffer::SetCurrentPosition(uint32_t Play) {
    std::lock_guard lock(FMixer->FLock);
    if (FMixer->FLost || Play >= FSize) return false;
    // Rounded down to a frame start: with 4-byte frames, 10 becomes 8.
    FPlayPos = Play - Play % FFormat.BlockAlign;
    FPhase = 0;
    return true;
}

bool TSoundBuffer::Lock(uint32_t Offset, uint32_t Bytes, void** Ptr1, uint32_t* Len1, void** Ptr2,
                        uint32_t* Len2) {
    std::lock_guard lock(FMixer->FLock);
    if (FMixer->FLost || FLocked || Offset >= FSize) return false;
    if (Bytes == 0 || Bytes > FSize) Bytes = FSize;
    // For a ring of 1000 bytes, 300 bytes at offset 900 split into 100 at the end and 200 at the
    // start. Both lie next to each other in FStaging.
    const uint32_t first = std::min(Bytes, FSize - Offset);
    const uint32_t second = Bytes - first;
    // The current contents are copied out first, so bytes the writer leaves alone go back
    // unchanged.
    std::memcpy(FStaging.data(), FData.data() + Offset, first);
    std::memcpy(FStaging.data() + first, FData.data(), second);
    FLocked = true;
    FLockOffset = Offset;
    FLockLen1 = first;
    FLockLen2 = second;
    *Ptr1 = FStaging.data();
    *Len1 = first;
    if (Ptr2 != nullptr) *Ptr2 = second > 0 ? FStaging.data() + first : nullptr;
    if (Len2 != nullptr) *Len2 = second;
    return true;
}

bool TSoundBuffer::Unlock(void* Ptr1, uint32_t Len1, void* Ptr2, uint32_t Len2) {
    std::lock_guard lock(FMixer->FLock);
    if (!FLocked) return false;
    // Cleared before the checks: an Unlock with wrong pointers or lengths stores nothing but still
    // ends the lock, and a new Lock is possible.
    FLocked = false;
    if (Ptr1 != FStaging.data() || Len1 > FLockLen1 || Len2 > FLockLen2 ||
        (Len2 > 0 && Ptr2 != FStaging.data() + FLockLen1)) {
        return false;
    }
    if (FMixer->FLost) return false;
    // Lengths may be shorter than those locked; only that many bytes of each region are stored.
    std::memcpy(FData.data() + FLockOffset, FStaging.data(), Len1);
    std::memcpy(FData.data(), FStaging.data() + FLockLen1, Len2);
    return true;
}

// Resumes from the present cursor, since neither Play nor Stop moves it. On a buffer already
// playing it just changes the looping mode.
bool TSoundBuffer::Play(bool Looping) {
    std::lock_guard lock(FMixer->FLock);
    if (FMixer->FLost) return false;
    FPlaying = true;
    FLooping = Looping;
    FMixer->FWake.notify_all();
    return true;
}

bool TSoundBuffer::Stop() {
    std::lock_guard lock(FMixer->FLock);
    FPlaying = false;
    return !FMixer->FLost;
}

bool TSoundBuffer::IsPlaying() {
    std::lock_guard lock(FMixer->FLock);
    return FPlaying;
}

bool TSoundBuffer::IsLooping() {
    std::lock_guard lock(FMixer->FLock);
    return FLooping;
}

bool TSoundBuffer::SetVolume(int32_t Millibel) {
    if (Millibel < -10000 || Millibel > 0) return false;
    std::lock_guard lock(FMixer->FLock);
    FVolume = Millibel;
    return !FMixer->FLost;
}

int32_t TSoundBuffer::GetVolume() {
    std::lock_guard lock(FMixer->FLock);
    return FVolume;
}

bool TSoundBuffer::SetPan(int32_t Pan) {
    if (Pan < -10000 || Pan > 10000) return false;
    std::lock_guard lock(FMixer->FLock);
    FPan = Pan;
    return !FMixer->FLost;
}

int32_t TSoundBuffer::GetPan() {
    std::lock_guard lock(FMixer->FLock);
    return FPan;
}

uint32_t TSoundBuffer::TickCount() { return FMixer->TickCount(); }

bool TSoundBuffer::SetNotification(uint32_t Bytes, std::function<void()> OnReach) {
    std::lock_guard lock(FMixer->FLock);
    // OnReach is not called here; the false result tells the writer not to wait.
    if (FMixer->FLost) {
        FOnNotify = nullptr;
        return false;
    }
    FOnNotify = std::move(OnReach);
    FNotifyLeft = Bytes;
    if (Bytes == 0) TSoundMixer::Moved(*this, 0);
    return true;
}

void TSoundBuffer::ClearNotification() {
    std::lock_guard lock(FMixer->FLock);
    FOnNotify = nullptr;
}

// ---- TSoundDevice

TSoundDevice::TSoundDevice(bool HandClock) : FMixer(std::make_shared<TSoundMixer>(HandClock)) {}

// Runs after the derived destructor, so it relies only on the mixer, which buffers keep alive
// through their own shared pointer.
TSoundDevice::~TSoundDevice() {
    // Buffers and queues may outlive the device; with nobody mixing they count as gone.
    std::vector<TDoneBlock> done;
    {
        std::lock_guard lock(FMixer->FLock);
        FMixer->LoseLocked(done);
    }
    DeliverDone(done);
}

bool TSoundDevice::IsLost() const {
    std::lock_guard lock(FMixer->FLock);
    return FMixer->FLost;
}

TWaveFormat TSoundDevice::StreamFormat() const {
    std::lock_guard lock(FMixer->FLock);
    return FMixer->FStreamFormat;
}

// Starts the stream for the first source only. Rival creators wait on FStartLock and then share
// the format that won. After a failure the flag stays false, so the next source tries again. FLock
// must not be held, because StartStream may take it.
bool TSoundDevice::EnsureStream(const TWaveFormat& Format, std::string& Error) {
    std::lock_guard start(FStartLock);
    if (FStreamStarted) return true;
    if (!StartStream(Format, Error)) return false;
    FStreamStarted = true;
    return true;
}

std::shared_ptr<TSoundBuffer> TSoundDevice::CreateBuffer(const TWaveFormat& Format, uint32_t Bytes,
                                                         std::string& Error) {
    Error = CheckWaveFormat(Format);
    if (!Error.empty()) return nullptr;
    // The upper limit also keeps cursor plus frame size within 32 bits in MixBuffer.
    if (Bytes < Format.BlockAlign || Bytes > 0x0FFFFFFF) {
        Error = "buffer size " + std::to_string(Bytes) + " is out of range";
        return nullptr;
    }
    if (IsLost()) {
        Error = "the sound device has gone";
        return nullptr;
    }
    if (!EnsureStream(Format, Error)) return nullptr;
    // Declared before the lock so that it is destroyed after it: if the device is lost, the
    // buffer's destructor takes FLock itself and would deadlock while it was still held.
    std::shared_ptr<TSoundBuffer> buffer(new TSoundBuffer(FMixer, Format, Bytes));
    std::lock_guard lock(FMixer->FLock);
    // Checked again because the device may have gone while the stream was starting.
    if (FMixer->FLost) {
        Error = "the sound device has gone";
        return nullptr;
    }
    FMixer->FBuffers.push_back(buffer.get());
    return buffer;
}

// ---- TVirtualSoundDevice

TVirtualSoundDevice::TVirtualSoundDevice(const TWaveFormat* StreamFormat)
    : TSoundDevice(true), FFixedFormat(StreamFormat != nullptr) {
    if (StreamFormat != nullptr) FFormat = *StreamFormat;
}

TVirtualSoundDevice::~TVirtualSoundDevice() = default;

// A format given to the constructor wins over the source's, which is then converted while mixing.
bool TVirtualSoundDevice::StartStream(const TWaveFormat& Format, std::string& Error) {
    const TWaveFormat f = FFixedFormat ? FFormat : Format;
    Error = CheckWaveFormat(f);
    if (!Error.empty()) return false;
    std::lock_guard lock(FMixer->FLock);
    FMixer->FStreamFormat = f;
    return true;
}

// Switching capture off keeps the bytes gathered so far, and switching it on again appends to
// them.
void TVirtualSoundDevice::SetCapture(bool Capture) {
    std::lock_guard lock(FCaptureLock);
    FCaptureOn = Capture;
}

std::vector<uint8_t> TVirtualSoundDevice::Captured() {
    std::lock_guard lock(FCaptureLock);
    return FCaptured;
}

void TVirtualSoundDevice::Advance(uint32_t Frames) {
    std::vector<TDoneBlock> done;
    std::vector<uint8_t> out;
    {
        std::lock_guard lock(FMixer->FLock);
        const TWaveFormat f = FMixer->FStreamFormat;
        // Before the first source there is no rate to count with, so neither the sound nor the
        // clock moves.
        if (f.SamplesPerSec == 0) return;
        out.resize(static_cast<size_t>(Frames) * f.BlockAlign);
        FMixer->MixLocked(out.data(), Frames, done);
        // The clock moves by the difference of two rounded totals, so fractions are not lost: at
        // 44100 Hz, steps of 100 frames add 2, 2, 2, then 3 ms.
        const uint64_t before = FFramesDone * 1000 / f.SamplesPerSec;
        FFramesDone += Frames;
        const uint64_t after = FFramesDone * 1000 / f.SamplesPerSec;
        FMixer->FHandTicks.fetch_add(static_cast<uint32_t>(after - before));
    }
    {
        std::lock_guard lock(FCaptureLock);
        if (FCaptureOn) FCaptured.insert(FCaptured.end(), out.begin(), out.end());
    }
    // Both locks are released by now, so a callback may call back into the device.
    DeliverDone(done);
}

void TVirtualSoundDevice::AdvanceMs(uint32_t Ms) {
    const uint32_t rate = StreamFormat().SamplesPerSec;
    // Multiplied in 64 bits, as 48000 Hz times 100000 ms exceeds 32, and rounded down to whole
    // frames: 1 ms at 44100 Hz is 44.
    Advance(static_cast<uint32_t>(static_cast<uint64_t>(rate) * Ms / 1000));
}

// FFramesDone stays as it is, so later calls of Advance still add only their own time.
void TVirtualSoundDevice::AdvanceClock(uint32_t Ms) { FMixer->FHandTicks.fetch_add(Ms); }

void TVirtualSoundDevice::Disconnect() {
    std::vector<TDoneBlock> done;
    {
        std::lock_guard lock(FMixer->FLock);
        FMixer->LoseLocked(done);
    }
    DeliverDone(done);
}

}  // namespace celdomo
