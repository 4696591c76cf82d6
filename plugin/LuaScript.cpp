#include "plugin/LuaScript.h"

#include <algorithm>
#include <vector>
#include <mutex>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/SProc.h"
#include "plugin/ContPlug.h"
#include "plugin/ContentPlugin.h"
#include "sys/Files.h"
#include "sys/Text.h"

namespace {

struct lua_State;
using lua_Integer = long long;  // ptrdiff_t (5.1, 5.2) and long long (5.3, 5.4): 64 bits here
using lua_Number = double;

constexpr int LUA_TNIL = 0;
constexpr int LUA_TFUNCTION = 6;
constexpr int LUA_GLOBALSINDEX_51 = -10002;  // 5.1 and LuaJIT; later versions have lua_getglobal

}  // namespace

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
                  Get(loadstring, "luaL_loadstring");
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

struct LuaScript::State {
    lua_State* L = nullptr;
    // one call at a time, as the host makes them: a state is not to be entered twice at once
    std::recursive_mutex calls;
    int types[MaxFields] = {};  // each field's declared type, from the enumeration
    std::wstring error;         // the latest call's Lua error, until taken
    // The full text the script answered last: the host reads it by byte offsets, so a piece
    // longer than the buffer is handed on from here and the script is asked again at its end.
    int textField = -1;
    int textStart = 0;
    std::string text;
};

namespace {

// The host's helper tables, as far as they make sense without its window, in Lua itself (the
// same on every version): the file and path functions of SysUtils, LazUtf8's UTF-8 string
// functions, DC.LogWrite to stderr; what needs the window (Dialogs, Clipbrd, DC's panels and
// commands) raises an error that says so.
constexpr const char kHelpers[] = R"lua(
local function nowindow(name)
  return function() error(name .. ': there is no file manager window here', 2) end
end
local function kind(p)
  local f = io.open(p, 'r')
  if not f then return nil end
  local ok, _, code = f:read(0)
  f:close()
  if ok == nil and code == 21 then return 'folder' end
  return 'file'
end
SysUtils = {PathDelim = '/'}
function SysUtils.FileExists(p) return kind(p) == 'file' end
function SysUtils.DirectoryExists(p) return kind(p) == 'folder' end
function SysUtils.ExtractFileName(p) return (string.match(p, '[^/]*$')) end
function SysUtils.ExtractFilePath(p) return (string.match(p, '^.*/') or '') end
function SysUtils.ExtractFileDir(p) local d = string.match(p, '^(.*)/') return d or '' end
function SysUtils.ExtractFileExt(p)
  local name = SysUtils.ExtractFileName(p)
  return (string.match(name, '^.+(%.[^.]*)$') or '')
end
function SysUtils.GetTickCount() return math.floor(os.clock() * 1000) end
function SysUtils.Sleep(ms)
  local t = os.clock() + ms / 1000
  repeat until os.clock() >= t
end
SysUtils.FindFirst = nowindow('SysUtils.FindFirst')
LazUtf8 = {}
local tail = '[' .. string.char(128) .. '-' .. string.char(191) .. ']'
local char = '[^' .. string.char(128) .. '-' .. string.char(191) .. ']' .. tail .. '*'
function LazUtf8.Len(s) local n = 0 for _ in string.gmatch(s, char) do n = n + 1 end return n end
function LazUtf8.Copy(s, from, count)
  local out, i = {}, 0
  for c in string.gmatch(s, char) do
    i = i + 1
    if i >= from and i < from + count then out[#out + 1] = c end
  end
  return table.concat(out)
end
function LazUtf8.Pos(sub, s, from)
  from = from or 1
  for i = from, LazUtf8.Len(s) do
    if LazUtf8.Copy(s, i, LazUtf8.Len(sub)) == sub then return i end
  end
  return 0
end
function LazUtf8.UpperCase(s) return string.upper(s) end
function LazUtf8.LowerCase(s) return string.lower(s) end
DC = {}
function DC.LogWrite(message) io.stderr:write(tostring(message), '\n') end
DC.CurrentPanel = nowindow('DC.CurrentPanel')
DC.ExecuteCommand = nowindow('DC.ExecuteCommand')
Dialogs = {MessageBox = nowindow('Dialogs.MessageBox'), InputQuery = nowindow('Dialogs.InputQuery'),
           InputListBox = nowindow('Dialogs.InputListBox')}
Clipbrd = {Clear = nowindow('Clipbrd.Clear'), GetAsText = nowindow('Clipbrd.GetAsText'),
           SetAsText = nowindow('Clipbrd.SetAsText'), SetAsHtml = nowindow('Clipbrd.SetAsHtml')}
)lua";

// Calls the global `name` with the arguments pushed by `push`, wanting `results`; false when
// the script has no such function. A Lua error is kept for the call's exception and leaves
// its message where the first result would be, as the host reads it then.
template <class Push>
bool CallGlobal(LuaScript& s, const LuaScript::Api& api, LuaScript::State& st, const char* name, int results,
                Push&& push) {
    lua_State* L = st.L;
    api.settop(L, 0);
    api.GetGlobal(L, name);
    if (api.type(L, -1) != LUA_TFUNCTION) {
        api.settop(L, 0);
        return false;
    }
    const int args = push(L);
    if (api.PCall(L, args, results) != 0) {
        size_t n = 0;
        const char* m = api.tolstring(L, -1, &n);
        st.error = m ? Utf8ToWide(std::string(m, n)) : L"(error object is not a string)";
        const std::string text = m ? std::string(m, n) : std::string();
        api.settop(L, 0);
        for (int i = 0; i < std::max(results, 1); ++i) api.pushstring(L, text.c_str());
    }
    (void)s;
    return true;
}

std::string Text(const LuaScript::Api& api, lua_State* L, int i) {
    size_t n = 0;
    const char* p = api.tolstring(L, i, &n);
    return p ? std::string(p, n) : std::string();
}

void CopyText(const std::string& text, char* out, int maxLen) {
    if (maxLen <= 0) return;
    const size_t n = std::min(text.size(), static_cast<size_t>(maxLen - 1));
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

std::string NameOf(const WdxChar* name) {
    std::u16string s;
    if (name)
        for (const WdxChar* p = name; *p; ++p) s += *p;
    return WideToUtf8(sys::FromUtf16(s));
}

// The script loaded last, for calls on a thread its plugin did not set up (the check's own
// threads call the exports directly).
std::mutex g_liveLock;
std::vector<LuaScript*> g_live;  // in the order they were loaded

// The shims: one per export, each on the script of the calling thread.
LuaScript& Script() {
    if (LuaScript* s = LuaScript::Current()) return *s;
    std::lock_guard<std::mutex> lock(g_liveLock);
    return *g_live.back();
}

}  // namespace

// The script's side of each shim.
struct LuaCalls {
    static LuaScript::Api& A(LuaScript& s);
    static LuaScript::State& S(LuaScript& s);

