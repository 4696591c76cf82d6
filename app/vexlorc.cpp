// vexlorc: the console front, for scripts and for a look at a plugin without the window.
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "host/SProc.h"
#include "host/tcProc.h"
#include "plugin/wdxProc.h"
#include "views/VersionInfo.h"
#include "app/Console.h"

const wchar_t kUsage[] =
    L"usage: vexlorc fields [--fulltext] [--float-mode 0|1|2] [--field N] [--ini PATH]\n"
    L"                      [--errors-workaround] [--format table|tsv]\n"
    L"                      [--tc-ini PATH [--tc-exe PATH]] PLUGIN TESTFILE\n"
    L"       vexlorc plugins [--tc-exe PATH] [--tc-ini PATH] [--all] [--format table|tsv]\n"
    L"       vexlorc info PLUGIN\n"
    L"       vexlorc exports [--ini PATH] [--errors-workaround] PLUGIN\n"
    L"       vexlorc soak [--cycles N] [--ini PATH] PLUGIN TESTFILE\n";

namespace {

// The plugin list's short name: the file name of fn without its directory (the part
// after the last '\\' or ':') and without its last extension (from the last dot on).
std::wstring ShortName(const std::wstring& fn) {
    const size_t slash = fn.find_last_of(L"\\:");
    std::wstring name = slash == std::wstring::npos ? fn : fn.substr(slash + 1);
    const size_t dot = name.rfind(L'.');
    if (dot != std::wstring::npos) name.resize(dot);
    return name;
}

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

// Aligned columns with a dashed rule under the header; the last column is not padded.
void PrintColumns(const std::vector<std::wstring>& head, const std::vector<std::vector<std::wstring>>& rows) {
    std::vector<size_t> width(head.size());
    for (size_t c = 0; c < head.size(); ++c) width[c] = head[c].size();
    for (const auto& r : rows)
        for (size_t c = 0; c < r.size(); ++c) width[c] = std::max(width[c], r[c].size());
    auto line = [&](const std::vector<std::wstring>& row) {
        std::wstring s;
        for (size_t c = 0; c + 1 < row.size(); ++c)
            s += row[c] + std::wstring(width[c] - row[c].size() + 2, L' ');
        return s + row.back() + L"\n";
    };
    std::vector<std::wstring> rule;
    for (size_t c = 0; c < head.size(); ++c)
        rule.push_back(std::wstring(c + 1 < head.size() ? width[c] : head[c].size(), L'-'));
    std::wstring out = line(head) + line(rule);
    for (const auto& r : rows) out += line(r);
    Out(out);
}

int PluginsCommand(int argc, wchar_t** argv) {
    bool all = false, tsv = false, haveExe = false, haveIni = false;
    std::wstring exe, ini;
    for (int i = 2; i < argc; ++i) {
        const std::wstring a = argv[i];
        std::wstring v;
        if (a == L"--all") {
            all = true;
        } else if (a == L"--tc-exe") {
            if (i + 1 >= argc) return Usage(L"--tc-exe takes a path");
            exe = argv[++i];
            haveExe = true;
        } else if (a == L"--tc-ini") {
            if (i + 1 >= argc) return Usage(L"--tc-ini takes a path");
            ini = argv[++i];
            haveIni = true;
        } else if (a == L"--format") {
            if (i + 1 >= argc) return Usage(L"--format takes table or tsv");
            v = argv[++i];
            if (v != L"table" && v != L"tsv") return Usage(L"--format takes table or tsv");
            tsv = v == L"tsv";
        } else {
            return Usage(L"unknown argument " + a);
        }
    }
    std::wstring hostIni;
    if (const int rc = LoadHost(exe, ini, haveExe, haveIni, hostIni)) return rc;

    std::vector<std::vector<std::wstring>> rows;
    for (std::int32_t i = 1; i <= PluginCount; ++i) {
        const TPluginData& p = Plugins[i];
        if (all) {
            const bool numbered = p.fType == fLister || p.fType == fContent;
            rows.push_back({std::to_wstring(p.Index), KindName(p.fType),
                            numbered ? std::to_wstring(p.fIndex) : L"", Escape(p.fn), Escape(p.params)});
        } else if (p.fType == fContent && !p.fDisabled) {
            rows.push_back({Escape(ShortName(p.fn)), Escape(p.fn)});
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
        PrintColumns({L"Index", L"Kind", L"fIndex", L"fn", L"params"}, rows);
    } else {
        PrintColumns({L"Plugin", L"fn"}, rows);
    }
    return ExitOk;
}

void PrintTable(const std::vector<FieldRow>& rows) {
    const std::wstring head[4] = {L"Field name", L"Unit", L"Type", L"Value"};
    size_t width[3] = {head[0].size(), head[1].size(), head[2].size()};
    std::vector<std::array<std::wstring, 4>> cells;
    for (const FieldRow& r : rows) {
        cells.push_back({Escape(r.caption), Escape(r.unit()), Escape(r.type()), Escape(r.value())});
        for (int c = 0; c < 3; ++c) width[c] = std::max(width[c], cells.back()[c].size());
    }
    auto line = [&](const std::array<std::wstring, 4>& row) {
        std::wstring s;
        for (int c = 0; c < 3; ++c) s += row[c] + std::wstring(width[c] - row[c].size() + 2, L' ');
        return s + row[3] + L"\n";
    };
    std::wstring out = line({head[0], head[1], head[2], head[3]});
    out += line({std::wstring(width[0], L'-'), std::wstring(width[1], L'-'), std::wstring(width[2], L'-'),
                 std::wstring(head[3].size(), L'-')});
    for (const auto& row : cells) out += line(row);
    Out(out);
}

int FieldsCommand(int argc, wchar_t** argv) {
    bool fullText = false, tsv = false;
    int floatMode = 0, field = -1;
    std::wstring ini, tcExe, tcIni;
    bool haveTcExe = false, haveTcIni = false;
    std::vector<std::wstring> positional;
    for (int i = 2; i < argc; ++i) {
        const std::wstring a = argv[i];
        auto value = [&](std::wstring& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::wstring v;
        if (a == L"--fulltext") {
            fullText = true;
        } else if (a == L"--errors-workaround") {
            PluginErrorsWorkaround = true;
        } else if (a == L"--float-mode") {
            if (!value(v) || (v != L"0" && v != L"1" && v != L"2"))
                return Usage(L"--float-mode takes 0, 1 or 2");
            floatMode = v[0] - L'0';
        } else if (a == L"--field") {
            wchar_t* end = nullptr;
            if (!value(v) || v.empty()) return Usage(L"--field takes a field index");
            long n = wcstol(v.c_str(), &end, 10);
            if (*end || n < 0 || n > 199) return Usage(L"--field takes a field index from 0 to 199");
            field = static_cast<int>(n);
        } else if (a == L"--ini") {
            if (!value(ini)) return Usage(L"--ini takes a path");
        } else if (a == L"--tc-exe") {
            if (!value(tcExe)) return Usage(L"--tc-exe takes a path");
            haveTcExe = true;
        } else if (a == L"--tc-ini") {
            if (!value(tcIni)) return Usage(L"--tc-ini takes a path");
            haveTcIni = true;
        } else if (a == L"--format") {
            if (!value(v) || (v != L"table" && v != L"tsv")) return Usage(L"--format takes table or tsv");
            tsv = v == L"tsv";
        } else if (a.size() > 1 && a[0] == L'-' && a != L"-") {
            return Usage(L"unknown option " + a);
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 2) return Usage(L"fields needs PLUGIN and TESTFILE");
    if (haveTcExe && !haveTcIni) return Usage(L"--tc-exe needs --tc-ini");
    std::wstring plugin;
    if (haveTcIni) {
        // PLUGIN may name an entry of the plugin list by its short name (first match, letter
        // case ignored, as the window restores its selection); the plugins' settings file is
        // then ContPlug.ini beside the host ini, as the window passes it.
        std::wstring hostIni;
        if (const int rc = LoadHost(tcExe, tcIni, haveTcExe, true, hostIni)) return rc;
        for (std::int32_t i = 1; i <= PluginCount && plugin.empty(); ++i)
            if (Plugins[i].fType == fContent && !Plugins[i].fDisabled &&
                SameTextAscii(ShortName(Plugins[i].fn), positional[0]))
                plugin = Plugins[i].fn;
        if (ini.empty()) ini = Folder(hostIni) + L"ContPlug.ini";
    }
    if (plugin.empty()) plugin = FullPath(positional[0]);
    const std::wstring testFile = FullPath(positional[1]);
    if (ini.empty()) ini = Folder(plugin) + L"ContPlug.ini";

    SetExceptionReporter([](const std::wstring& message) { Err(message + L"\n"); });
    MemoryList list;
    EvalStatus status;
    const std::wstring value = GetPluginFields(plugin, testFile, ini, field < 0 ? &list : nullptr, fullText,
                                               field, floatMode, &status);

    switch (status.outcome) {
        case EvalStatus::NotLoaded:
            Err(L"vexlorc: cannot load the plugin library \"" + plugin + L"\": " +
                SystemMessage(status.loadError) + L"\n");
            return ExitNoPlugin;
        case EvalStatus::MissingExport:
            Err(L"vexlorc: \"" + plugin + L"\" does not export " + status.missingExport + L"\n");
            return ExitNoPlugin;
        default:
            break;
    }
    if (field >= 0) {
        Out(Escape(value) + L"\n");
    } else if (tsv) {
        std::wstring out;
        for (const FieldRow& r : list.rows)
            out += Escape(r.caption) + L"\t" + Escape(r.unit()) + L"\t" + Escape(r.type()) + L"\t" +
                   Escape(r.value()) + L"\t" + Escape(r.fullTextIndex()) + L"\n";
        Out(out);
    } else {
        PrintTable(list.rows);
    }
    return status.exceptions ? ExitPluginException : ExitOk;
}

// The "Info..." box text of a library: its path, an empty line, then the
// version lines. Each CR of the text (a CR LF inside a version string too) becomes a line
// break; the path is made absolute, as a relative one would be searched for like a DLL.
int InfoCommand(int argc, wchar_t** argv) {
    std::vector<std::wstring> positional;
    for (int i = 2; i < argc; ++i) {
        const std::wstring a = argv[i];
        if (a.size() > 1 && a[0] == L'-' && a != L"-") return Usage(L"unknown option " + a);
        positional.push_back(a);
    }
    if (positional.size() != 1) return Usage(L"info needs PLUGIN");
    const std::wstring plugin = FullPath(positional[0]);
    const DWORD attributes = GetFileAttributesW(plugin.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        Err(L"vexlorc: no such file \"" + plugin + L"\"\n");
        return ExitNoPlugin;
    }
    const std::wstring text = PluginInfoText(plugin);
    std::wstring out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') continue;
        out += text[i] == L'\r' ? L'\n' : text[i];
    }
    if (out.empty() || out.back() != L'\n') out += L'\n';
    Out(out);
    return ExitOk;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // A plugin that fails to load must not stop a script with a system dialog.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    if (argc < 2) return Usage(L"no command given");
    const std::wstring command = argv[1];
    if (command == L"fields") return FieldsCommand(argc, argv);
    if (command == L"plugins") return PluginsCommand(argc, argv);
    if (command == L"info") return InfoCommand(argc, argv);
    if (command == L"exports") return ExportsCommand(argc, argv);
    if (command == L"soak") return SoakCommand(argc, argv);
    if (command == L"--help" || command == L"-h" || command == L"help") {
        Out(kUsage);
        return ExitOk;
    }
    return Usage(L"unknown command " + command);
}
