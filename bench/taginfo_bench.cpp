// Time to describe a song when it is opened (the window waits for it): our tag information
// against asking TagLib's MPEG reader alone, on a long WAV song and on an MP3.
#include <benchmark/benchmark.h>
#include <taglib/mpegfile.h>

#include <memory>
#include <string>

#include "decoders/uTagInfo.h"
#include "tests/fixtures/uFixtures.h"
#include "tests/fixtures/uMPEGFixtures.h"

using namespace celdomo;

namespace {

struct TSongs {
    test::TTempDir Dir;
    std::string Wav = Dir.File("long.wav");
    std::string Mp3 = Dir.File("song.mp3");
    TSongs() {
        test::WriteWav(Wav, test::MakeTone(44100, 2, 16, 44100 * 180));  // 3 minutes, 30 MB
        test::MakeMp3(Mp3, 44100, 2, 60.0, {"-b", "128"});
    }
};

const TSongs& Songs() {
    static const auto songs = std::make_unique<TSongs>();
    return *songs;
}

void TagInfo(benchmark::State& state, const std::string& file) {
    TTagInfo info;
    for (auto _ : state) {
        info.LoadFromFile(file);
        benchmark::DoNotOptimize(info.GetBitRate());
    }
}

void TagLibMpegOnly(benchmark::State& state, const std::string& file) {
    for (auto _ : state) {
        TagLib::MPEG::File mpeg(file.c_str(), true, TagLib::AudioProperties::Average);
        benchmark::DoNotOptimize(mpeg.audioProperties());
    }
}

void BM_TagInfoLongWav(benchmark::State& s) { TagInfo(s, Songs().Wav); }
void BM_TagLibMpegLongWav(benchmark::State& s) { TagLibMpegOnly(s, Songs().Wav); }
void BM_TagInfoMp3(benchmark::State& s) { TagInfo(s, Songs().Mp3); }
void BM_TagLibMpegMp3(benchmark::State& s) { TagLibMpegOnly(s, Songs().Mp3); }

}  // namespace

BENCHMARK(BM_TagInfoLongWav)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TagLibMpegLongWav)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_TagInfoMp3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TagLibMpegMp3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