    static void SetDefaultParams(TPluginDefaultParams* p) {
        LuaScript& s = Script();
        std::lock_guard<std::recursive_mutex> one(S(s).calls);
        auto& api = A(s);
        CallGlobal(s, api, S(s), "ContentSetDefaultParams", 0, [&](lua_State* L) {
            api.pushstring(L, p ? p->iniPath : "");
            api.pushinteger(L, 1);
            api.pushinteger(L, 50);
            return 3;
        });
    }

    static void GetDetectString(char* detect, int maxLen) {
        LuaScript& s = Script();
        std::lock_guard<std::recursive_mutex> one(S(s).calls);
        auto& api = A(s);
        auto& st = S(s);
        if (CallGlobal(s, api, st, "ContentGetDetectString", 1, [](lua_State*) { return 0; }))
            CopyText(Text(api, st.L, -1), detect, maxLen);
    }

    static int GetSupportedField(int index, char* name, char* units, int maxLen) {
        LuaScript& s = Script();
        std::lock_guard<std::recursive_mutex> one(S(s).calls);
        auto& api = A(s);
        auto& st = S(s);
        if (!CallGlobal(s, api, st, "ContentGetSupportedField", 3, [&](lua_State* L) {
                api.pushinteger(L, index);
                return 1;
            }))
            return ft_nomorefields;
        if (!st.error.empty()) return ft_nomorefields;
        CopyText(Text(api, st.L, -3), name, maxLen);
        CopyText(Text(api, st.L, -2), units, maxLen);
        const int type = static_cast<int32_t>(api.ToInteger(st.L, -1));
        if (index >= 0 && index < MaxFields) st.types[index] = type;
        return type;
    }

    static int GetSupportedFieldFlags(int field) {
        LuaScript& s = Script();
        std::lock_guard<std::recursive_mutex> one(S(s).calls);
        auto& api = A(s);
        auto& st = S(s);
        if (!CallGlobal(s, api, st, "ContentGetSupportedFieldFlags", 1, [&](lua_State* L) {
                api.pushinteger(L, field);
                return 1;
            }))
            return 0;
        return static_cast<int32_t>(api.ToInteger(st.L, -1));
    }

