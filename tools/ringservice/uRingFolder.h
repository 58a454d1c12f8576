#pragma once
// The folder the ring files live in. A ring is two files: the audio and a sidecar with the
// upload form as sent (one key=value line each, percent-encoded), so the folder stays
// readable by hand and by older versions of the service.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace celdomo {

struct TRingFileInfo {
    std::string Name;        // file name inside the folder
    int64_t AgeSeconds = 0;  // since its last change
};

// Threading: every method may be called from any thread; distinct names never interfere and
// the service never writes one name from two threads (names are random tokens).
class TRingFolder {
public:
    explicit TRingFolder(std::filesystem::path Folder);
    ~TRingFolder();
    TRingFolder(const TRingFolder&) = delete;
    TRingFolder& operator=(const TRingFolder&) = delete;

    // Takes the folder for this process alone (an advisory lock on ".lock"); false when
    // another process holds it. Only the embedded database needs this.
    bool LockExclusive();

    // Writes Bytes under Name + ".part", flushed to the disk. Throws std::runtime_error.
    void WriteUnpublished(const std::string& Name, const std::string& Bytes);
    // Renames each Name + ".part" to Name and syncs the folder, so the names survive a power
    // loss. Throws std::runtime_error.
    void Publish(const std::vector<std::string>& Names);
    // Removes Name and Name + ".part" when present; never throws.
    void Remove(const std::string& Name) noexcept;

    bool Exists(const std::string& Name) const;
    std::filesystem::path PathOf(const std::string& Name) const { return FFolder / Name; }
    std::vector<TRingFileInfo> List() const;
    const std::filesystem::path& Path() const { return FFolder; }

    // A fresh random name stem ("r" and 32 hexadecimal digits).
    static std::string NewStem();
    // The sidecar of a stored audio file name: "<stem>.txt".
    static std::string SidecarOf(const std::string& AudioName);

private:
    void SyncFolder();

    std::filesystem::path FFolder;
    int FLockFd = -1;
};

// The sidecar text: the form fields, then "_filename" and "_type".
struct TRingSidecar {
    std::map<std::string, std::string> Fields;
    std::string FileName;
    std::string ContentType;
};
std::string FormatSidecar(const TRingSidecar& Sidecar);
TRingSidecar ParseSidecar(const std::string& Text);

}  // namespace celdomo
