/*
 * Sends a ring to a phone on USB by talking to libmtp directly. The library's functions are bound
 * once per library name into a table that Reachable, Available and Send share. Reachable only
 * lists the attached devices, while Send searches for them again, opens the one whose Id matches,
 * picks a storage, a folder and a free name, and transfers the file in one blocking call. Small
 * owner types release the device list, the file lists and the open device on each way out.
 */
#include "phone/uMtpPhone.h"

#include <libmtp.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "platform/uSharedLibrary.h"

namespace celdomo {
namespace {

// Bounds the search for a free name in Send, which ends with NotTaken when all of them are in use.
constexpr int kMaxNumber = 999;

// The entry points of libmtp; the header gives their types only.
struct TMtpLibrary {
    TSharedLibrary Lib;
    decltype(&LIBMTP_Init) Init = nullptr;
    decltype(&LIBMTP_Set_Debug) SetDebug = nullptr;
    decltype(&LIBMTP_Detect_Raw_Devices) DetectRawDevices = nullptr;
    decltype(&LIBMTP_Open_Raw_Device_Uncached) OpenRawDeviceUncached = nullptr;
    decltype(&LIBMTP_Release_Device) ReleaseDevice = nullptr;
    decltype(&LIBMTP_Get_Storage) GetStorage = nullptr;
    decltype(&LIBMTP_Get_Files_And_Folders) GetFilesAndFolders = nullptr;
    decltype(&LIBMTP_Create_Folder) CreateFolder = nullptr;
    decltype(&LIBMTP_Send_File_From_File) SendFileFromFile = nullptr;
    decltype(&LIBMTP_new_file_t) NewFile = nullptr;
    decltype(&LIBMTP_destroy_file_t) DestroyFile = nullptr;
    decltype(&LIBMTP_Delete_Object) DeleteObject = nullptr;
    decltype(&LIBMTP_Get_Errorstack) GetErrorstack = nullptr;
    decltype(&LIBMTP_Clear_Errorstack) ClearErrorstack = nullptr;

