// The console's host on Linux: Double Commander's plugin list (doublecmd.xml). Until its
// reader is in, the commands that need it say so.
#include "app/ConsoleHost.h"

#include "app/Console.h"

const wchar_t kHostFieldsUsage[] = L"[--config FILE]";
const wchar_t kHostPluginsUsage[] = L"[--config FILE] [--format table|tsv]";

namespace {
int NoReader() {
    Err(L"vexlorc: this build reads no Double Commander configuration yet\n");
    return ExitNoPlugin;
}
}  // namespace

int PluginsCommand(int, wchar_t**) { return NoReader(); }

bool TakeHostOption(int argc, wchar_t** argv, int& i, HostOptions& o, std::wstring& problem) {
    if (std::wstring(argv[i]) != L"--config") return false;
    if (i + 1 >= argc) {
        problem = L"--config takes a path";
        return true;
    }
    o.config = argv[++i];
    o.haveConfig = true;
    return true;
}

std::wstring HostOptionsProblem(const HostOptions&) { return {}; }

int ResolveHostPlugin(const HostOptions&, const std::wstring&, std::wstring&, std::wstring&) { return NoReader(); }
