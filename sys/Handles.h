// Small uncopyable owners for Win32 handles, and a typed GetProcAddress.
#pragma once
#include <windows.h>

#include <utility>

// Holds one handle and closes it through Traits, which gives the value that means empty and the
// call that closes. Moving leaves the source empty, so the handle is not closed twice.
template <class H, class Traits>
class UniqueHandle {
  public:
    UniqueHandle() = default;
    explicit UniqueHandle(H h) : h_(h) {}
    ~UniqueHandle() { reset(); }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& o) noexcept : h_(std::exchange(o.h_, Traits::invalid())) {}
    UniqueHandle& operator=(UniqueHandle&& o) noexcept {
        if (this != &o) reset(std::exchange(o.h_, Traits::invalid()));
        return *this;
    }
    // The held handle is closed before h is stored, so h must not be the one already held.
    void reset(H h = Traits::invalid()) {
        if (h_ != Traits::invalid()) Traits::close(h_);
        h_ = h;
    }
    // Gives up ownership without closing; the caller has to close the handle from then on.
    H release() { return std::exchange(h_, Traits::invalid()); }
    H get() const { return h_; }
    // For calls that write a handle through a pointer: the old one is closed first, since the call
    // would overwrite it.
    H* put() {
        reset();
        return &h_;
    }
    explicit operator bool() const { return h_ != Traits::invalid(); }

  private:
    H h_ = Traits::invalid();
};

struct ModuleTraits {
    static HMODULE invalid() { return nullptr; }
    static void close(HMODULE h) { FreeLibrary(h); }
};
struct KeyTraits {
    static HKEY invalid() { return nullptr; }
    static void close(HKEY h) { RegCloseKey(h); }
};
// CreateFile reports failure as INVALID_HANDLE_VALUE, while calls such as CreateEvent return null,
// hence two traits that both end in CloseHandle.
struct FileTraits {
    static HANDLE invalid() { return INVALID_HANDLE_VALUE; }
    static void close(HANDLE h) { CloseHandle(h); }
};
struct KernelTraits {
    static HANDLE invalid() { return nullptr; }
    static void close(HANDLE h) { CloseHandle(h); }
};
struct GdiTraits {
    static HGDIOBJ invalid() { return nullptr; }
    static void close(HGDIOBJ h) { DeleteObject(h); }
};

using ModuleHandle = UniqueHandle<HMODULE, ModuleTraits>;
using RegKey = UniqueHandle<HKEY, KeyTraits>;
using FileHandle = UniqueHandle<HANDLE, FileTraits>;
using KernelHandle = UniqueHandle<HANDLE, KernelTraits>;
using GdiObject = UniqueHandle<HGDIOBJ, GdiTraits>;

// Null when the module has no such export; nothing checks that Fn matches the function's real
// signature.
template <class Fn>
Fn GetProc(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}