    // All or nothing: the chain stops at the first function that is missing, and the library is
    // closed again. Init runs only after each pointer is bound, so a table that loaded has no null
    // entries.
    bool Load(const std::string& Name) {
        if (!Lib.Open(Name)) return false;
        const bool ok = Lib.Bind("LIBMTP_Init", Init) && Lib.Bind("LIBMTP_Set_Debug", SetDebug) &&
                        Lib.Bind("LIBMTP_Detect_Raw_Devices", DetectRawDevices) &&
                        Lib.Bind("LIBMTP_Open_Raw_Device_Uncached", OpenRawDeviceUncached) &&
                        Lib.Bind("LIBMTP_Release_Device", ReleaseDevice) &&
                        Lib.Bind("LIBMTP_Get_Storage", GetStorage) &&
                        Lib.Bind("LIBMTP_Get_Files_And_Folders", GetFilesAndFolders) &&
                        Lib.Bind("LIBMTP_Create_Folder", CreateFolder) &&
                        Lib.Bind("LIBMTP_Send_File_From_File", SendFileFromFile) &&
                        Lib.Bind("LIBMTP_new_file_t", NewFile) &&
                        Lib.Bind("LIBMTP_destroy_file_t", DestroyFile) &&
                        Lib.Bind("LIBMTP_Delete_Object", DeleteObject) &&
                        Lib.Bind("LIBMTP_Get_Errorstack", GetErrorstack) &&
                        Lib.Bind("LIBMTP_Clear_Errorstack", ClearErrorstack);
        if (!ok) {
            Lib.Close();
            return false;
        }
        SetDebug(0);
        Init();
        Lib.KeepLoaded();  // libmtp keeps libusb state for the process
        return true;
    }
};

// One loaded copy per library name, kept for the process.
TMtpLibrary* Mtp(const std::string& Name) {
    // Held during the load as well, so two threads asking for the same name cannot both load and
    // initialize it.
    static std::mutex lock;
    static std::map<std::string, std::unique_ptr<TMtpLibrary>> loaded;
    std::lock_guard<std::mutex> guard(lock);
    auto found = loaded.find(Name);
    if (found == loaded.end()) {
        auto lib = std::make_unique<TMtpLibrary>();
        // A failed load is stored as a null pointer. Later calls find that entry and return null
        // without trying again.
        if (!lib->Load(Name)) lib.reset();
        found = loaded.emplace(Name, std::move(lib)).first;
    }
    // Stays valid after the lock is released, because entries are not removed or replaced.
    return found->second.get();
}

// Bus 3 and device number 7 give "mtp-usb:3:7". USB gives out the device number when a phone is
// plugged in, so the Id is good for one connection and should not be stored.
std::string RawId(const LIBMTP_raw_device_t& Raw) {
    return "mtp-usb:" + std::to_string(Raw.bus_location) + ":" + std::to_string(Raw.devnum);
}

// Either part may be missing: "A" and "B" give "A B", a lone product gets no leading space, and
// with neither the fixed text is used.
std::string RawName(const LIBMTP_raw_device_t& Raw) {
    std::string name;
    if (Raw.device_entry.vendor) name = Raw.device_entry.vendor;
    if (Raw.device_entry.product)
        name += (name.empty() ? "" : " ") + std::string(Raw.device_entry.product);
    return name.empty() ? "MTP device" : name;
}

// The raw devices, freed with free(); empty when none is attached (or USB is not there).
struct TRawList {
    LIBMTP_raw_device_t* Devices = nullptr;
    int Count = 0;
    explicit TRawList(TMtpLibrary& M) {
        // Having no device attached is an error code for libmtp too. Setting both fields back lets
        // the callers' loops run zero times and makes the free() in the destructor harmless.
        if (M.DetectRawDevices(&Devices, &Count) != LIBMTP_ERROR_NONE) {
            Devices = nullptr;
            Count = 0;
        }
    }
    ~TRawList() { free(Devices); }
    // A copy would free the same array twice.
    TRawList(const TRawList&) = delete;
    TRawList& operator=(const TRawList&) = delete;
};

// Owns a linked list from GetFilesAndFolders. An empty folder may give a null First, which the
// loops and the destructor accept.
struct TFileList {
    TMtpLibrary& M;
    LIBMTP_file_t* First = nullptr;
    ~TFileList() {
        while (First) {
            // Read before the node is destroyed, because DestroyFile frees that single node and
            // its next pointer with it.
            LIBMTP_file_t* next = First->next;
            M.DestroyFile(First);
            First = next;
        }
    }
};

// Goes by the text after the last dot, in any case: "a.b.MP3" gives "mp3". Opus is sent as OGG and
// m4r as M4A, the containers they use; a name without a dot or with another ending is UNKNOWN.
LIBMTP_filetype_t FileTypeOf(const std::string& Name) {
    const size_t dot = Name.rfind('.');
    std::string ext = dot == std::string::npos ? "" : Name.substr(dot + 1);
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes above 127 can be in a plain char.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "mp3") return LIBMTP_FILETYPE_MP3;
    if (ext == "wav") return LIBMTP_FILETYPE_WAV;
    if (ext == "ogg" || ext == "opus") return LIBMTP_FILETYPE_OGG;
    if (ext == "m4a" || ext == "m4r") return LIBMTP_FILETYPE_M4A;
    return LIBMTP_FILETYPE_UNKNOWN;
}

// libmtp passes a single data pointer to its callback, so the two things it needs travel together.
// Both point at Send's arguments.
struct TProgress {
    const TSendEvents* Events;
    const std::atomic<bool>* Cancel;
};

// Reports the progress first and then looks at the flag, so a cancel takes effect at the next call
// from libmtp.
int OnMtpProgress(uint64_t const Sent, uint64_t const Total, void const* const Data) {
    const auto* progress = static_cast<const TProgress*>(Data);
    if (progress->Events->OnProgress) {
        progress->Events->OnProgress(static_cast<int64_t>(Sent), static_cast<int64_t>(Total));
    }
    return progress->Cancel->load() ? 1 : 0;  // non-zero stops the transfer
}

}  // namespace

TMtpPhoneProvider::TMtpPhoneProvider(std::string Library) : FLibrary(std::move(Library)) {}

// The first call loads the library; later ones only look up the stored outcome.
bool TMtpPhoneProvider::Available() { return Mtp(FLibrary) != nullptr; }

// No device is opened here, so a listed phone may still turn out to be busy in Send.
std::vector<TPhoneTarget> TMtpPhoneProvider::Reachable() {
    std::vector<TPhoneTarget> out;
    TMtpLibrary* m = Mtp(FLibrary);
    if (!m) return out;
    TRawList raw(*m);
    for (int i = 0; i < raw.Count; ++i) {
        out.push_back({TTargetKind::MtpUsb, RawId(raw.Devices[i]), RawName(raw.Devices[i])});
    }
    return out;
}

// The prefix has to stay the same as the one RawId writes.
bool TMtpPhoneProvider::Owns(const std::string& Id) const { return Id.rfind("mtp-usb:", 0) == 0; }

