#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>

namespace celdomo {

// Raised by the ...Buffer calls when fewer bytes than asked could be moved (a short file, a
// full disk). Caught inside the module that uses the stream; never crosses a thread.
class EStreamError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file stream over a POSIX descriptor, unbuffered: each call is one system call.
// Threading: not thread-safe; one owner at a time.
class TFileStream {
public:
    enum class TMode { Read, ReadWrite, Create };  // Create replaces an existing file

    TFileStream() = default;
    ~TFileStream();
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    // False (errno kept) when the file cannot be opened.
    bool Open(const std::string& FileName, TMode Mode);
    void Close();
    bool IsOpen() const { return FFd >= 0; }

    // Bytes actually moved; fewer than Count at the end or on an error. An error (a medium
    // pulled out, a share gone) also sets Failed, so a short count can be told from the end.
    int64_t Read(void* Buffer, int64_t Count);
    int64_t Write(const void* Buffer, int64_t Count);
    // Reads at an absolute position without moving the stream position (pread); bytes read.
    int64_t ReadAt(int64_t Position, void* Buffer, int64_t Count);
    // Throw EStreamError unless exactly Count bytes were moved.
    void ReadBuffer(void* Buffer, int64_t Count);
    void WriteBuffer(const void* Buffer, int64_t Count);

    // Absolute position; returns the new position, or -1.
    int64_t Seek(int64_t Position);
    int64_t Position() const;
    int64_t Size() const;

    // A read or write since Open ended in an error (not the end of the file); stays set.
    bool Failed() const { return FError != 0; }
    // The errno of the first such error, 0 without one.
    int Error() const { return FError; }

private:
    template <typename TStep>
    int64_t Transfer(int64_t Count, TStep Step);

    int FFd = -1;
    int FError = 0;
    std::string FFileName;
};

}  // namespace celdomo
