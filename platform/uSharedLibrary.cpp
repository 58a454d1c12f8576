/*
 * Wraps dlopen, dlsym and dlclose around one handle and keeps the error text of a failed Open or
 * lookup. Open closes the previous library first, so a failed Open leaves nothing open, and
 * pointers taken from the old library must be treated as dead. Giving a handle away, by a move or
 * by KeepLoaded, nulls FHandle, which is what stops the destructor from closing it.
 */
#include "platform/uSharedLibrary.h"

#include <dlfcn.h>

#include <utility>

namespace celdomo {
namespace {

std::string LoaderError(const std::string& Fallback) {
    const char* text = dlerror();
    return text != nullptr ? std::string(text) : Fallback;
}

}  // namespace

TSharedLibrary::~TSharedLibrary() { Close(); }

TSharedLibrary::TSharedLibrary(TSharedLibrary&& Other) noexcept
    : FHandle(std::exchange(Other.FHandle, nullptr)),
      FName(std::move(Other.FName)),
      FError(std::move(Other.FError)) {
    // A moved-from string has no guaranteed content, so both are emptied to match the null handle.
    Other.FName.clear();
    Other.FError.clear();
}

TSharedLibrary& TSharedLibrary::operator=(TSharedLibrary&& Other) noexcept {
    if (this != &Other) {
        Close();
        FHandle = std::exchange(Other.FHandle, nullptr);
        FName = std::exchange(Other.FName, {});
        FError = std::exchange(Other.FError, {});
    }
    return *this;
}

// RTLD_NOW makes unresolved functions fail in Open rather than at their first call.
int TSharedLibrary::DefaultFlags() { return RTLD_NOW | RTLD_LOCAL; }

bool TSharedLibrary::Open(const std::string& Name, int Flags) {
    Close();
    FHandle = dlopen(Name.c_str(), Flags);
    if (FHandle == nullptr) {
        FError = LoaderError(Name + ": cannot be loaded");
        return false;
    }
    FName = Name;
    FError.clear();
    return true;
}

void TSharedLibrary::Close() {
    if (FHandle != nullptr) dlclose(FHandle);
    FHandle = nullptr;
    FName.clear();
    FError.clear();
}

void TSharedLibrary::KeepLoaded() {
    FHandle = nullptr;
    FName.clear();
}

void* TSharedLibrary::Address(const char* Name) {
    if (FHandle == nullptr) {
        FError = std::string(Name) + ": no library open";
        return nullptr;
    }
    dlerror();  // a null symbol value is told from a missing one by the loader's error state
    void* address = dlsym(FHandle, Name);
    if (address == nullptr) {
        FError = LoaderError(std::string(Name) + ": symbol is null");
        return nullptr;
    }
    FError.clear();
    return address;
}

}  // namespace celdomo
