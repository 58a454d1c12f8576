#!/usr/bin/python3
# Stand-ins for the KDE Connect daemon and GSConnect on a private session bus: the same names,
# objects and methods the phone targets use, three devices each (one reachable and paired,
# one not reachable, one not paired), and a record of every call, one line each, in argv[1].
# Prints "READY <bus address> <pid>" when both names are taken. Ends (and its session with it)
# when the test process argv[2] is gone, so a test that dies leaves no bus behind.
import os
import sys

from gi.repository import Gio, GLib

RECORD = open(sys.argv[1], "a", buffering=1)
KDE_DEVICES = {
    "a1b2c3_pixel": ("Pixel 7", True, True),
    "d4e5f6_away": ("Away Phone", False, True),
    "a7b8c9_stranger": ("Stranger", True, False),
}
GSC_DEVICES = {
    "gs_pixel": ("GS Pixel", True, True),
    "gs_away": ("GS Away", False, True),
    "gs_stranger": ("GS Stranger", True, False),
}
XML = """
<node>
  <interface name="org.kde.kdeconnect.daemon">
    <method name="devices">
      <arg type="b" direction="in"/><arg type="b" direction="in"/>
      <arg type="as" direction="out"/>
    </method>
  </interface>
  <interface name="org.kde.kdeconnect.device">
    <property name="name" type="s" access="read"/>
  </interface>
  <interface name="org.kde.kdeconnect.device.share">
    <method name="shareUrl"><arg type="s" direction="in"/></method>
  </interface>
  <interface name="org.freedesktop.DBus.ObjectManager">
    <method name="GetManagedObjects"><arg type="a{oa{sa{sv}}}" direction="out"/></method>
  </interface>
  <interface name="org.gtk.Actions">
    <method name="Activate">
      <arg type="s" direction="in"/><arg type="av" direction="in"/>
      <arg type="a{sv}" direction="in"/>
    </method>
  </interface>
</node>
"""
NODE = Gio.DBusNodeInfo.new_for_xml(XML)
GSC_ROOT = "/org/gnome/Shell/Extensions/GSConnect"


def record(*words):
    RECORD.write(" ".join(str(w) for w in words) + "\n")


def on_call(conn, sender, path, interface, method, params, invocation):
    args = params.unpack()
    if method == "devices":
        reachable, paired = args
        record("kdeconnect devices", reachable, paired)
        ids = [i for i, (_, r, p) in KDE_DEVICES.items()
               if (r or not reachable) and (p or not paired)]
        invocation.return_value(GLib.Variant("(as)", (ids,)))
    elif method == "shareUrl":
        record("kdeconnect share", path.split("/")[-2], args[0])
        invocation.return_value(None)
    elif method == "GetManagedObjects":
        objects = {}
        for i, (name, connected, paired) in GSC_DEVICES.items():
            objects[GSC_ROOT + "/Device/" + i] = {
                "org.gnome.Shell.Extensions.GSConnect.Device": {
                    "Name": GLib.Variant("s", name),
                    "Connected": GLib.Variant("b", connected),
                    "Paired": GLib.Variant("b", paired),
                }
            }
        invocation.return_value(GLib.Variant("(a{oa{sa{sv}}})", (objects,)))
    elif method == "Activate":
        action, parameter, _ = params.unpack()
        record("gsconnect activate", path.split("/")[-1], action,
               repr([list(p) if isinstance(p, tuple) else p for p in parameter]))
        invocation.return_value(None)


def on_property(conn, sender, path, interface, name):
    return GLib.Variant("s", KDE_DEVICES[path.split("/")[-1]][0])


def interface(name):
    return NODE.lookup_interface(name)


conn = Gio.bus_get_sync(Gio.BusType.SESSION, None)
conn.register_object("/modules/kdeconnect", interface("org.kde.kdeconnect.daemon"), on_call,
                     None, None)
for device in KDE_DEVICES:
    base = "/modules/kdeconnect/devices/" + device
    conn.register_object(base, interface("org.kde.kdeconnect.device"), on_call, on_property,
                         None)
    conn.register_object(base + "/share", interface("org.kde.kdeconnect.device.share"),
                         on_call, None, None)
conn.register_object(GSC_ROOT, interface("org.freedesktop.DBus.ObjectManager"), on_call, None,
                     None)
for device in GSC_DEVICES:
    conn.register_object(GSC_ROOT + "/Device/" + device, interface("org.gtk.Actions"), on_call,
                         None, None)
for name in ("org.kde.kdeconnect", "org.gnome.Shell.Extensions.GSConnect"):
    reply = conn.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "RequestName",
                           GLib.Variant("(su)", (name, 4)), None, 0, -1, None)
    if reply.unpack()[0] != 1:
        sys.exit("cannot own " + name)
print("READY", os.environ["DBUS_SESSION_BUS_ADDRESS"], os.getpid(), flush=True)
loop = GLib.MainLoop()
TEST_PID = int(sys.argv[2]) if len(sys.argv) > 2 else 0


def test_alive():
    try:
        os.kill(TEST_PID, 0)
        return True
    except ProcessLookupError:
        loop.quit()
        return False


if TEST_PID > 0:
    GLib.timeout_add(500, test_alive)
loop.run()
