#pragma once
#include <gio/gio.h>

#include <string>

namespace celdomo {

// GIO (with GLib and GObject) bound at run time: the phone targets and the mounted-phone
// search use it only when asked, and without it they are simply absent. The headers give
// the types; every call goes through these pointers, never through a link-time symbol
// (macros such as G_IO_ERROR call a function, so use FIoErrorQuark instead).
// Threading: the table is filled once, under std::call_once, and only read afterwards; the
// GIO calls themselves are thread-safe as GIO documents them.
struct TGioLibrary {
    decltype(&g_free) Free = nullptr;
    decltype(&g_error_free) ErrorFree = nullptr;
    decltype(&g_object_ref) ObjectRef = nullptr;
    decltype(&g_object_unref) ObjectUnref = nullptr;
    decltype(&g_list_free_full) ListFreeFull = nullptr;
    decltype(&g_io_error_quark) IoErrorQuark = nullptr;
    decltype(&g_dbus_error_quark) DBusErrorQuark = nullptr;
    decltype(&g_cancellable_new) CancellableNew = nullptr;
    decltype(&g_cancellable_cancel) CancellableCancel = nullptr;

    decltype(&g_file_new_for_path) FileNewForPath = nullptr;
    decltype(&g_file_new_for_uri) FileNewForUri = nullptr;
    decltype(&g_file_get_child) FileGetChild = nullptr;
    decltype(&g_file_get_uri) FileGetUri = nullptr;
    decltype(&g_file_get_path) FileGetPath = nullptr;
    decltype(&g_file_get_uri_scheme) FileGetUriScheme = nullptr;
    decltype(&g_file_query_exists) FileQueryExists = nullptr;
    decltype(&g_file_query_info) FileQueryInfo = nullptr;
    decltype(&g_file_query_filesystem_info) FileQueryFilesystemInfo = nullptr;
    decltype(&g_file_make_directory) FileMakeDirectory = nullptr;
    decltype(&g_file_copy) FileCopy = nullptr;
    decltype(&g_file_move) FileMove = nullptr;
    decltype(&g_file_delete) FileDelete = nullptr;
    decltype(&g_file_enumerate_children) FileEnumerateChildren = nullptr;
    decltype(&g_file_enumerator_next_file) EnumeratorNextFile = nullptr;
    decltype(&g_file_info_get_name) InfoGetName = nullptr;
    decltype(&g_file_info_get_file_type) InfoGetFileType = nullptr;
    decltype(&g_file_info_get_size) InfoGetSize = nullptr;
    decltype(&g_file_info_get_attribute_uint64) InfoGetAttributeUint64 = nullptr;
    decltype(&g_file_info_has_attribute) InfoHasAttribute = nullptr;

    decltype(&g_volume_monitor_get) VolumeMonitorGet = nullptr;
    decltype(&g_volume_monitor_get_mounts) VolumeMonitorGetMounts = nullptr;
    decltype(&g_mount_get_root) MountGetRoot = nullptr;
    decltype(&g_mount_get_name) MountGetName = nullptr;

    decltype(&g_dbus_address_get_for_bus_sync) DBusAddressForBus = nullptr;
    decltype(&g_dbus_connection_new_for_address_sync) DBusConnectionNewForAddress = nullptr;
    decltype(&g_dbus_connection_call_sync) DBusCallSync = nullptr;
    decltype(&g_dbus_error_get_remote_error) DBusErrorGetRemoteError = nullptr;
    decltype(&g_variant_new) VariantNew = nullptr;
    decltype(&g_variant_get) VariantGet = nullptr;
    decltype(&g_variant_unref) VariantUnref = nullptr;
    decltype(&g_variant_n_children) VariantNChildren = nullptr;
    decltype(&g_variant_get_child_value) VariantGetChildValue = nullptr;
    decltype(&g_variant_get_string) VariantGetString = nullptr;
    decltype(&g_variant_get_boolean) VariantGetBoolean = nullptr;
    decltype(&g_variant_get_variant) VariantGetVariant = nullptr;
    decltype(&g_variant_is_of_type) VariantIsOfType = nullptr;
    decltype(&g_variant_lookup_value) VariantLookupValue = nullptr;
    decltype(&g_variant_builder_new) VariantBuilderNew = nullptr;
    decltype(&g_variant_builder_unref) VariantBuilderUnref = nullptr;
    decltype(&g_variant_builder_add) VariantBuilderAdd = nullptr;
};

// The loaded library, or nullptr when GIO cannot be loaded (then Error says why). Loaded on
// the first call and kept for the life of the process: GObject types cannot be unloaded.
const TGioLibrary* Gio();
std::string GioLoadError();

// The text of a GError, and frees it. Empty for nullptr.
std::string TakeGioError(const TGioLibrary& Lib, GError* Error);

}  // namespace celdomo
