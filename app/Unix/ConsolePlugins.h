// vexlorc plugins on Linux: Double Commander's content-plugin list (host/DcConfig).
#pragma once
#include <string>
#include <vector>

// What the command takes from the process's environment.
struct DcPluginsEnv {
    std::string xdgConfigHome, home, path;  // XDG_CONFIG_HOME, HOME, PATH
};

// `vexlorc plugins [--dc-exe PATH] [--config FILE] [--all] [--format table|tsv]`, its options
// as the command line (app/Unix/ConsoleHost, through app/CommandLine) has read them.
struct DcPluginsOptions {
    bool all = false;    // every entry of the list, not only the libraries
    bool tsv = false;    // tab-separated lines, not an aligned table
    std::string exe;     // Double Commander's executable; empty: found as DcConfig finds it
    std::string config;  // its doublecmd.xml; empty: found as DcConfig finds it
};
// Fills `out` (UTF-8) or `err` ("vexlorc: problem\n") and returns the exit code: 0, or 2 (no
// configuration, or one that cannot be read).
int DcPluginsCommand(const DcPluginsOptions& options, const DcPluginsEnv& env, std::string& out, std::string& err);

// fields --config FILE [--dc-exe PATH] PLUGIN: PLUGIN may be a Name from that list (the first
// library entry whose name matches, ASCII letters without case; one that matches none is
// taken as a path). `ini` is what Double Commander hands its plugins: wdx.ini in the
// configuration's folder. Returns 0, or 2 with `err` when the file cannot be read.
struct DcPluginChoice {
    std::string path, ini;
};
int DcChoosePlugin(const std::string& config, const std::string& exe, const DcPluginsEnv& env,
                   const std::string& plugin, DcPluginChoice& choice, std::string& err);
