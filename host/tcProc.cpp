#include "host/tcProc.h"

#include <windows.h>

#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/ProfileFile.h"
#include "host/RegProc.h"
#include "base/SProc.h"

// ---- Host location ----

std::wstring TcDir;
std::wstring TcIniPath;

static const wchar_t kTcKey[] = L"Software\\Ghisler\\Total Commander";
static const wchar_t kTcKeyIni[] = L"SOFTWARE\\Ghisler\\Total Commander";
static const wchar_t kTcPathVar[] = L"%Commander_path%";

std::wstring GetTcDir() {
    std::wstring result = ExpandEnvVars(kTcPathVar);
    if (result.find(L":\\") != std::wstring::npos) return result;
    const std::wstring m = RegReadString(HKEY_LOCAL_MACHINE, kTcKey, L"InstallDir", L"C:\\TotalCmd");
    return RegReadString(HKEY_CURRENT_USER, kTcKey, L"InstallDir", m);
}

std::wstring GetTcExe() {
    std::wstring result;
    const DWORD n = GetEnvironmentVariableW(L"COMMANDER_EXE", nullptr, 0);
    if (n > 0) {
        result.resize(n);
        const DWORD got = GetEnvironmentVariableW(L"COMMANDER_EXE", result.data(), n);
        result.resize(got < n ? got : 0);
    }
    if (result.empty()) result = GetTcDir() + L"\\Totalcmd.exe";
    return result;
}

std::wstring GetTcIni() {
    const std::wstring m = RegReadString(HKEY_LOCAL_MACHINE, kTcKeyIni, L"IniFileName", L"wincmd.ini");
    std::wstring result = RegReadString(HKEY_CURRENT_USER, kTcKeyIni, L"IniFileName", m);
    if (result.find(L'\\') == std::wstring::npos) result = L"%windir%\\" + result;
    if (result.rfind(L".\\", 0) == 0) ReplaceFirst(result, L".", GetTcDir());
    // TcDir is still empty at start, so "%Commander_path%" here stands for GetTcDir(), as the
    // ".\" form does; ExpandTcVars would turn it into the empty text and a broken path.
    ReplaceAllText(result, kTcPathVar, GetTcDir());
    return ExpandEnvVars(result);
}

// ExpandTcVars into Out, whose room is reused: the catalogue expands every path it reads.
static void ExpandTcVarsInto(std::wstring& Out, std::wstring_view S) {
    // ReplaceAllText(S, kTcPathVar, TcDir) in one pass: the search goes on after each match
    const std::wstring_view var = kTcPathVar;
    Out.clear();
    size_t from = 0;
    for (size_t p = S.find(L'%'); p != std::wstring_view::npos; p = S.find(L'%', p + 1)) {
        if (!SameTextAscii(S.substr(p, var.size()), var)) continue;
        Out.append(S, from, p - from).append(TcDir);
        from = p + var.size();
        p = from - 1;
    }
    Out.append(S, from);
    if (Out.find(L'%') == std::wstring::npos) {
        if (Out.size() >= 801) Out.clear();  // as ExpandEnvVars: no reference, the text as it is
        return;
    }
    Out = ExpandEnvVars(Out);
}

std::wstring ExpandTcVars(const std::wstring& S) {
    std::wstring s;
    ExpandTcVarsInto(s, S);
    return s;
}

std::wstring ExpandAppPath(const std::wstring& S) {
    if (S.empty()) return {};
    std::wstring dir = ProgramPath();
    const size_t slash = dir.find_last_of(L"\\:");
    dir.resize(slash == std::wstring::npos ? 0 : slash + 1);
    SetCurrentDirectoryW(dir.c_str());
    std::vector<wchar_t> buf(3300, L'\0');
    const DWORD n = ExpandEnvironmentStringsW(S.c_str(), buf.data(), 3299);
    // Choice: an expansion that does not fit (longer than 3298 characters) gives the empty text.
    if (n == 0 || n > 3299) return {};
    const std::wstring expanded(buf.data());
    if (expanded.empty()) return {};
    DWORD need = GetFullPathNameW(expanded.c_str(), 0, nullptr, nullptr);
    if (need == 0) return {};
    std::wstring full(need, L'\0');
    const DWORD got = GetFullPathNameW(expanded.c_str(), need, full.data(), nullptr);
    if (got == 0 || got >= need) return {};
    full.resize(got);
    return full;
}

