// The console's host on Windows: Total Commander's registered plugins (host/tcProc), found as
// the window finds them.
#include "app/ConsoleHost.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "app/CommandLine.h"
#include "app/Console.h"
#include "base/SProc.h"
#include "host/tcProc.h"
#include "sys/Files.h"

void AddScriptOptions(CommandOptions&, bool) {}

const wchar_t kHostFieldsUsage[] = L"[--tc-ini PATH [--tc-exe PATH]]";
const wchar_t kHostPluginsUsage[] = L"[--tc-exe PATH] [--tc-ini PATH] [--all] [--format table|tsv]";
std::wstring BuildsProblem() {
    return sizeof(void*) == 8 ? L"" : L"--builds needs the x64 vexlorc, which evaluates both builds of a plugin";
}

const wchar_t kHostExeOption[] = L"--tc-exe";
const wchar_t kHostConfigOption[] = L"--tc-ini";
const char kHostConfigValue[] = "PATH";

namespace {

const wchar_t* KindName(TLibType t) {
    switch (t) {
        case fLister:
            return L"fLister";
        case fPacker:
            return L"fPacker";
        case fFS:
            return L"fFS";
        case fContent:
            return L"fContent";
    }
    return L"?";
}

// The plugin list's short name: the file name of fn without its directory (the part
// after the last '\\' or ':') and without its last extension (from the last dot on).
std::wstring ShortName(const std::wstring& fn) {
    const size_t slash = fn.find_last_of(L"\\:");
    std::wstring name = slash == std::wstring::npos ? fn : fn.substr(slash + 1);
    const size_t dot = name.rfind(L'.');
    if (dot != std::wstring::npos) name.resize(dot);
    return name;
}

// Resolves the host paths as the window does (defaults from GetTcExe/GetTcIni, both through
// ExpandAppPath, both must name existing files), then SetTcPaths and LoadTcPlugins.
// Returns ExitOk, or ExitNoPlugin after a message.
int LoadHost(const std::wstring& exeArg, const std::wstring& iniArg, bool haveExe, bool haveIni,
             std::wstring& iniOut) {
    const std::wstring exe = ExpandAppPath(haveExe ? exeArg : GetTcExe());
    const std::wstring ini = ExpandAppPath(haveIni ? iniArg : GetTcIni());
    if (!FileExists(exe)) {
        Err(L"vexlorc: the host executable \"" + exe + L"\" does not exist (give --tc-exe)\n");
        return ExitNoPlugin;
    }
    if (!FileExists(ini)) {
        Err(L"vexlorc: the host ini \"" + ini + L"\" does not exist (give --tc-ini)\n");
        return ExitNoPlugin;
    }
    SetTcPaths(exe, ini);
    LoadTcPlugins();
    iniOut = ini;
    return ExitOk;
}

struct PluginsOptions {
    bool all = false, tsv = false, haveExe = false, haveIni = false;
    std::wstring exe, ini;
};

int ListPlugins(const PluginsOptions& o) {
    const bool all = o.all, tsv = o.tsv;
    std::wstring hostIni;
    if (const int rc = LoadHost(o.exe, o.ini, o.haveExe, o.haveIni, hostIni)) return rc;

    std::vector<std::vector<std::wstring>> rows;
    for (std::int32_t i = 1; i <= PluginCount; ++i) {
        const TPluginData& p = Plugins[i];
        if (all) {
            const bool numbered = p.fType == fLister || p.fType == fContent;
            rows.push_back({std::to_wstring(p.Index), KindName(p.fType),
                            numbered ? std::to_wstring(p.fIndex) : L"", EscapeLine(p.fn),
                            EscapeLine(p.params)});
        } else if (p.fType == fContent && !p.fDisabled) {
            rows.push_back({EscapeLine(ShortName(p.fn)), EscapeLine(p.fn)});
        }
    }
    if (tsv) {
        std::wstring out;
        for (const auto& r : rows) {
            for (size_t c = 0; c < r.size(); ++c) out += (c ? L"\t" : L"") + r[c];
            out += L"\n";
        }
        Out(out);
    } else if (all) {
        Out(Columns({L"Index", L"Kind", L"fIndex", L"fn", L"params"}, rows));
    } else {
        Out(Columns({L"Plugin", L"fn"}, rows));
    }
    return ExitOk;
}

}  // namespace

void AddPluginsCommand(CommandLine& line) {
    CommandOptions& c = line.Command("plugins", "List the content plugins the host has registered",
                                     CommandOptions::Stray::Argument);
    auto o = std::make_shared<PluginsOptions>();
    c.Flag(L"--all", "Every entry of the host's plugin catalogue, in table order", [o] { o->all = true; });
    c.Value(L"--tc-exe", "PATH", "The host's executable (default: what the installation says)",
            L"--tc-exe takes a path", [o](const std::wstring& v) {
                o->exe = v;
                o->haveExe = true;
                return L"";
            });
    c.Value(L"--tc-ini", "PATH", "The host's ini (default: what the installation says)", L"--tc-ini takes a path",
            [o](const std::wstring& v) {
                o->ini = v;
                o->haveIni = true;
                return L"";
            });
    c.Value(L"--format", "table|tsv", "An aligned table or tab-separated lines", L"--format takes table or tsv",
            [o](const std::wstring& v) {
                o->tsv = v == L"tsv";
                return v != L"table" && v != L"tsv" ? L"--format takes table or tsv" : L"";
            });
    c.run = [o] { return ListPlugins(*o); };
}

// PLUGIN may name an entry of the plugin list by its short name (first match, letter case
// ignored, as the window restores its selection); the plugins' settings file is then
// ContPlug.ini beside the host ini, as the window passes it.
int ResolveHostPlugin(const HostOptions& o, const std::wstring& name, std::wstring& plugin, std::wstring& ini) {
    std::wstring hostIni;
    if (const int rc = LoadHost(o.exe, o.config, o.haveExe, true, hostIni)) return rc;
    for (std::int32_t i = 1; i <= PluginCount && plugin.empty(); ++i)
        if (Plugins[i].fType == fContent && !Plugins[i].fDisabled && SameTextAscii(ShortName(Plugins[i].fn), name))
            plugin = Plugins[i].fn;
    if (ini.empty()) ini = sys::FolderOf(hostIni) + L"ContPlug.ini";
    return ExitOk;
}
