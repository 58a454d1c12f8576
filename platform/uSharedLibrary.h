#pragma once
#include <string>

namespace celdomo {

// One shared library opened at run time (dlopen), closed when the object goes. Move-only:
// exactly one object owns a handle. A name without '/' is looked up the way the dynamic
// loader does ("libm.so.6"); a name with one is taken as a path.
// Threading: not thread-safe (a lookup records its error text): one owner at a time. The
// owners here resolve every entry point once, then only call through the pointers.
class TSharedLibrary {
public:
    TSharedLibrary() = default;
    ~TSharedLibrary();
    TSharedLibrary(TSharedLibrary&& Other) noexcept;
    TSharedLibrary& operator=(TSharedLibrary&& Other) noexcept;
    TSharedLibrary(const TSharedLibrary&) = delete;
    TSharedLibrary& operator=(const TSharedLibrary&) = delete;

    // Closes what was open, then opens Name with the dlopen Flags (RTLD_NOW | RTLD_LOCAL when
    // not given). False when it cannot be loaded; Error() then says why.
    bool Open(const std::string& Name, int Flags = DefaultFlags());
    // Harmless when nothing is open.
    void Close();
    bool IsOpen() const { return FHandle != nullptr; }

    // The entry point Name as the function (or object) pointer type T; nullptr when the library
    // is not open or has no such symbol, Error() then says why.
    template <typename T>
    T Symbol(const char* Name) {
        return reinterpret_cast<T>(Address(Name));
    }
    // Fills Slot with Symbol<T>(Name); true when found.
    template <typename T>
    bool Bind(const char* Name, T& Slot) {
        Slot = Symbol<T>(Name);
        return Slot != nullptr;
    }

    // The loader's text for the last failed Open or Symbol; empty after a success.
    const std::string& Error() const { return FError; }
    // The name the library was opened under; empty when none.
    const std::string& Name() const { return FName; }
    // The raw handle, still owned by this object (plug-in interfaces that ask for it).
    void* Handle() const { return FHandle; }
    // Gives the handle up without closing it: the library stays loaded until the process ends
    // (for code that may still run while static objects are destroyed).
    void KeepLoaded();

    static int DefaultFlags();

private:
    void* Address(const char* Name);

    void* FHandle = nullptr;
    std::string FName;
    std::string FError;
};

}  // namespace celdomo
