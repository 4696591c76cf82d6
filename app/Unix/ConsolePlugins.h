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

// fields --config FILE [--dc-exe PATH] PLUGIN: PLUGIN may be a Name from that list (the first
// library entry whose name matches, ASCII letters without case; one that matches none is
// taken as a path). `ini` is what Double Commander hands its plugins: wdx.ini in the
// configuration's folder. Returns 0, or 2 with `err` when the file cannot be read.
struct DcPluginChoice {
    std::string path, ini;
};
int DcChoosePlugin(const std::string& config, const std::string& exe, const DcPluginsEnv& env,
                   const std::string& plugin, DcPluginChoice& choice, std::string& err);
