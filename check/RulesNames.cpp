// names: a plugin that hands the file's name to a shell (popen, system, a script's
// io.popen) with weak quoting or none runs whatever the name says, and one that takes the name
// apart misreads it. The test file is copied under awkward names, each keeping its extension
// (detect strings test it), and every field of each, full texts included, is asked in one load
// beside a copy under a plain name: a name that makes the plugin run a command (the marker
// file the command creates appears) fails, and so does one that answers otherwise than the
// plain name, unless the difference is the name itself.
#include <map>
#include <utility>

#include "base/SProc.h"
#include "check/Platform.h"
#include "check/Rules.h"
#include "plugin/wdxProc.h"
#include "sys/Files.h"

namespace check {

namespace {

class RowsOfFiles : public TargetList {
  public:
    explicit RowsOfFiles(size_t files) : files(files) {}
    void Clear() override {}
    void AppendRow(const std::wstring&, const std::array<std::wstring, 4>&) override {}
    void AppendRowInfo(const std::wstring& caption, const std::array<std::wstring, 4>& subItems,
                       const RowInfo& info) override {
        files[current][{info.field, info.unit}] = FieldRow{caption, subItems};
    }
    std::vector<std::map<std::pair<int, int>, FieldRow>> files;
    size_t current = 0;
};

std::wstring Shown(const std::wstring& type, const std::wstring& value) {
    // one line of evidence: a full text's breaks escaped, its length cut
    std::wstring v = EscapeLine(value.size() > 120 ? value.substr(0, 120) + L"..." : value);
    return value.empty() || value == type ? type : type + L" " + Quote(v);
}

std::wstring ReplaceAll(std::wstring s, const std::wstring& from, const std::wstring& to) {
    if (from.empty()) return s;
    for (size_t at = 0; (at = s.find(from, at)) != std::wstring::npos; at += to.size()) s.replace(at, from.size(), to);
    return s;
}

// The environment variable a command in a name writes its marker to: the path stays out of
// the name, which cannot hold a folder separator.
std::wstring MarkerVariable(int n) { return L"VX_NAMES_MARK" + std::to_wstring(n); }

struct AwkwardName {
    std::wstring stem;  // the name before the extension
    const wchar_t* what;
    int marker;  // the marker its command creates, 0 for none
};

}  // namespace

void RuleNames(Context& c) {
    const std::wstring& a = c.request.testFile;
    const std::wstring fileName = FileNameOf(a);
    const size_t dot = fileName.rfind(L'.');
    const std::wstring ext = dot == std::wstring::npos || dot == 0 ? std::wstring() : fileName.substr(dot);
    const std::wstring folder = c.request.workFolder + L"names" + sys::PathSeparator();
    const std::wstring plainStem = L"plain";
    const AwkwardName names[] = {
        {L"two words", L"a space", 0},
        {L"it's", L"a single quote", 0},
        {L"say \"so\"", L"double quotes", 0},
        {L"x$(touch $" + MarkerVariable(1) + L")", L"a command in $(...)", 1},
        {L"x`touch $" + MarkerVariable(2) + L"`", L"a command in backticks", 2},
        {L"x;touch $" + MarkerVariable(3) + L";y", L"commands after ;", 3},
        {L"-n", L"a leading -", 0},
        {L"Grüße ü ж", L"non-ASCII letters", 0},
    };
    const FileState original = ReadFileState(a);
    if (c.request.workFolder.empty() || !MakeFolder(folder) || !WriteWholeFile(folder + plainStem + ext, original.bytes)) {
        c.Warn(L"no copy of the test file could be written to " + Quote(folder) + L": nothing was asked");
        return;
    }
    std::vector<std::wstring> files{folder + plainStem + ext};
    std::vector<const AwkwardName*> asked;
    for (const AwkwardName& n : names) {
        const std::wstring path = folder + n.stem + ext;
        if (!WriteWholeFile(path, original.bytes)) {
            c.Note(L"the system refuses the name " + Quote(n.stem + ext) + L" (" + n.what + L"): not asked");
            continue;
        }
        files.push_back(path);
        asked.push_back(&n);
    }
    std::wstring markers[4];
    for (int m = 1; m <= 3; ++m) {
        markers[m] = folder + L"marker-" + std::to_wstring(m);
        sys::SetEnv(MarkerVariable(m), markers[m].c_str());
    }

    // the plain name once more at the end: a value that changes within the load (a counter, a
    // clock) says nothing of the names
    files.push_back(files[0]);
    RowsOfFiles rows(files.size());
    EvalSteps steps;
    steps.fileBegins = [&](size_t file) { rows.current = file; };
    EvalStatus st;
    {
        ContentPlugin p(c.s.Observers(), ContentPlugin::Calls::Here);
        GetPluginFieldsOfFiles(p, c.request.plugin, files, c.request.ini, &rows, true, -1, 2, &st, &steps);
    }
    for (int m = 1; m <= 3; ++m) sys::SetEnv(MarkerVariable(m), nullptr);
    if (st.outcome != EvalStatus::Evaluated) {
        c.Warn(L"the plugin could not be loaded and set up again: nothing was compared");
        return;
    }

    auto& plain = rows.files[0];
    const auto& plainAgain = rows.files.back();
    for (auto it = plain.begin(); it != plain.end();) {
        const auto again = plainAgain.find(it->first);
        if (again != plainAgain.end() && again->second.value() == it->second.value() &&
            again->second.type() == it->second.type()) {
            ++it;
            continue;
        }
        c.At(c.Note(L"field " + it->second.caption + L" answers the plain name otherwise at the end of the load (" +
                    Shown(it->second.type(), it->second.value()) + L", then " +
                    (again == plainAgain.end() ? std::wstring(L"no row")
                                               : Shown(again->second.type(), again->second.value())) +
                    L"): not compared"),
             L"ContentGetValue", it->first.first, it->first.second);
        it = plain.erase(it);
    }
    for (size_t i = 0; i < asked.size(); ++i) {
        const AwkwardName& n = *asked[i];
        const std::wstring name = n.stem + ext;
        if (n.marker && sys::FileExists(markers[n.marker])) {
            c.Fail(Quote(name) + L" (" + n.what + L"): the plugin ran a command built from the name (the file " +
                   Quote(FileNameOf(markers[n.marker])) + L" that the name's command writes appeared)");
            continue;
        }
        const auto& now = rows.files[i + 1];
        for (const auto& [at, row] : plain) {
            const auto it = now.find(at);
            const std::wstring value = it == now.end() ? std::wstring() : it->second.value();
            const std::wstring type = it == now.end() ? std::wstring() : it->second.type();
            // the name itself is a reason: a field that shows the name (or the path) shows the new
            // one, as the plugin was given it or in the code page (the ANSI function gets its
            // short name where the code page cannot hold the name, a plugin's own conversion '?')
            const std::string ansi = PluginAnsiName(files[i + 1]), lossy = WideToAnsi(files[i + 1]);
            const std::wstring forms[] = {files[i + 1], AnsiToWide(ansi.c_str(), ansi.size()),
                                          AnsiToWide(lossy.c_str(), lossy.size())};
            bool same = it != now.end() && type == row.type() && value == row.value();
            for (const std::wstring& path : forms)
                same = same || (it != now.end() && type == row.type() &&
                                value == ReplaceAll(ReplaceAll(row.value(), files[0], path), plainStem + ext,
                                                    FileNameOf(path)));
            if (same) continue;
            Finding& f = c.Fail(Quote(name) + L" (" + n.what + L"): field " + row.caption + L" answers " +
                                (it == now.end() ? std::wstring(L"no row") : Shown(type, value)) + L", the plain name " +
                                Quote(plainStem + ext) + L" " + Shown(row.type(), row.value()));
            c.At(f, L"ContentGetValue", at.first, at.second);
            f.fieldName = row.caption;
        }
    }
    c.Note(std::to_wstring(asked.size()) + L" awkward names asked beside " + Quote(plainStem + ext) +
           L", every field, full texts included");
}

}  // namespace check
