#include "ring/uEncoderModule.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>

#include "ring/uSampleOps.h"

namespace celdomo {
namespace {

// Keeps the temporary name within the 255 bytes a folder entry may hold, cutting at a
// character boundary of UTF-8.
std::string ShortenedName(std::string Name) {
    // The name's additions take 21 bytes (the dot, ".celdomo-", six characters, ".part"), so 200
    // gives at most 221.
    constexpr size_t kMaxBytes = 200;
    if (Name.size() <= kMaxBytes) return Name;
    // Name[cut] is the first byte dropped. While it is a continuation byte (10xxxxxx) the cut
    // would split a character: one occupying bytes 199 to 201 moves the cut from 200 to 199.
    size_t cut = kMaxBytes;
    while (cut > 0 && (static_cast<unsigned char>(Name[cut]) & 0xC0) == 0x80) --cut;
    Name.resize(cut);
    return Name;
}

std::string UniqueText() {
    static constexpr char kChars[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 random{std::random_device{}()};
    // sizeof counts the closing zero as well: 63 bytes, so the indexes run from 0 to 61.
    std::uniform_int_distribution<size_t> pick(0, sizeof kChars - 2);
    std::string text(6, 'X');
    for (char& c : text) c = kChars[pick(random)];
    return text;
}

}  // namespace

EDiskFull::EDiskFull(int64_t NeededBytes)
    : EStreamError(
          "disk full: " + std::to_string(std::max<int64_t>(1, (NeededBytes + 1023) / 1024)) +
          " KB more needed"),
      FNeeded(NeededBytes) {}

bool IsDiskFullError(int Error) { return Error == ENOSPC || Error == EDQUOT; }

// Stays in the target's folder, as rename cannot cross file systems: "music/ring.m4a" with
// "Ab12Cd" gives "music/.ring.m4a.celdomo-Ab12Cd.part".
std::string TemporaryRingName(const std::string& FileName, const std::string& Unique) {
    const size_t slash = FileName.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "" : FileName.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? FileName : FileName.substr(slash + 1);
    return folder + "." + ShortenedName(name) + ".celdomo-" + Unique + ".part";
}

namespace {

// Whether Name has the form of TemporaryRingName's: ".NAME.celdomo-XXXXXX.part".
bool IsTemporaryRingName(const std::string& Name) {
    static const std::string kMark = ".celdomo-";
    static const std::string kEnd = ".part";
    const size_t unique = 6;
    if (Name.size() < 1 + kMark.size() + unique + kEnd.size() || Name[0] != '.') return false;
    if (Name.compare(Name.size() - kEnd.size(), kEnd.size(), kEnd) != 0) return false;
    const size_t mark = Name.size() - kEnd.size() - unique - kMark.size();
    return Name.compare(mark, kMark.size(), kMark) == 0;
}

// A job that was killed leaves its hidden temporary file: those of ours in Folder that no job
// has touched for a minute (a running one writes far more often) are removed.
void RemoveStaleParts(const std::string& Folder) {
    constexpr time_t kStaleSeconds = 60;
    DIR* dir = opendir(Folder.empty() ? "." : Folder.c_str());
    if (dir == nullptr) return;
    const time_t now = time(nullptr);
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (!IsTemporaryRingName(name)) continue;
        struct stat st {};
        if (fstatat(dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) continue;
        if (now - st.st_mtime < kStaleSeconds) continue;
        (void)unlinkat(dirfd(dir), name.c_str(), 0);
    }
    closedir(dir);
}

// The file a link at FileName names, through links that lead nowhere yet (so a ring to a
// dangling link is written where it points, and the link stays); FileName itself when it is
// no link.
std::string FollowLinks(const std::string& FileName) {
    std::string path = FileName;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::string link(static_cast<size_t>(PATH_MAX), '\0');
        const ssize_t n = readlink(path.c_str(), link.data(), link.size());
        if (n <= 0) return path;
        link.resize(static_cast<size_t>(n));
        if (link[0] != '/') {
            const size_t slash = path.find_last_of('/');
            if (slash != std::string::npos) link = path.substr(0, slash + 1) + link;
        }
        path = link;
    }
    return path;
}

}  // namespace

bool TEncoderModule::OpenOutput(const std::string& FileName) {
    FTargetName.clear();
    FTemporaryName.clear();
    FOutAtChunk = 0;
    FInAtChunk = 0;
    struct stat st {};
    const bool exists = stat(FileName.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        FLastError = std::strerror(EISDIR);
        return false;
    }
    // A pipe or socket would block the job (or take half a ring): only devices (/dev/null)
    // and files are written.
    if (exists && !S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode)) {
        FLastError = "not a file or a device (a pipe, socket or block device)";
        return false;
    }
    auto stream = std::make_unique<TFileStream>();
    if (exists && !S_ISREG(st.st_mode)) {
        if (!stream->Open(FileName, TFileStream::TMode::Create)) {
            FLastError = std::strerror(errno);
            return false;
        }
        FStream = std::move(stream);
        FTargetName = FileName;
        return true;
    }
    // Through a link the file it names is replaced (or made) and the link stays.
    std::string target = FollowLinks(FileName);
    if (exists) {
        if (char* real = realpath(FileName.c_str(), nullptr); real != nullptr) {
            target = real;
            std::free(real);
        }
    }
    const size_t slash = target.find_last_of('/');
    RemoveStaleParts(slash == std::string::npos ? std::string() : target.substr(0, slash + 1));
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = TemporaryRingName(target, UniqueText());
        fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        FLastError = std::strerror(errno);
        return false;
    }
    // A replaced ring keeps the permissions it had.
    if (exists) (void)fchmod(fd, st.st_mode & 0777);
    ::close(fd);
    if (!stream->Open(temporary, TFileStream::TMode::ReadWrite)) {
        FLastError = std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    FStream = std::move(stream);
    FTargetName = target;
    FTemporaryName = temporary;
    return true;
}

