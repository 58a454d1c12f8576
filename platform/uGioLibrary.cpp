/*
 * Loads GIO at run time and hands out one process-wide table of its functions. Gio and
 * GioLoadError both go through the same once flag, so whichever is called first does the loading
 * and the other sees its outcome. The result is all or nothing: callers get the complete table, or
 * nullptr with the reason kept in gError.
 */
#include "platform/uGioLibrary.h"

#include <mutex>

#include "platform/uSharedLibrary.h"

namespace celdomo {
namespace {

std::once_flag gLoadOnce;
TGioLibrary gLib;
// Set last, after every symbol is bound. gLib may be partly filled after a failed load, so this
// flag and not the table's contents decides what Gio returns.
bool gLoaded = false;
std::string gError;

// Runs at most once. It reports failure through gError and returns normally, which uses up the
// once flag: a failed load is not tried again in this process.
void Load() {
    TSharedLibrary lib;
    if (!lib.Open("libgio-2.0.so.0")) {
        gError = lib.Error();
        return;
    }
    TGioLibrary& g = gLib;
    // dlsym on GIO's handle finds GLib's and GObject's symbols too: they are its dependencies.
    const bool ok =
        lib.Bind("g_free", g.Free) && lib.Bind("g_error_free", g.ErrorFree) &&
        lib.Bind("g_object_ref", g.ObjectRef) && lib.Bind("g_object_unref", g.ObjectUnref) &&
        lib.Bind("g_list_free_full", g.ListFreeFull) &&
        lib.Bind("g_io_error_quark", g.IoErrorQuark) &&
        lib.Bind("g_dbus_error_quark", g.DBusErrorQuark) &&
        lib.Bind("g_cancellable_new", g.CancellableNew) &&
        lib.Bind("g_cancellable_cancel", g.CancellableCancel) &&
        lib.Bind("g_file_new_for_path", g.FileNewForPath) &&
        lib.Bind("g_file_new_for_uri", g.FileNewForUri) &&
        lib.Bind("g_file_get_child", g.FileGetChild) && lib.Bind("g_file_get_uri", g.FileGetUri) &&
        lib.Bind("g_file_get_path", g.FileGetPath) &&
        lib.Bind("g_file_get_uri_scheme", g.FileGetUriScheme) &&
        lib.Bind("g_file_query_exists", g.FileQueryExists) &&
        lib.Bind("g_file_query_info", g.FileQueryInfo) &&
        lib.Bind("g_file_query_filesystem_info", g.FileQueryFilesystemInfo) &&
        lib.Bind("g_file_make_directory", g.FileMakeDirectory) &&
        lib.Bind("g_file_copy", g.FileCopy) && lib.Bind("g_file_move", g.FileMove) &&
        lib.Bind("g_file_delete", g.FileDelete) &&
        lib.Bind("g_file_enumerate_children", g.FileEnumerateChildren) &&
        lib.Bind("g_file_enumerator_next_file", g.EnumeratorNextFile) &&
        lib.Bind("g_file_info_get_name", g.InfoGetName) &&
        lib.Bind("g_file_info_get_file_type", g.InfoGetFileType) &&
        lib.Bind("g_file_info_get_size", g.InfoGetSize) &&
        lib.Bind("g_file_info_get_attribute_uint64", g.InfoGetAttributeUint64) &&
        lib.Bind("g_file_info_has_attribute", g.InfoHasAttribute) &&
        lib.Bind("g_volume_monitor_get", g.VolumeMonitorGet) &&
        lib.Bind("g_volume_monitor_get_mounts", g.VolumeMonitorGetMounts) &&
        lib.Bind("g_mount_get_root", g.MountGetRoot) &&
        lib.Bind("g_mount_get_name", g.MountGetName) &&
        lib.Bind("g_dbus_address_get_for_bus_sync", g.DBusAddressForBus) &&
        lib.Bind("g_dbus_connection_new_for_address_sync", g.DBusConnectionNewForAddress) &&
        lib.Bind("g_dbus_connection_call_sync", g.DBusCallSync) &&
        lib.Bind("g_dbus_error_get_remote_error", g.DBusErrorGetRemoteError) &&
        lib.Bind("g_variant_new", g.VariantNew) && lib.Bind("g_variant_get", g.VariantGet) &&
        lib.Bind("g_variant_unref", g.VariantUnref) &&
        lib.Bind("g_variant_n_children", g.VariantNChildren) &&
        lib.Bind("g_variant_get_child_value", g.VariantGetChildValue) &&
        lib.Bind("g_variant_get_string", g.VariantGetString) &&
        lib.Bind("g_variant_get_boolean", g.VariantGetBoolean) &&
        lib.Bind("g_variant_get_variant", g.VariantGetVariant) &&
        lib.Bind("g_variant_is_of_type", g.VariantIsOfType) &&
        lib.Bind("g_variant_lookup_value", g.VariantLookupValue) &&
        lib.Bind("g_variant_builder_new", g.VariantBuilderNew) &&
        lib.Bind("g_variant_builder_unref", g.VariantBuilderUnref) &&
        lib.Bind("g_variant_builder_add", g.VariantBuilderAdd);
    // The chain stops at the first symbol that cannot be bound, so a single missing function makes
    // the whole library count as absent. Callers therefore need no null checks on individual
    // pointers.
    if (!ok) {
        gError = lib.Error();
        return;
    }
    // lib is a local, but the pointers in gLib are used long after this function returns, so the
    // library must stay mapped.
    lib.KeepLoaded();
    gLoaded = true;
}

}  // namespace

const TGioLibrary* Gio() {
    // Threads that arrive during the first call wait here until Load has finished, and its writes
    // are visible to them afterwards. That is why gLoaded and gLib are read without a lock.
    std::call_once(gLoadOnce, Load);
    return gLoaded ? &gLib : nullptr;
}

std::string GioLoadError() {
    // Triggers the load itself, so it may be called before Gio; the text is empty when loading
    // succeeded.
    std::call_once(gLoadOnce, Load);
    return gError;
}

std::string TakeGioError(const TGioLibrary& Lib, GError* Error) {
    if (!Error) return {};
    // The message belongs to Error, so it must be copied before the free below. The caller's
    // pointer is dangling after this call and must not be used or freed again.
    std::string text = Error->message ? Error->message : "unknown GIO error";
    Lib.ErrorFree(Error);
    return text;
}

}  // namespace celdomo
