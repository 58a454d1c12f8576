#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ring/uRingType.h"

namespace celdomo {

// How a send ended. The window shows each kind in its own language; TextOf gives English
// for the command line.
enum class TSendError {
    None,
    NoPhone,         // the target is not there (unplugged, not paired, no such device)
    Locked,          // the phone is locked or not in file-transfer mode (it shows no storage)
    Busy,            // another program holds the device
    NoSpace,         // not enough space on the phone
    NotTaken,        // the phone (or its service) did not take the file
    RingUnreadable,  // the ring file cannot be read
    NotFetched,      // nobody fetched the ring while it was offered
    Cancelled,
};
const char* TextOf(TSendError Error);

enum class TTargetKind { MtpMount, MtpUsb, KdeConnect, GSConnect, QrCode, RingService };

// One place a ring can go now. Id is "kind:detail" and names it for Send and for
// remembering the last target ("mtp:mtp://Pixel_7/", "mtp-usb:1:5", "kdeconnect:<id>",
// "gsconnect:<id>", "qr" (the default route's network) or "qr:<interface>", "ringservice",
// "folder:/path" for a phone storage by its folder).
struct TPhoneTarget {
    TTargetKind Kind = TTargetKind::QrCode;
    std::string Id;
    std::string Name;         // what the user sees: the phone's name, "any phone on this network"
    std::string Detail = {};  // more to tell targets of one kind apart: "wlan0 192.168.1.5"
};

struct TRingToSend {
    std::string FileName;
    // The ring's name on the phone; empty: the file's own name.
    std::string Name;
    // What it is for on the phone: chooses the folder where the phone has folders.
    TRingType Type = TRingType::Ringtone;
    // For the ring service's form; the phone targets use only the file.
    std::string Song, Singer;
    int SongSeconds = 0;
    int BitrateKbps = 0;
};

struct TSendResult {
    TSendError Error = TSendError::None;
    std::string Detail;  // the library's own words, for diagnostics
    // Where it went: the file's place on the phone, the service's ring id, the address that
    // was fetched, or "handed over" for a service that sends on its own.
    std::string Delivered;
    bool Ok() const { return Error == TSendError::None; }
};

// Progress of one send: bytes done of bytes in all (Total 0 while it is not known).
// Address: for the QR target, the address the phone should open (called once, before the
// wait for the phone).
struct TSendEvents {
    std::function<void(int64_t Done, int64_t Total)> OnProgress;
    std::function<void(const std::string& Address)> OnAddress;
};

// One family of targets. Reachable lists what can be used now; Send delivers one ring and
// returns when it is there or has failed (a failure leaves no partial file on the phone).
// Threading: Reachable and Send may run on any one thread at a time (the window runs them on
// a worker); Cancel may be set from any thread and is read during the send.
class TTargetProvider {
public:
    virtual ~TTargetProvider() = default;
    virtual std::vector<TPhoneTarget> Reachable() = 0;
    // True when Id belongs to this provider.
    virtual bool Owns(const std::string& Id) const = 0;
    virtual TSendResult Send(const std::string& Id, const TRingToSend& Ring,
                             const TSendEvents& Events, const std::atomic<bool>& Cancel) = 0;
};

// "Ringtones", "Notifications" or "Alarms": the folder Android keeps each type in.
const char* FolderOf(TRingType Type);
// "ring.mp3" for 1, "ring (2).mp3" for 2 and so on.
std::string NumberedName(const std::string& FileName, int Number);
// Text with every byte but ASCII letters, digits, "-._~" (and '/' when KeepSlash) as %XX.
std::string PercentEncode(const std::string& Text, bool KeepSlash);
// The name the ring gets on the phone: Name, else the file's; '/' never passes.
std::string RingName(const TRingToSend& Ring);
// The last part of a path.
std::string BaseName(const std::string& Path);

}  // namespace celdomo
