// The console's host on Linux: Double Commander's plugin list (doublecmd.xml, read in
// app/Unix/ConsolePlugins and host/DcConfig).
#include "app/ConsoleHost.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/Console.h"
#include "app/Unix/ConsolePlugins.h"
#include "plugin/LuaScript.h"
#include "sys/Files.h"
#include "sys/Text.h"

const wchar_t kHostFieldsUsage[] = L"[--lua LIB[,LIB...]]\n                      [--config FILE [--dc-exe PATH]]";
const wchar_t kHostPluginsUsage[] = L"[--dc-exe PATH] [--config FILE] [--all] [--format table|tsv]";
std::wstring BuildsProblem() {
    return L"--builds compares the two builds of a Windows plugin: the x64 vexlorc.exe does";
}

const wchar_t kHostExeOption[] = L"--dc-exe";
const wchar_t kHostConfigOption[] = L"--config";
const char kHostConfigValue[] = "FILE";

// The value goes into the process's environment under LuaLibraryVariable rather than into an
// options object, so the setting is process-wide and a later --lua replaces an earlier one. The
// lambda copies comparesLibraries because it can run after this function has returned.
void AddScriptOptions(CommandOptions& c, bool comparesLibraries) {
    c.Value(L"--lua", "LIB",
            comparesLibraries ? "The Lua library that runs .lua scripts (default liblua5.1.so.0; A,B,... each in turn)"
                              : "The Lua library that runs .lua scripts (default liblua5.1.so.0)",
            L"--lua takes a library's file name or path", [comparesLibraries](const std::wstring& v) -> std::wstring {
                if (v.empty()) return L"--lua takes a library's file name or path";
                // Without a comparison the variable must hold one name; "a.so,b.so" is refused
                // instead of being stored as a single odd file name. With comparesLibraries the
                // list is stored whole, commas included.
                if (!comparesLibraries && v.find(L',') != std::wstring::npos)
                    return L"--lua takes one library here: only fields compares Lua versions (--lua A,B,...)";
                sys::SetEnv(LuaLibraryVariable, v.c_str());
                return L"";
            });
}

namespace {

// An unset variable and an empty one both come back as an empty string.
std::string EnvUtf8(const wchar_t* name) {
    std::wstring v;
    return sys::GetEnv(name, v) ? sys::WideToUtf8(v) : std::string();
}

// The order follows the members of DcPluginsEnv; all three are strings, so a swap would still
// compile.
DcPluginsEnv Environment() { return {EnvUtf8(L"XDG_CONFIG_HOME"), EnvUtf8(L"HOME"), EnvUtf8(L"PATH")}; }

int ListPlugins(const DcPluginsOptions& options) {
    std::string out, err;
    const int rc = DcPluginsCommand(options, Environment(), out, err);
    if (!out.empty()) Out(sys::Utf8ToWide(out));
    if (!err.empty()) Err(sys::Utf8ToWide(err));
    return rc;
}

// An option's path into one member of the options: the problem when it is empty.
std::function<std::wstring(const std::wstring&)> TakePath(const std::wstring& option,
                                                          std::shared_ptr<DcPluginsOptions> o,
                                                          std::string DcPluginsOptions::*member) {
    // The lambda owns a share of the options and its own copy of the option's name, so both
    // outlive this call. The member pointer lets one function serve exe and config.
    return [option, o, member](const std::wstring& v) {
        (*o).*member = sys::WideToUtf8(v);
        return v.empty() ? option + L" takes a path" : std::wstring();
    };
}

}  // namespace

void AddPluginsCommand(CommandLine& line) {
    CommandOptions& c = line.Command("plugins", "List the content plugins of Double Commander's configuration",
                                     CommandOptions::Stray::Argument);
    // Shared by the option callbacks and c.run, which outlive this function; a reference to a
    // local would dangle.
    auto o = std::make_shared<DcPluginsOptions>();
    c.Flag(L"--all", "Every entry of the configuration's content-plugin list, in its order, with its kind",
           [o] { o->all = true; });
    c.Value(L"--dc-exe", "PATH",
            "Double Commander's executable (default: doublecmd on PATH, else /usr/lib/doublecmd/doublecmd)",
            L"--dc-exe takes a path", TakePath(L"--dc-exe", o, &DcPluginsOptions::exe));
    c.Value(L"--config", "FILE", "Double Commander's doublecmd.xml (default: where Double Commander looks for it)",
            L"--config takes a path", TakePath(L"--config", o, &DcPluginsOptions::config));
    c.Value(L"--format", "table|tsv", "An aligned table or tab-separated lines", L"--format takes table or tsv",
            [o](const std::wstring& v) {
                // Each --format overwrites the last: "tsv" then "table" ends as a table. A value
                // such as "csv" clears the flag too, but is answered with the problem text.
                o->tsv = v == L"tsv";
                return v != L"table" && v != L"tsv" ? L"--format takes table or tsv" : L"";
            });
    // The options are read when the command runs, not here, so parsing must have filled them by
    // then.
    c.run = [o] { return ListPlugins(*o); };
}

// PLUGIN may name an entry of Double Commander's list (first match, ASCII letters without
// case); the plugins' settings file is then wdx.ini in the configuration's folder, as
// Double Commander passes it.
int ResolveHostPlugin(const HostOptions& o, const std::wstring& name, std::wstring& plugin, std::wstring& ini) {
    DcPluginChoice choice;
    std::string err;
    // A nonzero code is printed and returned before plugin or ini is touched.
    if (const int rc = DcChoosePlugin(sys::WideToUtf8(o.config), sys::WideToUtf8(o.exe), Environment(),
                                      sys::WideToUtf8(name), choice, err)) {
        Err(sys::Utf8ToWide(err));
        return rc;
    }
    // DcChoosePlugin hands the name back unchanged when no entry matches; plugin then keeps what
    // the caller put in it.
    if (choice.path != sys::WideToUtf8(name)) plugin = sys::Utf8ToWide(choice.path);  // else a path
    // A settings file the caller has already chosen wins over the one beside the configuration.
    if (ini.empty()) ini = sys::Utf8ToWide(choice.ini);
    return ExitOk;
}