void SetTcPaths(const std::wstring& ExePath, const std::wstring& IniPath) {
    // Delphi's ExtractFileDir: up to the last '\' or ':', keeping a '\' that follows ':' (or '\').
    const size_t i = ExePath.find_last_of(L"\\:");
    if (i == std::wstring::npos) {
        TcDir.clear();
    } else {
        size_t len = i + 1;
        if (i > 0 && ExePath[i] == L'\\' && ExePath[i - 1] != L':' && ExePath[i - 1] != L'\\') len = i;
        TcDir = ExePath.substr(0, len);
    }
    TcIniPath = IniPath;
}

// ---- Plugin catalogue ----

const wchar_t* const PluginSections[4] = {L"ListerPlugins", L"PackerPlugins", L"FileSystemPlugins",
                                          L"ContentPlugins"};

TPluginData Plugins[MaxPlugins + 1];
std::int32_t PluginCount = 0;
std::wstring SectionKeys[MaxSectionKeys + 1];
std::int32_t SectionKeyCount = 0;

#ifdef _WIN64
bool ContentCompanion64 = true;
#else
bool ContentCompanion64 = false;
#endif

void ClearPlugins() {
    for (std::int32_t i = PluginCount; i >= 1; --i) {
        Plugins[i].fn.clear();
        Plugins[i].title.clear();
        Plugins[i].version.clear();
        Plugins[i].params.clear();
    }
    PluginCount = 0;
}

void AddPlugin() {
    if (PluginCount >= MaxPlugins) return;
    ++PluginCount;
    TPluginData& p = Plugins[PluginCount];
    p.fn.clear();
    p.title.clear();
    p.version.clear();
    p.params.clear();
    p.fIndex = 0;  // cleared so no number from an earlier load shows
    p.fType = fPacker;
    p.fLoaded = p.fDeleted = p.fDisabled = false;
    p.Index = PluginCount;
}

std::int32_t FindPlugin(const std::wstring& Path) {
    for (std::int32_t i = 1; i <= PluginCount; ++i)
        if (SameTextAscii(Plugins[i].fn, Path)) return i;
    return 0;
}

// The host ini as LoadTcPlugins read it, once for all its look-ups; outside a load each
// look-up reads the file.
static const ProfileFile* g_hostIni = nullptr;

static DWORD ReadHostIni(const wchar_t* section, const wchar_t* key, wchar_t* buffer, DWORD size) {
    if (g_hostIni) return g_hostIni->GetString(section, key, L"", buffer, size);
    return ProfileFile(TcIniPath).GetString(section, key, L"", buffer, size);
}

// ReadTcIniString's text in Buffer (5121 characters), as a view of it.
static std::wstring_view ReadTcIniView(const wchar_t* Section, const wchar_t* Key, wchar_t* Buffer) {
    ReadHostIni(Section, Key, Buffer, 5121);  // the look-up writes its NUL
    Buffer[5120] = L'\0';
    return Buffer;
}

// ReadTcIniPath into Out, whose room is reused.
static void ReadTcIniPathInto(std::wstring& Out, const wchar_t* Section, const wchar_t* Key, wchar_t* Buffer) {
    std::wstring_view v = ReadTcIniView(Section, Key, Buffer);
    const size_t comma = v.find(L',');  // CopyAfter(..., ",")
    if (comma != std::wstring_view::npos) v.remove_prefix(comma + 1);
    ExpandTcVarsInto(Out, v);
}

std::wstring ReadTcIniString(const std::wstring& Section, const std::wstring& Key) {
    wchar_t buf[5121];
    return std::wstring(ReadTcIniView(Section.c_str(), Key.c_str(), buf));
}

std::wstring ReadTcIniPath(const std::wstring& Section, const std::wstring& Key) {
    wchar_t buf[5121];
    std::wstring out;
    ReadTcIniPathInto(out, Section.c_str(), Key.c_str(), buf);
    return out;
}

