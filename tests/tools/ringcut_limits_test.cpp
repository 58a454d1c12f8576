// ringcut at the edges: a full disk, outputs that are no plain files, leftovers of killed
// jobs, songs whose rate or loudness no ring can honour, and surround songs.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <regex>

#include "platform/uGlobalFunc.h"
#include "tests/fixtures/uFixtures.h"
#include "tests/tools/uRingcutRun.h"

using namespace celdomo;
using namespace celdomo::test;

namespace {

namespace fs = std::filesystem;

// Seconds of the recorded music as a WAV song; Args are more ffmpeg output options.
std::string MusicWav(const TTempDir& Dir, const std::string& Name, int Seconds,
                     std::vector<std::string> Args = {}) {
    const std::string file = Dir.File(Name);
    std::vector<std::string> cmd = {"ffmpeg", "-v",   "error", "-y",
                                    "-i",     kMusic, "-t",    std::to_string(Seconds)};
    cmd.insert(cmd.end(), Args.begin(), Args.end());
    cmd.push_back(file);
    return RunProgram(cmd) == 0 ? file : std::string();
}

// What ffmpeg makes of a ring: its errors while decoding it whole and its length.
struct TDecoded {
    std::string Errors;
    double Seconds = 0;
};
TDecoded DecodeRing(const std::string& File) {
    TDecoded d;
    RunProgram({"ffmpeg", "-v", "error", "-i", File, "-f", "null", "-"}, &d.Errors);
    std::string out;
    RunProgram({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                "default=nw=1:nk=1", File},
               &out);
    d.Seconds = std::atof(out.c_str());
    return d;
}

double Ebur128Lufs(const std::string& File) {
    std::string out;
    RunProgram({"ffmpeg", "-nostats", "-i", File, "-af", "ebur128", "-f", "null", "-"}, &out);
    double lufs = NAN;
    const std::regex integrated(R"(I:\s+(-?[0-9.]+) LUFS)");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), integrated);
         it != std::sregex_iterator(); ++it) {
        lufs = std::stod((*it)[1]);
    }
    return lufs;
}

