#include "ring/uEncoderModule.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

#include "ring/uSampleOps.h"

namespace celdomo {
namespace {

// Keeps the temporary name within the 255 bytes a folder entry may hold, cutting at a
// character boundary of UTF-8.
std::string ShortenedName(std::string Name) {
    constexpr size_t kMaxBytes = 200;
    if (Name.size() <= kMaxBytes) return Name;
    size_t cut = kMaxBytes;
    while (cut > 0 && (static_cast<unsigned char>(Name[cut]) & 0xC0) == 0x80) --cut;
    Name.resize(cut);
    return Name;
}

std::string UniqueText() {
    static constexpr char kChars[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<size_t> pick(0, sizeof kChars - 2);
    std::string text(6, 'X');
    for (char& c : text) c = kChars[pick(random)];
    return text;
}

}  // namespace

std::string TemporaryRingName(const std::string& FileName, const std::string& Unique) {
    const size_t slash = FileName.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "" : FileName.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? FileName : FileName.substr(slash + 1);
    return folder + "." + ShortenedName(name) + ".celdomo-" + Unique + ".part";
}

bool TEncoderModule::OpenOutput(const std::string& FileName) {
    FTargetName.clear();
    FTemporaryName.clear();
    struct stat st {};
    const bool exists = stat(FileName.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        FLastError = std::strerror(EISDIR);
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
    // Through a link the file it names is replaced and the link stays.
    std::string target = FileName;
    if (exists) {
        if (char* real = realpath(FileName.c_str(), nullptr); real != nullptr) {
            target = real;
            std::free(real);
        }
    }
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
        WriteRingTags(temporary, FTagFormat, FTags);
        struct stat st {};
        if (FMaxBytes > 0 && stat(temporary.c_str(), &st) == 0 && st.st_size > FMaxBytes) {
            throw EStreamError("the ring has " + std::to_string((st.st_size + 1023) / 1024) +
                               " KB, more than the " + std::to_string(FMaxBytes / 1024) +
                               " KB allowed");
        }
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    // On the disk before it replaces anything, so a crash leaves the old file or the new one.
    if (const int fd = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
        (void)fsync(fd);
        ::close(fd);
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        ::unlink(temporary.c_str());
        throw EStreamError("cannot put the ring in place: " + reason);
    }
}

void TEncoderModule::DiscardOutput() {
    FStream.reset();
    if (!FTemporaryName.empty()) ::unlink(FTemporaryName.c_str());
    FTemporaryName.clear();
    FTargetName.clear();
}

void TEncoderModule::Abandon() {
    FLimiter.reset();
    FPiece = {};
    DiscardOutput();
    ReleaseJob();
}

void TEncoderModule::FinishJob(const std::function<void()>& WriteEnd) {
    try {
        WriteEnd();
    } catch (...) {
        Abandon();
        throw;
    }
    ReleaseJob();
    CommitOutput();
}

int32_t TEncoderModule::MsToSourceBytes(const TAudioInfo& Info, int32_t Ms) {
    return FadeInBytes(Info, Ms);
}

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
    const int32_t outChannels = FChannels == 1 ? 1 : 2;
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
    FNormalized = measure.Plan(*FNormalizeLufs, FCeilingDbtp, FGain);
    FSource->Seek(FSectionStart);
    if (!std::isfinite(FNormalized->MeasuredLufs)) return;  // silence goes through as it is
    FLimiter = std::make_unique<TSectionLimiter>(info.SampleRate, info.BitsPerSample, info.Channels,
                                                 outChannels, FNormalized->GainDb, FCeilingDbtp);
}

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
    return More && FRemaining > 0;
}

}  // namespace celdomo
