// vexlorc exports: what the host finds in a plugin, the same text as the window's "Exports..." box.
#include <vector>

#include "app/Console.h"
#include "base/SProc.h"
#include "plugin/Exports.h"
#include "plugin/wdxProc.h"
#include "sys/OutputCapture.h"

int ExportsCommand(int argc, wchar_t** argv) {
    std::wstring ini;
    std::vector<std::wstring> positional;
    for (int i = 2; i < argc; ++i) {
        const std::wstring a = argv[i];
        if (a == L"--ini") {
            if (i + 1 >= argc) return Usage(L"--ini takes a path");
            ini = argv[++i];
        } else if (a == L"--errors-workaround") {
            PluginErrorsWorkaround = true;
        } else if (a.size() > 1 && a[0] == L'-' && a != L"-") {
            return Usage(L"unknown option " + a);
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 1) return Usage(L"exports needs PLUGIN");
    const std::wstring plugin = FullPath(positional[0]);
    if (ini.empty()) ini = Folder(plugin) + L"ContPlug.ini";
    SetExceptionReporter([](const std::wstring& message) { Err(message + L"\n"); });
    PluginCapabilities caps;
    {
        // the plugin's own output goes to stderr, as with fields: stdout carries the report only
        OutputCapture capture([](const std::wstring& line) { Err(L"plugin: " + line + L"\n"); }, false);
        caps = QueryPluginCapabilities(plugin, ini);
    }
    if (!caps.loaded) {
        Err(L"vexlorc: cannot load the plugin library \"" + plugin + L"\": " +
            LoadErrorText(caps.loadError, caps.loadMessage, plugin) + L"\n");
        return ExitNoPlugin;
    }
    Out(DisplayToLines(CapabilitiesText(caps)));
    return caps.exceptions ? ExitPluginException : ExitOk;
}
