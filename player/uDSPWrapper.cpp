/*
 * Runs sample blocks through a chain of plug-in libraries, each driven by a thread of its own. The
 * list scans a folder and builds one item per library; an item starts a thread object, which loads
 * the library and initialises, configures and quits its modules in answer to queued messages.
 * Sample data takes another path: the list copies the block to a scratch buffer and each enabled
 * item calls the active module directly on the filler thread. Locks are taken from list to item to
 * module, and objects are swapped out under a lock but destroyed after it is released. A loaded
 * item does nothing to the sound until it is enabled and a module is activated.
 */
#include "player/uDSPWrapper.h"

#include <dirent.h>
#include <fnmatch.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/uDebugTrace.h"
#include "platform/uGlobalFunc.h"

namespace celdomo {
namespace {

// Bounds the enumeration in HandleLoad, in case a library's getModule never returns null.
constexpr int kMaxModules = 256;

// Opens FileName into Library and fetches its header; nullptr (and the library closed) when it
// is not a usable plug-in.
winampDSPHeader* OpenPlugin(const std::string& FileName, TSharedLibrary& Library) {
    // The header's function pointers lead into the library's code, so the result may be used only
    // while Library stays open.
    if (!Library.Open(FileName)) return nullptr;
    auto getHeader = Library.Symbol<TwinampDSPGetHeader>(kDSPHeaderExport);
    winampDSPHeader* header = getHeader != nullptr ? getHeader() : nullptr;
    if (header == nullptr || header->version < kDSPHeaderVersion || header->getModule == nullptr ||
        header->getModule(0) == nullptr) {
        Library.Close();
        return nullptr;
    }
    return header;
}

std::string Text(const char* P) { return P != nullptr ? std::string(P) : std::string(); }

std::string Upper(std::string S) {
    // The unsigned char parameter matters: toupper is undefined for negative values, which bytes
    // above 127 would give where char is signed.
    std::transform(S.begin(), S.end(), S.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return S;
}

}  // namespace

// ---- TDSPThreadedPluginItemThread

TDSPThreadedPluginItemThread::TDSPThreadedPluginItemThread() {
    FThread = std::thread([this] { Run(); });
    // Run stores the thread id before it signals, so ThreadId is valid as soon as the constructor
    // returns; SetFilename relies on this to set the priority.
    FStarted.Wait();
}

TDSPThreadedPluginItemThread::~TDSPThreadedPluginItemThread() {
    // Unloading happens on the plug-in's own thread, and the join keeps the members alive until
    // Run has returned. The thread must therefore never destroy its own object, as it would be
    // joining itself.
    FQueue.Post(WM_DSP_UNLOAD);
    FThread.join();
}

void TDSPThreadedPluginItemThread::Load(const std::string& FileName) {
    // The shared payload keeps the name alive while the message is queued. Load, Activate and
    // Deactivate all wait on the one FDone event, so only one of them may be in progress at a
    // time.
    FQueue.Post(WM_DSP_LOAD, 0, 0, std::make_shared<const std::string>(FileName));
    FDone.Wait();
}

void TDSPThreadedPluginItemThread::Activate(int ModuleIndex) {
    // A negative index survives the trip through the unsigned parameter: -1 becomes -1 again in
    // Run, where it fails the range check. The old module has been quit by then, so the call ends
    // with none active.
    FQueue.Post(WM_DSP_ACTIVATE, static_cast<uint64_t>(ModuleIndex));
    FDone.Wait();
}

void TDSPThreadedPluginItemThread::Deactivate() {
    FQueue.Post(WM_DSP_DEACTIVATE);
    FDone.Wait();
}

std::string TDSPThreadedPluginItemThread::Description() const {
    std::lock_guard<std::mutex> guard(FModuleLock);
    return FDescription;
}

std::vector<std::string> TDSPThreadedPluginItemThread::ModuleNames() const {
    std::lock_guard<std::mutex> guard(FModuleLock);
    return FModuleNames;
}

int TDSPThreadedPluginItemThread::ModuleIndex() const {
    std::lock_guard<std::mutex> guard(FModuleLock);
    return FModuleIndex;
}

// The message loop and the only place where modules are initialised, configured or quit. Messages
// that a caller waits for set FDone on success and failure alike, otherwise that caller would
// block forever. Unload and configuration set nothing, because nobody waits on FDone for them.
void TDSPThreadedPluginItemThread::Run() {
    FThreadId.store(CurrentThreadId());
    FRunning.store(true);
    FStarted.Set();
    for (;;) {
        TMessage message = FQueue.Get();
        switch (message.Msg) {
            case WM_DSP_LOAD:
                HandleLoad(*static_cast<const std::string*>(message.Payload.get()));
                FDone.Set();
                break;
            case WM_DSP_UNLOAD:
                Unload();
                FRunning.store(false);
                return;
            case WM_DSP_ACTIVATE: {
                // The old module goes first, so a bad index or a failing Init leaves no module
                // active instead of the previous one.
                QuitModule();
                const int index = static_cast<int>(message.WParam);
                winampDSPModule* module = nullptr;
                if (FHeader != nullptr && index >= 0) {
                    std::lock_guard<std::mutex> guard(FModuleLock);
                    // HandleLoad recorded one name per module it found, so the size of the name
                    // list is the upper limit for a valid index.
                    if (index < static_cast<int>(FModuleNames.size()))
                        module = FHeader->getModule(index);
                }
                if (module != nullptr) {
                    // Both fields are filled in before Init, which receives the module and may
                    // read them.
                    module->hwndParent = FOwnerWindow;
                    module->hDllInstance = FLibrary.Handle();
                    // Init runs without the lock, so the filler passes its blocks on unchanged
                    // meanwhile. A missing Init counts as success and a nonzero result as failure;
                    // FActive is published only after success.
                    if (module->Init == nullptr || module->Init(module) == 0) {
                        std::lock_guard<std::mutex> guard(FModuleLock);
                        FActive = module;
                        FModuleIndex = index;
                    }
                }
                FDone.Set();
                break;
            }
            case WM_DSP_DEACTIVATE:
                QuitModule();
                FDone.Set();
                break;
            case WM_DSP_CONFIG: {
                winampDSPModule* module;
                {
                    std::lock_guard<std::mutex> guard(FModuleLock);
                    module = FActive;
                }
                // Called outside the lock, so a configuration dialog that stays open does not hold
                // up the sample routine. The module cannot be quit meanwhile, since quitting
                // happens on this same thread.
                if (module != nullptr && module->Config != nullptr) module->Config(module);
                break;
            }
            default:
                break;  // plug-in windows of their own have no messages here
        }
    }
}

void TDSPThreadedPluginItemThread::HandleLoad(const std::string& FileName) {
    Unload();
    winampDSPHeader* header = OpenPlugin(FileName, FLibrary);
    if (header == nullptr) return;
    std::vector<std::string> names;
    // Modules are numbered without gaps: the first null ends the list, even if a higher number
    // would return one.
    for (int i = 0; i < kMaxModules; ++i) {
        winampDSPModule* module = header->getModule(i);
        if (module == nullptr) break;
        names.push_back(Text(module->description));
    }
    FHeader = header;
    FLoaded.store(true);
    std::lock_guard<std::mutex> guard(FModuleLock);
    FDescription = Text(header->description);
    FModuleNames = std::move(names);
    FModuleIndex = -1;
}

void TDSPThreadedPluginItemThread::QuitModule() {
    winampDSPModule* module;
    {
        // Taken away from the filler first, so its sample routine no longer runs.
        std::lock_guard<std::mutex> guard(FModuleLock);
        // The lock also waits for a sample call in progress. Quit then runs outside it, and a
        // second call finds FActive null and does nothing.
        module = FActive;
        FActive = nullptr;
        FModuleIndex = -1;
    }
    if (module != nullptr && module->Quit != nullptr) module->Quit(module);
}

void TDSPThreadedPluginItemThread::Unload() {
    // The module must be quit before the library closes, because its Quit routine is code inside
    // that library.
    QuitModule();
    FHeader = nullptr;
    FLoaded.store(false);
    FLibrary.Close();
}

int TDSPThreadedPluginItemThread::ModifySamples(void* Buffer, int Frames, int Bits, int Channels,
                                                int SampleRate) {
    // Held for the whole plug-in call, which is what makes QuitModule wait. Activation and
    // deactivation can therefore take as long as one block's processing.
    std::lock_guard<std::mutex> guard(FModuleLock);
    if (FActive == nullptr || FActive->ModifySamples == nullptr) return -1;
    return FActive->ModifySamples(FActive, static_cast<short int*>(Buffer), Frames, Bits, Channels,
                                  SampleRate);
}

// ---- TDSPThreadedPluginItem

TDSPThreadedPluginItem::~TDSPThreadedPluginItem() = default;

// Replaces the thread object rather than reusing it. Between the two swaps FThread is null and
// Process leaves blocks unchanged, so the filler never waits for a library to unload or load. The
// new thread becomes visible only once Load has returned, with no module active yet.
void TDSPThreadedPluginItem::SetFilename(const std::string& Value) {
    std::unique_ptr<TDSPThreadedPluginItemThread> old;
    {
        std::lock_guard<std::mutex> guard(FThreadLock);
        old.swap(FThread);
    }
    old.reset();  // unloads the previous plug-in and ends its thread
    FFilename = Value;
    auto thread = std::make_unique<TDSPThreadedPluginItemThread>();
    thread->FOwnerWindow = FOwnerWindow;
    SetThreadPriority(thread->ThreadId(), FPriority);
    thread->Load(FFilename);
    std::lock_guard<std::mutex> guard(FThreadLock);
    FThread = std::move(thread);
}

void TDSPThreadedPluginItem::SetPriority(TThreadPriority Value) {
    // Remembered as well as applied, so the thread that the next SetFilename creates gets the same
    // priority.
    FPriority = Value;
    if (FThread) SetThreadPriority(FThread->ThreadId(), Value);
}

void TDSPThreadedPluginItem::SetOwnerWindow(void* Value) {
    FOwnerWindow = Value;
    // Read by the thread when it activates a module; the activation message orders it.
    if (FThread) FThread->FOwnerWindow = Value;
}

void TDSPThreadedPluginItem::ActivateModule(int Index) {
    if (FThread) FThread->Activate(Index);
}

void TDSPThreadedPluginItem::DeactivateModule() {
    if (FThread) FThread->Deactivate();
}

void TDSPThreadedPluginItem::Configure() {
    // Posts and returns at once, unlike activation, so the caller is not held while the module's
    // configuration is open.
    if (FThread) FThread->Post(WM_DSP_CONFIG);
}

void TDSPThreadedPluginItem::Process(void* Buffer, uint32_t& Bytes, int SampleRate, int Channels,
                                     int Bits, bool Float) {
    // Bits of at least 8 and a positive channel count also keep frameBytes above zero for the
    // division below.
    if (!Enabled.load() || Float || Bits < 8 || Channels <= 0) return;
    std::lock_guard<std::mutex> guard(FThreadLock);
    if (!FThread || !FThread->Running()) return;
    const int frameBytes = (Bits / 8) * Channels;
    // A 4096-byte block of 16-bit stereo is 1024 frames. A module returning 1500 makes Bytes 6000,
    // one returning 3000 is held to 2048 frames or 8192 bytes, and a result of 0 empties the
    // block.
    const int frames = static_cast<int>(Bytes / static_cast<uint32_t>(frameBytes));
    const int result = FThread->ModifySamples(Buffer, frames, Bits, Channels, SampleRate);
    if (result < 0) return;  // no module active, or the module failed: the count stays
    // The buffer holds twice the frames handed in; a module claiming more is held to that.
    const int kept = std::min(result, 2 * frames);
    Bytes = static_cast<uint32_t>(kept) * static_cast<uint32_t>(frameBytes);
}

// ---- TDSPThreadedPluginList

TDSPThreadedPluginList::~TDSPThreadedPluginList() {
    // Declared outside the guarded scope, so the items, and with them their threads, end after the
    // lock is released.
    std::vector<std::unique_ptr<TDSPThreadedPluginItem>> items;
    {
        std::lock_guard<std::mutex> guard(FItemsLock);
        items.swap(FItems);
    }
}

bool TDSPThreadedPluginList::IsPlugin(const std::string& FileName) {
    TSharedLibrary library;
    return OpenPlugin(FileName, library) != nullptr;
}

void TDSPThreadedPluginList::SetDirectory(const std::string& Value) {
    const std::string dir = WithSlash(Value);
    if (Upper(dir) == Upper(FDirectory)) return;
    FDirectory = dir;

    std::vector<std::unique_ptr<TDSPThreadedPluginItem>> old;
    {
        std::lock_guard<std::mutex> guard(FItemsLock);
        old.swap(FItems);
    }
    // Done without the lock, as each item joins its thread. Process sees an empty list during this
    // and the scan below, and returns its length unchanged.
    old.clear();  // each item unloads its plug-in

    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str()); d != nullptr) {
        while (dirent* e = readdir(d)) {
            if (fnmatch("dsp_*.so", e->d_name, 0) == 0) names.emplace_back(e->d_name);
        }
        closedir(d);
    }
    // readdir gives no particular order, and the order of the list is the order in which the
    // plug-ins process the sound.
    std::sort(names.begin(), names.end());
    std::vector<std::unique_ptr<TDSPThreadedPluginItem>> items;
    for (const auto& name : names) {
        const std::string path = dir + name;
        // This probe opens and closes the library on the calling thread; SetFilename then loads it
        // again on the item's own thread.
        if (!IsPlugin(path)) continue;
        auto item = std::make_unique<TDSPThreadedPluginItem>();
        item->SetOwnerWindow(FOwnerWindow);
        item->SetFilename(path);
        items.push_back(std::move(item));
    }
    std::lock_guard<std::mutex> guard(FItemsLock);
    FItems = std::move(items);
}

