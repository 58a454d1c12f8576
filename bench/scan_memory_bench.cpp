// Heap the waveform work adds to an open song: the peak while the overview is scanned, what
// stays once it is done (the overview, a zoom strip's detail and the reader that snaps marks),
// and whether songs opened one after another leave anything behind. Every operator new of the
// process is counted here; the codec library's own malloc is seen through mallinfo2, sampled
// while the scan runs. Songs are given on the command line (bench/scan_memory_bench.sh makes
// them).
//   scan_memory_bench SONG...
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "analysis/uSnap.h"
#include "decoders/uWaveformScan.h"

namespace {

std::atomic<int64_t> GLive{0};
std::atomic<int64_t> GPeak{0};

void Count(int64_t Bytes) {
    const int64_t now = GLive.fetch_add(Bytes, std::memory_order_relaxed) + Bytes;
    int64_t peak = GPeak.load(std::memory_order_relaxed);
    while (now > peak && !GPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

void* Allocate(size_t Size) {
    // The size rides in front of the block so that delete knows what it frees.
    constexpr size_t kHead = alignof(std::max_align_t);
    auto* p = static_cast<unsigned char*>(std::malloc(Size + kHead));
    if (p == nullptr) throw std::bad_alloc();
    *reinterpret_cast<size_t*>(p) = Size;
    Count(static_cast<int64_t>(Size));
    return p + kHead;
}

void Free(void* Block) {
    if (Block == nullptr) return;
    constexpr size_t kHead = alignof(std::max_align_t);
    auto* p = static_cast<unsigned char*>(Block) - kHead;
    Count(-static_cast<int64_t>(*reinterpret_cast<size_t*>(p)));
    std::free(p);
}

// Bytes malloc has handed out and not had back, in small blocks and mapped ones.
int64_t MallocInUse() {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<int64_t>(m.uordblks + m.hblkhd);
}

// Samples MallocInUse every 200 µs while it lives; Peak() is the highest seen.
class TMallocSampler {
public:
    TMallocSampler() : FPeak(MallocInUse()), FThread([this] { Loop(); }) {}
    ~TMallocSampler() { Stop(); }
    int64_t Stop() {
        FStop = true;
        if (FThread.joinable()) FThread.join();
        return FPeak;
    }

private:
    void Loop() {
        while (!FStop) {
            FPeak = std::max(FPeak.load(), MallocInUse());
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    std::atomic<int64_t> FPeak;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kGoalMiB = 4.0;

const char* Verdict(double MiB) { return MiB < kGoalMiB ? "met" : "NOT met"; }

std::string BaseName(const std::string& Path) {
    const size_t slash = Path.find_last_of('/');
    return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

struct TSongFigures {
    double ScanPeakMiB = 0;    // operator new, highest during the scan
    double MallocPeakMiB = 0;  // all of malloc, sampled during the scan
    double DetailPeakMiB = 0;  // operator new, highest while a zoom strip's detail is read
    double KeptMiB = 0;        // after the scan, the detail and a snap (malloc's figure too)
    bool Ok = false;
};

// Opens Song as the window does: the overview scan, then a zoom strip's detail of four
// seconds around a mark and a snapped start, which keep the song's reader open.
TSongFigures OpenSong(celdomo::TWaveformScan& Scan, std::unique_ptr<celdomo::TSongReader>& Reader,
                      const std::string& Song) {
    TSongFigures f;
    Reader.reset();
    const int64_t before = GLive.load();
    const int64_t mallocBefore = MallocInUse();
    GPeak.store(before);
    TMallocSampler sampler;
    Scan.Start(Song);
    Scan.Wait();
    const int64_t mallocPeak = sampler.Stop();
    f.ScanPeakMiB = static_cast<double>(GPeak.load() - before) / kMiB;
    f.MallocPeakMiB = static_cast<double>(mallocPeak - mallocBefore) / kMiB;
    const celdomo::TWaveformSnapshot s = Scan.Snapshot();
    if (!s.Error.empty() || s.SlicesFilled == 0) {
        std::fprintf(stderr, "%s: the scan failed: %s\n", Song.c_str(), s.Error.c_str());
        return f;
    }
    const int32_t lengthMs = static_cast<int32_t>(s.TotalFrames * 1000 / s.SampleRate);
    const int32_t mark = lengthMs / 2;
    std::string error;
    const int64_t beforeDetail = GLive.load();
    GPeak.store(beforeDetail);
    const std::vector<celdomo::TPeak> detail =
        Scan.Detail(Song, mark - 2000, mark + 2000, 218, &error);
    f.DetailPeakMiB = static_cast<double>(GPeak.load() - beforeDetail) / kMiB;
    Reader = std::make_unique<celdomo::TSongReader>();
    // The window opens the snap reader with the scan's frame index of the song.
    if (detail.empty() || !Reader->Open(Song, error, Scan.FrameIndex(Song))) {
        std::fprintf(stderr, "%s: %s\n", Song.c_str(), error.c_str());
        return f;
    }
    celdomo::SnapToZeroCrossing(*Reader, int64_t{mark} * s.SampleRate / 1000, error);
    // What the window keeps: the scan's picture, the strip's peaks and the open reader.
    const auto strip = static_cast<int64_t>(detail.size() * sizeof(detail[0]));
    f.KeptMiB =
        static_cast<double>(std::max(GLive.load() - before, MallocInUse() - mallocBefore) + strip) /
        kMiB;
    f.Ok = true;
    return f;
}

}  // namespace

void* operator new(size_t Size) { return Allocate(Size); }
void* operator new[](size_t Size) { return Allocate(Size); }
void operator delete(void* Block) noexcept { Free(Block); }
void operator delete[](void* Block) noexcept { Free(Block); }
void operator delete(void* Block, size_t) noexcept { Free(Block); }
void operator delete[](void* Block, size_t) noexcept { Free(Block); }

int main(int Argc, char** Argv) {
    if (Argc < 2) {
        std::fprintf(stderr, "usage: scan_memory_bench SONG...\n");
        return 2;
    }
    const std::vector<std::string> songs(Argv + 1, Argv + Argc);
    bool ok = true;
    bool met = true;
    std::printf("Heap per open song (goal < %.0f MiB):\n", kGoalMiB);
    for (const std::string& song : songs) {
        celdomo::TWaveformScan scan;
        std::unique_ptr<celdomo::TSongReader> reader;
        const TSongFigures f = OpenSong(scan, reader, song);
        ok = ok && f.Ok;
        // The codec library's own blocks (one codec per worker) count as well.
        const double peak = std::max(f.ScanPeakMiB, f.MallocPeakMiB);
        met = met && peak < kGoalMiB && f.KeptMiB < kGoalMiB;
        std::printf(
            "  %-12s scan peak %6.2f MiB of our own, %6.2f MiB with the codec library's (%s); "
            "kept after scan, detail and snap %6.2f MiB (%s); a zoom strip's detail needs "
            "%.2f MiB while it is read\n",
            BaseName(song).c_str(), f.ScanPeakMiB, f.MallocPeakMiB, Verdict(peak), f.KeptMiB,
            Verdict(f.KeptMiB), f.DetailPeakMiB);
    }
    // One window opening the songs in turn, three rounds: the heap after each round should
    // not grow.
    {
        celdomo::TWaveformScan scan;
        std::unique_ptr<celdomo::TSongReader> reader;
        std::vector<int64_t> rounds;
        rounds.reserve(3);  // before the count starts: its own growth is not the songs'
        const int64_t start = GLive.load();
        for (int round = 0; round < 3; ++round) {
            for (const std::string& song : songs) ok = OpenSong(scan, reader, song).Ok && ok;
            rounds.push_back(GLive.load() - start);
        }
        reader.reset();
        scan.Cancel();
        const int64_t left = GLive.load() - start;
        std::printf("One window, the songs opened in turn, heap held after each round:");
        for (int64_t r : rounds) std::printf(" %lld bytes", static_cast<long long>(r));
        const bool steady = rounds.back() <= rounds.front();
        std::printf(" (%s); after the last song is closed: %lld bytes\n",
                    steady ? "steady" : "GROWS", static_cast<long long>(left));
        met = met && steady;
    }
    if (!ok) return 1;
    std::printf("%s\n", met ? "all met" : "NOT all met");
    return 0;
}