namespace {

// Closes a descriptor when it goes out of scope (after a failure; the good path closes it
// itself and checks the result).
struct TFd {
    int Fd = -1;
    ~TFd() {
        if (Fd >= 0) ::close(Fd);
    }
};

// Bytes the file on Fd holds on its medium.
int64_t AllocatedBytes(int Fd) {
    struct stat st {};
    return fstat(Fd, &st) == 0 ? static_cast<int64_t>(st.st_blocks) * 512 : 0;
}

[[noreturn]] void ThrowWriteError(const std::string& What, int Error, int64_t Needed) {
    if (IsDiskFullError(Error)) throw EDiskFull(Needed);
    throw EStreamError(What + ": " + std::strerror(Error));
}

// Writes Bytes over the file on Fd from its start and cuts it there, every write checked.
// Where the medium has no room for what the file grows by, nothing is written.
void RewriteFile(int Fd, const std::vector<uint8_t>& Bytes) {
    const auto size = static_cast<int64_t>(Bytes.size());
    const int64_t grows = size - AllocatedBytes(Fd);
    struct statvfs vfs {};
    if (grows > 0 && fstatvfs(Fd, &vfs) == 0) {
        const auto room = static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
        if (grows > room) throw EDiskFull(grows - room);
    }
    int64_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(Fd, Bytes.data() + done, static_cast<size_t>(size - done), done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ThrowWriteError("cannot write the ring's tags", n < 0 ? errno : EIO, size - done);
        done += n;
    }
    if (::ftruncate(Fd, size) != 0) ThrowWriteError("cannot write the ring's tags", errno, 0);
}

std::vector<uint8_t> ReadFile(int Fd) {
    struct stat st {};
    if (fstat(Fd, &st) != 0)
        throw EStreamError(std::string("cannot read the ring: ") + std::strerror(errno));
    std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::pread(Fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw EStreamError("cannot read the ring back to tag it");
        done += static_cast<size_t>(n);
    }
    return bytes;
}

}  // namespace

