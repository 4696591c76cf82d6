#include "host/DcConfig.h"

#include <pugixml.hpp>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace dc {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool EqualNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// Free Pascal's StringReplace with rfReplaceAll + rfIgnoreCase: the search goes on after the
// inserted text, so a value holding the name is not replaced again.
void ReplaceAllNoCase(std::string& s, const std::string& find, const std::string& repl) {
    if (find.empty()) return;
    for (size_t i = 0; i + find.size() <= s.size();) {
        size_t k = 0;
        while (k < find.size() && Lower(s[i + k]) == Lower(find[k])) ++k;
        if (k == find.size()) {
            s.replace(i, find.size(), repl);
            i += repl.size();
        } else {
            ++i;
        }
    }
}

std::string NoTrailingSlash(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

bool Exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

bool SaysUseProgramDir(const fs::path& xml) {
    pugi::xml_document d;
    if (!Exists(xml) || !d.load_file(xml.c_str())) return false;
    return EqualNoCase(d.child("doublecmd").child("Configuration").child_value("UseConfigInProgramDir"), "true");
}

std::string Canonical(const std::string& p) {
    std::error_code ec;
    const fs::path c = fs::weakly_canonical(p, ec);
    return ec ? p : c.string();
}

}  // namespace

ConfigPlace FindConfig(const std::string& configArg, const std::string& exeDir, const std::string& xdgConfigHome,
                       const std::string& home) {
    if (!configArg.empty()) return {configArg, "--config"};
    const fs::path dir = exeDir;
    if (Exists(dir / "settings" / "doublecmd.inf"))
        return {(dir / "settings" / "doublecmd.xml").string(), "portable (settings/doublecmd.inf)"};
    if (Exists(dir / "doublecmd.inf")) return {(dir / "doublecmd.xml").string(), "portable (doublecmd.inf)"};
    if (SaysUseProgramDir(dir / "doublecmd.xml"))
        return {(dir / "doublecmd.xml").string(), "portable (UseConfigInProgramDir)"};
    const fs::path base = !xdgConfigHome.empty() ? fs::path(xdgConfigHome) : fs::path(home) / ".config";
    return {(base / "doublecmd" / "doublecmd.xml").string(), "user"};
}

std::string CommanderPath(const std::string& exe, const std::string& pathVar) {
    std::string found = exe;
    for (size_t at = 0; found.empty() && at <= pathVar.size();) {
        size_t end = pathVar.find(':', at);
        if (end == std::string::npos) end = pathVar.size();
        const std::string dir = pathVar.substr(at, end - at);
        if (!dir.empty() && Exists(fs::path(dir) / "doublecmd")) found = (fs::path(dir) / "doublecmd").string();
        at = end + 1;
    }
    if (found.empty()) found = "/usr/lib/doublecmd/doublecmd";
    // Double Commander takes its folder after following the links to the executable
    return NoTrailingSlash(fs::path(Canonical(fs::absolute(found).string())).parent_path().string());
}

const char* KindName(EntryKind kind) {
    switch (kind) {
        case EntryKind::Library:
            return "wdx";
        case EntryKind::Lua:
            return "lua";
        case EntryKind::Invalid:
            return "invalid";
    }
    return "?";
}

std::string ExpandPath(const std::string& path, const std::string& commanderPath, const std::string& configDir,
                       const std::vector<std::string>& env, const std::string& cwd) {
    std::string s = path;
    for (char& c : s)
        if (c == '\\') c = '/';
    const std::string own[][2] = {{"COMMANDER_PATH", NoTrailingSlash(commanderPath)},
                                  {"DC_CONFIG_PATH", NoTrailingSlash(configDir)}};
    for (const auto& [name, value] : own) ReplaceAllNoCase(s, "%" + name + "%", value);
    // Double Commander has set its own variables in its environment before it reads the list
    std::vector<std::pair<std::string, std::string>> vars;
    for (const std::string& e : env) {
        const size_t eq = e.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        vars.emplace_back(e.substr(0, eq), e.substr(eq + 1));
    }
    for (const auto& [name, value] : own) {
        bool there = false;
        for (auto& v : vars)
            if (v.first == name) v.second = value, there = true;
        if (!there) vars.emplace_back(name, value);
    }
    for (const auto& [name, value] : vars) {
        if (s.find('$') == std::string::npos) break;
        ReplaceAllNoCase(s, "$" + name, value);
    }
    if (s.find('/') != std::string::npos) s = (fs::path(cwd) / s).lexically_normal().string();
    return s;
}

bool ReadWdxPlugins(const std::string& file, const std::string& commanderPath, std::vector<WdxEntry>& out,
                    std::string& error) {
    out.clear();
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) {
        error = "no Double Commander configuration \"" + file + "\"";
        return false;
    }
    pugi::xml_document doc;
    const pugi::xml_parse_result r = doc.load_file(file.c_str());
    if (!r) {
        error = "cannot read \"" + file + "\": " + r.description() + " at byte " + std::to_string(r.offset);
        return false;
    }
    const std::string configDir = fs::path(Canonical(fs::absolute(file).string())).parent_path().string();
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
    const std::string cwd = fs::current_path(ec).string();
    for (pugi::xml_node p : doc.child("doublecmd").child("Plugins").child("WdxPlugins").children("WdxPlugin")) {
        WdxEntry e;
        e.name = p.child_value("Name");
        e.path = p.child_value("Path");
        e.detect = p.child_value("DetectString");
        if (!p.child("Name") || !p.child("Path")) {
            e.kind = EntryKind::Invalid;
        } else {
            e.fn = ExpandPath(e.path, commanderPath, configDir, env, cwd);
            const std::string ext = e.path.size() >= 4 ? e.path.substr(e.path.size() - 4) : "";
            if (EqualNoCase(ext, ".lua")) e.kind = EntryKind::Lua;
        }
        out.push_back(e);
    }
    return true;
}

const WdxEntry* FindByName(const std::vector<WdxEntry>& entries, const std::string& name) {
    for (const WdxEntry& e : entries)
        if (e.kind == EntryKind::Library && EqualNoCase(e.name, name)) return &e;
    return nullptr;
}

}  // namespace dc
