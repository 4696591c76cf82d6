// vexlorc: the console front, for scripts and for a look at a plugin without the window.
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "host/SProc.h"
#include "host/tcProc.h"
#include "plugin/Evaluate.h"
#include "plugin/wdxProc.h"
#include "views/VersionInfo.h"
#include "app/Console.h"
#include "check/Protocol.h"

const wchar_t kUsage[] =
    L"usage: vexlorc fields [--fulltext] [--float-mode 0|1|2] [--field N] [--ini PATH]\n"
    L"                      [--errors-workaround] [--format table|tsv|json] [--timing]\n"
    L"                      [--recursive] [--in-process] [--timeout SECONDS] [--no-resume]\n"
    L"                      [--watch | --compare BASELINE] [--ignore FIELD]...\n"
    L"                      [--tc-ini PATH [--tc-exe PATH]] PLUGIN (TESTFILE|FOLDER)...\n"
    L"       vexlorc plugins [--tc-exe PATH] [--tc-ini PATH] [--all] [--format table|tsv]\n"
    L"       vexlorc info PLUGIN\n"
    L"       vexlorc exports [--ini PATH] [--errors-workaround] PLUGIN\n"
    L"       vexlorc soak [--cycles N] [--fulltext] [--ini PATH] PLUGIN TESTFILE\n"
    L"       vexlorc check [--format text|json] [--timeout SECONDS] [--only RULE,...] [--ini PATH]\n"
    L"                     [--in-process] PLUGIN FILE\n"
    L"       vexlorc check --rules\n"
    L"exit codes: 0 done; 2 no plugin (not loadable, a required export missing), no host file or\n"
    L"  no test file; 3 evaluated, the plugin raised exceptions (stderr); 4 fields: a call crashed,\n"
    L"  hung or ended the evaluation process (the reason on stderr; the rows after it follow from a\n"
    L"  new evaluation process unless --no-resume);\n"
    L"  5 fields: evaluated, but code the plugin left running failed after the library was freed\n"
    L"  (stderr); soak: a leak found; 6 check: a rule failed; 7 fields --compare: rows differ from\n"
    L"  the baseline (the other codes come first); 64 bad usage. Over many files: the worst file's\n"
    L"  code. fields --watch ends with 0 at Ctrl+C.\n";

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
    if (argc >= 2 && wcscmp(argv[1], check::CheckHostArg) == 0) return check::CheckHostMain(argc, argv);
    // Copied alone it is its own evaluation process; the small one beside it starts faster
    // (it needs no console).
    if (int rc = 0; ServeAsEvalHost(argc, argv, rc)) return rc;
    // A plugin that fails to load must not stop a script with a system dialog.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    if (argc < 2) return Usage(L"no command given");
    const std::wstring command = argv[1];
    if (command == L"fields") return FieldsCommand(argc, argv);
    if (command == L"plugins") return PluginsCommand(argc, argv);
    if (command == L"info") return InfoCommand(argc, argv);
    if (command == L"exports") return ExportsCommand(argc, argv);
    if (command == L"soak") return SoakCommand(argc, argv);
    if (command == L"check") return CheckCommand(argc, argv);
    if (command == L"--help" || command == L"-h" || command == L"help") {
        Out(kUsage);
        return ExitOk;
    }
    return Usage(L"unknown command " + command);
}
