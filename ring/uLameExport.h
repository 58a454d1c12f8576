#pragma once
#include <lame/lame.h>

#include <string>
#include <vector>

#include "platform/uSharedLibrary.h"

namespace celdomo {

// The LAME entry points the MP3 encoder uses, resolved by name from the library file. The
// header supplies only the types: the library is never linked.
struct TLameApi {
    lame_global_flags* (*lame_init)();
    int (*lame_close)(lame_global_flags*);
    int (*lame_set_in_samplerate)(lame_global_flags*, int);
    int (*lame_set_num_channels)(lame_global_flags*, int);
    int (*lame_set_out_samplerate)(lame_global_flags*, int);
    int (*lame_set_mode)(lame_global_flags*, MPEG_mode);
    int (*lame_set_copyright)(lame_global_flags*, int);
    int (*lame_set_original)(lame_global_flags*, int);
    int (*lame_set_error_protection)(lame_global_flags*, int);
    int (*lame_set_brate)(lame_global_flags*, int);
    int (*lame_set_quality)(lame_global_flags*, int);
    int (*lame_set_bWriteVbrTag)(lame_global_flags*, int);
    int (*lame_set_VBR)(lame_global_flags*, vbr_mode);
    int (*lame_set_VBR_q)(lame_global_flags*, int);
    int (*lame_set_VBR_min_bitrate_kbps)(lame_global_flags*, int);
    int (*lame_set_VBR_max_bitrate_kbps)(lame_global_flags*, int);
    int (*lame_set_preset)(lame_global_flags*, int);
    int (*lame_init_params)(lame_global_flags*);
    void (*get_lame_version_numerical)(lame_version_t*);
    int (*lame_encode_buffer_interleaved)(lame_global_flags*, short int[], int, unsigned char*,
                                          int);
    int (*lame_encode_flush)(lame_global_flags*, unsigned char*, int);
    // Optional (nullptr when the library lacks it): the information frame that tells players
    // the exact length, to be written over the frame LAME reserves at the start.
    size_t (*lame_get_lametag_frame)(const lame_global_flags*, unsigned char*, size_t);
    // Optional: what our own information frame needs when LAME's does not fit a frame.
    int (*lame_get_encoder_delay)(const lame_global_flags*);
    int (*lame_get_encoder_padding)(const lame_global_flags*);
    int (*lame_get_frameNum)(const lame_global_flags*);
};

// LAME bound at run time: the first candidate file that loads with every entry point of
// TLameApi. A file that lacks any of them is released again and the next one is tried; none
// left means MP3 output is unavailable.
// Threading: bound once; afterwards read-only and callable from any thread.
class TLameLibrary {
public:
    explicit TLameLibrary(const std::vector<std::string>& Candidates);
    TLameLibrary(const TLameLibrary&) = delete;
    TLameLibrary& operator=(const TLameLibrary&) = delete;

    bool Loaded() const { return FLibrary.IsOpen(); }
    // Valid only when Loaded().
    const TLameApi& Api() const { return FApi; }
    // The file that was bound; empty when none.
    const std::string& FileName() const { return FFileName; }

private:
    TSharedLibrary FLibrary;
    TLameApi FApi{};
    std::string FFileName;
};

// The files LoadLame tries: $CELDOMO_LAME_LIBRARY alone when set (tests point it at a missing
// file), else AppFolder() + "InExtend/libmp3lame.so", then the system's "libmp3lame.so.0".
std::vector<std::string> LameCandidates();
// The process-wide binding, made on first use (the program calls it at start-up) and released
// at exit.
const TLameLibrary& LoadLame();
// The process-wide flag: LAME is bound.
bool LameLoaded();

}  // namespace celdomo
