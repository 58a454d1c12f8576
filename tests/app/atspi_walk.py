#!/usr/bin/python3
"""Walks a running program's accessible tree over the AT-SPI bus, the way a screen reader
reaches it, and checks the window, its buttons, bars and list by the names of one language.
    atspi_walk.py BUS_ADDRESS PROGRAM_NAME LANGUAGE(zh|en)
Only single-property reads are used: Qt's bridge answers no Properties.GetAll."""
import sys
import time

from gi.repository import Gio, GLib

ACCESSIBLE = "org.a11y.atspi.Accessible"
VALUE = "org.a11y.atspi.Value"

# What a listener must find, per language: the window's title, buttons by name, bars by name
# (with a value inside their range) and the named list of recommended rings.
EXPECTED = {
    "zh": {
        "window": "Celdomo铃声制作软件",
        "buttons": ["打开歌曲", "播放", "暂停", "试听", "标记开始", "标记结束", "保存铃声",
                    "发送到手机", "最小化", "关闭"],
        "sliders": ["播放进度", "截取段", "增大倍数"],
        "lists": ["推荐铃声"],
        "combo items": ["默认", "语音", "中等", "良好", "很好"],
    },
    "en": {
        "window": "Celdomo Ringtone Maker",
        "buttons": ["Open a song", "Play", "Pause", "Preview", "Set start", "Set end",
                    "Save the ring", "Send to phone", "Minimise", "Close"],
        "sliders": ["Play position", "Section", "Gain"],
        "lists": ["Recommended rings"],
        "combo items": ["Default", "Voice", "Medium", "Good", "Best"],
    },
}


def main():
    address, program, language = sys.argv[1:4]
    want = EXPECTED[language]
    bus = Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
        | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)

    def call(name, path, iface, method, args=None):
        return bus.call_sync(name, path, iface, method, args, None, 0, 5000, None).unpack()

    def prop(name, path, iface, key):
        return call(name, path, "org.freedesktop.DBus.Properties", "Get",
                    GLib.Variant("(ss)", (iface, key)))[0]

    def children(name, path):
        return call(name, path, ACCESSIBLE, "GetChildren")[0]

    # The program registers with the registry when its window opens; wait for it by name.
    app = None
    for _ in range(200):
        for name, path in children("org.a11y.atspi.Registry",
                                   "/org/a11y/atspi/accessible/root"):
            if prop(name, path, ACCESSIBLE, "Name") == program:
                app = (name, path)
        if app:
            break
        time.sleep(0.1)
    if not app:
        sys.exit("FAIL: %s never appeared on the accessibility bus" % program)

    found = []  # (role, name, depth, (bus name, path))

    def walk(name, path, depth):
        role = call(name, path, ACCESSIBLE, "GetRoleName")[0]
        found.append((role, prop(name, path, ACCESSIBLE, "Name"), depth, (name, path)))
        for child in children(name, path):
            walk(child[0], child[1], depth + 1)

    # The application itself is left out of the reads: only its children are walked.
    for child in children(*app):
        walk(child[0], child[1], 1)

    faults = []
    windows = [n for role, n, depth, _ in found if depth == 1]
    if want["window"] not in windows:
        faults.append("no window %r among %r" % (want["window"], windows))
    frames = [n for role, n, depth, _ in found if depth == 1 and role == "frame"]
    if want["window"] not in frames:
        faults.append("the window %r is not announced as a frame" % want["window"])
    buttons = {n for role, n, _, _ in found if role == "push button"}
    for b in want["buttons"]:
        if b not in buttons:
            faults.append("no push button %r" % b)
    for s in want["sliders"]:
        at = [where for role, n, _, where in found if role == "slider" and n == s]
        if not at:
            faults.append("no slider %r" % s)
            continue
        name, path = at[0]
        value = prop(name, path, VALUE, "CurrentValue")
        low = prop(name, path, VALUE, "MinimumValue")
        high = prop(name, path, VALUE, "MaximumValue")
        if not low <= value <= high or high <= low:
            faults.append("slider %r value %r outside %r..%r" % (s, value, low, high))
    lists = {n for role, n, _, _ in found if role == "list"}
    for name in want["lists"]:
        if name not in lists:
            faults.append("no list %r among %r" % (name, sorted(lists)))
    items = {n for role, n, _, _ in found if role == "list item"}
    for name in want["combo items"]:
        if name not in items:
            faults.append("no list item %r" % name)
    if faults:
        for role, n, depth, _ in found:
            print("  " * depth + "%s %r" % (role, n))
        sys.exit("FAIL: " + "; ".join(faults))
    print("walked %d objects of %s in %s" % (len(found), program, language))


if __name__ == "__main__":
    main()
