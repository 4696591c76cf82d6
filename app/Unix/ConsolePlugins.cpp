/*
 * Turns the entries that dc::ReadWdxPlugins finds in a configuration into printable text, or picks
 * one of them by name. Both entry points first settle the executable's path, then read the list,
 * and on failure return 2 with a prefixed message. The listing passes its cells through Escape,
 * then either joins them with tabs or hands them to Columns, which measures with Width. Nothing is
 * printed here; results go back through reference parameters.
 */
#include "app/Unix/ConsolePlugins.h"

#include <algorithm>
#include <filesystem>

#include "host/DcConfig.h"

namespace {

// Backslash, tab, CR and LF escaped, as the tsv of `fields` does.
std::string Escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            // Escaping the backslash itself keeps a path's literal \t (two characters) apart from
            // a real tab: the first becomes \\t, the second \t.
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            default: out += c;
        }
    }
    return out;
}

// Characters, not bytes, line the columns up.
size_t Width(const std::string& s) {
    size_t n = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped: "é" is C3 A9 and counts as
    // 1.
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// Aligned columns with a dashed rule under the header; the last column is not padded.
std::string Columns(const std::vector<std::string>& head, const std::vector<std::vector<std::string>>& rows) {
    std::vector<size_t> width(head.size());
    for (size_t c = 0; c < head.size(); ++c) width[c] = Width(head[c]);
    // A row may not have more cells than the header, since width has one slot per header cell.
    for (const auto& r : rows)
        for (size_t c = 0; c < r.size(); ++c) width[c] = std::max(width[c], Width(r[c]));
    auto line = [&](const std::vector<std::string>& row) {
        std::string s;
        // The widths are maxima over all cells, so the subtraction cannot wrap. In a column 6
        // wide, "abc" gets 6 - 3 + 2 = 5 spaces. A row needs at least one cell for back().
        for (size_t c = 0; c + 1 < row.size(); ++c) s += row[c] + std::string(width[c] - Width(row[c]) + 2, ' ');
        return s + row.back() + "\n";
    };
    std::vector<std::string> rule;
    // The last column's dashes match its header only: "fn" gets two, however long the paths below
    // it.
    for (size_t c = 0; c < head.size(); ++c) rule.push_back(std::string(c + 1 < head.size() ? width[c] : Width(head[c]), '-'));
    std::string out = line(head) + line(rule);
    for (const auto& r : rows) out += line(r);
    return out;
}

}  // namespace

int DcPluginsCommand(const DcPluginsOptions& options, const DcPluginsEnv& env, std::string& out, std::string& err) {
    const bool all = options.all, tsv = options.tsv;
    const std::string &exe = options.exe, &config = options.config;
    const std::string commanderPath = dc::CommanderPath(exe, env.path);
    const dc::ConfigPlace place = dc::FindConfig(config, commanderPath, env.xdgConfigHome, env.home);
    std::vector<dc::WdxEntry> entries;
    std::string problem;
    if (!dc::ReadWdxPlugins(place.file, commanderPath, entries, problem)) {
        err = "vexlorc: " + problem + "\n";
        return 2;
    }
    std::vector<std::vector<std::string>> rows;
    for (size_t i = 0; i < entries.size(); ++i) {
        const dc::WdxEntry& e = entries[i];
        if (all)
            rows.push_back({std::to_string(i + 1), dc::KindName(e.kind), Escape(e.name), Escape(e.path), Escape(e.fn),
                            Escape(e.detect)});
        else if (e.kind == dc::EntryKind::Library)
            rows.push_back({Escape(e.name), Escape(e.fn)});
    }
    if (tsv) {
        // This form has no header line, so the first line is already an entry.
        for (const auto& r : rows) {
            for (size_t c = 0; c < r.size(); ++c) out += (c ? "\t" : "") + r[c];
            out += "\n";
        }
    } else if (all) {
        out = Columns({"Index", "Kind", "Name", "Path", "fn", "DetectString"}, rows);
    } else {
        out = Columns({"Plugin", "fn"}, rows);
    }
    return 0;
}

int DcChoosePlugin(const std::string& config, const std::string& exe, const DcPluginsEnv& env,
                   const std::string& plugin, DcPluginChoice& choice, std::string& err) {
    const std::string commanderPath = dc::CommanderPath(exe, env.path);
    std::vector<dc::WdxEntry> entries;
    // The reader's problem text lands in err and is then wrapped in place.
    if (!dc::ReadWdxPlugins(config, commanderPath, entries, err)) {
        err = "vexlorc: " + err + "\n";
        return 2;
    }
    const dc::WdxEntry* e = dc::FindByName(entries, plugin);
    choice.path = e ? e->fn : plugin;
    // Making the path absolute first gives a bare "doublecmd.xml" the current directory as its
    // folder. Normalizing works on the text alone: /a/b/../c/doublecmd.xml gives /a/c/wdx.ini.
    choice.ini = (std::filesystem::absolute(config).parent_path() / "wdx.ini").lexically_normal().string();
    return 0;
}