void ReadTcSectionKeys(const std::wstring& Section) {
    for (std::int32_t i = SectionKeyCount; i >= 1; --i) SectionKeys[i].clear();
    SectionKeyCount = 0;
    std::vector<wchar_t> b(10240, L'\0');
    DWORD n = ReadHostIni(Section.c_str(), nullptr, b.data(), 10240);
    if (n > 10238) n = 10238;
    // The names are the pieces among the first n characters, each ended by a NUL. A result of
    // 10238 (the buffer size minus two) means the list overflowed the buffer and the platform
    // cut its last name: every complete name before the cut is taken, the cut one is dropped
    // (a plain walk of the cut buffer would take nothing from such a section).
    std::vector<std::pair<size_t, size_t>> pieces;
    size_t start = 0;
    for (size_t i = 0; i < n; ++i) {
        if (b[i] != L'\0') continue;
        pieces.emplace_back(start, i - start);
        start = i + 1;
    }
    if (start < n) pieces.emplace_back(start, n - start);  // unterminated: the cut name
    if (n >= 10238 && !pieces.empty()) pieces.pop_back();
    for (const auto& [from, len] : pieces) {
        if (SectionKeyCount >= MaxSectionKeys) break;
        SectionKeys[++SectionKeyCount].assign(b.data() + from, len);
    }
}

static bool ReadIndexKey(const std::wstring& key, std::int32_t& n) {
    if (key.find(L'_') != std::wstring::npos) return false;
    int v;
    if (!TryStrToInt(key, v)) v = -1;
    n = v;
    return v >= 0;
}

void LoadTcPlugins() {
    ClearPlugins();
    const ProfileFile ini(TcIniPath);
    struct Reading {
        explicit Reading(const ProfileFile& f) { g_hostIni = &f; }
        ~Reading() { g_hostIni = nullptr; }
    } reading(ini);
    // One look-up buffer and one path for all entries: their room is reused, not allocated per
    // entry. The entries' own texts keep their room from the load before (ClearPlugins).
    const std::unique_ptr<wchar_t[]> buffer(new wchar_t[5121]);
    std::wstring p, detectKey;

    // FindPlugin's answers without its walk over the table: the first entry of each path,
    // ASCII letters folded
    std::unordered_map<std::wstring_view, std::int32_t, AsciiFoldedHash, AsciiFoldedEqual> byPath;
    ReadTcSectionKeys(PluginSections[fPacker]);
    byPath.reserve(static_cast<size_t>(SectionKeyCount));
    for (std::int32_t k = 1; k <= SectionKeyCount; ++k) {
        const std::wstring& key = SectionKeys[k];
        ReadTcIniPathInto(p, PluginSections[fPacker], key.c_str(), buffer.get());
        const auto found = byPath.find(p);
        if (found != byPath.end()) {
            Plugins[found->second].params.append(L" ").append(key);
        } else if (PluginCount < MaxPlugins) {
            AddPlugin();
            Plugins[PluginCount].fType = fPacker;
            Plugins[PluginCount].fn = p;
            Plugins[PluginCount].params = key;
            byPath.emplace(Plugins[PluginCount].fn, PluginCount);  // the entry's text stays put
        }
    }

    for (TLibType kind : {fLister, fContent}) {
        const wchar_t* section = PluginSections[kind];
        ReadTcSectionKeys(section);
        for (std::int32_t k = 1; k <= SectionKeyCount; ++k) {
            const std::wstring& key = SectionKeys[k];
            if (key.find(L'_') != std::wstring::npos) continue;
            ReadTcIniPathInto(p, section, key.c_str(), buffer.get());
            std::int32_t n;
            if (!ReadIndexKey(key, n)) continue;
            if (kind == fContent && ContentCompanion64) {
                p += L"64";
                if (!FileExists(p)) continue;
            }
            if (PluginCount >= MaxPlugins) continue;
            AddPlugin();
            TPluginData& e = Plugins[PluginCount];
            e.fType = kind;
            e.fIndex = n;
            e.fn = p;
            detectKey.assign(key).append(L"_detect");
            e.params = ReadTcIniView(section, detectKey.c_str(), buffer.get());
        }
    }

    ReadTcSectionKeys(PluginSections[fFS]);
    for (std::int32_t k = 1; k <= SectionKeyCount; ++k) {
        const std::wstring& key = SectionKeys[k];
        ReadTcIniPathInto(p, PluginSections[fFS], key.c_str(), buffer.get());
        if (PluginCount >= MaxPlugins) continue;
        AddPlugin();
        Plugins[PluginCount].fType = fFS;
        Plugins[PluginCount].fn = p;
        Plugins[PluginCount].params = key;
    }
}
