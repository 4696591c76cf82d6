#include "plugin/LuaScript.h"

#include "plugin/LuaApi.h"
#include "plugin/LuaHelpers.h"

#include <algorithm>
#include <vector>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/SProc.h"
#include "plugin/ContPlug.h"
#include "plugin/ContentPlugin.h"
#include "sys/Files.h"
#include "sys/Text.h"

namespace {

// One call at a time, as the host makes them: a state is not to be entered twice at once. A
// call may enter again on its own thread (a helper calling back). A fault leaves the call's
// frames without unwinding, so its hold would never end: `Abandon` ends it from any thread.
class CallLock {
  public:
    void lock() {
        std::unique_lock<std::mutex> lk(m_);
        const auto me = std::this_thread::get_id();
        if (depth_ > 0 && owner_ == me) {
            ++depth_;
            return;
        }
        free_.wait(lk, [&] { return depth_ == 0; });
        owner_ = me;
        depth_ = 1;
    }
    void unlock() {
        std::lock_guard<std::mutex> lk(m_);
        if (depth_ > 0 && --depth_ == 0) free_.notify_all();
    }
    void Abandon() {
        std::lock_guard<std::mutex> lk(m_);
        depth_ = 0;
        free_.notify_all();
    }

  private:
    std::mutex m_;
    std::condition_variable free_;
    std::thread::id owner_;
    int depth_ = 0;
};

}  // namespace

struct LuaScript::State {
    lua_State* L = nullptr;
    CallLock calls;
    int types[MaxFields] = {};  // each field's declared type, from the enumeration
    std::wstring error;         // the latest call's Lua error, until taken
    // The full text the script answered last: the host reads it by byte offsets, so a piece
    // longer than the buffer is handed on from here and the script is asked again at its end.
    int textField = -1;
    int textStart = 0;
    std::string text;
    std::unique_ptr<LuaHelpers> helpers;
};

namespace {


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
        std::lock_guard<CallLock> one(S(s).calls);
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
        std::lock_guard<CallLock> one(S(s).calls);
        auto& api = A(s);
        auto& st = S(s);
        if (CallGlobal(s, api, st, "ContentGetDetectString", 1, [](lua_State*) { return 0; }))
            CopyText(Text(api, st.L, -1), detect, maxLen);
    }

    static int GetSupportedField(int index, char* name, char* units, int maxLen) {
        LuaScript& s = Script();
        std::lock_guard<CallLock> one(S(s).calls);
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
        std::lock_guard<CallLock> one(S(s).calls);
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
        std::lock_guard<CallLock> one(S(s).calls);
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
        std::lock_guard<CallLock> one(S(s).calls);
        auto& api = A(s);
        const std::string name = NameOf(fileName);
        CallGlobal(s, api, S(s), "ContentStopGetValue", 0, [&](lua_State* L) {
            api.pushstring(L, name.c_str());
            return 1;
        });
    }

    static void PluginUnloading() {
        LuaScript& s = Script();
        std::lock_guard<CallLock> one(S(s).calls);
        CallGlobal(s, A(s), S(s), "ContentPluginUnloading", 0, [](lua_State*) { return 0; });
    }

    // The answer converted by the field's declared type, as the host converts it, whatever
    // the Lua value is: nil is an empty field; the types the host leaves out are always empty.
    static int GetValueW(WdxChar* fileName, int field, int unit, void* value, int maxLen, int flags) {
        LuaScript& s = Script();
        std::lock_guard<CallLock> one(S(s).calls);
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
    s->state_->helpers = std::make_unique<LuaHelpers>(api);
    std::string helpersError;
    if (!s->state_->helpers->Install(L, helpersError))
        return fail(L"the host's helper tables do not run under " + libName + L": " + Utf8ToWide(helpersError));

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

void LuaScript::CallCutShort() { state_->calls.Abandon(); }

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
