// vexlorc plugins on Linux: Double Commander's content-plugin list (host/DcConfig).
#pragma once
#include <string>
#include <vector>

// What the command takes from the process's environment.
struct DcPluginsEnv {
    std::string xdgConfigHome, home, path;  // XDG_CONFIG_HOME, HOME, PATH
};

// `vexlorc plugins [--dc-exe PATH] [--config FILE] [--all] [--format table|tsv]`, its
// arguments after the command's name. Fills `out` (UTF-8) or `err` ("vexlorc: problem\n";
// the caller adds the usage text after a bad usage) and returns the exit code: 0, 2 (no
// configuration, or one that cannot be read) or 64.
int DcPluginsCommand(const std::vector<std::string>& args, const DcPluginsEnv& env, std::string& out,
                     std::string& err);