std::optional<int64_t> TEncoderModule::OutputShortfall() const {
    if (!FStream || !IsDiskFullError(FStream->Error())) return std::nullopt;
    const int64_t written = std::max<int64_t>(0, FStream->Size());
    // The ring grows with the section read: the output of the chunks done, scaled to the
    // whole section.
    const int64_t extrapolated =
        FInAtChunk > 0
            ? static_cast<int64_t>(static_cast<double>(FOutAtChunk) * FJobBytes / FInAtChunk)
            : written;
    // A codec that holds its output back (Opus pages) lags behind its input: the estimate
    // of the whole ring, where there is one, is the lower bound.
    const int64_t whole = std::max(extrapolated + RingTagBytes(FTagFormat, FTags), FExpectedBytes);
    return std::max<int64_t>(1, whole - written);
}

void TEncoderModule::CommitOutput() {
    FLimiter.reset();
    FPiece = {};
    FStream.reset();
    const std::string temporary = std::move(FTemporaryName);
    const std::string target = std::move(FTargetName);
    FTemporaryName.clear();
    FTargetName.clear();
    if (temporary.empty()) return;
    try {
        TFd file;
        file.Fd = ::open(temporary.c_str(), O_RDWR | O_CLOEXEC);
        if (file.Fd < 0) ThrowWriteError("cannot open the ring again", errno, 0);
        if (RingTagBytes(FTagFormat, FTags) > 0) {
            std::vector<uint8_t> bytes = ReadFile(file.Fd);
            TagRingBytes(bytes, FTagFormat, FTags);
            RewriteFile(file.Fd, bytes);
        }
        struct stat st {};
        if (fstat(file.Fd, &st) != 0) ThrowWriteError("cannot read the ring", errno, 0);
        if (FMaxBytes > 0 && st.st_size > FMaxBytes) {
            throw EStreamError("the ring has " + std::to_string((st.st_size + 1023) / 1024) +
                               " KB, more than the " + std::to_string(FMaxBytes / 1024) +
                               " KB allowed");
        }
        // On the disk before it replaces anything, so a crash leaves the old file or the new
        // one; a medium that could not take it all says so here at the latest.
        if (fsync(file.Fd) != 0) {
            ThrowWriteError("cannot write the ring", errno, st.st_size - AllocatedBytes(file.Fd));
        }
        const int fd = file.Fd;
        file.Fd = -1;
        if (::close(fd) != 0) ThrowWriteError("cannot write the ring", errno, 0);
        if (::rename(temporary.c_str(), target.c_str()) != 0) {
            throw EStreamError(std::string("cannot put the ring in place: ") +
                               std::strerror(errno));
        }
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
}

void TEncoderModule::DiscardOutput() {
    FStream.reset();
    // Output written straight to a device has no temporary name and is only closed.
    if (!FTemporaryName.empty()) ::unlink(FTemporaryName.c_str());
    FTemporaryName.clear();
    FTargetName.clear();
}

void TEncoderModule::Abandon() {
    FAbandonedShortfall = OutputShortfall();
    FLimiter.reset();
    FPiece = {};
    DiscardOutput();
    ReleaseJob();
}

void TEncoderModule::FinishJob(const std::function<void()>& WriteEnd) {
    try {
        WriteEnd();
    } catch (...) {
        const std::optional<int64_t> shortfall = OutputShortfall();
        Abandon();
        if (shortfall) throw EDiskFull(*shortfall);
        throw;
    }
    ReleaseJob();
    CommitOutput();
}

int32_t TEncoderModule::MsToSourceBytes(const TAudioInfo& Info, int32_t Ms) {
    return FadeInBytes(Info, Ms);
}

// Bytes of one frame across all channels, 6 for 24-bit stereo. 0 means there is no usable frame
// size, so callers must test it before dividing.
int32_t TEncoderModule::SourceBlockAlign() const {
    if (FSource == nullptr) return 0;
    const int64_t align =
        static_cast<int64_t>(FSource->FInfo.BitsPerSample / 8) * FSource->FInfo.Channels;
    return align > 0 && align <= INT32_MAX ? static_cast<int32_t>(align) : 0;
}

void TEncoderModule::StartJob(TDecoderModule* Source, int32_t TotalBytes, int32_t FadeInMs,
                              int32_t FadeOutMs, int32_t Gain, int32_t Channels) {
    FSource = Source;
    FRemaining = TotalBytes;
    FJobBytes = TotalBytes;
    FOutAtChunk = 0;
    FInAtChunk = 0;
    FFadeInDone = 0;
    FEmptyReads = 0;
    FGain = Gain;
    FChannels = Channels;
    FSectionMeasured = false;
    FLimiter.reset();
    FLimiterTotal = 0;
    FLimiterRead = 0;
    FLimiterDone = false;
    FNormalized.reset();
    FSamplesClipped = 0;
    FSamplesSeen = 0;
    FFadeInBytes = FadeInBytes(Source->FInfo, FadeInMs);
    FFadeOutBytes = FadeOutBytes(Source->FInfo, FadeOutMs);
}

namespace {

constexpr uint32_t kPassPiece = 1 << 16;

// One read of a normalisation pass: Size in = bytes wanted, out = bytes delivered (never
// more). False at the end; a read error is no end and throws.
bool ReadPiece(TDecoderModule& Source, uint8_t* Buffer, uint32_t& Size, const char* Pass) {
    const uint32_t wanted = Size;
    const bool more = Source.Read(Buffer, Size);
    Size = std::min(Size, wanted);
    if (!more && Source.ReadFailed()) {
        throw EStreamError(std::string("the song could not be read ") + Pass);
    }
    return more;
}

}  // namespace

void TEncoderModule::MeasureSection() {
    FSectionMeasured = true;
    const int32_t align = SourceBlockAlign();
    if (align <= 0 || FRemaining <= 0) return;
    const TAudioInfo& info = FSource->FInfo;
    const int32_t outChannels = FChannels == 1 ? 1 : FKeepsAllChannels ? info.Channels : 2;
    TSectionMeasure measure(info.SampleRate, info.BitsPerSample, info.Channels, outChannels);
    FPiece.resize(kPassPiece);
    int64_t read = 0;
    int empty = 0;
    while (read < FRemaining) {
        auto size = static_cast<uint32_t>(std::min<int64_t>(kPassPiece, FRemaining - read));
        const bool more = ReadPiece(*FSource, FPiece.data(), size, "while measuring its loudness");
        measure.Add(FPiece.data(), size);
        read += size;
        if (size > 0) {
            empty = 0;
        } else if (more && ++empty >= kMaxEmptyReads) {
            throw EStreamError("the decoder delivered nothing in " +
                               std::to_string(kMaxEmptyReads) + " reads in a row");
        }
        if (!more) break;
    }
    // A source that ended early leaves a shorter section (the job then reports it short).
    FLimiterTotal = read - read % align;
    if (FLimiterTotal == 0) {
        throw ENothingToConvert(
            "nothing to convert: the song delivered no samples for the section");
    }
    FNormalized = measure.Plan(*FNormalizeLufs, FCeilingDbtp, FGain);
    // Silence has no loudness to bring anywhere, and a ring louder than asked is no success:
    // near the gate's -70 LUFS a quiet target is out of reach. A ring the limiter holds under
    // a loud target is a success: the note of the result says what it reached.
    char text[160];
    if (!std::isfinite(FNormalized->MeasuredLufs)) {
        std::snprintf(text, sizeof text,
                      "the section is silent: it has no loudness to bring to %.1f LUFS",
                      *FNormalizeLufs);
        throw EStreamError(text);
    }
    const double wanted = *FNormalizeLufs + 20.0 * std::log10(std::max(FGain, 1) / 10000.0);
    if (FNormalized->ResultLufs - wanted > 1.0) {
        std::snprintf(text, sizeof text,
                      "the section cannot be brought to %.1f LUFS: it would measure %.1f LUFS",
                      wanted, FNormalized->ResultLufs);
        throw EStreamError(text);
    }
    FSource->SeekToSample(FSectionStart);
    FLimiter = std::make_unique<TSectionLimiter>(info.SampleRate, info.BitsPerSample, info.Channels,
                                                 outChannels, FNormalized->GainDb, FCeilingDbtp);
}

// Feeds the limiter until it has Wanted bytes ready or the section is over. A source that ends
// early in this pass also finishes the limiter.
void TEncoderModule::FillLimiter(uint32_t Wanted) {
    while (!FLimiterDone && FLimiter->Ready() < Wanted) {
        bool more = FLimiterRead < FLimiterTotal;
        auto size =
            static_cast<uint32_t>(std::min<int64_t>(kPassPiece, FLimiterTotal - FLimiterRead));
        if (more) {
            more = ReadPiece(*FSource, FPiece.data(), size, "a second time");
            FLimiter->Push(FPiece.data(), size);
            FLimiterRead += size;
            more = more && FLimiterRead < FLimiterTotal;
        }
        if (!more) {
            // Happens once per job, guarded by FLimiterDone; the result can be completed only now
            // that the limiter has seen everything. ReadChunk goes on pulling what is still ready.
            FLimiter->Finish();
            FLimiterDone = true;
            CompleteResult(*FNormalized, *FLimiter);
        } else if (size == 0) {
            break;  // nothing this time: the caller counts the empty reads
        }
    }
}

bool TEncoderModule::ReadChunk(uint8_t* Buffer, uint32_t Capacity, uint32_t& Size) {
    Size = 0;
    if (FSource == nullptr) return false;
    if (FNormalizeLufs && !FSectionMeasured) MeasureSection();
    const int32_t align = SourceBlockAlign();
    // Whole frames only, so that a chunk never ends inside a frame (24-bit stereo: 32766).
    if (align > 0 && Capacity >= static_cast<uint32_t>(align)) Capacity -= Capacity % align;
    const uint32_t remaining = FRemaining > 0 ? static_cast<uint32_t>(FRemaining) : 0;
    if (align > 0 && remaining < static_cast<uint32_t>(align)) return false;
    Size = std::min(remaining, Capacity);
    // The fade-out region begins with a fresh chunk.
    if (FFadeOutBytes < FRemaining && FRemaining - static_cast<int32_t>(Size) < FFadeOutBytes) {
        Size = static_cast<uint32_t>(FRemaining - FFadeOutBytes);
    }
    const uint32_t wanted = Size;
    bool more = false;
    if (FLimiter) {
        FillLimiter(Size);
        Size = static_cast<uint32_t>(FLimiter->Pull(Buffer, Size));
        more = !FLimiterDone || FLimiter->Ready() > 0;
    } else if (FNormalizeLufs) {
        // Silence, as the first pass found it, within what that pass read.
        const auto left = static_cast<uint32_t>(std::max<int64_t>(0, FLimiterTotal - FLimiterRead));
        Size = std::min(Size, left);
        more = Size > 0 && ReadPiece(*FSource, Buffer, Size, "a second time");
        FLimiterRead += Size;
        more = more && FLimiterRead < FLimiterTotal;
    } else {
        more = FSource->Read(Buffer, Size);
    }
    Size = std::min(Size, wanted);
    if (more && Size == 0) {
        // Decoders may fill their pipeline first (WMA at high bit rates does): only False is
        // an end. One that never delivers is broken, not finished.
        if (++FEmptyReads >= kMaxEmptyReads) {
            throw EStreamError("the decoder delivered nothing in " +
                               std::to_string(kMaxEmptyReads) + " reads in a row");
        }
        return true;
    }
    FEmptyReads = 0;

    const auto& info = FSource->FInfo;
    // A normalised section has the gain in it already.
    if (FGain != 10000 && !FNormalizeLufs) {
        const double samples = static_cast<double>(Size / (info.BitsPerSample / 8));
        FSamplesClipped +=
            celdomo::ClippedFraction(Buffer, Size, info.BitsPerSample, info.Channels, FGain) *
            samples;
        FSamplesSeen += samples;
        ApplyGain(Buffer, Size, info.BitsPerSample, info.Channels, FGain);
    }
    ApplyFadeIn(Buffer, Size, info.BitsPerSample, info.Channels, FFadeInBytes, FFadeInDone,
                FFadeInShape);
    ApplyFadeOut(Buffer, Size, info.BitsPerSample, info.Channels, FFadeOutBytes, FRemaining,
                 FFadeOutShape);
    return more;
}

bool TEncoderModule::EndChunk(bool More, uint32_t Size) {
    FRemaining -= static_cast<int32_t>(Size);
    if (FStream) {
        FOutAtChunk = FStream->Position();
        FInAtChunk = FJobBytes - FRemaining;
    }
    return More && FRemaining > 0;
}

}  // namespace celdomo
