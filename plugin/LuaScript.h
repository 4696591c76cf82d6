// Double Commander's Lua content scripts as a plugin: a `.lua` file that defines the interface's
// functions as globals, run in a Lua state of its own through a Lua library loaded at run time
// (as the host loads it: liblua5.1.so.0 unless named otherwise; 5.1 to 5.4 and LuaJIT). The
// script fills the same export table as a library, with shims of the same signatures that call
// into the state of the script whose plugin makes the call, so every role runs scripts unchanged.
#pragma once
#include <memory>
#include <string>

#include "sys/Library.h"

struct PluginExports;

// The library's file name where none is named: the host's default.
constexpr const wchar_t* DefaultLuaLibrary = L"liblua5.1.so.0";
// The environment variable that names the Lua library for this process and the evaluation
// processes it starts (the console's --lua sets it).
constexpr const wchar_t* LuaLibraryVariable = L"VX_LUA_LIBRARY";

// The script's load as messages name it: the host loads the file and runs its main chunk.
constexpr const wchar_t* ScriptLoadCallName = L"luaL_dofile";

// Whether `path` is a script rather than a library: it ends in ".lua", as the host tells them.
bool IsLuaScriptPath(const std::wstring& path);
// The Lua library this process uses: the variable's, else the default.
std::wstring LuaLibraryName();

class LuaScript {
  public:
    ~LuaScript();
    LuaScript(const LuaScript&) = delete;
    LuaScript& operator=(const LuaScript&) = delete;

    // Loads the Lua library, makes the state, runs the script's chunk; null with `error` said
    // when the library, the file or the chunk fails (Lua's own message, with file and line).
    static std::unique_ptr<LuaScript> Load(const std::wstring& path, sys::LoadError* error);
    // The shims of the global functions the script defines; the others stay null.
    void Fill(PluginExports& ex) const;

    // The script whose calls run on this thread now (set around each call by its plugin).
    static LuaScript*& Current();

    // A call into the script ended in a fault (a crash in the Lua library or a library it
    // loaded): the next call, on any thread, may enter the state.
    void CallCutShort();

    // The Lua error the latest call raised ("/path/x.lua:12: attempt to ..."), taken once.
    bool TakeError(std::wstring& message);
    const std::wstring& path() const { return path_; }
    // "Lua 5.1", "Lua 5.4", "LuaJIT 2.1": the runtime in use.
    std::wstring RuntimeName() const;

    struct Api;
    struct State;

  private:
    friend struct LuaCalls;
    LuaScript() = default;
    std::wstring path_;
    std::unique_ptr<Api> api_;
    std::unique_ptr<State> state_;
};
