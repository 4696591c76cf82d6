// What the console front takes from the file manager that hosts the plugins, which differs
// by system: its plugin list (Total Commander's wincmd.ini on Windows, Double Commander's
// doublecmd.xml on Linux) for `vexlorc plugins` and for naming PLUGIN by its short name in
// `vexlorc fields`; and the library information `vexlorc info` prints. Each system's side is
// in app/Windows or app/Unix.
#pragma once
#include <string>

// The host's options in the usage text: of `fields` (before PLUGIN) and of `plugins`.
extern const wchar_t kHostFieldsUsage[];
extern const wchar_t kHostPluginsUsage[];

// --lua LIB (Linux): the Lua library that runs `.lua` scripts, for this process and the
// evaluation processes it starts; the Windows builds take scripts not at all. A list
// (A,B,...) only where the command compares Lua versions (`fields`), else a usage error.
class CommandOptions;
void AddScriptOptions(CommandOptions& c, bool comparesLibraries = false);

// Why `fields --builds` cannot run in this build, else empty: the x64 Windows build evaluates
// both builds of a plugin (the 32-bit one through the x86 build's evaluation program).
std::wstring BuildsProblem();

// vexlorc plugins, put on the command line.
class CommandLine;
void AddPluginsCommand(CommandLine& line);

// The options of `fields` that name the host's executable and its configuration (Windows:
// --tc-exe, --tc-ini; Linux: --dc-exe, --config); the executable needs the configuration.
extern const wchar_t kHostExeOption[];
extern const wchar_t kHostConfigOption[];
extern const char kHostConfigValue[];  // its value's name in the usage text
struct HostOptions {
    std::wstring exe, config;
    bool haveExe = false, haveConfig = false;
};
// With the host's configuration named: reads its plugin list, makes `plugin` the first
// content plugin whose short name is `name` (ASCII letters without regard to case; left
// empty when none is) and `ini` the plugins' shared settings file as the host passes it
// (unless `ini` is set already). Returns 0, or an exit code after a message on stderr.
int ResolveHostPlugin(const HostOptions& o, const std::wstring& name, std::wstring& plugin, std::wstring& ini);

