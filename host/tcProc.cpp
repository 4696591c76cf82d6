#include "host/tcProc.h"

#include <windows.h>

#include <utility>
#include <vector>

#include "host/RegProc.h"
#include "host/SProc.h"

// ---- Host location (Part 2.2) ----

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
    // Choice: TcDir is still empty at start, so "%Commander_path%" here stands for GetTcDir(),
    // as the ".\" form does; the spec's ExpandTcVars would turn it into the empty text.
    ReplaceAllText(result, kTcPathVar, GetTcDir());
    return ExpandEnvVars(result);
}

std::wstring ExpandTcVars(const std::wstring& S) {
    std::wstring s = S;
    ReplaceAllText(s, kTcPathVar, TcDir);
    return ExpandEnvVars(s);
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

// ---- Plugin catalogue (Part 2.3) ----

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
    p.fIndex = 0;  // not named by the spec; cleared so no stale number shows
    p.fType = fPacker;
    p.fLoaded = p.fDeleted = p.fDisabled = false;
    p.Index = PluginCount;
}

std::int32_t FindPlugin(const std::wstring& Path) {
    for (std::int32_t i = 1; i <= PluginCount; ++i)
        if (SameTextAscii(Plugins[i].fn, Path)) return i;
    return 0;
}

std::wstring ReadTcIniString(const std::wstring& Section, const std::wstring& Key) {
    std::vector<wchar_t> buf(5121, L'\0');
    GetPrivateProfileStringW(Section.c_str(), Key.c_str(), L"", buf.data(), 5121, TcIniPath.c_str());
    buf[5120] = L'\0';
    return buf.data();
}

std::wstring ReadTcIniPath(const std::wstring& Section, const std::wstring& Key) {
    return ExpandTcVars(CopyAfter(ReadTcIniString(Section, Key), L","));
}

void ReadTcSectionKeys(const std::wstring& Section) {
    for (std::int32_t i = SectionKeyCount; i >= 1; --i) SectionKeys[i].clear();
    SectionKeyCount = 0;
    std::vector<wchar_t> b(10240, L'\0');
    DWORD n = GetPrivateProfileStringW(Section.c_str(), nullptr, L"", b.data(), 10240, TcIniPath.c_str());
    if (n > 10238) n = 10238;
    // The names are the pieces among the first n characters, each ended by a NUL. A result of
    // 10238 (the buffer size minus two) means the list overflowed the buffer and the platform
    // cut its last name: every complete name before the cut is taken, the cut one is dropped
    // (our choice; the spec's own loop would take nothing from such a section).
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

    ReadTcSectionKeys(PluginSections[fPacker]);
    for (std::int32_t k = 1; k <= SectionKeyCount; ++k) {
        const std::wstring& key = SectionKeys[k];
        const std::wstring p = ReadTcIniPath(PluginSections[fPacker], key);
        const std::int32_t i = FindPlugin(p);
        if (i != 0) {
            Plugins[i].params += L" " + key;
        } else if (PluginCount < MaxPlugins) {
            AddPlugin();
            Plugins[PluginCount].fType = fPacker;
            Plugins[PluginCount].fn = p;
            Plugins[PluginCount].params = key;
        }
    }

    for (TLibType kind : {fLister, fContent}) {
        const wchar_t* section = PluginSections[kind];
        ReadTcSectionKeys(section);
        for (std::int32_t k = 1; k <= SectionKeyCount; ++k) {
            const std::wstring& key = SectionKeys[k];
            if (key.find(L'_') != std::wstring::npos) continue;
            std::wstring p = ReadTcIniPath(section, key);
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
            e.params = ReadTcIniString(section, key + L"_detect");
        }
    }

    ReadTcSectionKeys(PluginSections[fFS]);
    for (std::int32_t k = 1; k <= SectionKeyCount; ++k) {
        const std::wstring& key = SectionKeys[k];
        const std::wstring p = ReadTcIniPath(PluginSections[fFS], key);
        if (PluginCount >= MaxPlugins) continue;
        AddPlugin();
        Plugins[PluginCount].fType = fFS;
        Plugins[PluginCount].fn = p;
        Plugins[PluginCount].params = key;
    }
}
