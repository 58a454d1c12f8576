/*
 * Wraps a POSIX descriptor with reads and writes that carry on after partial transfers. Read,
 * ReadAt and Write hand their system call to Transfer, which loops until the count is met, the
 * data ends or an error occurs, and keeps the first error in FError. ReadBuffer and WriteBuffer
 * turn a short count into an exception. FError outlives Close and is cleared by the next
 * successful Open.
 */
#include "platform/uFileStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace celdomo {

TFileStream::~TFileStream() { Close(); }

bool TFileStream::Open(const std::string& FileName, TMode Mode) {
    Close();
    int flags = O_CLOEXEC;
    switch (Mode) {
        case TMode::Read:
            flags |= O_RDONLY;
            break;
        case TMode::ReadWrite:
            flags |= O_RDWR;
            break;
        case TMode::Create:
            flags |= O_RDWR | O_CREAT | O_TRUNC;
            break;
    }
    FFd = ::open(FileName.c_str(), flags, 0644);
    if (FFd < 0) return false;
    struct stat st {};
    // Opening a folder for reading succeeds on POSIX, so it is turned away here.
    if (fstat(FFd, &st) != 0 || S_ISDIR(st.st_mode)) {
        // Saved first because Close may change errno. If fstat itself failed, st is still zeroed,
        // the folder test is false and errno is taken.
        const int saved = S_ISDIR(st.st_mode) ? EISDIR : errno;
        Close();
        errno = saved;
        return false;
    }
    FFileName = FileName;
    FError = 0;
    return true;
}

void TFileStream::Close() {
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
}

// Repeats Step(done, left) until Count bytes have gone, the file ends or an error other than
// an interruption stops it; the bytes that went. The first error is remembered.
template <typename TStep>
int64_t TFileStream::Transfer(int64_t Count, TStep Step) {
    int64_t done = 0;
    while (done < Count) {
        // With Count 100 and a first step of 60 bytes, the next call is Step(60, 40).
        const ssize_t n = Step(done, static_cast<size_t>(Count - done));
        if (n < 0 && errno == EINTR) continue;
        // EIO stands in for a zero errno, so that Failed() still reports the error.
        if (n < 0 && FError == 0) FError = errno != 0 ? errno : EIO;
        if (n <= 0) break;
        done += n;
    }
    return done;
}

int64_t TFileStream::Read(void* Buffer, int64_t Count) {
    if (FFd < 0 || Count <= 0) return 0;
    auto* p = static_cast<char*>(Buffer);
    return Transfer(Count, [&](int64_t done, size_t left) { return ::read(FFd, p + done, left); });
}

int64_t TFileStream::ReadAt(int64_t Position, void* Buffer, int64_t Count) {
    if (FFd < 0 || Count <= 0 || Position < 0) return 0;
    auto* p = static_cast<char*>(Buffer);
    return Transfer(Count, [&](int64_t done, size_t left) {
        // pread leaves the descriptor's offset alone, so the progress has to be added by hand.
        return ::pread(FFd, p + done, left, Position + done);
    });
}

int64_t TFileStream::Write(const void* Buffer, int64_t Count) {
    if (FFd < 0 || Count <= 0) return 0;
    auto* p = static_cast<const char*>(Buffer);
    return Transfer(Count, [&](int64_t done, size_t left) { return ::write(FFd, p + done, left); });
}

void TFileStream::ReadBuffer(void* Buffer, int64_t Count) {
    // On a closed stream Read returns 0, so a positive Count throws and a zero Count passes.
    if (Read(Buffer, Count) != Count) throw EStreamError("Stream read error: " + FFileName);
}

void TFileStream::WriteBuffer(const void* Buffer, int64_t Count) {
    if (Write(Buffer, Count) != Count) {
        throw EStreamError("Stream write error: " + FFileName + ": " + std::strerror(errno));
    }
}

int64_t TFileStream::Seek(int64_t Position) {
    if (FFd < 0 || Position < 0) return -1;
    return ::lseek(FFd, Position, SEEK_SET);
}

int64_t TFileStream::Position() const {
    if (FFd < 0) return 0;
    off_t pos = ::lseek(FFd, 0, SEEK_CUR);
    // A descriptor that cannot seek, such as a pipe, reports 0.
    return pos < 0 ? 0 : pos;
}

int64_t TFileStream::Size() const {
    if (FFd < 0) return 0;
    struct stat st {};
    if (fstat(FFd, &st) != 0) return 0;
    return st.st_size;
}

}  // namespace celdomo
