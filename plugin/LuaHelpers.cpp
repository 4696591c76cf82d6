#include "plugin/LuaHelpers.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "plugin/LuaApi.h"
#include "sys/Clock.h"
#include "sys/Files.h"
#include "sys/ScriptFiles.h"
#include "sys/Text.h"

namespace lua_helpers {

namespace {

bool IsSep(char c) { return c == '/' || c == '\\'; }

std::vector<std::string> Parts(const std::string& path) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (IsSep(c)) {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

// "." and ".." resolved; ".." above the root stays at the root.
std::vector<std::string> Resolved(const std::vector<std::string>& parts) {
    std::vector<std::string> out;
    for (const std::string& p : parts) {
        if (p == ".") continue;
        if (p == "..") {
            if (!out.empty()) out.pop_back();
            continue;
        }
        out.push_back(p);
    }
    return out;
}

std::string Joined(const std::vector<std::string>& parts, bool absolute) {
    std::string out = absolute ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
    return out;
}

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The byte offsets where each character starts, and the text's length at the end.
std::vector<size_t> CharStarts(const std::string& text) {
    std::vector<size_t> starts;
    for (size_t i = 0; i < text.size();) {
        starts.push_back(i);
        const unsigned char c = text[i];
        const size_t extra = c >= 0xF0 && c < 0xF8 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        size_t n = 1;
        while (n <= extra && i + n < text.size() && IsContinuation(text[i + n])) ++n;
        i += n == extra + 1 ? n : 1;
    }
    starts.push_back(text.size());
    return starts;
}

bool MatchWide(const std::wstring& name, size_t n, const std::wstring& mask, size_t m) {
    while (m < mask.size()) {
        if (mask[m] == L'*') {
            while (m < mask.size() && mask[m] == L'*') ++m;
            if (m == mask.size()) return true;
            for (size_t k = n; k <= name.size(); ++k)
                if (MatchWide(name, k, mask, m)) return true;
            return false;
        }
        if (n == name.size()) return false;
        if (mask[m] != L'?' && mask[m] != name[n]) return false;
        ++n;
        ++m;
    }
    return n == name.size();
}

// The ANSI and OEM code pages of the user's language, as the host takes them from LANG on Unix.
struct CodePages {
    const char* ansi;
    const char* oem;
};
CodePages LanguageCodePages() {
    const char* value = nullptr;
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        value = std::getenv(var);
        if (value && *value) break;
        value = nullptr;
    }
    const std::string lang = value ? std::string(value).substr(0, std::string(value).find_first_of("_.@")) : "";
    static const struct {
        const char* languages;
        CodePages pages;
    } table[] = {
        {" ru uk be bg sr mk ", {"CP1251", "CP866"}}, {" pl cs sk hu sl hr ro sq ", {"CP1250", "CP852"}},
        {" el ", {"CP1253", "CP737"}},                {" tr az ", {"CP1254", "CP857"}},
        {" he ", {"CP1255", "CP862"}},                {" ar fa ur ", {"CP1256", "CP720"}},
        {" et lv lt ", {"CP1257", "CP775"}},          {" vi ", {"CP1258", "CP1258"}},
        {" th ", {"CP874", "CP874"}},                 {" ja ", {"CP932", "CP932"}},
        {" ko ", {"CP949", "CP949"}},
    };
    if (lang == "zh") {
        const std::string v = value;
        const bool traditional = v.find("TW") != std::string::npos || v.find("HK") != std::string::npos;
        return traditional ? CodePages{"CP950", "CP950"} : CodePages{"CP936", "CP936"};
    }
    for (const auto& row : table)
        if (!lang.empty() && std::strstr(row.languages, (" " + lang + " ").c_str())) return row.pages;
    return {"CP1252", "CP850"};
}

// The iconv name of one of LazUtf8's encoding names; empty when unknown. "utf8bom" is UTF-8.
std::string IconvName(std::string name) {
    for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (name == "default" || name == "utf8" || name == "utf8bom") return "UTF-8";
    if (name == "ansi") return LanguageCodePages().ansi;
    if (name == "oem") return LanguageCodePages().oem;
    if (name == "ucs2le") return "UTF-16LE";
    if (name == "ucs2be") return "UTF-16BE";
    if (name == "macintosh") return "MACINTOSH";
    if (name == "koi8") return "KOI8-R";
    if (name == "iso88591") return "ISO-8859-1";
    if (name == "iso88592") return "ISO-8859-2";
    if (name == "iso885915") return "ISO-8859-15";
    if (name.size() > 2 && name.compare(0, 2, "cp") == 0 &&
        std::all_of(name.begin() + 2, name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        static const char* const known[] = {"1250", "1251", "1252", "1253", "1254", "1255", "1256", "1257", "1258",
                                            "437",  "850",  "852",  "866",  "874",  "932",  "936",  "949",  "950"};
        for (const char* k : known)
            if (name.compare(2, std::string::npos, k) == 0) return "CP" + name.substr(2);
    }
    return {};
}

}  // namespace

std::string ExtractFileName(const std::string& path) {
    size_t i = path.size();
    while (i > 0 && !IsSep(path[i - 1])) --i;
    return path.substr(i);
}

std::string ExtractFilePath(const std::string& path) {
    size_t i = path.size();
    while (i > 0 && !IsSep(path[i - 1])) --i;
    return path.substr(0, i);
}

// The folder without its last separator, unless that separator is the root or follows another.
std::string ExtractFileDir(const std::string& path) {
    size_t i = path.size();
    while (i > 0 && !IsSep(path[i - 1])) --i;
    if (i > 1 && !IsSep(path[i - 2])) --i;
    return path.substr(0, i);
}

// No drive letters on Unix; a UNC name's server and share.
std::string ExtractFileDrive(const std::string& path) {
    if (path.size() < 2 || !IsSep(path[0]) || !IsSep(path[1])) return {};
    size_t i = 2, separators = 0;
    for (; i < path.size(); ++i)
        if (IsSep(path[i]) && ++separators == 2) break;
    return path.substr(0, i);
}

// From the last dot of the name on, the dot with it; a name that starts with its only dot is
// all extension.
std::string ExtractFileExt(const std::string& path) {
    size_t i = path.size();
    while (i > 0 && !IsSep(path[i - 1]) && path[i - 1] != '.') --i;
    if (i == 0 || path[i - 1] != '.') return {};
    return path.substr(i - 1);
}

std::string GetAbsolutePath(const std::string& fileName, const std::string& baseFolder) {
    if (!fileName.empty() && IsSep(fileName[0])) return Joined(Resolved(Parts(fileName)), true);
    std::vector<std::string> parts = Parts(baseFolder);
    for (std::string& p : Parts(fileName)) parts.push_back(std::move(p));
    const bool absolute = !baseFolder.empty() && IsSep(baseFolder[0]);
    return Joined(Resolved(parts), absolute);
}

std::string GetRelativePath(const std::string& fileName, const std::string& baseFolder) {
    const std::vector<std::string> file = Resolved(Parts(fileName));
    const std::vector<std::string> base = Resolved(Parts(baseFolder));
    size_t common = 0;
    while (common < file.size() && common < base.size() && file[common] == base[common]) ++common;
    std::vector<std::string> out;
    for (size_t i = common; i < base.size(); ++i) out.push_back("..");
    for (size_t i = common; i < file.size(); ++i) out.push_back(file[i]);
    return Joined(out, false);
}

bool MatchesMask(const std::string& name, const std::string& mask, int options) {
    const bool caseCounts = options & 1;
    std::wstring n = sys::Utf8ToWide(name), m = sys::Utf8ToWide(mask);
    if (!caseCounts) {
        n = sys::LowerText(n);
        m = sys::LowerText(m);
    }
    if (MatchWide(n, 0, m, 0)) return true;
    // "*.*", "x*.*": also the names without an extension
    const bool windowsStyle = options & 4;
    if (windowsStyle && m.size() >= 2 && m.compare(m.size() - 2, 2, L".*") == 0 && n.find(L'.') == std::wstring::npos)
        return MatchWide(n, 0, m.substr(0, m.size() - 2), 0);
    return false;
}

bool MatchesMaskList(const std::string& name, const std::string& masks, const std::string& separator,
                     int options) {
    const std::string sep = separator.empty() ? ";" : separator;
    size_t from = 0;
    for (;;) {
        const size_t to = masks.find(sep, from);
        const std::string mask = masks.substr(from, to == std::string::npos ? std::string::npos : to - from);
        if (!mask.empty() && MatchesMask(name, mask, options)) return true;
        if (to == std::string::npos) return false;
        from = to + sep.size();
    }
}

size_t Utf8Length(const std::string& text) { return CharStarts(text).size() - 1; }

std::string Utf8Copy(const std::string& text, long long index, long long count) {
    const std::vector<size_t> starts = CharStarts(text);
    const long long chars = static_cast<long long>(starts.size()) - 1;
    if (index < 1) index = 1;
    if (count <= 0 || index > chars) return {};
    const long long last = std::min(chars, index - 1 + count);
    return text.substr(starts[index - 1], starts[last] - starts[index - 1]);
}

long long Utf8Pos(const std::string& search, const std::string& text, long long offset) {
    if (search.empty()) return 0;
    const std::vector<size_t> starts = CharStarts(text);
    if (offset < 1) offset = 1;
    for (long long i = offset - 1; i + 1 < static_cast<long long>(starts.size()); ++i)
        if (text.compare(starts[i], search.size(), search) == 0) return i + 1;
    return 0;
}

std::string ConvertEncoding(const std::string& text, const std::string& from, const std::string& to) {
    const std::string in = IconvName(from), out = IconvName(to);
    if (in.empty() || out.empty()) return text;
    static const std::string bom = "\xEF\xBB\xBF";
    auto folded = [](std::string s) {
        for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        return s;
    };
    std::string source = text;
    if (folded(from) == "utf8bom" && source.compare(0, 3, bom) == 0) source.erase(0, 3);
    std::string converted;
    if (in == out)
        converted = source;
    else if (!sys::ConvertEncoding(source, in.c_str(), out.c_str(), converted))
        return text;
    if (folded(to) == "utf8bom") converted.insert(0, bom);
    return converted;
}

}  // namespace lua_helpers

namespace {

std::mutex g_statesLock;
std::map<lua_State*, LuaHelpers*> g_states;

std::string Arg(const LuaScript::Api& api, lua_State* L, int i) {
    size_t n = 0;
    const char* p = api.type(L, i) == LUA_TSTRING || api.type(L, i) == LUA_TNUMBER ? api.tolstring(L, i, &n) : nullptr;
    return p ? std::string(p, n) : std::string();
}

lua_Integer IntArg(const LuaScript::Api& api, lua_State* L, int i, lua_Integer otherwise) {
    return api.type(L, i) == LUA_TNUMBER || api.type(L, i) == LUA_TSTRING ? api.ToInteger(L, i) : otherwise;
}

int PushString(const LuaScript::Api& api, lua_State* L, const std::string& s) {
    api.pushlstring(L, s.data(), s.size());
    return 1;
}

int PushBool(const LuaScript::Api& api, lua_State* L, bool b) {
    api.pushboolean(L, b ? 1 : 0);
    return 1;
}

// faReadOnly, faHidden, faSysFile, faDirectory, faSymLink, as the host makes them on Unix
lua_Integer Attributes(const std::string& path) {
    const sys::PathFacts f = sys::FactsOfPath(path);
    if (!f.exists) return -1;
    lua_Integer a = 0;
    if (!f.ownerWritable) a |= 0x01;
    const std::string name = lua_helpers::ExtractFileName(path);
    if (name.size() >= 2 && name[0] == '.' && name != "..") a |= 0x02;
    if (f.special) a |= 0x04;
    if (f.folder) a |= 0x10;
    if (f.link) a |= 0x400;
    return a;
}

// The search's next name that matches, as Handle and FindData; nil, nil at its end.
int PushNextFound(LuaHelpers& h, lua_State* L, lua_Integer handle) {
    const LuaScript::Api& api = h.api();
    auto it = h.searches().find(handle);
    if (it == h.searches().end() || it->second.next >= it->second.names.size()) {
        api.pushnil(L);
        api.pushnil(L);
        return 2;
    }
    LuaHelpers::Search& s = it->second;
    const std::string name = s.names[s.next++];
    const std::string path = s.folder + name;
    const sys::PathFacts f = sys::FactsOfPath(path);
    api.pushinteger(L, handle);
    api.createtable(L, 0, 4);
    PushString(api, L, name);
    api.setfield(L, -2, "Name");
    api.pushinteger(L, Attributes(path));
    api.setfield(L, -2, "Attr");
    api.pushinteger(L, f.size);
    api.setfield(L, -2, "Size");
    api.pushinteger(L, f.modified);
    api.setfield(L, -2, "Time");
    return 2;
}

// The C functions: each finds its helpers by its state.
#define VX_HELPER(name) int name(lua_State* L)
#define VX_HELPERS                         \
    LuaHelpers& h = *LuaHelpers::Of(L);    \
    const LuaScript::Api& api = h.api();   \
    (void)api

VX_HELPER(Sleep) {
    VX_HELPERS;
    const lua_Integer ms = IntArg(api, L, 1, 0);
    if (ms > 0) sys::SleepMs(static_cast<unsigned>(std::min<lua_Integer>(ms, 0x7FFFFFFF)));
    return 0;
}
VX_HELPER(GetTickCount) {
    VX_HELPERS;
    api.pushinteger(L, static_cast<lua_Integer>(sys::MonotonicMs()));
    return 1;
}
VX_HELPER(FileExists) {
    VX_HELPERS;
    const sys::PathFacts f = sys::FactsOfPath(Arg(api, L, 1));
    return PushBool(api, L, f.exists && !f.folder);
}
VX_HELPER(DirectoryExists) {
    VX_HELPERS;
    const sys::PathFacts f = sys::FactsOfPath(Arg(api, L, 1));
    return PushBool(api, L, f.exists && f.folder);
}
VX_HELPER(FileGetAttr) {
    VX_HELPERS;
    api.pushinteger(L, Attributes(Arg(api, L, 1)));
    return 1;
}
VX_HELPER(FindFirst) {
    VX_HELPERS;
    const std::string path = Arg(api, L, 1);
    LuaHelpers::Search s;
    s.folder = lua_helpers::ExtractFilePath(path);
    const std::string pattern = lua_helpers::ExtractFileName(path);
    std::vector<std::string> names;
    if (!pattern.empty() && sys::NamesInFolder(s.folder, names))
        for (std::string& n : names)
            if (lua_helpers::MatchesMask(n, pattern, 1)) s.names.push_back(std::move(n));
    if (s.names.empty()) {
        api.pushnil(L);
        api.pushnil(L);
        return 2;
    }
    const lua_Integer handle = h.NewSearchHandle();
    h.searches()[handle] = std::move(s);
    return PushNextFound(h, L, handle);
}
VX_HELPER(FindNext) {
    VX_HELPERS;
    return PushNextFound(h, L, IntArg(api, L, 1, 0));
}
VX_HELPER(FindClose) {
    VX_HELPERS;
    h.searches().erase(IntArg(api, L, 1, 0));
    return 0;
}
VX_HELPER(CreateDirectory) {
    VX_HELPERS;
    const std::string folder = Arg(api, L, 1);
    return PushBool(api, L, !folder.empty() && sys::MakeFolder(sys::Utf8ToWide(folder)));
}
VX_HELPER(CreateHardLink) {
    VX_HELPERS;
    return PushBool(api, L, sys::MakeHardLink(Arg(api, L, 1), Arg(api, L, 2)));
}
VX_HELPER(CreateSymbolicLink) {
    VX_HELPERS;
    return PushBool(api, L, sys::MakeSymbolicLink(Arg(api, L, 1), Arg(api, L, 2)));
}
// The link's target; with Recursive, followed to what is no link, empty when that is missing.
VX_HELPER(ReadSymbolicLink) {
    VX_HELPERS;
    std::string link = Arg(api, L, 1), target;
    const bool recursive = api.toboolean(L, 2);
    if (!sys::ReadSymbolicLink(link, target)) return PushString(api, L, "");
    for (int hops = 0; recursive && hops < 40; ++hops) {
        if (target.empty() || (target[0] != '/')) target = lua_helpers::ExtractFilePath(link) + target;
        std::string next;
        if (!sys::ReadSymbolicLink(target, next)) return PushString(api, L, sys::FactsOfPath(target).exists ? target : "");
        link = target;
        target = next;
    }
    return PushString(api, L, recursive ? "" : target);
}
VX_HELPER(ExtractFileName) {
    VX_HELPERS;
    return PushString(api, L, lua_helpers::ExtractFileName(Arg(api, L, 1)));
}
VX_HELPER(ExtractFilePath) {
    VX_HELPERS;
    return PushString(api, L, lua_helpers::ExtractFilePath(Arg(api, L, 1)));
}
VX_HELPER(ExtractFileDir) {
    VX_HELPERS;
    return PushString(api, L, lua_helpers::ExtractFileDir(Arg(api, L, 1)));
}
VX_HELPER(ExtractFileDrive) {
    VX_HELPERS;
    return PushString(api, L, lua_helpers::ExtractFileDrive(Arg(api, L, 1)));
}
VX_HELPER(ExtractFileExt) {
    VX_HELPERS;
    return PushString(api, L, lua_helpers::ExtractFileExt(Arg(api, L, 1)));
}
VX_HELPER(GetAbsolutePath) {
    VX_HELPERS;
    return PushString(api, L, lua_helpers::GetAbsolutePath(Arg(api, L, 1), Arg(api, L, 2)));
}
VX_HELPER(GetRelativePath) {
    VX_HELPERS;
    return PushString(api, L, lua_helpers::GetRelativePath(Arg(api, L, 1), Arg(api, L, 2)));
}
VX_HELPER(MatchesMask) {
    VX_HELPERS;
    return PushBool(api, L,
                    lua_helpers::MatchesMask(Arg(api, L, 1), Arg(api, L, 2), static_cast<int>(IntArg(api, L, 3, 0))));
}
VX_HELPER(MatchesMaskList) {
    VX_HELPERS;
    return PushBool(api, L,
                    lua_helpers::MatchesMaskList(Arg(api, L, 1), Arg(api, L, 2), Arg(api, L, 3),
                                                 static_cast<int>(IntArg(api, L, 4, 0))));
}
VX_HELPER(Utf8Pos) {
    VX_HELPERS;
    api.pushinteger(L, lua_helpers::Utf8Pos(Arg(api, L, 1), Arg(api, L, 2), IntArg(api, L, 3, 1)));
    return 1;
}
VX_HELPER(Utf8Copy) {
    VX_HELPERS;
    return PushString(api, L, lua_helpers::Utf8Copy(Arg(api, L, 1), IntArg(api, L, 2, 1), IntArg(api, L, 3, 0)));
}
VX_HELPER(Utf8Length) {
    VX_HELPERS;
    api.pushinteger(L, static_cast<lua_Integer>(lua_helpers::Utf8Length(Arg(api, L, 1))));
    return 1;
}
VX_HELPER(Utf8Upper) {
    VX_HELPERS;
    return PushString(api, L, sys::WideToUtf8(sys::UpperText(sys::Utf8ToWide(Arg(api, L, 1)))));
}
VX_HELPER(Utf8Lower) {
    VX_HELPERS;
    return PushString(api, L, sys::WideToUtf8(sys::LowerText(sys::Utf8ToWide(Arg(api, L, 1)))));
}
VX_HELPER(ConvertEncoding) {
    VX_HELPERS;
    return PushString(api, L, lua_helpers::ConvertEncoding(Arg(api, L, 1), Arg(api, L, 2), Arg(api, L, 3)));
}
VX_HELPER(LogWrite) {
    VX_HELPERS;
    const std::string line = Arg(api, L, 1) + "\n";
    fwrite(line.data(), 1, line.size(), stderr);
    return 0;
}
// The host's os.execute: the system's own result of system(), the same on every version.
VX_HELPER(Execute) {
    VX_HELPERS;
    const bool none = api.type(L, 1) == LUA_TNIL || api.gettop(L) == 0;
    const std::string command = Arg(api, L, 1);
    fflush(nullptr);
    api.pushinteger(L, std::system(none ? nullptr : command.c_str()));
    return 1;
}
// An empty variable is none.
VX_HELPER(GetEnv) {
    VX_HELPERS;
    const char* v = std::getenv(Arg(api, L, 1).c_str());
    if (!v || !*v) {
        api.pushnil(L);
        return 1;
    }
    return PushString(api, L, v);
}
VX_HELPER(SetEnv) {
    VX_HELPERS;
    if (setenv(Arg(api, L, 1).c_str(), Arg(api, L, 2).c_str(), 1) == 0) return 0;
    api.pushinteger(L, -1);
    return 1;
}
VX_HELPER(UnsetEnv) {
    VX_HELPERS;
    if (unsetenv(Arg(api, L, 1).c_str()) == 0) return 0;
    api.pushinteger(L, -1);
    return 1;
}

#undef VX_HELPER
#undef VX_HELPERS

struct Entry {
    const char* name;
    LuaCFunction function;
};

// What needs the window, and the constants, in Lua.
constexpr const char kWindowless[] = R"lua(
local function nowindow(name)
  return function() error(name .. ': there is no file manager window here', 2) end
end
SysUtils.PathDelim = '/'
DC.CurrentPanel = nowindow('DC.CurrentPanel')
DC.ExecuteCommand = nowindow('DC.ExecuteCommand')
Dialogs = {MessageBox = nowindow('Dialogs.MessageBox'), InputQuery = nowindow('Dialogs.InputQuery'),
           InputListBox = nowindow('Dialogs.InputListBox')}
Clipbrd = {Clear = nowindow('Clipbrd.Clear'), GetAsText = nowindow('Clipbrd.GetAsText'),
           SetAsText = nowindow('Clipbrd.SetAsText'), SetAsHtml = nowindow('Clipbrd.SetAsHtml')}
)lua";

}  // namespace

