#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/uEvent.h"
#include "platform/uMessageQueue.h"
#include "platform/uSharedLibrary.h"
#include "platform/uThreadPriority.h"
#include "player/uDSPPluginApi.h"

namespace celdomo {

// Messages of a plug-in item's thread.
constexpr uint32_t WM_DSP_LOAD = 0x6401;      // payload: the library's file name
constexpr uint32_t WM_DSP_UNLOAD = 0x6402;    // quit the module, unload, end the thread
constexpr uint32_t WM_DSP_ACTIVATE = 0x6403;  // WParam: module number
constexpr uint32_t WM_DSP_DEACTIVATE = 0x6404;
constexpr uint32_t WM_DSP_CONFIG = 0x6405;

// The thread that loads one plug-in library and drives its modules (their windows and
// configuration belong to this thread).
// Threading: the owner (the player's thread) creates it, posts to it and destroys it; the
// thread loads, unloads, activates and quits modules; ModifySamples is called by the filler
// thread. FModuleLock guards FActive and FModuleIndex, so a module is never quit while its
// sample routine runs. FDescription and FModuleNames are written by the load, which the
// owner waits for, and only read afterwards.
class TDSPThreadedPluginItemThread {
public:
    // Starts the thread and returns once its loop runs.
    TDSPThreadedPluginItemThread();
    // Unloads the library and ends the thread.
    ~TDSPThreadedPluginItemThread();
    TDSPThreadedPluginItemThread(const TDSPThreadedPluginItemThread&) = delete;
    TDSPThreadedPluginItemThread& operator=(const TDSPThreadedPluginItemThread&) = delete;

    // Loads FileName on the thread and waits until that finished (also when it failed).
    void Load(const std::string& FileName);
    void Post(uint32_t Msg, uint64_t WParam = 0) { FQueue.Post(Msg, WParam); }
    // Activate/deactivate and wait until the thread handled it.
    void Activate(int ModuleIndex);
    void Deactivate();

    bool Loaded() const { return FLoaded.load(); }
    bool Running() const { return FRunning.load(); }
    pid_t ThreadId() const { return FThreadId.load(); }
    std::string Description() const;
    std::vector<std::string> ModuleNames() const;
    int ModuleIndex() const;

    // Runs the active module over Frames frames of Buffer (which has room for twice as
    // many). Returns the frames it reports, or -1 when no module is active.
    int ModifySamples(void* Buffer, int Frames, int Bits, int Channels, int SampleRate);

private:
    void Run();
    void HandleLoad(const std::string& FileName);
    void QuitModule();
    void Unload();

    TMessageQueue FQueue;
    TEvent FStarted;
    TEvent FDone;  // a load, activation or deactivation was handled
    std::atomic<bool> FRunning{false};
    std::atomic<pid_t> FThreadId{0};
    std::atomic<bool> FLoaded{false};
    TSharedLibrary FLibrary;             // thread only
    winampDSPHeader* FHeader = nullptr;  // thread only
    mutable std::mutex FModuleLock;
    winampDSPModule* FActive = nullptr;        // guarded by FModuleLock
    int FModuleIndex = -1;                     // guarded by FModuleLock
    std::string FDescription;                  // guarded by FModuleLock
    std::vector<std::string> FModuleNames;     // guarded by FModuleLock
    std::atomic<void*> FOwnerWindow{nullptr};  // read when a module is activated
    std::thread FThread;

    friend class TDSPThreadedPluginItem;
};

// One plug-in library of the list.
// Threading: properties and module control belong to the player's thread; Process is called
// by the filler thread. FThreadLock guards which thread object FThread holds (Process runs
// under it, SetFilename swaps under it); Enabled is atomic.
class TDSPThreadedPluginItem {
public:
    TDSPThreadedPluginItem() = default;
    ~TDSPThreadedPluginItem();

    // Unloads the previous library, then starts a thread for FileName and loads it there.
    void SetFilename(const std::string& Value);
    const std::string& Filename() const { return FFilename; }
    void SetPriority(TThreadPriority Value);
    TThreadPriority Priority() const { return FPriority; }
    void SetOwnerWindow(void* Value);
    void* OwnerWindow() const { return FOwnerWindow; }

    // Module control, carried out by the item's thread.
    void ActivateModule(int Index);
    void DeactivateModule();
    void Configure();

    TDSPThreadedPluginItemThread* Thread() const { return FThread.get(); }

    // Runs the active module over the block; Bytes becomes the block's new byte count.
    // Leaves Bytes unchanged when the item does not act.
    void Process(void* Buffer, uint32_t& Bytes, int SampleRate, int Channels, int Bits, bool Float);

    std::atomic<bool> Enabled{false};

private:
    std::string FFilename;
    TThreadPriority FPriority = tpNormal;
    void* FOwnerWindow = nullptr;  // nullptr: the desktop
    mutable std::mutex FThreadLock;
    std::unique_ptr<TDSPThreadedPluginItemThread> FThread;  // guarded by FThreadLock
};

// The plug-in libraries of one folder, run in order over every block.
// Threading: Directory, OwnerWindow and the item accessors belong to the player's thread;
// Process runs on the filler thread. FItemsLock guards FItems (and FScratch, FFormat).
class TDSPThreadedPluginList {
public:
    TDSPThreadedPluginList() = default;
    ~TDSPThreadedPluginList();

    // A trailing '/' is added; the same folder again does nothing. Otherwise every item is
    // removed and one is added per plug-in library "dsp_*.so" of the folder (name order).
    void SetDirectory(const std::string& Value);
    const std::string& Directory() const { return FDirectory; }
    void SetOwnerWindow(void* Value);
    void* OwnerWindow() const { return FOwnerWindow; }

    int Count() const;
    // The item stays valid until the next SetDirectory.
    TDSPThreadedPluginItem* Items(int Index) const;

    // Runs the items in order; returns the byte count the last one reported. Len is not
    // changed: a plug-in may change the samples, never the block's length.
    uint32_t Process(void* Buffer, uint32_t Len, int SampleRate, int Channels, int Bits,
                     bool Float);

    // Whether FileName is a plug-in library: it exports the header function, its header is
    // recent enough and it has at least one module.
    static bool IsPlugin(const std::string& FileName);

private:
    struct TFormat {
        uint32_t Bytes = 0;
        int SampleRate = 0;
        int Channels = 0;
        int Bits = 0;
        bool Float = false;
    };
    std::string FDirectory;
    void* FOwnerWindow = nullptr;
    mutable std::mutex FItemsLock;
    std::vector<std::unique_ptr<TDSPThreadedPluginItem>> FItems;  // guarded by FItemsLock
    std::vector<uint8_t> FScratch;                                // guarded by FItemsLock
    TFormat FFormat;                                              // guarded by FItemsLock
};

}  // namespace celdomo
