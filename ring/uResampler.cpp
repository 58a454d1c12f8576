/*
 * Streams interleaved float audio through one libsoxr handle to change its sample rate. Process
 * and Flush both end in Run, which drains the library pass by pass until a pass comes back less
 * than full. The filter keeps its state in the handle between calls, so the blocks of a song go in
 * order and Flush comes last.
 */
#include "ring/uResampler.h"

#include <soxr.h>

#include <string>

#include "platform/uFileStream.h"

namespace celdomo {

TResampler::TResampler(int32_t InRate, int32_t OutRate, int32_t Channels)
    : FChannels(Channels), FRatio(static_cast<double>(OutRate) / InRate) {
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    FSoxr = soxr_create(InRate, OutRate, static_cast<unsigned>(Channels), &error, &io, &quality,
                        nullptr);
    if (error != nullptr) {
        FSoxr = nullptr;
        throw EStreamError(std::string("the resampler cannot start: ") + error);
    }
}

TResampler::~TResampler() {
    if (FSoxr != nullptr) soxr_delete(static_cast<soxr_t>(FSoxr));
}

void TResampler::Run(const float* In, int32_t Frames, std::vector<float>& Out) {
    Out.clear();
    auto* soxr = static_cast<soxr_t>(FSoxr);
    size_t done = 0;
    // Input frames and the flush's tail each fit several times over.
    const size_t room = static_cast<size_t>(Frames * FRatio) + 4096;
    for (;;) {
        const size_t start = Out.size();
        // Each pass opens a full room behind the frames already made, and the resize after the
        // call trims it to what came out. With 1000 frames from 44100 to 48000 Hz, room is 1088 +
        // 4096 = 5184 frames.
        Out.resize(start + room * static_cast<size_t>(FChannels));
        size_t used = 0;
        size_t made = 0;
        // A null input tells libsoxr that the song has ended and makes it give out its tail.
        const float* in = In != nullptr ? In + done * static_cast<size_t>(FChannels) : nullptr;
        const size_t left = In != nullptr ? static_cast<size_t>(Frames) - done : 0;
        if (soxr_error_t error =
                soxr_process(soxr, in, left, &used, Out.data() + start, room, &made);
            error != nullptr) {
            throw EStreamError(std::string("resampling failed: ") + error);
        }
        done += used;
        Out.resize(start + made * static_cast<size_t>(FChannels));
        // The input is used up and the output was not full: nothing more comes out now.
        if ((In == nullptr || done >= static_cast<size_t>(Frames)) && made < room) return;
    }
}

void TResampler::Process(const float* In, int32_t Frames, std::vector<float>& Out) {
    // An empty block must not reach Run: with a null In it would count as the end of the song.
    if (Frames <= 0) {
        Out.clear();
        return;
    }
    Run(In, Frames, Out);
}

void TResampler::Flush(std::vector<float>& Out) { Run(nullptr, 0, Out); }

}  // namespace celdomo