TSendResult TMtpPhoneProvider::Send(const std::string& Id, const TRingToSend& Ring,
                                    const TSendEvents& Events, const std::atomic<bool>& Cancel) {
    TMtpLibrary* m = Mtp(FLibrary);
    if (!m) return {TSendError::NoPhone, "libmtp cannot be loaded", {}};
    struct stat st {};
    // Only regular files pass, since the size from stat is used for the free space and announced
    // to the phone ahead of the data.
    if (stat(Ring.FileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return {TSendError::RingUnreadable, "cannot read " + Ring.FileName, {}};
    }
    // Detected anew, as the list behind Reachable is gone. The chosen pointer points into this
    // array, so raw must live until the device is opened.
    TRawList raw(*m);
    LIBMTP_raw_device_t* chosen = nullptr;
    for (int i = 0; i < raw.Count && !chosen; ++i) {
        if (RawId(raw.Devices[i]) == Id) chosen = &raw.Devices[i];
    }
    if (!chosen) return {TSendError::NoPhone, "no phone found", {}};
    // Opened uncached because the listing by folder used below is meant for such devices; it also
    // avoids reading the whole phone at the start. The deleter closes the device on each return
    // and is not called for null.
    std::unique_ptr<LIBMTP_mtpdevice_t, decltype(m->ReleaseDevice)> device(
        m->OpenRawDeviceUncached(chosen), m->ReleaseDevice);
    if (!device) return {TSendError::Busy, "the device cannot be opened", {}};
    if (m->GetStorage(device.get(), LIBMTP_STORAGE_SORTBY_NOTSORTED) != 0 || !device->storage) {
        return {TSendError::Locked, "the phone shows no storage", {}};
    }
    LIBMTP_devicestorage_t* storage = nullptr;
    // Takes the first match in the phone's own order. The storage records belong to the device and
    // are not freed here.
    for (LIBMTP_devicestorage_t* s = device->storage; s && !storage; s = s->next) {
        if (s->AccessCapability == 0) storage = s;  // read-write
    }
    if (!storage) return {TSendError::Locked, "no writable storage", {}};
    // An exact fit passes: 500 bytes free are enough for a ring of 500.
    if (storage->FreeSpaceInBytes < static_cast<uint64_t>(st.st_size)) {
        return {TSendError::NoSpace, "the storage has less free space than the ring", {}};
    }

    const std::string folderName = FolderOf(Ring.Type);
    // 0 stands for "not found" here, and CreateFolder also returns 0 when it fails, so one test
    // serves both.
    uint32_t folderId = 0;
    {
        TFileList top{
            *m, m->GetFilesAndFolders(device.get(), storage->id, LIBMTP_FILES_AND_FOLDERS_ROOT)};
        // The name must match exactly, including case. The loop goes on after a match, so of
        // several folders with the same name the last one listed is used.
        for (LIBMTP_file_t* f = top.First; f; f = f->next) {
            if (f->filetype == LIBMTP_FILETYPE_FOLDER && f->filename && folderName == f->filename)
                folderId = f->item_id;
        }
    }
    if (folderId == 0) {
        // CreateFolder takes a writable string and may change it to suit the device; the copy
        // keeps folderName as it was for the messages and the result.
        std::string name = folderName;
        folderId = m->CreateFolder(device.get(), name.data(), 0, storage->id);
        if (folderId == 0) {
            m->ClearErrorstack(device.get());
            return {TSendError::NotTaken, "the phone did not make the folder " + folderName, {}};
        }
    }
    std::set<std::string> taken;
    {
        TFileList inside{*m, m->GetFilesAndFolders(device.get(), storage->id, folderId)};
        for (LIBMTP_file_t* f = inside.First; f; f = f->next) {
            // Folders count as well as files, so the ring does not share a name with either.
            if (f->filename) taken.insert(f->filename);
        }
    }
    const std::string base = RingName(Ring);
    std::string name;
    // Stops at the lowest free number: with the names for 1 and 2 taken, the one for 3 is used. An
    // empty name afterwards means that none was free.
    for (int number = 1; number <= kMaxNumber && name.empty(); ++number) {
        if (!taken.count(NumberedName(base, number))) name = NumberedName(base, number);
    }
    if (name.empty()) return {TSendError::NotTaken, "every numbered name is taken", {}};

    std::unique_ptr<LIBMTP_file_t, decltype(m->DestroyFile)> file(m->NewFile(), m->DestroyFile);
    file->filename = strdup(name.c_str());  // freed with the file
    file->filesize = static_cast<uint64_t>(st.st_size);
    file->filetype = FileTypeOf(name);
    file->parent_id = folderId;
    file->storage_id = storage->id;
    // Lives on the stack, which is enough because the transfer is over when SendFileFromFile
    // returns.
    TProgress progress{&Events, &Cancel};
    if (m->SendFileFromFile(device.get(), Ring.FileName.c_str(), file.get(), OnMtpProgress,
                            &progress) == 0) {
        return {TSendError::None, {}, folderName + "/" + name};
    }
    TSendResult result{TSendError::NotTaken, {}, {}};
    // Walks the whole stack: the last entry with a known number decides the kind, while the first
    // text found is kept as the detail. Other errors leave NotTaken.
    for (LIBMTP_error_t* e = m->GetErrorstack(device.get()); e; e = e->next) {
        if (e->errornumber == LIBMTP_ERROR_STORAGE_FULL) result.Error = TSendError::NoSpace;
        if (e->errornumber == LIBMTP_ERROR_CANCELLED) result.Error = TSendError::Cancelled;
        if (e->error_text && result.Detail.empty()) result.Detail = e->error_text;
    }
    // Must come after the loop, because the texts belong to the stack; result.Detail holds its own
    // copy by now.
    m->ClearErrorstack(device.get());
    // The object info may have reached the phone before the data failed: take it away.
    if (file->item_id != 0) m->DeleteObject(device.get(), file->item_id);
    return result;
}

}  // namespace celdomo
