// The Lua library's C API as the scripts' plugin uses it: our own declarations of the subset
// we call, looked up in the library loaded at run time (never linked), for 5.1 to 5.4 and
// LuaJIT.
#pragma once
#include <cstddef>
#include <cstdint>

#include "plugin/LuaScript.h"
#include "sys/Library.h"

struct lua_State;

using lua_Integer = long long;  // ptrdiff_t (5.1, 5.2) and long long (5.3, 5.4): 64 bits here
using lua_Number = double;

constexpr int LUA_TNIL = 0;
constexpr int LUA_TBOOLEAN = 1;
constexpr int LUA_TNUMBER = 3;
constexpr int LUA_TSTRING = 4;
constexpr int LUA_TFUNCTION = 6;
constexpr int LUA_GLOBALSINDEX_51 = -10002;  // 5.1 and LuaJIT; later versions have lua_getglobal
using LuaCFunction = int (*)(lua_State*);

// The subset of the C API the scripts need, looked up by name: the versions export different
// functions for the same thing (lua_pcall became lua_pcallk, lua_tointeger lua_tointegerx, the
// globals moved from a pseudo-index to functions of their own), so each has its fallback.
struct LuaScript::Api {
    sys::Library lib;
    int version = 501;  // 501 (also LuaJIT), 502, 503, 504
    bool jit = false;

    lua_State* (*newstate)() = nullptr;
    void (*openlibs)(lua_State*) = nullptr;
    void (*close)(lua_State*) = nullptr;
    int (*loadfile)(lua_State*, const char*) = nullptr;
    int (*loadfilex)(lua_State*, const char*, const char*) = nullptr;
    int (*pcall)(lua_State*, int, int, int) = nullptr;
    int (*pcallk)(lua_State*, int, int, int, intptr_t, void*) = nullptr;
    int (*gettop)(lua_State*) = nullptr;
    void (*settop)(lua_State*, int) = nullptr;
    int (*type)(lua_State*, int) = nullptr;
    const char* (*tolstring)(lua_State*, int, size_t*) = nullptr;
    lua_Integer (*tointeger)(lua_State*, int) = nullptr;
    lua_Integer (*tointegerx)(lua_State*, int, int*) = nullptr;
    lua_Number (*tonumber)(lua_State*, int) = nullptr;
    lua_Number (*tonumberx)(lua_State*, int, int*) = nullptr;
    int (*toboolean)(lua_State*, int) = nullptr;
    void (*pushinteger)(lua_State*, lua_Integer) = nullptr;
    const char* (*pushstring)(lua_State*, const char*) = nullptr;
    int (*getfield)(lua_State*, int, const char*) = nullptr;  // void in 5.1, 5.2: the result is unused
    void (*setfield)(lua_State*, int, const char*) = nullptr;
    int (*loadstring)(lua_State*, const char*) = nullptr;
    int (*getglobal)(lua_State*, const char*) = nullptr;
    void (*setglobal)(lua_State*, const char*) = nullptr;
    // for the host's helper tables: C functions, tables, the other values
    void (*pushcclosure)(lua_State*, LuaCFunction, int) = nullptr;
    void (*createtable)(lua_State*, int, int) = nullptr;
    void (*pushboolean)(lua_State*, int) = nullptr;
    void (*pushnil)(lua_State*) = nullptr;
    const char* (*pushlstring)(lua_State*, const char*, size_t) = nullptr;

    template <class F>
    bool Get(F& f, const char* name) {
        f = lib.Get<F>(name);
        return f != nullptr;
    }

    bool Resolve() {
        bool ok = Get(newstate, "luaL_newstate") && Get(openlibs, "luaL_openlibs") && Get(close, "lua_close") &&
                  Get(gettop, "lua_gettop") && Get(settop, "lua_settop") && Get(type, "lua_type") &&
                  Get(tolstring, "lua_tolstring") && Get(toboolean, "lua_toboolean") &&
                  Get(pushinteger, "lua_pushinteger") && Get(pushstring, "lua_pushstring") &&
                  Get(getfield, "lua_getfield") && Get(setfield, "lua_setfield") &&
                  Get(loadstring, "luaL_loadstring") && Get(pushcclosure, "lua_pushcclosure") &&
                  Get(createtable, "lua_createtable") && Get(pushboolean, "lua_pushboolean") &&
                  Get(pushnil, "lua_pushnil") && Get(pushlstring, "lua_pushlstring");
        ok = ok && (Get(loadfile, "luaL_loadfile") | Get(loadfilex, "luaL_loadfilex"));
        ok = ok && (Get(pcall, "lua_pcall") | Get(pcallk, "lua_pcallk"));
        ok = ok && (Get(tointegerx, "lua_tointegerx") | Get(tointeger, "lua_tointeger"));
        ok = ok && (Get(tonumberx, "lua_tonumberx") | Get(tonumber, "lua_tonumber"));
        Get(getglobal, "lua_getglobal");
        Get(setglobal, "lua_setglobal");
        jit = lib.Symbol("luaJIT_setmode") != nullptr;
        if (pcallk) version = lib.Symbol("lua_newuserdatauv") ? 504 : lib.Symbol("lua_rotate") ? 503 : 502;
        return ok;
    }

    int LoadFile(lua_State* L, const char* name) const { return loadfile ? loadfile(L, name) : loadfilex(L, name, nullptr); }
    int PCall(lua_State* L, int args, int results) const {
        return pcall ? pcall(L, args, results, 0) : pcallk(L, args, results, 0, 0, nullptr);
    }
    lua_Integer ToInteger(lua_State* L, int i) const { return tointegerx ? tointegerx(L, i, nullptr) : tointeger(L, i); }
    lua_Number ToNumber(lua_State* L, int i) const { return tonumberx ? tonumberx(L, i, nullptr) : tonumber(L, i); }
    void GetGlobal(lua_State* L, const char* name) const {
        if (getglobal)
            getglobal(L, name);
        else
            getfield(L, LUA_GLOBALSINDEX_51, name);
    }
    void SetGlobal(lua_State* L, const char* name) const {
        if (setglobal)
            setglobal(L, name);
        else
            setfield(L, LUA_GLOBALSINDEX_51, name);
    }
};
