// vexlorc: the console front, for scripts and for a look at a plugin without the window.
#include <memory>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/Console.h"
#include "app/ConsoleHost.h"
#include "app/EvaluationProcess.h"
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
               L"                      [--watch | --compare BASELINE | --builds] [--ignore FIELD]...\n"
               L"                      ") +
           kHostFieldsUsage + L" PLUGIN (TESTFILE|FOLDER)...\n" + L"       vexlorc plugins " + kHostPluginsUsage +
           L"\n"
           L"       vexlorc info PLUGIN\n"
           L"       vexlorc exports [--ini PATH] [--errors-workaround] PLUGIN\n"
           L"       vexlorc soak [--cycles N] [--fulltext] [--ini PATH] PLUGIN TESTFILE\n"
           L"       vexlorc check [--format text|json] [--timeout SECONDS] [--only RULE,...] [--ini PATH]\n"
           L"                     [--in-process] PLUGIN FILE\n"
           L"       vexlorc check --rules\n"
           L"       vexlorc fuzz [--time SECONDS | --runs N] [--jobs N] [--out DIR] [--seed N]\n"
           L"                    [--timeout SECONDS] [--field NAME]... [--ini PATH] [--lua LIB]\n"
           L"                    PLUGIN SEED...\n"
           L"exit codes: 0 done; 2 no plugin (not loadable, a required export missing), no host file or\n"
           L"  no test file; 3 evaluated, the plugin raised exceptions (stderr); 4 fields: a call crashed,\n"
           L"  hung or ended the evaluation process (the reason on stderr; the rows after it follow from a\n"
           L"  new evaluation process unless --no-resume);\n"
           L"  5 fields: evaluated, but code the plugin left running failed after the library was freed\n"
           L"  (stderr); soak: a leak found; 6 check: a rule failed; 7 fields --compare: rows differ from\n"
           L"  the baseline, fields --builds: the two builds differ (the other codes come first); 8 fuzz:\n"
           L"  a fault found; 64 bad usage. Over many files: the worst file's code. fields --watch ends\n"
           L"  with 0 at Ctrl+C.\n";
}

namespace {

// The library's information (on Windows the "Info..." box text): its path, an empty line,
// then the version lines. Each CR of the text (a CR LF inside a version string too) becomes
// a line break; the path is made absolute, as a relative one would be searched for like a
// DLL.
void AddInfoCommand(CommandLine& line) {
    CommandOptions& c = line.Command("info", "Print the library's version information, as the window's Info box");
    c.run = [&c] {
        if (c.positional().size() != 1) return Usage(L"info needs PLUGIN");
        const std::wstring plugin = FullPath(c.positional()[0]);
        if (!sys::FileExists(plugin)) {
            Err(L"vexlorc: no such file \"" + plugin + L"\"\n");
            return static_cast<int>(ExitNoPlugin);
        }
        Out(DisplayToLines(LibraryInfoText(plugin)));
        return static_cast<int>(ExitOk);
    };
}

}  // namespace

int ProgramMain(int argc, wchar_t** argv) {
    // Copied alone it is its own evaluation process; the small one beside it starts faster
    // (it needs no console).
    if (int rc = 0; ServeAsEvaluationProcess(argc, argv, rc)) return rc;
    // A plugin that fails to load must not stop a script with a system dialog.
    sys::QuietErrors(false);
    // On the heap: the parser is large, and soak counts the stack's pages among what it measures.
    auto line = std::make_unique<CommandLine>("vexlorc " VX_VERSION);
    AddFieldsCommand(*line);
    AddPluginsCommand(*line);
    AddInfoCommand(*line);
    AddExportsCommand(*line);
    AddSoakCommand(*line);
    AddCheckCommand(*line);
    AddFuzzCommand(*line);
    return line->Run(argc, argv);
}
