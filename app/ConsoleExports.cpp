// vexlorc exports: what the host finds in a plugin, the same text as the window's "Exports..." window.
#include <memory>
#include <vector>

#include "app/CommandLine.h"
#include "app/ConsoleHost.h"
#include "app/Console.h"
#include "base/SProc.h"
#include "plugin/Exports.h"
#include "plugin/wdxProc.h"
#include "sys/Files.h"

namespace {

// In the evaluation process: a plugin that crashes, hangs or ends it leaves the report so far
// and the reason.
int PrintExports(const std::wstring& pluginArg, std::wstring ini, bool errorsWorkaround) {
    const std::wstring plugin = FullPath(pluginArg);
    if (ini.empty()) ini = sys::FolderOf(plugin) + L"ContPlug.ini";
    // The plugin's own output goes to stderr, as with fields: stdout carries the report only.
    // Its lines follow the exceptions, as when the report ran in this process.
    std::vector<std::wstring> output;
    ExportsEvents events;
    events.exception = [](const std::wstring& message) { Err(message + L"\n"); };
    events.output = [&output](const std::wstring& line) { output.push_back(line); };
    const ExportsRun run = QueryPluginCapabilitiesInChild(plugin, ini, errorsWorkaround, events);
    for (const std::wstring& line : output) Err(L"plugin: " + line + L"\n");
    const PluginCapabilities& caps = run.caps;
    if (!run.fatal.empty()) {
        if (caps.loaded) Out(DisplayToLines(CapabilitiesText(caps)));
        Err(run.fatal + L"\n");
        return ExitCutShort;
    }
    if (!caps.loaded) {
        Err(L"vexlorc: cannot load the plugin library \"" + plugin + L"\": " +
            LoadErrorText(caps.loadError, caps.loadMessage, plugin) + L"\n");
        return ExitNoPlugin;
    }
    Out(DisplayToLines(CapabilitiesText(caps)));
    if (!run.warning.empty()) {
        Err(L"Warning: " + run.warning + L"\n");
        return ExitLateCrash;
    }
    return caps.exceptions ? ExitPluginException : ExitOk;
}

}  // namespace

void AddExportsCommand(CommandLine& line) {
    CommandOptions& c = line.Command("exports", "Print what the host finds in a plugin, as the window's Exports window");
    auto ini = std::make_shared<std::wstring>();
    auto workaround = std::make_shared<bool>(false);
    AddScriptOptions(c);
    c.Value(L"--ini", "PATH", "The plugins' shared settings file (default: ContPlug.ini beside the plugin)",
            L"--ini takes a path", [ini](const std::wstring& v) {
                *ini = v;
                return std::wstring();
            });
    c.Flag(L"--errors-workaround", "End the field list at the first \"no such field\" answer",
           [workaround] { *workaround = true; });
    c.run = [&c, ini, workaround] {
        if (c.positional().size() != 1) return Usage(L"exports needs PLUGIN");
        return PrintExports(c.positional()[0], *ini, *workaround);
    };
}
