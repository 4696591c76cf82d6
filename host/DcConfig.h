// DcConfig: Double Commander's content-plugin list (doublecmd.xml), found and expanded as
// Double Commander does it on Linux. Text is UTF-8 (the XML's and the file names' encoding).
#pragma once
#include <string>
#include <vector>

namespace dc {

// Where the configuration came from, with the file it names.
struct ConfigPlace {
    std::string file;
    std::string how;  // "--config", "portable (settings/doublecmd.inf)", "portable (doublecmd.inf)",
                      // "portable (UseConfigInProgramDir)", "user"
};

// The lookup order of Double Commander 1.0 and 1.1: --config FILE; beside the executable
// when settings/doublecmd.inf (1.1) or doublecmd.inf (1.0) lies there, or when the
// doublecmd.xml there says <Configuration><UseConfigInProgramDir>True; else
// $XDG_CONFIG_HOME/doublecmd/doublecmd.xml, $HOME/.config/doublecmd/doublecmd.xml without it.
// `exeDir` is the folder of Double Commander's executable with its links resolved.
ConfigPlace FindConfig(const std::string& configArg, const std::string& exeDir, const std::string& xdgConfigHome,
                       const std::string& home);

// The folder of Double Commander's executable (%commander_path%): `exe` if given, else
// "doublecmd" found on PATH, else Debian's /usr/lib/doublecmd/doublecmd; links resolved.
std::string CommanderPath(const std::string& exe, const std::string& pathVar);

enum class EntryKind { Library, Lua, Invalid };
const char* KindName(EntryKind kind);  // "wdx", "lua", "invalid"

struct WdxEntry {
    EntryKind kind = EntryKind::Library;
    std::string name, path, detect;  // as the file holds them
    std::string fn;                  // path expanded, as Double Commander loads it
};

// Every WdxPlugin element of doublecmd/Plugins/WdxPlugins in file order. An entry without
// Name or Path is Invalid (Double Commander skips it); a Path ending in ".lua" is a Lua
// script plugin, not a library. False with a message when the file cannot be read or parsed.
bool ReadWdxPlugins(const std::string& file, const std::string& commanderPath, std::vector<WdxEntry>& out,
                    std::string& error);

// A plugin path as Double Commander's mbExpandFileName makes it: '\' becomes '/';
// %COMMANDER_PATH% and %DC_CONFIG_PATH% (any case, every occurrence) become the executable's
// and the configuration's folder; then, while a '$' remains, for each variable of `env`
// (NAME=VALUE, in its order) every "$NAME" (any case) becomes its value: a plain replacement,
// no ${NAME}, no word boundary, undefined references stay. COMMANDER_PATH and DC_CONFIG_PATH
// are variables of Double Commander's own environment too. A result holding a '/' is made
// absolute against `cwd`, "." and ".." resolved; '~' stays.
std::string ExpandPath(const std::string& path, const std::string& commanderPath, const std::string& configDir,
                       const std::vector<std::string>& env, const std::string& cwd);

// The first library entry whose name matches without case, or null.
const WdxEntry* FindByName(const std::vector<WdxEntry>& entries, const std::string& name);

}  // namespace dc
