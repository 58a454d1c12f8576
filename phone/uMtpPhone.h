#pragma once
#include <string>

#include "phone/uPhoneTarget.h"

namespace celdomo {

// Android phones on USB that nothing holds, reached through libmtp (opened at run time:
// without it the provider lists nothing). The ring goes into the folder for its type at the
// top of the phone's first writable storage (found or created), under a name not taken yet
// (numbered); a send that fails removes the object it began. A device gvfs holds cannot be
// opened: that is "device busy", and the mounted-phone provider is the way to it.
// Threading: one thread at a time; libmtp is set up once for the process.
class TMtpPhoneProvider : public TTargetProvider {
public:
    // The library to open; tests give one that is not there.
    explicit TMtpPhoneProvider(std::string Library = "libmtp.so.9");
    std::vector<TPhoneTarget> Reachable() override;
    bool Owns(const std::string& Id) const override;
    TSendResult Send(const std::string& Id, const TRingToSend& Ring, const TSendEvents& Events,
                     const std::atomic<bool>& Cancel) override;
    // False when libmtp could not be loaded (then the provider lists nothing).
    bool Available();

private:
    std::string FLibrary;
};

}  // namespace celdomo
