/*
 * Holds the small text rules the providers and the web server share: messages for errors, folder
 * names, and the names and escapes of files. The functions keep no state and work on bytes, so
 * UTF-8 passes through the name functions unchanged.
 */
#include "phone/uPhoneTarget.h"

namespace celdomo {

const char* TextOf(TSendError Error) {
    switch (Error) {
        case TSendError::None:
            return "sent";
        case TSendError::NoPhone:
            return "no phone found";
        case TSendError::Locked:
            return "phone is locked or not in file-transfer mode";
        case TSendError::Busy:
            return "device busy";
        case TSendError::NoSpace:
            return "not enough space";
        case TSendError::NotTaken:
            return "the phone did not take the file";
        case TSendError::RingUnreadable:
            return "the ring cannot be read";
        case TSendError::NotFetched:
            return "no phone fetched the ring in time";
        case TSendError::Cancelled:
            return "cancelled";
    }
    // Reached by a value outside the enumerators. With no default above, a compiler can warn when
    // a new error has no text.
    return "unknown";
}

const char* FolderOf(TRingType Type) {
    switch (Type) {
        case TRingType::Notification:
            return "Notifications";
        case TRingType::Alarm:
            return "Alarms";
        case TRingType::Ringtone:
            break;
    }
    return "Ringtones";
}

std::string NumberedName(const std::string& FileName, int Number) {
    if (Number <= 1) return FileName;
    const size_t dot = FileName.rfind('.');
    // A leading dot is not an extension: ".mp3" with 2 becomes ".mp3 (2)", while "a.b.mp3" becomes
    // "a.b (2).mp3".
    const bool hasExtension = dot != std::string::npos && dot > 0;
    const std::string stem = hasExtension ? FileName.substr(0, dot) : FileName;
    const std::string extension = hasExtension ? FileName.substr(dot) : std::string();
    return stem + " (" + std::to_string(Number) + ")" + extension;
}

std::string PercentEncode(const std::string& Text, bool KeepSlash) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    // The byte must be unsigned: where char is signed, a UTF-8 byte would give a negative index
    // into kHex. "é" (C3 A9) becomes "%C3%A9".
    for (unsigned char c : Text) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~' ||
                          (KeepSlash && c == '/');
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string BaseName(const std::string& Path) {
    const size_t slash = Path.rfind('/');
    // A path that ends in a slash gives an empty name.
    return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

std::string RingName(const TRingToSend& Ring) {
    std::string name = Ring.Name.empty() ? BaseName(Ring.FileName) : Ring.Name;
    // A slash would make the name a path, so "AC/DC" becomes "AC_DC".
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    return name;
}

}  // namespace celdomo
