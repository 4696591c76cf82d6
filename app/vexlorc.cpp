// vexlorc: the console front, for scripts and for a look at a plugin without the window.
#include <cwchar>
#include <string>
#include <vector>

#include "app/Console.h"
#include "app/ConsoleHost.h"
#include "check/Protocol.h"
#include "base/SProc.h"
#include "plugin/Evaluate.h"
#include "sys/Files.h"
#include "sys/LibraryInfo.h"
#include "sys/Main.h"
#include "sys/Process.h"

std::wstring UsageText() {
    return std::wstring(
               L"usage: vexlorc fields [--fulltext] [--float-mode 0|1|2] [--field N] [--ini PATH]\n"
               L"                      [--errors-workaround] [--format table|tsv|json] [--timing]\n"
               L"                      [--recursive] [--in-process] [--timeout SECONDS] [--no-resume]\n"
               L"                      [--watch | --compare BASELINE] [--ignore FIELD]...\n"
               L"                      ") +
           kHostFieldsUsage + L" PLUGIN (TESTFILE|FOLDER)...\n" + L"       vexlorc plugins " + kHostPluginsUsage +
           L"\n"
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
}

namespace {

// The library's information (on Windows the "Info..." box text): its path, an empty line,
// then the version lines. Each CR of the text (a CR LF inside a version string too) becomes
// a line break; the path is made absolute, as a relative one would be searched for like a
// DLL.
int InfoCommand(int argc, wchar_t** argv) {
    std::vector<std::wstring> positional;
    for (int i = 2; i < argc; ++i) {
        const std::wstring a = argv[i];
        if (a.size() > 1 && a[0] == L'-' && a != L"-") return Usage(L"unknown option " + a);
        positional.push_back(a);
    }
    if (positional.size() != 1) return Usage(L"info needs PLUGIN");
    const std::wstring plugin = FullPath(positional[0]);
    if (!sys::FileExists(plugin)) {
        Err(L"vexlorc: no such file \"" + plugin + L"\"\n");
        return ExitNoPlugin;
    }
    Out(DisplayToLines(LibraryInfoText(plugin)));
    return ExitOk;
}

}  // namespace

int ProgramMain(int argc, wchar_t** argv) {
    if (argc >= 2 && wcscmp(argv[1], check::CheckHostArg) == 0) return check::CheckHostMain(argc, argv);
    // Copied alone it is its own evaluation process; the small one beside it starts faster
    // (it needs no console).
    if (int rc = 0; ServeAsEvalHost(argc, argv, rc)) return rc;
    // A plugin that fails to load must not stop a script with a system dialog.
    sys::QuietErrors(false);
    if (argc < 2) return Usage(L"no command given");
    const std::wstring command = argv[1];
    if (command == L"fields") return FieldsCommand(argc, argv);
    if (command == L"plugins") return PluginsCommand(argc, argv);
    if (command == L"info") return InfoCommand(argc, argv);
    if (command == L"exports") return ExportsCommand(argc, argv);
    if (command == L"soak") return SoakCommand(argc, argv);
    if (command == L"check") return CheckCommand(argc, argv);
    if (command == L"--help" || command == L"-h" || command == L"help") {
        Out(UsageText());
        return ExitOk;
    }
    return Usage(L"unknown command " + command);
}