std::vector<std::string> Entries(const std::string& Folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Folder)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// A small RAM disk of its own, for as long as the scope lasts (root only).
class TSmallDisk {
public:
    explicit TSmallDisk(const std::string& Folder, const char* Size) : FFolder(Folder) {
        fs::create_directories(Folder);
        const std::string options = std::string("size=") + Size;
        FMounted =
            geteuid() == 0 && mount("tmpfs", Folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~TSmallDisk() {
        if (FMounted) umount2(FFolder.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return FMounted; }

private:
    std::string FFolder;
    bool FMounted = false;
};

const std::vector<uint8_t> kOldRing = {'o', 'l', 'd', ' ', 'r', 'i', 'n', 'g'};

}  // namespace

// On a 64 KB disk every format is cut at lengths around what fits, the tags included: each
// run either puts a whole ring in place that decodes without an error to the section's length,
// or fails with exit 5 and "disk full: N KB more needed" (N about what the ring lacked),
// leaving the old ring as it was and no temporary file.
TEST(RingcutLimits, AFullDiskNeverGetsABrokenRing) {
    REQUIRE_MUSIC();
    TTempDir dir;
    const std::string song = MusicWav(dir, "Singer - Title.wav", 12);
    ASSERT_FALSE(song.empty());
    const std::string disk = dir.File("disk");
    TSmallDisk small(disk, "64k");
    if (!small.Mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here (needs root)";
    struct TCase {
        const char* Extension;
        std::vector<int> Lengths;  // ms
    };
    const TCase cases[] = {
        {".m4r", {3000, 3500, 3650, 3800, 4000, 6000}},
        {".mp3", {3000, 3500, 3650, 3800, 4000, 6000}},
        {".ogg", {4000, 4500, 5000, 6000, 9000}},
        {".opus", {3000, 3500, 3800, 4000, 6000}},
        {".wav", {200, 300, 350, 380, 1000}},
    };
    int failed = 0;
    int fitted = 0;
    for (const TCase& c : cases) {
        for (const int ms : c.Lengths) {
            SCOPED_TRACE(std::string(c.Extension) + " " + std::to_string(ms) + " ms");
            const std::string out = disk + "/ring" + c.Extension;
            WriteAll(out, kOldRing);
            std::string output;
            const int rc = RunRingcut({"--quiet", "--end", std::to_string(ms), song, out}, &output);
            if (rc == 0) {
                ++fitted;
                const TDecoded decoded = DecodeRing(out);
                EXPECT_EQ(decoded.Errors, "");
                EXPECT_NEAR(decoded.Seconds, ms / 1000.0, 0.08);
            } else {
                ++failed;
                EXPECT_EQ(rc, 5) << output;
                std::smatch match;
                ASSERT_TRUE(std::regex_search(output, match,
                                              std::regex(R"(disk full: ([0-9]+) KB more needed)")))
                    << output;
                EXPECT_EQ(ReadAll(out), kOldRing);
                // N is about what the ring lacks: its size on a roomy disk less the small one.
                const std::string roomy = dir.File(std::string("roomy") + c.Extension);
                ASSERT_EQ(RunRingcut({"--quiet", "--end", std::to_string(ms), song, roomy}), 0);
                const double lacking =
                    (static_cast<double>(fs::file_size(roomy)) - 64 * 1024) / 1024;
                const double needed = std::stod(match[1]);
                EXPECT_GE(needed, 1);
                EXPECT_LE(needed, std::max(lacking, 0.0) + 8);
                EXPECT_GE(needed, lacking - 8);
            }
            EXPECT_EQ(Entries(disk), std::vector<std::string>{"ring" + std::string(c.Extension)});
            fs::remove(out);
        }
    }
    EXPECT_GT(failed, 0);
    EXPECT_GT(fitted, 0);
}

// The tags are written last, into the finished ring: a disk with room for all of the ring
// but its last bytes (one page short) must fail cleanly there too, for rings of every length,
// so that the stage that runs out is sometimes the audio, sometimes the tags.
TEST(RingcutLimits, ADiskOnePageShortFailsCleanlyWhereverItRunsOut) {
    REQUIRE_MUSIC();
    TTempDir dir;
    // A long title from the name (tag blocks of 1 ... 2 KB).
    const std::string song = MusicWav(dir, "Singer - " + std::string(200, 'T') + ".wav", 8);
    ASSERT_FALSE(song.empty());
    const std::string disk = dir.File("disk");
    TSmallDisk small(disk, "512k");
    if (!small.Mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here (needs root)";
    constexpr int64_t kPage = 4096;
    for (const char* ext : {".m4r", ".mp3", ".ogg", ".opus"}) {
        for (const int ms : {4000, 4250, 4500, 4750, 5000, 5250}) {
            SCOPED_TRACE(std::string(ext) + " " + std::to_string(ms) + " ms");
            const std::string roomy = dir.File(std::string("roomy") + ext);
            ASSERT_EQ(RunRingcut({"--quiet", "--end", std::to_string(ms), song, roomy}), 0);
            const auto size = static_cast<int64_t>(fs::file_size(roomy));
            const std::string out = disk + "/ring" + ext;
            WriteAll(out, kOldRing);
            // Room for the ring less a page, made with a filler.
            struct statvfs vfs {};
            ASSERT_EQ(statvfs(disk.c_str(), &vfs), 0);
            const int64_t room = static_cast<int64_t>(vfs.f_bavail) * vfs.f_frsize;
            const int64_t wanted = (size - 1) / kPage * kPage;
            ASSERT_GT(room, wanted);
            WriteAll(disk + "/filler", std::vector<uint8_t>(static_cast<size_t>(room - wanted), 1));
            std::string output;
            EXPECT_EQ(RunRingcut({"--quiet", "--end", std::to_string(ms), song, out}, &output), 5)
                << output;
            EXPECT_NE(output.find("KB more needed"), std::string::npos) << output;
            EXPECT_EQ(ReadAll(out), kOldRing);
            EXPECT_EQ(Entries(disk),
                      (std::vector<std::string>{"filler", "ring" + std::string(ext)}));
            fs::remove(disk + "/filler");
            fs::remove(out);
        }
    }
    // A disk already full: the first bytes of the ring (its header) find no room.
    struct statvfs vfs {};
    ASSERT_EQ(statvfs(disk.c_str(), &vfs), 0);
    WriteAll(disk + "/filler",
             std::vector<uint8_t>(static_cast<size_t>(vfs.f_bavail) * vfs.f_frsize, 1));
    for (const char* ext : {".wav", ".mp3", ".m4r", ".ogg", ".opus"}) {
        SCOPED_TRACE(std::string("full disk, ") + ext);
        std::string output;
        EXPECT_EQ(RunRingcut({"--quiet", "--end", "1000", song, disk + "/ring" + ext}, &output), 5);
        EXPECT_NE(output.find("disk full: "), std::string::npos) << output;
        EXPECT_EQ(Entries(disk), std::vector<std::string>{"filler"});
    }
}

// A pipe as OUT would block the job for ever: refused at once. A link that leads nowhere yet
// is followed: the ring is made where it points, and the link stays.
TEST(RingcutLimits, PipesAreRefusedAndDanglingLinksFollowed) {
    REQUIRE_MUSIC();
    TTempDir dir;
    const std::string song = MusicWav(dir, "song.wav", 3);
    ASSERT_FALSE(song.empty());
    const std::string fifo = dir.File("pipe.wav");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    std::string output;
    const int rc = RunProgram({"timeout", "-s", "KILL", "20", AppFolder() + "ringcut", "--quiet",
                               "--end", "1000", song, fifo},
                              &output);
    EXPECT_EQ(rc, 5) << output;
    EXPECT_NE(output.find("not a file or a device"), std::string::npos) << output;
    EXPECT_TRUE(fs::is_fifo(fifo));

    fs::create_directory(dir.File("rings"));
    const std::string link = dir.File("link.m4r");
    fs::create_symlink("rings/made.m4r", link);
    ASSERT_EQ(RunRingcut({"--quiet", "--end", "1000", song, link}, &output), 0) << output;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::is_regular_file(dir.File("rings/made.m4r")));
    EXPECT_NEAR(DecodeRing(link).Seconds, 1.0, 0.08);
}

// A killed job leaves its hidden temporary file: the next ring into that folder removes ours
// that are older than a minute, and leaves young ones (a job may be writing them) and files
// that only look alike.
TEST(RingcutLimits, StaleTemporaryFilesOfKilledJobsAreRemoved) {
    REQUIRE_MUSIC();
    TTempDir dir;
    const std::string song = MusicWav(dir, "song.wav", 2);
    ASSERT_FALSE(song.empty());
    const std::string rings = dir.File("rings");
    fs::create_directory(rings);
    const std::string stale = rings + "/.old.mp3.celdomo-Ab3dE9.part";
    const std::string young = rings + "/.new.mp3.celdomo-Zz9yX1.part";
    const std::string other = rings + "/.notes.celdomo.part";
    for (const std::string& f : {stale, young, other}) WriteAll(f, kOldRing);
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(2);
    fs::last_write_time(stale, old);
    fs::last_write_time(other, old);
    ASSERT_EQ(RunRingcut({"--quiet", "--end", "1000", song, rings + "/ring.wav"}), 0);
    EXPECT_EQ(Entries(rings), (std::vector<std::string>{".new.mp3.celdomo-Zz9yX1.part",
                                                        ".notes.celdomo.part", "ring.wav"}));
}

// Loudness no ring can honour is an error, never a ring at another loudness: a rate no meter
// takes, a silent section, a target below what the gate lets through.
TEST(RingcutLimits, LoudnessThatCannotBeHonouredIsAnError) {
    REQUIRE_MUSIC();
    TTempDir dir;
    const std::string song = MusicWav(dir, "song.wav", 8);
    ASSERT_FALSE(song.empty());
    // The same data claiming 3 MHz: the header's rate and byte rate rewritten.
    std::vector<uint8_t> fast = ReadAll(song);
    const auto fmt =
        std::search(fast.begin(), fast.end(), std::begin("fmt "), std::end("fmt ") - 1);
    ASSERT_NE(fmt, fast.end());
    const uint32_t rate = 3000000;
    const uint32_t byteRate = rate * 4;
    std::memcpy(&*(fmt + 12), &rate, 4);
    std::memcpy(&*(fmt + 16), &byteRate, 4);
    WriteAll(dir.File("fast.wav"), fast);
    std::string output;
    // No decoder takes a rate no meter or encoder here takes: the song is refused at once.
    EXPECT_EQ(RunRingcut({"--info", "--loudness", dir.File("fast.wav")}, &output), 3) << output;
    EXPECT_NE(output.find("cannot open"), std::string::npos) << output;

    TPcm silence;
    silence.Samples.assign(44100 * 2 * 3, 0);
    WriteWav(dir.File("silence.wav"), silence);
    for (const char* ext : {".wav", ".ogg"}) {
        SCOPED_TRACE(ext);
        const std::string out = dir.File(std::string("quiet") + ext);
        EXPECT_EQ(
            RunRingcut({"--quiet", "--normalize", "-14", dir.File("silence.wav"), out}, &output), 5)
            << output;
        EXPECT_NE(output.find("silent"), std::string::npos) << output;
        EXPECT_FALSE(fs::exists(out));
    }

    // Far down the quiet passages fall below the gate: the target is reached or refused.
    const std::string low = dir.File("low.wav");
    const int rc = RunRingcut({"--quiet", "--normalize", "-70", song, low}, &output);
    if (rc == 0) {
        EXPECT_NEAR(Ebur128Lufs(low), -70, 1.0);
    } else {
        EXPECT_EQ(rc, 5);
        EXPECT_NE(output.find("cannot be brought to -70.0 LUFS"), std::string::npos) << output;
        EXPECT_FALSE(fs::exists(low));
    }
}

// A 5.1 song is measured with the weights of BS.1770 (no LFE, the surround channels 1.41),
// so --info and a normalised WAV ring, which keeps all six channels, agree with ffmpeg; with
// --mono the WAV ring has one channel.
TEST(RingcutLimits, SurroundSongsAreMeasuredWithTheirChannelWeights) {
    REQUIRE_MUSIC();
    TTempDir dir;
    // Centre and surrounds quieter than the front, the LFE loud (it must not count).
    const std::string song = MusicWav(
        dir, "surround.wav", 10,
        {"-af",
         "pan=5.1|FL=c0|FR=c1|FC=0.5*c0+0.5*c1|LFE=c0+c1|BL=0.6*c0|BR=0.6*c1,aresample=96000",
         "-c:a", "pcm_s16le"});
    ASSERT_FALSE(song.empty());
    const double reference = Ebur128Lufs(song);
    std::string output;
    ASSERT_EQ(RunRingcut({"--info", "--loudness", song}, &output), 0) << output;
    std::smatch match;
    ASSERT_TRUE(std::regex_search(output, match, std::regex(R"(loudness_lufs=(-?[0-9.]+))")));
    EXPECT_NEAR(std::stod(match[1]), reference, 0.2);

    const std::string ring = dir.File("ring.wav");
    ASSERT_EQ(RunRingcut({"--quiet", "--normalize", "-14", song, ring}, &output), 0) << output;
    EXPECT_NEAR(Ebur128Lufs(ring), -14, 0.5);

    const std::string mono = dir.File("mono.wav");
    ASSERT_EQ(RunRingcut({"--quiet", "--mono", "--end", "2000", song, mono}), 0);
    std::string channels;
    RunProgram({"ffprobe", "-v", "error", "-show_entries", "stream=channels", "-of",
                "default=nw=1:nk=1", mono},
               &channels);
    EXPECT_EQ(std::atoi(channels.c_str()), 1);
}

// Normalised AAC rings keep the -1 dBTP promise as ffmpeg measures the decoded ring, on
// recorded music whose loud passages make the codec overshoot most.
TEST(RingcutLimits, NormalisedAACRingsKeepTheirTruePeakLimit) {
    REQUIRE_MUSIC();
    TTempDir dir;
    const std::string song = dir.File("song.wav");
    ASSERT_EQ(
        RunProgram({"ffmpeg", "-v", "error", "-y", "-i",
                    "/usr/share/games/frozen-bubble/snd/frozen-mainzik-2p.ogg", "-t", "20", song}),
        0);
    for (const char* target : {"-14", "-12"}) {
        for (const char* kbps : {"128", "256"}) {
            SCOPED_TRACE(std::string(target) + " LUFS, " + kbps + " kbit/s");
            const std::string ring = dir.File("ring.m4r");
            std::string output;
            if (RunRingcut({"--quiet", "--bitrate", kbps, "--normalize", target, song, ring},
                           &output) != 0) {
                // Refusing a target out of reach keeps the promise too.
                EXPECT_NE(output.find("cannot be brought"), std::string::npos) << output;
                continue;
            }
            RunProgram(
                {"ffmpeg", "-nostats", "-i", ring, "-af", "ebur128=peak=true", "-f", "null", "-"},
                &output);
            double peak = NAN;
            const std::regex re(R"(Peak:\s+(-?[0-9.]+) dBFS)");
            for (auto it = std::sregex_iterator(output.begin(), output.end(), re);
                 it != std::sregex_iterator(); ++it) {
                peak = std::stod((*it)[1]);
            }
            EXPECT_LE(peak, -1.0);
            fs::remove(ring);
        }
    }
}

// A song no decoder takes is refused with what was wrong with it, by every mode: a rate
// outside what the decoders, meters and encoders take, a header that lies, a file of no
// format known here, a file that is not there.
TEST(RingcutLimits, RefusedSongsSayWhy) {
    TTempDir dir;
    WriteWav(dir.File("slow.wav"), MakeTone(500, 1, 16, 1000, 0.3));
    WriteWav(dir.File("song.wav"), MakeTone(8000, 1, 16, 16000, 0.3));
    std::vector<uint8_t> lying = ReadAll(dir.File("song.wav"));
    const auto fmt =
        std::search(lying.begin(), lying.end(), std::begin("fmt "), std::end("fmt ") - 1);
    ASSERT_NE(fmt, lying.end());
    const uint16_t blockAlign = 3;  // 16-bit mono frames are 2 bytes
    std::memcpy(&*(fmt + 20), &blockAlign, 2);
    WriteAll(dir.File("lying.wav"), lying);
    WriteAll(dir.File("notes.mp3"), std::vector<uint8_t>(4096, 'x'));
    struct TCase {
        const char* Song;
        const char* Why;
    };
    const TCase cases[] = {
        {"slow.wav", "its sample rate, 500 Hz, is outside 1000-768000 Hz"},
        {"lying.wav", "the file is damaged"},
        {"notes.mp3", "no decoder reads this file"},
        {"gone.wav", "No such file or directory"},
    };
    for (const TCase& c : cases) {
        const std::string song = dir.File(c.Song);
        const std::vector<std::vector<std::string>> modes = {
            {song, dir.File("ring.mp3")},
            {"--info", song},
            {"--peaks", "10", song},
            {"--suggest", song},
        };
        for (const std::vector<std::string>& mode : modes) {
            SCOPED_TRACE(std::string(c.Song) + " " + mode[0]);
            std::string output;
            EXPECT_EQ(RunRingcut(mode, &output), 3) << output;
            EXPECT_NE(output.find(std::string("cannot open: ") + c.Why), std::string::npos)
                << output;
            EXPECT_FALSE(fs::exists(dir.File("ring.mp3")));
        }
    }
}
