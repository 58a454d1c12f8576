#pragma once
// GLib, GObject and GIO lock with their own futex code, which ThreadSanitizer (without an
// instrumented GLib) cannot see: it reports races between GLib's worker threads inside GLib.
// A test executable that calls GIO includes this once; the hook is read only by TSan.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libglib-2.0.so.0\n"
           "race:libgobject-2.0.so.0\n"
           "race:libgio-2.0.so.0\n";
}
