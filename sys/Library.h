// A plugin library: loaded as the host loads it, its exports looked up by name, freed; and
// which loaded module holds an address.
#pragma once
#include <cstdint>
#include <string>
#include <utility>

namespace sys {

struct LoadError {
    unsigned long code = 0;  // GetLastError (Windows); errno of a look at the file (Unix), else 0
    std::wstring message;    // Unix: dlerror's text (Windows: empty, the code says it)
};

class Library {
  public:
    Library() = default;
    ~Library() { Free(); }
    Library(Library&& o) noexcept : handle_(std::exchange(o.handle_, nullptr)) {}
    Library& operator=(Library&& o) noexcept {
        if (this != &o) {
            Free();
            handle_ = std::exchange(o.handle_, nullptr);
        }
        return *this;
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // As the host loads a plugin: Windows looks for the plugin's own DLLs beside it (the
    // altered search path, for an absolute path); Unix dlopen(RTLD_LAZY | RTLD_LOCAL), as
    // Double Commander, so a dependency beside it is found only through its own RUNPATH.
    static Library Load(const std::wstring& path, LoadError* error = nullptr);

    // Whether the library at `path` is still in this process (freed by every holder, it is
    // gone, and the next Load loads it afresh).
    static bool IsLoaded(const std::wstring& path);

    void* Symbol(const char* name) const;
    template <class Fn>
    Fn Get(const char* name) const {
        return reinterpret_cast<Fn>(Symbol(name));
    }
    void Free();
    // Leaves it loaded for the rest of the process (a call still runs in it).
    void Keep() { handle_ = nullptr; }
    explicit operator bool() const { return handle_ != nullptr; }

  private:
    explicit Library(void* handle) : handle_(handle) {}
    void* handle_ = nullptr;
};

// The system's calls that load and free a library, as messages name them: "LoadLibrary" and
// "FreeLibrary" (Windows), "dlopen" and "dlclose" (Unix).
const wchar_t* LoadCallName();
const wchar_t* FreeCallName();

// The module holding `address`: its file name without the folder, and the address's offset
// from the module's base. False when no module holds it.
bool ModuleOf(const void* address, std::wstring& module, uintptr_t& offset);

}  // namespace sys
