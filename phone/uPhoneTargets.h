#pragma once
#include <memory>
#include <vector>

#include "phone/uPhoneTarget.h"
#include "phone/uRingWebServer.h"

namespace celdomo {

// Any phone on the network: Send offers the ring over HTTP (TRingWebServer), hands the
// address to OnAddress for the QR code, and returns when a whole download happened (the
// offer stays up for the rest of its time, for a phone that fetches again) or the offer
// ended. One target for each network the machine is on, so the user picks the interface:
// "qr" the default route's, "qr:<name>" the others (loopback left out); with an interface
// in the options, only that one, as "qr".
class TQrCodeProvider : public TTargetProvider {
public:
    explicit TQrCodeProvider(TWebOfferOptions Options = {});
    std::vector<TPhoneTarget> Reachable() override;
    bool Owns(const std::string& Id) const override {
        return Id == "qr" || Id.rfind("qr:", 0) == 0;
    }
    TSendResult Send(const std::string& Id, const TRingToSend& Ring, const TSendEvents& Events,
                     const std::atomic<bool>& Cancel) override;
    // Ends the offer now (closing the window does).
    void Stop() { FServer.Stop(); }
    TRingWebServer& Server() { return FServer; }

private:
    TWebOfferOptions FOptions;
    TRingWebServer FServer;
};

// The suite's ring service (the upload of TUpLoadThr); the result is the ring's id there.
class TRingServiceProvider : public TTargetProvider {
public:
    std::vector<TPhoneTarget> Reachable() override;
    bool Owns(const std::string& Id) const override { return Id == "ringservice"; }
    TSendResult Send(const std::string& Id, const TRingToSend& Ring, const TSendEvents& Events,
                     const std::atomic<bool>& Cancel) override;
};

// Every way to a phone, asked in one place: the window and ringsend list what is reachable
// now and send to one target by its id.
// Threading: as TTargetProvider: one thread at a time for List and Send.
class TPhoneTargets {
public:
    // The mounted phones, phones on USB, KDE Connect, GSConnect, the QR code and the ring
    // service.
    explicit TPhoneTargets(TWebOfferOptions QrOptions = {});
    // Made of the given providers (tests).
    explicit TPhoneTargets(std::vector<std::unique_ptr<TTargetProvider>> Providers);

    // In the providers' order. A phone gvfs has mounted is listed once, as the mount: libmtp
    // could not open it.
    std::vector<TPhoneTarget> List();
    TSendResult Send(const std::string& Id, const TRingToSend& Ring, const TSendEvents& Events,
                     const std::atomic<bool>& Cancel);
    // The QR code provider, if there is one (to end its offer).
    TQrCodeProvider* QrCode();

private:
    std::vector<std::unique_ptr<TTargetProvider>> FProviders;
};

}  // namespace celdomo
