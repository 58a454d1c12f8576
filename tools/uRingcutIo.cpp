/*
 * Turns the command line's times and decibels into integers, carries songs in from standard input
 * and rings out to standard output, and builds JSON and plain text. The functions share no state.
 * Where a function takes Error, it fills it only on failure. SpoolStandardInput ties several
 * together: it reads a first block, asks SongExtensionOf for the format, and only then creates a
 * file and streams the rest into it. TInfoLines collects its lines in call order, and Print
 * renders them in either form.
 */
#include "tools/uRingcutIo.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace celdomo {
namespace {

// INT32_MAX, held as int64_t so that sums can be compared with it before the cast to int32_t.
constexpr int64_t kMaxMs = 2147483647;

// Digits only, as a number; nothing for an empty or non-digit text.
std::optional<int64_t> Digits(std::string_view Text) {
    // Twelve digits at most keep the value far inside int64_t, so neither from_chars nor the
    // callers' sums can overflow. Leading zeros count towards the twelve.
    if (Text.empty() || Text.size() > 12) return std::nullopt;
    // from_chars would accept a leading minus for a signed type, so the digits are checked first.
    for (const char c : Text)
        if (c < '0' || c > '9') return std::nullopt;
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(Text.data(), Text.data() + Text.size(), value);
    if (ec != std::errc{} || end != Text.data() + Text.size()) return std::nullopt;
    return value;
}

// Loops because write may take only part of the data. Error receives the bare system text; callers
// may put the path before it.
bool WriteAll(int Fd, const uint8_t* Data, size_t Size, std::string& Error) {
    while (Size > 0) {
        const ssize_t n = ::write(Fd, Data, Size);
        if (n < 0) {
            if (errno == EINTR) continue;
            Error = std::strerror(errno);
            return false;
        }
        Data += n;
        Size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// Example: "1:30.5" gives fraction "5", so 500 ms, then fields 1 and 30, so 90 s, together 90500.
std::optional<int32_t> ParseTimeMs(std::string_view Text) {
    // The unit hangs on the punctuation: "90" is 90 ms, while "90.0" is 90 seconds.
    if (Text.find_first_of(":.") == std::string_view::npos) {
        const std::optional<int64_t> ms = Digits(Text);
        if (!ms || *ms > kMaxMs) return std::nullopt;
        return static_cast<int32_t>(*ms);
    }
    // The fraction of a second: up to three digits, "5" meaning 500 ms.
    int64_t fractionMs = 0;
    // Splits at the first point, so a second point or a later colon lands in the fraction, where
    // Digits refuses it.
    if (const size_t point = Text.find('.'); point != std::string_view::npos) {
        const std::string_view fraction = Text.substr(point + 1);
        if (fraction.empty() || fraction.size() > 3 || !Digits(fraction)) return std::nullopt;
        fractionMs = *Digits(fraction);
        // Scales by the length of the text, not by the value, so leading zeros count: "05" is 5,
        // multiplied once to 50 ms.
        for (size_t i = fraction.size(); i < 3; ++i) fractionMs *= 10;
        Text = Text.substr(0, point);
    }
    std::vector<int64_t> fields;
    while (true) {
        const size_t colon = Text.find(':');
        // Without a colon, substr(0, npos) is the whole rest. An empty field, as in "1::5" or
        // ".5", fails in Digits.
        const std::optional<int64_t> field = Digits(Text.substr(0, colon));
        if (!field) return std::nullopt;
        fields.push_back(*field);
        if (colon == std::string_view::npos) break;
        Text = Text.substr(colon + 1);
    }
    // The first field has no limit of 60: "90:00" is 5400 seconds.
    if (fields.size() > 3) return std::nullopt;
    // Every field after the first counts in sixties.
    for (size_t i = 1; i < fields.size(); ++i)
        if (fields[i] >= 60) return std::nullopt;
    int64_t seconds = 0;
    for (const int64_t field : fields) {
        seconds = seconds * 60 + field;
        // Checked at each step so that the next multiplication by 60 stays small.
        if (seconds > kMaxMs / 1000) return std::nullopt;
    }
    const int64_t ms = seconds * 1000 + fractionMs;
    // Still needed after the check on seconds: 2147483 s passes there, and with .647 it just fits,
    // but with .648 it does not.
    if (ms > kMaxMs) return std::nullopt;
    return static_cast<int32_t>(ms);
}

// Decibels of amplitude, hence the division by 20: +6 dB gives 19953 and -60 dB gives 10. NaN
// needs the isfinite test, as it would pass both range comparisons.
std::optional<int32_t> GainOfDb(double Db) {
    if (!std::isfinite(Db) || Db < -60 || Db > 24) return std::nullopt;
    return static_cast<int32_t>(std::lround(10000 * std::pow(10.0, Db / 20)));
}

// Tries the longer signatures first and the MPEG sync last, since a few set bits are the weakest
// evidence.
std::string SongExtensionOf(std::span<const uint8_t> Head) {
    const auto starts = [&](std::string_view Magic, size_t At = 0) {
        // The length is tested before the compare, so a short Head matches nothing instead of
        // being read past its end.
        return Head.size() >= At + Magic.size() &&
               std::memcmp(Head.data() + At, Magic.data(), Magic.size()) == 0;
    };
    // RIFF holds other kinds of content too, so the form type at byte 8 must be WAVE.
    if (starts("RIFF") && starts("WAVE", 8)) return ".wav";
    if (starts("fLaC")) return ".flac";
    if (starts("OggS")) {
        // The first page's packet names its codec.
        const std::string_view head(reinterpret_cast<const char*>(Head.data()), Head.size());
        return head.find("OpusHead") != std::string_view::npos ? ".opus" : ".ogg";
    }
    if (starts("MAC ")) return ".ape";
    // An MP4 file starts with the four-byte size of its first box, so the box type sits at byte 4.
    if (starts("ftyp", 4)) return ".m4a";
    static constexpr uint8_t kAsf[] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11};
    if (Head.size() >= sizeof kAsf && std::memcmp(Head.data(), kAsf, sizeof kAsf) == 0) {
        return ".wma";
    }
    if (starts("ID3")) return ".mp3";
    // An MPEG audio frame sync: 11 set bits, a layer, not the reserved values.
    if (Head.size() >= 2 && Head[0] == 0xFF && (Head[1] & 0xE0) == 0xE0) {
        // Bits 1 and 2 hold the layer in reverse: 0xFB gives 1, Layer III, and 0xFD gives 2, Layer
        // II. Zero falls through to the empty result; AAC in ADTS frames has it there.
        switch ((Head[1] >> 1) & 3) {
            case 1:
                return ".mp3";
            case 2:
                return ".mp2";
            case 3:
                return ".mp1";
        }
    }
    return {};
}

namespace {

// Reads from Fd into Buffer until it is full or the input ends: the bytes read, -1 on an error.
ssize_t ReadFull(int Fd, uint8_t* Buffer, size_t Size) {
    // A pipe may deliver a few bytes at a time; filling the buffer gives SongExtensionOf as much
    // of the song's head as there is.
    size_t got = 0;
    while (got < Size) {
        const ssize_t n = ::read(Fd, Buffer + got, Size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

}  // namespace

// On success the file stays and removing it is left to the caller; on failure after its creation
// it is removed here.
std::optional<std::string> SpoolStandardInput(const std::string& Folder, std::string& Error) {
    // The first bytes name the format; the rest streams to the file, so a long song never
    // sits in memory whole.
    uint8_t block[65536];
    ssize_t n = ReadFull(STDIN_FILENO, block, sizeof block);
    if (n < 0) {
        Error = std::string("cannot read standard input: ") + std::strerror(errno);
        return std::nullopt;
    }
    if (n == 0) {
        Error = "standard input is empty";
        return std::nullopt;
    }
    const std::string extension =
        SongExtensionOf(std::span<const uint8_t>(block, static_cast<size_t>(n)));
    if (extension.empty()) {
        Error = "standard input is no song format ringcut knows";
        return std::nullopt;
    }
    const std::string path = Folder + "/song" + extension;
    // O_EXCL refuses a path that already exists, so the unlink calls below can only hit a file
    // this call created. Mode 0600 keeps it to the user.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        Error = "cannot write " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    bool ok = true;
    // The first pass writes the block already read for the format. The loop ends when ReadFull
    // returns 0.
    while (ok && n > 0) {
        ok = WriteAll(fd, block, static_cast<size_t>(n), Error);
        if (ok) n = ReadFull(STDIN_FILENO, block, sizeof block);
        // Returns here so that a read error does not get the "cannot write" prefix below.
        if (n < 0) {
            Error = std::string("cannot read standard input: ") + std::strerror(errno);
            ::close(fd);
            ::unlink(path.c_str());
            return std::nullopt;
        }
    }
    // close may report a write error that was delayed. An earlier error is kept, as it is the
    // cause.
    if (::close(fd) != 0 && ok) {
        ok = false;
        Error = std::strerror(errno);
    }
    if (!ok) {
        Error = "cannot write " + path + ": " + Error;
        ::unlink(path.c_str());
        return std::nullopt;
    }
    return path;
}

// On failure part of the file may already have gone out.
bool CopyToStandardOutput(const std::string& File, std::string& Error) {
    const int fd = ::open(File.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Error = std::strerror(errno);
        return false;
    }
    uint8_t block[65536];
    bool ok = true;
    while (ok) {
        // A short read is fine here, as just the n bytes are passed on.
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            Error = std::strerror(errno);
            ok = false;
        } else if (n == 0) {
            break;
        } else {
            ok = WriteAll(STDOUT_FILENO, block, static_cast<size_t>(n), Error);
        }
    }
    ::close(fd);
    return ok;
}

std::string JsonString(std::string_view Text) {
    std::string out = "\"";
    for (const char ch : Text) {
        // Where char is signed, bytes from 0x80 up would be negative and count as control
        // characters. Unsigned, UTF-8 text passes through unchanged.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

// Format must take exactly one double. Text past 63 characters is cut off.
void TInfoLines::Number(const char* Name, const char* Format, double Value) {
    char text[64];
    std::snprintf(text, sizeof text, Format, Value);
    FLines.push_back({Name, text, false});
}

// With no lines the result is "{}" and a newline in JSON, and an empty string otherwise.
std::string TInfoLines::Print(bool Json) const {
    std::string out = Json ? "{" : "";
    for (size_t i = 0; i < FLines.size(); ++i) {
        const TLine& l = FLines[i];
        if (Json) {
            out += (i > 0 ? ", " : "") + JsonString(l.Name) + ": " +
                   (l.Quoted ? JsonString(l.Value) : l.Value);
        } else {
            out += l.Name + "=" + l.Value + "\n";
        }
    }
    return Json ? out + "}\n" : out;
}

}  // namespace celdomo
