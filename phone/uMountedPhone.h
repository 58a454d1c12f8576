#pragma once
#include <functional>
#include "phone/uPhoneTarget.h"

#include "platform/uDiskManager.h"
#include "platform/uDispatcher.h"

namespace celdomo {

// Phones the desktop has mounted (gvfs over MTP), reached through GIO: the ring is copied
// with g_file_copy under a hidden temporary name into the storage's folder for its type,
// checked, then moved to its own name (numbered when the name is taken), so a failure
// leaves no partial file. libmtp cannot open a device gvfs holds, so this is the way to a
// mounted phone. "folder:PATH" sends to a folder laid out like a mount (storages below it,
// or a storage itself): gvfs's FUSE folder of a phone, or a stand-in in the tests.
// GIO is loaded on the first use; without it the provider lists nothing.
// Threading: one thread at a time (see TTargetProvider). GIO's volume monitor belongs to the
// main thread: Reachable asks it there, through the dispatcher current at construction (at
// once when there is none, as in a tool without an event loop).
class TMountedPhoneProvider : public TTargetProvider {
public:
    // Mounts: the desktop's mounts (tests give stand-ins); DesktopMounts when not given.
    explicit TMountedPhoneProvider(std::function<std::vector<TMountedVolume>()> Mounts = {});
    std::vector<TPhoneTarget> Reachable() override;
    bool Owns(const std::string& Id) const override;
    TSendResult Send(const std::string& Id, const TRingToSend& Ring, const TSendEvents& Events,
                     const std::atomic<bool>& Cancel) override;

private:
    std::function<std::vector<TMountedVolume>()> FMounts;
    TDispatcher* FMainThread;
};

}  // namespace celdomo
