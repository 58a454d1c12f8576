/*
 * Gathers the ways to deliver a ring behind one list and one Send. TPhoneTargets asks its
 * providers in order for what is reachable, and later routes a send to the first provider that
 * owns the id. The QR provider delivers by serving the ring on the local network until somebody
 * fetches it; the ring service provider wraps an upload with its own thread and turns its events
 * into a blocking call. Outcomes, failures included, come back as a TSendResult.
 */
#include "phone/uPhoneTargets.h"

#include <chrono>
#include <thread>

#include "online/uUpLoadThr.h"
#include "phone/uDBusPhones.h"
#include "phone/uMountedPhone.h"
#include "phone/uMtpPhone.h"
#include "platform/uDispatcher.h"

namespace celdomo {

TQrCodeProvider::TQrCodeProvider(TWebOfferOptions Options) : FOptions(std::move(Options)) {}

std::vector<TPhoneTarget> TQrCodeProvider::Reachable() {
    const char* const name = "any phone on this network (QR code)";
    // Worked out again at each listing when the options name no interface, so a changed default
    // route moves "qr" to the new network.
    const std::string chosen =
        FOptions.Interface.empty() ? DefaultRouteInterface() : FOptions.Interface;
    std::vector<TPhoneTarget> out;
    for (const TNetInterface& item : NetInterfaces()) {
        const std::string detail = item.Name + " " + item.Address;
        if (item.Name == chosen) {
            // Put in front whatever the system's order, so the chosen network leads the QR
            // targets.
            out.insert(out.begin(), {TTargetKind::QrCode, "qr", name, detail});
        } else if (FOptions.Interface.empty() && item.Name != "lo") {
            out.push_back({TTargetKind::QrCode, "qr:" + item.Name, name, detail});
        }
    }
    // Only the first address of an interface.
    std::vector<TPhoneTarget> unique;
    for (TPhoneTarget& target : out) {
        bool seen = false;
        for (const TPhoneTarget& u : unique) seen = seen || u.Id == target.Id;
        if (!seen) unique.push_back(std::move(target));
    }
    return unique;
}

TSendResult TQrCodeProvider::Send(const std::string& Id, const TRingToSend& Ring,
                                  const TSendEvents& Events, const std::atomic<bool>& Cancel) {
    TWebOfferOptions options = FOptions;
    // "qr:wlan0" picks wlan0 for this send alone, as options is a copy. Plain "qr" keeps the
    // configured interface, and if that is empty the server looks up the default route itself.
    if (Id.rfind("qr:", 0) == 0) options.Interface = Id.substr(3);
    std::string error;
    if (!FServer.Start(Ring.FileName, options, error, Ring.Name)) {
        // The server tells its failures apart by text alone, so this prefix must stay in step with
        // the message in TRingWebServer::Start. The other failures there concern the network or
        // the address and become NoPhone.
        const bool unreadable = error.rfind("cannot read", 0) == 0;
        return {unreadable ? TSendError::RingUnreadable : TSendError::NoPhone, error, {}};
    }
    if (Events.OnAddress) Events.OnAddress(FServer.Address());
    // Returns without stopping the server, so the offer outlives this call; the next Start, Stop
    // or the timer ends it.
    if (FServer.WaitFetched(Cancel)) {
        return {TSendError::None, {}, "fetched by " + FServer.FetchedBy()};
    }
    // Checked after the fetch, so a ring that was fetched just as the user cancelled still counts
    // as sent.
    if (Cancel.load()) {
        FServer.Stop();
        return {TSendError::Cancelled, {}, {}};
    }
    // Neither fetched nor cancelled: the time ran out, or Stop was called from elsewhere.
    return {TSendError::NotFetched, "the offer ended", {}};
}

std::vector<TPhoneTarget> TRingServiceProvider::Reachable() {
    return {{TTargetKind::RingService, "ringservice", "ring service"}};
}

TSendResult TRingServiceProvider::Send(const std::string&, const TRingToSend& Ring,
                                       const TSendEvents& Events, const std::atomic<bool>& Cancel) {
    TUpLoadThr upload("0", Ring.Song, Ring.FileName, std::to_string(Ring.BitrateKbps),
                      std::to_string(Ring.SongSeconds), Ring.Singer);
    std::atomic<bool> done{false};
    upload.OnProgress = [&](TUpLoadThr*, double Percent) {
        // The value is scaled as a fraction: 0.25 is passed on as 250 of 1000, which TPhoneSendJob
        // shows as 25 percent.
        if (Events.OnProgress) Events.OnProgress(static_cast<int64_t>(Percent * 1000), 1000);
    };
    upload.OnSuccess = [&](TUpLoadThr*) { done.store(true); };
    upload.OnFailure = [&](TUpLoadThr*) { done.store(true); };
    upload.Start();
    // The upload's events run on this thread's dispatcher when it has one: serve them.
    TDispatcher* here = TDispatcher::Current();
    // Cancel is passed on once, but the loop goes on until the upload reports its end, since the
    // handlers above refer to locals of this function. Without ServeInvokes, an event queued for
    // this thread would never run and done would stay false.
    for (bool cancelled = false; !done.load();) {
        if (here) here->ServeInvokes();
        if (!cancelled && Cancel.load()) {
            upload.Cancel();
            cancelled = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The success or failure event may come before the upload's thread has ended, so wait before
    // reading its result fields.
    upload.WaitFor();
    // Success is tested before Cancel: a cancel that came too late to stop the upload does not
    // hide the ring's id.
    if (!upload.FFailed) return {TSendError::None, {}, upload.FReply};
    if (Cancel.load()) return {TSendError::Cancelled, upload.FError, {}};
    using F = TUpLoadThr::TFailure;
    const TSendError error =
        upload.FFailure == F::RingUnreadable ? TSendError::RingUnreadable : TSendError::NotTaken;
    return {error, upload.FError, {}};
}

TPhoneTargets::TPhoneTargets(TWebOfferOptions QrOptions) {
    // This order is also the order of List, and ChooseTarget falls back to the first entry, so a
    // mounted phone is preferred to the QR code.
    FProviders.push_back(std::make_unique<TMountedPhoneProvider>());
    FProviders.push_back(std::make_unique<TMtpPhoneProvider>());
    FProviders.push_back(std::make_unique<TKdeConnectProvider>());
    FProviders.push_back(std::make_unique<TGSConnectProvider>());
    FProviders.push_back(std::make_unique<TQrCodeProvider>(std::move(QrOptions)));
    FProviders.push_back(std::make_unique<TRingServiceProvider>());
}

TPhoneTargets::TPhoneTargets(std::vector<std::unique_ptr<TTargetProvider>> Providers)
    : FProviders(std::move(Providers)) {}

std::vector<TPhoneTarget> TPhoneTargets::List() {
    std::vector<TPhoneTarget> out;
    for (auto& provider : FProviders) {
        for (TPhoneTarget& target : provider->Reachable()) out.push_back(std::move(target));
    }
    // The filter runs on the complete list, so it works whichever provider is asked first.
    bool mounted = false;
    for (const TPhoneTarget& target : out)
        mounted = mounted || target.Kind == TTargetKind::MtpMount;
    if (mounted) {
        std::erase_if(out, [](const TPhoneTarget& t) { return t.Kind == TTargetKind::MtpUsb; });
    }
    return out;
}

TSendResult TPhoneTargets::Send(const std::string& Id, const TRingToSend& Ring,
                                const TSendEvents& Events, const std::atomic<bool>& Cancel) {
    // The id is not checked against List: a remembered id goes straight to its provider, which
    // must report a target that has gone.
    for (auto& provider : FProviders) {
        if (provider->Owns(Id)) return provider->Send(Id, Ring, Events, Cancel);
    }
    return {TSendError::NoPhone, "no such target: " + Id, {}};
}

// The pointer stays owned by FProviders and is valid as long as this object lives.
TQrCodeProvider* TPhoneTargets::QrCode() {
    for (auto& provider : FProviders) {
        if (auto* qr = dynamic_cast<TQrCodeProvider*>(provider.get())) return qr;
    }
    return nullptr;
}

}  // namespace celdomo
