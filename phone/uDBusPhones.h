#pragma once
#include "phone/uPhoneTarget.h"

namespace celdomo {

// Paired phones of the KDE Connect daemon (org.kde.kdeconnect on the session bus): the list
// is its reachable and paired devices, a ring goes through the device's share plugin
// (shareUrl with the ring's file:// address). The daemon sends on its own, so success means
// it took the ring over; where the phone keeps it is the phone's choice.
// GDBus (GIO, opened at run time) calls it synchronously, without a main loop; nothing is
// started on the bus that is not running.
// Threading: one thread at a time (see TTargetProvider).
class TKdeConnectProvider : public TTargetProvider {
public:
    std::vector<TPhoneTarget> Reachable() override;
    bool Owns(const std::string& Id) const override;
    TSendResult Send(const std::string& Id, const TRingToSend& Ring, const TSendEvents& Events,
                     const std::atomic<bool>& Cancel) override;
};

// Paired, connected phones of GSConnect (GNOME Shell's KDE Connect), listed through its
// object manager; a ring goes through the device's "shareFile" action (org.gtk.Actions).
class TGSConnectProvider : public TTargetProvider {
public:
    std::vector<TPhoneTarget> Reachable() override;
    bool Owns(const std::string& Id) const override;
    TSendResult Send(const std::string& Id, const TRingToSend& Ring, const TSendEvents& Events,
                     const std::atomic<bool>& Cancel) override;
};

// file:///... for an absolute path, every byte but unreserved ones and '/' percent-encoded.
std::string FileUri(const std::string& AbsolutePath);

}  // namespace celdomo