LuaHelpers::~LuaHelpers() {
    std::lock_guard<std::mutex> lock(g_statesLock);
    if (state_) g_states.erase(state_);
}

LuaHelpers* LuaHelpers::Of(lua_State* L) {
    std::lock_guard<std::mutex> lock(g_statesLock);
    auto it = g_states.find(L);
    return it == g_states.end() ? nullptr : it->second;
}

bool LuaHelpers::Install(lua_State* L, std::string& error) {
    {
        std::lock_guard<std::mutex> lock(g_statesLock);
        g_states[L] = this;
        state_ = L;
    }
    const LuaScript::Api& api = api_;
    auto table = [&](const char* global, std::initializer_list<Entry> entries, bool existing) {
        if (existing) {
            api.GetGlobal(L, global);
            if (api.type(L, -1) == LUA_TNIL) {
                api.settop(L, -2);
                api.createtable(L, 0, static_cast<int>(entries.size()));
            }
        } else {
            api.createtable(L, 0, static_cast<int>(entries.size()));
        }
        for (const Entry& e : entries) {
            api.pushcclosure(L, e.function, 0);
            api.setfield(L, -2, e.name);
        }
        api.SetGlobal(L, global);
    };
    table("SysUtils",
          {{"Sleep", Sleep},
           {"GetTickCount", GetTickCount},
           {"FileExists", FileExists},
           {"DirectoryExists", DirectoryExists},
           {"FileGetAttr", FileGetAttr},
           {"FindFirst", FindFirst},
           {"FindNext", FindNext},
           {"FindClose", FindClose},
           {"CreateDirectory", CreateDirectory},
           {"CreateHardLink", CreateHardLink},
           {"CreateSymbolicLink", CreateSymbolicLink},
           {"ReadSymbolicLink", ReadSymbolicLink},
           {"ExtractFileName", ExtractFileName},
           {"ExtractFilePath", ExtractFilePath},
           {"ExtractFileDir", ExtractFileDir},
           {"ExtractFileDrive", ExtractFileDrive},
           {"ExtractFileExt", ExtractFileExt},
           {"GetAbsolutePath", GetAbsolutePath},
           {"GetRelativePath", GetRelativePath},
           {"MatchesMask", MatchesMask},
           {"MatchesMaskList", MatchesMaskList}},
          false);
    table("LazUtf8",
          {{"Pos", Utf8Pos},
           {"Copy", Utf8Copy},
           {"Length", Utf8Length},
           {"UpperCase", Utf8Upper},
           {"LowerCase", Utf8Lower},
           {"ConvertEncoding", ConvertEncoding}},
          false);
    table("DC", {{"LogWrite", LogWrite}}, false);
    table("os", {{"execute", Execute}, {"getenv", GetEnv}, {"setenv", SetEnv}, {"unsetenv", UnsetEnv}}, true);
    api.settop(L, 0);
    if (api.loadstring(L, kWindowless) != 0 || api.PCall(L, 0, 0) != 0) {
        size_t n = 0;
        const char* m = api.tolstring(L, -1, &n);
        error = m ? std::string(m, n) : "the helper tables cannot be made";
        api.settop(L, 0);
        return false;
    }
    api.settop(L, 0);
    return true;
}
