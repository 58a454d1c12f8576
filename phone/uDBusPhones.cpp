/*
 * Lists the phones that KDE Connect and GSConnect offer on the D-Bus session bus and asks those
 * services to send a ringtone file. GIO is called through a table of functions obtained at run
 * time. Each listing and each share opens its own TBus. A Send first goes through PrepareShare,
 * which lists the devices again, and then makes one call to the service. The prefix of a target id
 * ties it to its provider. Success means that the service accepted the request, not that the phone
 * has the file.
 */
#include "phone/uDBusPhones.h"

#include <climits>
#include <cstdlib>
#include <memory>

#include "platform/uGioLibrary.h"

namespace celdomo {
namespace {

// Both limits hold for a single call; a KDE Connect listing makes one more call for each device it
// names.
constexpr int kListTimeoutMs = 2000;
constexpr int kShareTimeoutMs = 10000;

// The two device paths end in '/' so that an id can be appended directly; kGscDevices also serves
// as the prefix that picks out device objects.
const char* const kKdeService = "org.kde.kdeconnect";
const char* const kKdeDevices = "/modules/kdeconnect/devices/";
const char* const kGscService = "org.gnome.Shell.Extensions.GSConnect";
const char* const kGscRoot = "/org/gnome/Shell/Extensions/GSConnect";
const char* const kGscDevices = "/org/gnome/Shell/Extensions/GSConnect/Device/";
const char* const kGscDeviceInterface = "org.gnome.Shell.Extensions.GSConnect.Device";

// GLib represents a type as its type string, so the cast is enough. Text must be a valid type
// string and outlive the use of the result.
const GVariantType* Type(const char* Text) { return reinterpret_cast<const GVariantType*>(Text); }

// Carries the function table because the release function is reached through it. Each TVariantRef
// gives back one reference, so wrap only values whose reference is owned here.
struct TVariantUnref {
    const TGioLibrary* Gio;
    void operator()(GVariant* Value) const {
        if (Value) Gio->VariantUnref(Value);
    }
};
using TVariantRef = std::unique_ptr<GVariant, TVariantUnref>;

// A connection of our own to the session bus, closed with this object: GIO's shared one
// would end the process when the bus goes away, and would keep an address changed since.
struct TBus {
    const TGioLibrary* G = nullptr;
    GDBusConnection* Connection = nullptr;
    std::string Error;

