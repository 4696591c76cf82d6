// The console's host on Linux: Double Commander's plugin list (doublecmd.xml, read in
// app/Unix/ConsolePlugins and host/DcConfig).
#include "app/ConsoleHost.h"

#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/Console.h"
#include "app/Unix/ConsolePlugins.h"
#include "sys/Files.h"
#include "sys/Text.h"

const wchar_t kHostFieldsUsage[] = L"[--config FILE [--dc-exe PATH]]";
const wchar_t kHostPluginsUsage[] = L"[--dc-exe PATH] [--config FILE] [--all] [--format table|tsv]";
const wchar_t kHostExeOption[] = L"--dc-exe";
const wchar_t kHostConfigOption[] = L"--config";
const char kHostConfigValue[] = "FILE";

namespace {

std::string EnvUtf8(const wchar_t* name) {
    std::wstring v;
    return sys::GetEnv(name, v) ? sys::WideToUtf8(v) : std::string();
}

DcPluginsEnv Environment() { return {EnvUtf8(L"XDG_CONFIG_HOME"), EnvUtf8(L"HOME"), EnvUtf8(L"PATH")}; }

// Its options are read by DcPluginsCommand, which its tests call with the arguments alone.
int ListPlugins(const std::vector<std::string>& args) {
    std::string out, err;
    const int rc = DcPluginsCommand(args, Environment(), out, err);
    if (!out.empty()) Out(sys::Utf8ToWide(out));
    if (rc == ExitUsage) {
        // its text is "vexlorc: problem\n"; Usage says the problem and adds the usage text
        std::string problem = err;
        if (problem.rfind("vexlorc: ", 0) == 0) problem.erase(0, 9);
        while (!problem.empty() && problem.back() == '\n') problem.pop_back();
        return Usage(sys::Utf8ToWide(problem));
    }
    if (!err.empty()) Err(sys::Utf8ToWide(err));
    return rc;
}

}  // namespace

void AddPluginsCommand(CommandLine& line) {
    CommandOptions& c = line.Command("plugins", "List the content plugins of Double Commander's configuration",
                                     CommandOptions::Stray::PassOn);
    c.run = [&c] { return ListPlugins(c.passed()); };
}

// PLUGIN may name an entry of Double Commander's list (first match, ASCII letters without
// case); the plugins' settings file is then wdx.ini in the configuration's folder, as
// Double Commander passes it.
int ResolveHostPlugin(const HostOptions& o, const std::wstring& name, std::wstring& plugin, std::wstring& ini) {
    DcPluginChoice choice;
    std::string err;
    if (const int rc = DcChoosePlugin(sys::WideToUtf8(o.config), sys::WideToUtf8(o.exe), Environment(),
                                      sys::WideToUtf8(name), choice, err)) {
        Err(sys::Utf8ToWide(err));
        return rc;
    }
    if (choice.path != sys::WideToUtf8(name)) plugin = sys::Utf8ToWide(choice.path);  // else a path
    if (ini.empty()) ini = sys::Utf8ToWide(choice.ini);
    return ExitOk;
}
