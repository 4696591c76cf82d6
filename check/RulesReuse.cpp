// reuse: the host's file list keeps a plugin loaded and asks it for file after file, for
// hours. A plugin that answers a file with something kept from the one before passes every
// check of one file; here the test file (A), a second file (B) and A again are asked in one
// load, and B alone in a fresh load, and each must answer as a fresh load does.
#include <map>
#include <utility>

#include "check/Platform.h"
#include "check/Rules.h"
#include "plugin/wdxProc.h"
#include "sys/Files.h"
#include "sys/Library.h"

namespace check {

namespace {

// The rows of each file, by (field, unit).
struct FileRows {
    std::map<std::pair<int, int>, FieldRow> rows;
};

class RowsByFile : public TargetList {
  public:
    explicit RowsByFile(size_t files) : files(files) {}
    void Clear() override {}
    void AppendRow(const std::wstring&, const std::array<std::wstring, 4>&) override {}
    void AppendRowInfo(const std::wstring& caption, const std::array<std::wstring, 4>& subItems,
                       const RowInfo& info) override {
        files[current].rows[{info.field, info.unit}] = FieldRow{caption, subItems};
    }
    std::vector<FileRows> files;
    size_t current = 0;
};

std::wstring Shown(const FieldRow& r) {
    const std::wstring& type = r.type();
    return r.value().empty() || r.value() == type ? type : type + L" " + Quote(r.value());
}

}  // namespace

void RuleReuse(Context& c) {
    const std::wstring& a = c.request.testFile;
    // B: the first half of the test file under another name with its extension, so that the
    // detect string that lets the host ask about A lets it ask about B
    const std::wstring b = c.request.workFolder + L"reuse-" + FileNameOf(a);
    const FileState original = ReadFileState(a);
    if (c.request.workFolder.empty() || !WriteWholeFile(b, original.bytes.substr(0, original.bytes.size() / 2))) {
        c.Warn(L"no second file could be written to " + Quote(b) + L": nothing was asked");
        return;
    }
    // read once before the plugin is: a read of a file just written moves its access time,
    // which a field may show, and that is no state of the plugin's
    ReadFileState(b);
    const std::wstring& plugin = c.request.plugin;
    if (!c.s.UnloadFully()) {
        c.NotApplicable(std::wstring(L"the library stays in the process after ") + sys::FreeCallName() +
                        L": no load here is fresh");
        c.s.LoadAgain();
        return;
    }
    const PluginObservers observers = c.s.Observers();
    RowsByFile oneLoad(3), fresh(1);
    EvalSteps steps;
    steps.fileBegins = [&](size_t file) { oneLoad.current = file; };
    EvalStatus first, second;
    {
        ContentPlugin p(observers, ContentPlugin::Calls::Here);
        GetPluginFieldsOfFiles(p, plugin, {a, b, a}, c.request.ini, &oneLoad, false, -1, 2, &first, &steps);
    }
    const bool gone = !sys::Library::IsLoaded(plugin);
    if (gone) {
        ContentPlugin p(observers, ContentPlugin::Calls::Here);
        GetPluginFields(p, plugin, b, c.request.ini, &fresh, false, -1, 2, &second);
    }
    const bool ready = c.s.LoadAgain();
    if (first.outcome != EvalStatus::Evaluated || (gone && second.outcome != EvalStatus::Evaluated)) {
        c.Warn(L"the plugin could not be loaded and set up again: nothing was compared");
        return;
    }
    if (!gone) {
        c.NotApplicable(std::wstring(L"the library stays in the process after ") + sys::FreeCallName() +
                        L": no load here is fresh");
        return;
    }
    if (!ready) c.Warn(L"the plugin could not be loaded and set up again for the rules after this one");

    // A after B against A first (a fresh load's answer), B after A against B in a fresh load.
    struct Pair {
        const FileRows& now;
        const FileRows& freshly;
        const std::wstring& file;
        const wchar_t* what;
    } pairs[] = {{oneLoad.files[1], fresh.files[0], b, L"the second file, asked after the test file"},
                 {oneLoad.files[2], oneLoad.files[0], a, L"the test file, asked again after the second file"}};
    struct Difference {
        const Pair* pair;
        std::pair<int, int> at;
        std::wstring now;
        FieldRow freshly;
    };
    std::vector<Difference> found;
    for (const Pair& p : pairs) {
        for (const auto& [at, row] : p.freshly.rows) {
            const auto now = p.now.rows.find(at);
            const std::wstring was = now == p.now.rows.end() ? L"no row" : Shown(now->second);
            if (was != Shown(row)) found.push_back({&p, at, was, row});
        }
    }
    // A value that differs between two fresh loads too (a clock, a counter of the system's)
    // tells nothing of the plugin's state: each file with a difference is asked once more in a
    // fresh load of its own, and only the values that fresh loads agree on count.
    std::map<const Pair*, RowsByFile> again;
    for (const Difference& d : found) {
        if (again.count(d.pair) || !c.s.UnloadFully()) continue;
        RowsByFile& rows = again.emplace(d.pair, RowsByFile(1)).first->second;
        EvalStatus st;
        ContentPlugin p(observers, ContentPlugin::Calls::Here);
        GetPluginFields(p, plugin, d.pair->file, c.request.ini, &rows, false, -1, 2, &st);
        c.s.LoadAgain();
    }
    int differences = 0;
    for (const Difference& d : found) {
        const auto it = again.find(d.pair);
        const auto& rows = it == again.end() ? std::map<std::pair<int, int>, FieldRow>() : it->second.files[0].rows;
        const auto second = rows.find(d.at);
        if (second == rows.end() || Shown(second->second) != Shown(d.freshly)) {
            c.At(c.Note(L"field " + d.freshly.caption + L" answers otherwise in every load (" + Shown(d.freshly) +
                        L", then " + (second == rows.end() ? L"no row" : Shown(second->second)) +
                        L"): not compared"),
                 L"ContentGetValue", d.at.first, d.at.second);
            continue;
        }
        ++differences;
        Finding& f = c.Fail(std::wstring(d.pair->what) + L" answers " + d.now + L" in one load, " + Shown(d.freshly) +
                            L" in a fresh load: the plugin keeps something from the file before");
        c.At(f, L"ContentGetValue", d.at.first, d.at.second);
        f.fieldName = d.freshly.caption;
    }
    if (!differences)
        c.Note(L"A, B and A again in one load answer as fresh loads do (" + std::to_wstring(fresh.files[0].rows.size()) +
               L" rows each, B the first half of the test file)");
}

}  // namespace check
