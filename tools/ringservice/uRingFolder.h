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

// A file written under its name + ".part", synced, and locked while its writer lives, so a
// start-up check can tell a dead writer's leftover from an upload in flight.
class TPendingFile {
public:
    TPendingFile(std::string Name, int Fd) : FName(std::move(Name)), FFd(Fd) {}
    ~TPendingFile();
    TPendingFile(TPendingFile&& Other) noexcept;
    TPendingFile(const TPendingFile&) = delete;
    TPendingFile& operator=(const TPendingFile&) = delete;
    TPendingFile& operator=(TPendingFile&&) = delete;
    const std::string& Name() const { return FName; }

private:
    std::string FName;
    int FFd;
};

struct TRingFileInfo {
    std::string Name;        // file name inside the folder
    int64_t AgeSeconds = 0;  // since its last change
};

// Threading: every method may be called from any thread; distinct names never interfere and
// the service never writes one name from two threads (names are random tokens).
class TRingFolder {
public:
    // Folder must exist: the service decides whether it may make one. Throws
    // std::runtime_error.
    explicit TRingFolder(std::filesystem::path Folder);
    ~TRingFolder();
    TRingFolder(const TRingFolder&) = delete;
    TRingFolder& operator=(const TRingFolder&) = delete;

    // Takes the folder for this process alone (an advisory lock on ".lock"); false when
    // another process holds it. Only the embedded database needs this.
    bool LockExclusive();

    // Writes Bytes under Name + ".part", flushed to the disk. Throws std::runtime_error.
    TPendingFile WriteUnpublished(const std::string& Name, const std::string& Bytes);
    // Renames each pending file to its name and syncs the folder, so the names survive a
    // power loss. Throws std::runtime_error.
    void Publish(const std::vector<TPendingFile>& Files);
    // Removes the ".part" file Name unless its writer is still alive; true when removed.
    bool RemoveAbandoned(const std::string& Name);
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