void TDSPThreadedPluginList::SetOwnerWindow(void* Value) {
    FOwnerWindow = Value;
    std::lock_guard<std::mutex> guard(FItemsLock);
    for (auto& item : FItems) item->SetOwnerWindow(Value);
}

int TDSPThreadedPluginList::Count() const {
    std::lock_guard<std::mutex> guard(FItemsLock);
    return static_cast<int>(FItems.size());
}

TDSPThreadedPluginItem* TDSPThreadedPluginList::Items(int Index) const {
    std::lock_guard<std::mutex> guard(FItemsLock);
    if (Index < 0 || Index >= static_cast<int>(FItems.size())) return nullptr;
    return FItems[Index].get();
}

uint32_t TDSPThreadedPluginList::Process(void* Buffer, uint32_t Len, int SampleRate, int Channels,
                                         int Bits, bool Float) {
    // Held across the whole chain, so SetDirectory cannot take an item away while its module is
    // working on the block.
    std::lock_guard<std::mutex> guard(FItemsLock);
    FFormat = TFormat{Len, SampleRate, Channels, Bits, Float};
    if (FItems.empty() || Len == 0) return Len;
    // The modules work on a copy with room for twice the block (the plug-in convention),
    // so a module that returns more frames never writes past the caller's buffer.
    uint32_t bytes = Len;
    bool copied = false;
    for (auto& item : FItems) {
        if (!item->Enabled.load()) continue;
        // The copy is made at the first enabled item, so a list with none enabled leaves the
        // caller's buffer alone and costs no copying.
        if (!copied) {
            if (FScratch.size() < 2 * static_cast<size_t>(Len)) FScratch.resize(2 * Len);
            std::memcpy(FScratch.data(), Buffer, Len);
            copied = true;
        } else if (FScratch.size() < 2 * static_cast<size_t>(bytes)) {
            // An earlier item may have enlarged the block: if 4096 bytes became 8192, the next one
            // needs 16384. Resizing keeps the samples already processed.
            FScratch.resize(2 * static_cast<size_t>(bytes));
        }
        item->Process(FScratch.data(), bytes, SampleRate, Channels, Bits, Float);
    }
    // At most Len bytes go back, even if more are reported. If fewer are reported, the end of the
    // caller's buffer keeps its original samples.
    if (copied) std::memcpy(Buffer, FScratch.data(), std::min(bytes, Len));
    if (bytes != Len && bytes != 0) DebugTrace(std::to_string(bytes));
    return bytes;
}

}  // namespace celdomo