    // A failure leaves Connection null and the reason in Error. Callers must test Connection
    // before they use the other methods, which rely on G and the connection without checking.
    TBus() : G(Gio()) {
        if (!G) {
            Error = "GIO cannot be loaded: " + GioLoadError();
            return;
        }
        GError* error = nullptr;
        gchar* address = G->DBusAddressForBus(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!address) {
            Error = TakeGioError(*G, error);
            return;
        }
        // The message bus flag makes GIO register with the bus on connecting; without it, calls
        // addressed to a service name would not be routed.
        Connection = G->DBusConnectionNewForAddress(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        // Freed before the result is looked at, so success and failure both release it.
        G->Free(address);
        if (!Connection) Error = TakeGioError(*G, error);
    }
    ~TBus() {
        if (Connection) G->ObjectUnref(Connection);
    }
    TBus(const TBus&) = delete;
    TBus& operator=(const TBus&) = delete;

    // A call that never starts a service; Parameters is consumed. Null on an error, which
    // then fills Failure: NoPhone when the service or the object is not there.
    TVariantRef Call(const char* Service, const std::string& Path, const char* Interface,
                     const char* Method, GVariant* Parameters, const char* ReplyType, int TimeoutMs,
                     TSendResult* Failure = nullptr) const {
        GError* error = nullptr;
        // GIO turns a reply of another type than ReplyType into an error, so callers that name a
        // type may take the reply apart without testing its shape. A null ReplyType accepts any
        // reply.
        GVariant* reply =
            G->DBusCallSync(Connection, Service, Path.c_str(), Interface, Method, Parameters,
                            ReplyType ? Type(ReplyType) : nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                            TimeoutMs, nullptr, &error);
        // The domain is compared before the code, because error codes are unique only within their
        // domain. Errors other than these three, a timeout for instance, stay NotTaken.
        if (!reply && Failure) {
            Failure->Error = TSendError::NotTaken;
            if (error && error->domain == G->DBusErrorQuark() &&
                (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN ||
                 error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
                 error->code == G_DBUS_ERROR_UNKNOWN_OBJECT)) {
                Failure->Error = TSendError::NoPhone;
            }
            Failure->Detail = TakeGioError(*G, error);
        } else if (!reply) {
            // No one asked for the reason, but the error still belongs to this call and has to be
            // freed.
            G->ErrorFree(error);
        }
        return TVariantRef(reply, TVariantUnref{G});
    }

    // The child holds a reference of its own and stays valid after Value is released.
    TVariantRef Child(GVariant* Value, size_t Index) const {
        return TVariantRef(G->VariantGetChildValue(Value, Index), TVariantUnref{G});
    }
    // Copies the text, since GLib's pointer lasts only as long as the value; that lets callers
    // pass a temporary Child. Null or another type gives "".
    std::string String(GVariant* Value) const {
        return Value && G->VariantIsOfType(Value, G_VARIANT_TYPE_STRING)
                   ? G->VariantGetString(Value, nullptr)
                   : std::string();
    }
    // A missing key or a value that is not a boolean counts as false.
    bool Boolean(GVariant* Dict, const char* Key) const {
        TVariantRef value(G->VariantLookupValue(Dict, Key, G_VARIANT_TYPE_BOOLEAN),
                          TVariantUnref{G});
        return value && G->VariantGetBoolean(value.get());
    }
};

// D-Bus object path elements allow only letters, digits and '_': an id from outside that
// has anything else is no device of ours (and never reaches GDBus, which would refuse it).
bool IsPathElement(const std::string& Id) {
    // With '/' refused as well, an id appended to a device path adds exactly one element and
    // cannot lead to another object.
    if (Id.empty() || Id.size() > 255) return false;
    for (char c : Id) {
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

bool AbsoluteRing(const TRingToSend& Ring, std::string& Path, TSendResult& Failure) {
    // The service runs in its own working folder, so a relative name would mean nothing to it.
    // realpath also resolves links and fails when the file does not exist.
    char resolved[PATH_MAX];
    if (!realpath(Ring.FileName.c_str(), resolved)) {
        Failure = {TSendError::RingUnreadable, "cannot find " + Ring.FileName, {}};
        return false;
    }
    Path = resolved;
    return true;
}

// Before a share is asked for: the ring's absolute path, and Id (Prefix + a device) one of
// the devices Provider lists now. False with Failure filled otherwise.
bool PrepareShare(TTargetProvider& Provider, const std::string& Id, const std::string& Prefix,
                  const TRingToSend& Ring, const std::atomic<bool>& Cancel, std::string& Path,
                  std::string& Device, TSendResult& Failure) {
    // The ring comes first because that check needs no bus.
    if (!AbsoluteRing(Ring, Path, Failure)) return false;
    // rfind from position 0 is a starts-with test: "kdeconnect:ab_1" gives "ab_1". An id with
    // another prefix gives "", which IsPathElement refuses.
    Device = Id.rfind(Prefix, 0) == 0 ? Id.substr(Prefix.size()) : std::string();
    bool listed = false;
    if (IsPathElement(Device)) {
        for (const TPhoneTarget& target : Provider.Reachable()) listed = listed || target.Id == Id;
    }
    if (!listed) {
        Failure = {TSendError::NoPhone, "no reachable paired device " + Id, {}};
        return false;
    }
    // Tested after the listing, which may have taken seconds. From here on a cancel has no effect,
    // as the share call is given nothing to cancel it with.
    if (Cancel.load()) {
        Failure = {TSendError::Cancelled, {}, {}};
        return false;
    }
    return true;
}

}  // namespace

std::string FileUri(const std::string& AbsolutePath) {
    return "file://" + PercentEncode(AbsolutePath, true);
}

// Any failure on the way to the device list gives an empty list, so a missing service looks the
// same as no phone.
std::vector<TPhoneTarget> TKdeConnectProvider::Reachable() {
    std::vector<TPhoneTarget> out;
    TBus bus;
    if (!bus.Connection) return out;
    const TGioLibrary& g = *bus.G;
    // The two TRUE arguments ask for devices that are reachable and paired.
    TVariantRef reply =
        bus.Call(kKdeService, "/modules/kdeconnect", "org.kde.kdeconnect.daemon", "devices",
                 g.VariantNew("(bb)", TRUE, TRUE), "(as)", kListTimeoutMs);
    if (!reply) return out;
    TVariantRef ids = bus.Child(reply.get(), 0);
    const size_t count = g.VariantNChildren(ids.get());
    for (size_t i = 0; i < count && i < 64; ++i) {
        const std::string id = bus.String(bus.Child(ids.get(), i).get());
        if (!IsPathElement(id)) continue;
        // The devices call returns ids alone, so the name takes a call per device. If that fails
        // or the name is empty, the id is shown instead.
        TVariantRef name = bus.Call(
            kKdeService, kKdeDevices + id, "org.freedesktop.DBus.Properties", "Get",
            g.VariantNew("(ss)", "org.kde.kdeconnect.device", "name"), "(v)", kListTimeoutMs);
        std::string shown = id;
        if (name) {
            // The name is wrapped twice: the reply is a tuple holding a variant, and the variant
            // holds the string.
            TVariantRef boxed = bus.Child(name.get(), 0);
            TVariantRef inner(g.VariantGetVariant(boxed.get()), TVariantUnref{&g});
            if (!bus.String(inner.get()).empty()) shown = bus.String(inner.get());
        }
        out.push_back({TTargetKind::KdeConnect, "kdeconnect:" + id, shown});
    }
    return out;
}

bool TKdeConnectProvider::Owns(const std::string& Id) const {
    return Id.rfind("kdeconnect:", 0) == 0;
}

TSendResult TKdeConnectProvider::Send(const std::string& Id, const TRingToSend& Ring,
                                      const TSendEvents&, const std::atomic<bool>& Cancel) {
    TSendResult result;
    std::string path, device;
    if (!PrepareShare(*this, Id, "kdeconnect:", Ring, Cancel, path, device, result)) return result;
    TBus bus;
    if (!bus.Connection) return {TSendError::NoPhone, bus.Error, {}};
    // Call fills result when it fails, so a null reply can return it directly. The content of a
    // reply is not looked at; that one came is the success.
    TVariantRef reply = bus.Call(
        kKdeService, kKdeDevices + device + "/share", "org.kde.kdeconnect.device.share", "shareUrl",
        bus.G->VariantNew("(s)", FileUri(path).c_str()), nullptr, kShareTimeoutMs, &result);
    if (!reply) return result;
    return {TSendError::None, {}, "handed to KDE Connect"};
}

// One call returns all objects with their interfaces and properties, so unlike KDE Connect no
// further call per device is needed.
std::vector<TPhoneTarget> TGSConnectProvider::Reachable() {
    std::vector<TPhoneTarget> out;
    TBus bus;
    if (!bus.Connection) return out;
    const TGioLibrary& g = *bus.G;
    TVariantRef reply = bus.Call(kGscService, kGscRoot, "org.freedesktop.DBus.ObjectManager",
                                 "GetManagedObjects", nullptr, "(a{oa{sa{sv}}})", kListTimeoutMs);
    if (!reply) return out;
    TVariantRef objects = bus.Child(reply.get(), 0);
    const size_t count = g.VariantNChildren(objects.get());
    for (size_t i = 0; i < count && i < 64; ++i) {
        // Child 0 of an entry is the object path, child 1 the map from interface name to
        // properties.
        TVariantRef entry = bus.Child(objects.get(), i);
        const std::string path = g.VariantGetString(bus.Child(entry.get(), 0).get(), nullptr);
        if (path.rfind(kGscDevices, 0) != 0) continue;
        const std::string id = path.substr(std::string(kGscDevices).size());
        if (!IsPathElement(id)) continue;
        TVariantRef interfaces = bus.Child(entry.get(), 1);
        TVariantRef props(
            g.VariantLookupValue(interfaces.get(), kGscDeviceInterface, Type("a{sv}")),
            TVariantUnref{&g});
        // A device object may stand for a phone that is known but away or not paired, so both
        // properties must be true. Objects without the device interface have no props and drop out
        // here too.
        if (!props || !bus.Boolean(props.get(), "Connected") ||
            !bus.Boolean(props.get(), "Paired")) {
            continue;
        }
        TVariantRef name(g.VariantLookupValue(props.get(), "Name", G_VARIANT_TYPE_STRING),
                         TVariantUnref{&g});
        // A missing name is null here; String makes it "" and the id is shown.
        const std::string shown = bus.String(name.get());
        out.push_back({TTargetKind::GSConnect, "gsconnect:" + id, shown.empty() ? id : shown});
    }
    return out;
}

bool TGSConnectProvider::Owns(const std::string& Id) const {
    return Id.rfind("gsconnect:", 0) == 0;
}

TSendResult TGSConnectProvider::Send(const std::string& Id, const TRingToSend& Ring,
                                     const TSendEvents&, const std::atomic<bool>& Cancel) {
    TSendResult result;
    std::string path, device;
    if (!PrepareShare(*this, Id, "gsconnect:", Ring, Cancel, path, device, result)) return result;
    TBus bus;
    if (!bus.Connection) return {TSendError::NoPhone, bus.Error, {}};
    const TGioLibrary& g = *bus.G;
    // Activate("shareFile", [<(path, open afterwards)>], {}).
    GVariantBuilder* parameter = g.VariantBuilderNew(Type("av"));
    // Activate takes its parameter as an array of variants, here with one element: the tuple boxed
    // by "v".
    g.VariantBuilderAdd(parameter, "v", g.VariantNew("(sb)", path.c_str(), FALSE));
    GVariantBuilder* platform = g.VariantBuilderNew(Type("a{sv}"));
    // Ends both builders and takes over their contents, so they may be released only after this.
    // The platform data stays an empty map, which the signature still requires.
    GVariant* arguments = g.VariantNew("(sava{sv})", "shareFile", parameter, platform);
    g.VariantBuilderUnref(parameter);
    g.VariantBuilderUnref(platform);
    // Call consumes the arguments whether or not it succeeds, so they are not released here.
    TVariantRef reply = bus.Call(kGscService, kGscDevices + device, "org.gtk.Actions", "Activate",
                                 arguments, nullptr, kShareTimeoutMs, &result);
    if (!reply) return result;
    return {TSendError::None, {}, "handed to GSConnect"};
}

}  // namespace celdomo
