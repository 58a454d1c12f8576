/*
 * Sends a ring to a phone that GIO can reach as a folder. Reachable turns the desktop's mounts
 * into target Ids, and Send turns such an Id back into a GIO root and gives it to a TCopy that
 * lives for one send. Its Run looks at the ring, the root, the storage and the free space before
 * any ring data is written, and the ring gets its final name last. While the copy runs, Progress
 * carries the caller's cancel flag over to GIO's cancellable.
 */
#include "phone/uMountedPhone.h"

#include <unistd.h>

#include <memory>
#include <random>

#include "platform/uDiskManager.h"
#include "platform/uGioLibrary.h"

namespace celdomo {
namespace {

// Highest number tried when names are taken; past it Run gives up with NotTaken.
constexpr int kMaxNumber = 999;
// Folders Android makes in every storage: one of them marks a folder as a storage.
const char* const kStorageMarks[] = {"Ringtones", "Notifications", "Alarms", "DCIM",
                                     "Download",  "Music",         "Android"};

// A GObject reference released on every path.
struct TUnref {
    // Null in a default-made reference. That does no harm: unique_ptr skips its deleter for a null
    // pointer, and a move assignment brings the deleter of the source along.
    const TGioLibrary* Gio;
    void operator()(void* Object) const {
        if (Object) Gio->ObjectUnref(Object);
    }
};
using TFileRef = std::unique_ptr<GFile, TUnref>;
using TInfoRef = std::unique_ptr<GFileInfo, TUnref>;
using TCancellableRef = std::unique_ptr<GCancellable, TUnref>;

// Two 32-bit words, each padded to eight digits, so the text is 16 characters long and fits the
// buffer with its end mark: 0x1f and 0xabc give "0000001f00000abc".
std::string RandomHex() {
    std::random_device random;
    std::uniform_int_distribution<uint32_t> word;
    char text[24];
    snprintf(text, sizeof text, "%08x%08x", word(random), word(random));
    return text;
}

// State of one send. The ring, the events and the cancel flag are held by reference, so they must
// outlive the object.
class TCopy {
public:
    TCopy(const TGioLibrary& Gio, const TRingToSend& Ring, const TSendEvents& Events,
          const std::atomic<bool>& Cancel)
        : G(Gio),
          FRing(Ring),
          FEvents(Events),
          FCancel(Cancel),
          FCancellable(G.CancellableNew(), TUnref{&G}) {}

    TSendResult Run(GFile* Root);

private:
    TFileRef Ref(GFile* File) const { return TFileRef(File, TUnref{&G}); }
    TFileRef Child(GFile* Parent, const std::string& Name) const {
        return Ref(G.FileGetChild(Parent, Name.c_str()));
    }
    // A failed query counts as "not a folder", so a missing entry, a plain file and a lost phone
    // all give false here.
    bool IsFolder(GFile* File) const;
    bool IsStorage(GFile* Folder) const;
    TFileRef ChooseStorage(GFile* Root) const;
    // The error's kind (and frees it).
    TSendResult Fail(GError* Error) const;
    static void Progress(goffset Done, goffset Total, gpointer Self);