    static int GetDefaultSortOrder(int field) {
        LuaScript& s = Script();
        std::lock_guard<std::recursive_mutex> one(S(s).calls);
        auto& api = A(s);
        auto& st = S(s);
        if (!CallGlobal(s, api, st, "ContentGetDefaultSortOrder", 1, [&](lua_State* L) {
                api.pushinteger(L, field);
                return 1;
            }))
            return 1;
        return static_cast<int32_t>(api.ToInteger(st.L, -1));
    }

    static void StopGetValueW(WdxChar* fileName) {
        LuaScript& s = Script();
        std::lock_guard<std::recursive_mutex> one(S(s).calls);
        auto& api = A(s);
        const std::string name = NameOf(fileName);
        CallGlobal(s, api, S(s), "ContentStopGetValue", 0, [&](lua_State* L) {
            api.pushstring(L, name.c_str());
            return 1;
        });
    }

    static void PluginUnloading() {
        LuaScript& s = Script();
        std::lock_guard<std::recursive_mutex> one(S(s).calls);
        CallGlobal(s, A(s), S(s), "ContentPluginUnloading", 0, [](lua_State*) { return 0; });
    }

    // The answer converted by the field's declared type, as the host converts it, whatever
    // the Lua value is: nil is an empty field; the types the host leaves out are always empty.
    static int GetValueW(WdxChar* fileName, int field, int unit, void* value, int maxLen, int flags) {
        LuaScript& s = Script();
        std::lock_guard<std::recursive_mutex> one(S(s).calls);
        auto& api = A(s);
        auto& st = S(s);
        const int type = field >= 0 && field < MaxFields ? st.types[field] : 0;
        auto* out = static_cast<unsigned char*>(value);
        if (type == ft_fulltext) {
            if (unit < 0) {  // the closing call of a reading: the host has none for scripts
                st.textField = -1;
                st.text.clear();
                return ft_fieldempty;
            }
            const bool held = st.textField == field && unit >= st.textStart &&
                              unit < st.textStart + static_cast<int>(st.text.size());
            if (!held) {
                const std::string name = NameOf(fileName);
                if (!CallGlobal(s, api, st, "ContentGetValue", 1, [&](lua_State* L) {
                        api.pushstring(L, name.c_str());
                        api.pushinteger(L, field);
                        api.pushinteger(L, unit);
                        api.pushinteger(L, 0);
                        return 4;
                    }))
                    return ft_fieldempty;
                if (api.type(st.L, -1) == LUA_TNIL) {
                    st.textField = -1;
                    return ft_fieldempty;
                }
                st.textField = field;
                st.textStart = unit;
                st.text = Text(api, st.L, -1);
                if (st.text.empty()) return ft_fieldempty;
            }
            CopyText(st.text.substr(static_cast<size_t>(unit - st.textStart)), reinterpret_cast<char*>(out), maxLen);
            return ft_fulltext;
        }
        const std::string name = NameOf(fileName);
        if (!CallGlobal(s, api, st, "ContentGetValue", 1, [&](lua_State* L) {
                api.pushstring(L, name.c_str());
                api.pushinteger(L, field);
                api.pushinteger(L, unit);
                api.pushinteger(L, flags);
                return 4;
            }))
            return ft_fieldempty;
        lua_State* L = st.L;
        if (api.type(L, -1) == LUA_TNIL) return ft_fieldempty;
        switch (type) {
            case ft_string:
            case ft_multiplechoice:
                CopyText(Text(api, L, -1), reinterpret_cast<char*>(out), maxLen);
                return type;
            case ft_numeric_32: {
                const int32_t v = static_cast<int32_t>(api.ToInteger(L, -1));
                std::memcpy(out, &v, sizeof v);
                return type;
            }
            case ft_numeric_64:
            case ft_datetime: {  // a FILETIME: 100 ns since 1601, UTC
                const int64_t v = api.ToInteger(L, -1);
                std::memcpy(out, &v, sizeof v);
                return type;
            }
            case ft_numeric_floating: {
                const double v = api.ToNumber(L, -1);
                std::memcpy(out, &v, sizeof v);
                return type;
            }
            case ft_boolean: {
                const int32_t v = api.toboolean(L, -1) ? 1 : 0;
                std::memcpy(out, &v, sizeof v);
                return type;
            }
            default:  // ft_date, ft_time, ft_stringw, ft_fulltextw and the rest
                return ft_fieldempty;
        }
    }
};

LuaScript::Api& LuaCalls::A(LuaScript& s) { return *s.api_; }
LuaScript::State& LuaCalls::S(LuaScript& s) { return *s.state_; }

bool IsLuaScriptPath(const std::wstring& path) {
    if (path.size() < 4) return false;
    std::wstring ext = path.substr(path.size() - 4);
    for (auto& c : ext) c = static_cast<wchar_t>(towlower(c));
    return ext == L".lua";
}

std::wstring LuaLibraryName() {
    std::wstring name;
    if (sys::GetEnv(LuaLibraryVariable, name) && !name.empty()) return name;
    return DefaultLuaLibrary;
}

LuaScript*& LuaScript::Current() {
    thread_local LuaScript* current = nullptr;
    return current;
}

LuaScript::~LuaScript() {
    {
        std::lock_guard<std::mutex> lock(g_liveLock);
        g_live.erase(std::remove(g_live.begin(), g_live.end(), this), g_live.end());
    }
    if (state_ && state_->L && api_) api_->close(state_->L);
}

std::unique_ptr<LuaScript> LuaScript::Load(const std::wstring& path, sys::LoadError* error) {
    std::unique_ptr<LuaScript> s(new LuaScript);
    s->path_ = path;
    s->api_ = std::make_unique<Api>();
    s->state_ = std::make_unique<State>();
    Api& api = *s->api_;
    const std::wstring libName = LuaLibraryName();
    sys::LoadError libError;
    api.lib = sys::Library::Load(libName, &libError);
    auto fail = [&](std::wstring message) -> std::unique_ptr<LuaScript> {
        if (error) {
            error->code = 0;
            error->message = std::move(message);
        }
        return nullptr;
    };
    if (!api.lib) return fail(L"the Lua library " + libName + L" cannot be loaded: " + libError.message);
    if (!api.Resolve()) return fail(libName + L" is no Lua library this program knows (5.1 to 5.4, LuaJIT)");
    lua_State* L = api.newstate();
    if (!L) return fail(L"the Lua library " + libName + L" made no state");
    s->state_->L = L;
    api.openlibs(L);

    // package.path gains the script's folder, as the host gives it
    const std::string file = WideToUtf8(path);
    const size_t slash = file.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : file.substr(0, slash);
    api.GetGlobal(L, "package");
    if (api.type(L, -1) != LUA_TNIL) {
        api.getfield(L, -1, "path");
        const std::string old = Text(api, L, -1);
        api.settop(L, -2);
        api.pushstring(L, (folder + "/?.lua;" + old).c_str());
        api.setfield(L, -2, "path");
    }
    api.settop(L, 0);
    if (api.loadstring(L, kHelpers) != 0 || api.PCall(L, 0, 0) != 0)
        return fail(L"the host's helper tables do not run under " + libName + L": " + Utf8ToWide(Text(api, L, -1)));
    api.settop(L, 0);

    if (api.LoadFile(L, file.c_str()) != 0 || api.PCall(L, 0, 0) != 0) {
        const std::string m = Text(api, L, -1);
        return fail(Utf8ToWide(m.empty() ? file + ": cannot be run" : m));
    }
    api.settop(L, 0);
    std::lock_guard<std::mutex> lock(g_liveLock);
    g_live.push_back(s.get());
    return s;
}

void LuaScript::Fill(PluginExports& ex) const {
    lua_State* L = state_->L;
    auto has = [&](const char* name) {
        api_->GetGlobal(L, name);
        const bool f = api_->type(L, -1) == LUA_TFUNCTION;
        api_->settop(L, 0);
        return f;
    };
    ex = PluginExports{};
    if (has("ContentGetSupportedField")) ex.GetSupportedField = &LuaCalls::GetSupportedField;
    if (has("ContentGetValue")) ex.GetValueW = &LuaCalls::GetValueW;
    if (has("ContentGetDetectString")) ex.GetDetectString = &LuaCalls::GetDetectString;
    if (has("ContentSetDefaultParams")) ex.SetDefaultParams = &LuaCalls::SetDefaultParams;
    if (has("ContentPluginUnloading")) ex.PluginUnloading = &LuaCalls::PluginUnloading;
    if (has("ContentStopGetValue")) ex.StopGetValueW = &LuaCalls::StopGetValueW;
    if (has("ContentGetSupportedFieldFlags")) ex.GetSupportedFieldFlags = &LuaCalls::GetSupportedFieldFlags;
    if (has("ContentGetDefaultSortOrder")) ex.GetDefaultSortOrder = &LuaCalls::GetDefaultSortOrder;
}

bool LuaScript::TakeError(std::wstring& message) {
    if (state_->error.empty()) return false;
    message = std::move(state_->error);
    state_->error.clear();
    return true;
}

std::wstring LuaScript::RuntimeName() const {
    if (api_->jit) return L"LuaJIT";
    return L"Lua " + std::to_wstring(api_->version / 100) + L"." + std::to_wstring(api_->version % 100);
}