    // Declared first because FCancellable is made through it, and members are initialized in the
    // order of their declaration.
    const TGioLibrary& G;
    const TRingToSend& FRing;
    const TSendEvents& FEvents;
    const std::atomic<bool>& FCancel;
    TCancellableRef FCancellable;
};

bool TCopy::IsFolder(GFile* File) const {
    TInfoRef info(G.FileQueryInfo(File, G_FILE_ATTRIBUTE_STANDARD_TYPE, G_FILE_QUERY_INFO_NONE,
                                  nullptr, nullptr),
                  TUnref{&G});
    return info && G.InfoGetFileType(info.get()) == G_FILE_TYPE_DIRECTORY;
}

bool TCopy::IsStorage(GFile* Folder) const {
    // One mark is enough, and the search stops there, since each test may be a request to the
    // phone.
    for (const char* mark : kStorageMarks) {
        if (IsFolder(Child(Folder, mark).get())) return true;
    }
    return false;
}

// The root itself when it is a storage; else the first storage below it that has Android's
// folders, else the first one listed (gvfs lists the internal storage first). Null when the
// mount shows no storage: a locked phone, or one not in file-transfer mode.
TFileRef TCopy::ChooseStorage(GFile* Root) const {
    // Takes a reference of its own: the caller keeps and releases its root, and the returned
    // pointer releases this one.
    if (IsStorage(Root)) return Ref(static_cast<GFile*>(G.ObjectRef(Root)));
    GFileEnumerator* list = G.FileEnumerateChildren(
        Root, G_FILE_ATTRIBUTE_STANDARD_NAME "," G_FILE_ATTRIBUTE_STANDARD_TYPE,
        G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
    if (!list) return nullptr;
    TFileRef first, marked;
    // Files use up the 64 turns as well. With "A" holding none of the marks and "B" holding DCIM,
    // first becomes "A", then marked becomes "B", the loop ends and "B" is returned.
    for (int i = 0; i < 64 && !marked; ++i) {  // a phone has a few storages, not more
        TInfoRef info(G.EnumeratorNextFile(list, nullptr, nullptr), TUnref{&G});
        // The end of the list and a listing error both come as null; what was found until then
        // still counts.
        if (!info) break;
        if (G.InfoGetFileType(info.get()) != G_FILE_TYPE_DIRECTORY) continue;
        TFileRef storage = Child(Root, G.InfoGetName(info.get()));
        if (IsStorage(storage.get())) {
            marked = std::move(storage);
        } else if (!first) {
            first = std::move(storage);
        }
    }
    G.ObjectUnref(list);
    return marked ? std::move(marked) : std::move(first);
}

TSendResult TCopy::Fail(GError* Error) const {
    TSendResult result;
    result.Error = TSendError::NotTaken;
    // Error codes have a meaning only within their domain, so the domain is compared before the
    // code. An error from elsewhere, or none, stays NotTaken.
    if (Error && Error->domain == G.IoErrorQuark()) {
        switch (Error->code) {
            case G_IO_ERROR_NO_SPACE:
                result.Error = TSendError::NoSpace;
                break;
            case G_IO_ERROR_BUSY:
                result.Error = TSendError::Busy;
                break;
            case G_IO_ERROR_CANCELLED:
                result.Error = TSendError::Cancelled;
                break;
            case G_IO_ERROR_PERMISSION_DENIED:
                result.Error = TSendError::Locked;
                break;
            case G_IO_ERROR_NOT_FOUND:
            case G_IO_ERROR_NOT_MOUNTED:
                result.Error = TSendError::NoPhone;
                break;
            default:
                break;
        }
    }
    result.Detail = TakeGioError(G, Error);
    return result;
}

// GIO calls this during FileCopy with the TCopy as Self. Cancelling here makes that copy fail with
// G_IO_ERROR_CANCELLED, which Fail turns into Cancelled.
void TCopy::Progress(goffset Done, goffset Total, gpointer Self) {
    auto* copy = static_cast<TCopy*>(Self);
    if (copy->FCancel.load()) copy->G.CancellableCancel(copy->FCancellable.get());
    if (copy->FEvents.OnProgress) copy->FEvents.OnProgress(Done, Total);
}

TSendResult TCopy::Run(GFile* Root) {
    TFileRef source = Ref(G.FileNewForPath(FRing.FileName.c_str()));
    GError* error = nullptr;
    TInfoRef sourceInfo(G.FileQueryInfo(source.get(), G_FILE_ATTRIBUTE_STANDARD_SIZE,
                                        G_FILE_QUERY_INFO_NONE, nullptr, &error),
                        TUnref{&G});
    // The ring is examined before the phone, so an unreadable ring is reported as such even when
    // the phone is gone. The size serves twice: against the free space and against the finished
    // copy.
    if (!sourceInfo) return {TSendError::RingUnreadable, TakeGioError(G, error), {}};
    const goffset size = G.InfoGetSize(sourceInfo.get());
    if (!IsFolder(Root)) return {TSendError::NoPhone, "the phone's folder is not there", {}};
    TFileRef storage = ChooseStorage(Root);
    if (!storage) return {TSendError::Locked, "the phone shows no storage", {}};

    const std::string folderName = FolderOf(FRing.Type);
    TFileRef folder = Child(storage.get(), folderName);
    // Remembers who made the folder: one that was there before must stay after a failure.
    bool madeFolder = false;
    if (!IsFolder(folder.get())) {
        if (!G.FileMakeDirectory(folder.get(), nullptr, &error)) return Fail(error);
        madeFolder = true;
    }
    // A folder made for this ring goes again when the ring does not arrive.
    auto failAndTidy = [&](TSendResult result) {
        // GIO deletes a folder only when it is empty, so the failure paths below delete the part
        // file first and then come here.
        if (madeFolder) G.FileDelete(folder.get(), nullptr, nullptr);
        return result;
    };
    TInfoRef space(
        G.FileQueryFilesystemInfo(folder.get(), G_FILE_ATTRIBUTE_FILESYSTEM_FREE, nullptr, nullptr),
        TUnref{&G});
    // A value that is absent would read as 0 and refuse nearly every ring, hence the test for the
    // attribute. When the phone does not tell its free space, the copy goes ahead and reports a
    // full storage itself. A ring of 500 bytes passes with 500 free and stops with 499.
    if (space && G.InfoHasAttribute(space.get(), G_FILE_ATTRIBUTE_FILESYSTEM_FREE) &&
        G.InfoGetAttributeUint64(space.get(), G_FILE_ATTRIBUTE_FILESYSTEM_FREE) <
            static_cast<guint64>(size)) {
        return failAndTidy(
            {TSendError::NoSpace, "the storage has less free space than the ring", {}});
    }
    // Progress looks at the flag only once the copy is running, so an earlier cancel is caught
    // here.
    if (FCancel.load()) return failAndTidy({TSendError::Cancelled, {}, {}});

    // Hidden, and with an ending the phone's media scanner ignores, until it is complete.
    TFileRef part =
        Child(folder.get(), ".celdomo-" + std::to_string(getpid()) + "-" + RandomHex() + ".part");
    if (!G.FileCopy(source.get(), part.get(), G_FILE_COPY_NONE, FCancellable.get(), Progress, this,
                    &error)) {
        // A broken copy may have left a piece behind; the result is ignored because there may also
        // be nothing to delete.
        G.FileDelete(part.get(), nullptr, nullptr);
        return failAndTidy(Fail(error));
    }
    TInfoRef partInfo(G.FileQueryInfo(part.get(), G_FILE_ATTRIBUTE_STANDARD_SIZE,
                                      G_FILE_QUERY_INFO_NONE, nullptr, nullptr),
                      TUnref{&G});
    // Compares lengths only, not contents. It comes before the move, so a short copy does not get
    // the ring's final name.
    if (!partInfo || G.InfoGetSize(partInfo.get()) != size) {
        G.FileDelete(part.get(), nullptr, nullptr);
        return failAndTidy({TSendError::NotTaken, "the copy on the phone is not complete", {}});
    }
    const std::string name = RingName(FRing);
    for (int number = 1; number <= kMaxNumber; ++number) {
        const std::string candidate = NumberedName(name, number);
        TFileRef target = Child(folder.get(), candidate);
        // Spares a move that would fail; the move itself still decides, as another program can
        // take the name after this test.
        if (G.FileQueryExists(target.get(), nullptr)) continue;
        // No overwrite flag: a name taken meanwhile fails with "exists" and the next is tried.
        if (G.FileMove(part.get(), target.get(), G_FILE_COPY_NONE, nullptr, nullptr, nullptr,
                       &error)) {
            // The address is a string owned by the caller, so it is copied into the result before
            // it is freed. Without one, the bare file name is returned.
            char* uri = G.FileGetUri(target.get());
            TSendResult done{TSendError::None, {}, uri ? uri : candidate};
            G.Free(uri);
            return done;
        }
        if (error->domain == G.IoErrorQuark() && error->code == G_IO_ERROR_EXISTS) {
            // GLib wants a null error pointer at the start of a call, so the old error is freed
            // and cleared before the next number is tried.
            G.ErrorFree(error);
            error = nullptr;
            continue;
        }
        G.FileDelete(part.get(), nullptr, nullptr);
        return failAndTidy(Fail(error));
    }
    G.FileDelete(part.get(), nullptr, nullptr);
    return failAndTidy({TSendError::NotTaken, "every numbered name is taken", {}});
}

}  // namespace

// Remembers the dispatcher of the constructing thread, so the object has to be constructed on the
// main thread for Reachable to ask there.
TMountedPhoneProvider::TMountedPhoneProvider(std::function<std::vector<TMountedVolume>()> Mounts)
    : FMounts(Mounts ? std::move(Mounts) : DesktopMounts), FMainThread(TDispatcher::Current()) {}

std::vector<TPhoneTarget> TMountedPhoneProvider::Reachable() {
    std::vector<TMountedVolume> mounts;
    // The lambda fills a local variable that is read right after, so the call has to be finished
    // when this line returns.
    InvokeOrRun(FMainThread, [&] { mounts = FMounts(); });
    std::vector<TPhoneTarget> out;
    for (const TMountedVolume& volume : mounts) {
        if (volume.RootUri.rfind("mtp://", 0) != 0) continue;
        out.push_back({TTargetKind::MtpMount, "mtp:" + volume.RootUri, volume.Name});
    }
    return out;
}

// Accepts "folder:" Ids too, though Reachable does not list them; a caller has to build those
// itself.
bool TMountedPhoneProvider::Owns(const std::string& Id) const {
    return Id.rfind("mtp:", 0) == 0 || Id.rfind("folder:", 0) == 0;
}

TSendResult TMountedPhoneProvider::Send(const std::string& Id, const TRingToSend& Ring,
                                        const TSendEvents& Events,
                                        const std::atomic<bool>& Cancel) {
    const TGioLibrary* gio = Gio();
    if (!gio) return {TSendError::NoPhone, "GIO cannot be loaded: " + GioLoadError(), {}};
    GFile* root = nullptr;
    if (Id.rfind("mtp:", 0) == 0) {
        root = gio->FileNewForUri(Id.substr(4).c_str());
    } else if (Id.rfind("folder:", 0) == 0) {
        root = gio->FileNewForPath(Id.substr(7).c_str());
    } else {
        return {TSendError::NoPhone, "not a mounted phone: " + Id, {}};
    }
    // Owns the root until Run has returned; Run only borrows the pointer.
    TFileRef rootRef(root, TUnref{gio});
    return TCopy(*gio, Ring, Events, Cancel).Run(root);
}

}  // namespace celdomo
