// vexlorc soak: load, evaluate and unload a plugin many times in this one process and watch
// what the process holds, to see whether a load leaks memory, handles, GDI or USER objects
// or threads.
#include <algorithm>
#include <array>
#include <cwchar>
#include <map>
#include <memory>
#include <vector>

#include "app/CommandLine.h"
#include "app/ConsoleHost.h"
#include "app/Console.h"
#include "base/SProc.h"
#include "plugin/Evaluate.h"
#include "sys/Files.h"
#include "sys/ProcessInfo.h"

namespace {

// The samples, kMeasures and both tables run over this one count. kMeasures has to keep a row at
// each counter's position: an initializer left out would give that row a null name, and the wcslen
// call in SoakCommand would read through it.
constexpr int MeasureCount = sys::CounterCount;

// In the order of sys::ProcessCounter.
const struct {
    const wchar_t* name;
    // The test is strictly greater: with a tolerance of 2, two more handles still pass and three
    // do not.
    int64_t tolerance;  // growth after the warm-up that still counts as noise
} kMeasures[MeasureCount] = {
    {L"Private bytes", 512 * 1024}, {L"Handles", 2}, {L"GDI objects", 2},
    {L"USER objects", 2},           {L"Threads", 1},
};

using Sample = sys::CounterSample;  // -1: not available here

class DiscardSink : public EvalSink {
  public:
    void Row(const FieldRow&, const RowInfo&) override {}
    // Counts instead of printing, since a plugin that fails the same way in each cycle would
    // otherwise flood stderr; SoakCommand prints each text once at the end.
    void Exception(const std::wstring& message) override { ++messages[message]; }
    std::map<std::wstring, int> messages;  // each text once, with how often it came
};

// Counters are never negative, so the -1 of an unavailable one can share the column with real
// values.
std::wstring Num(int64_t v) { return v < 0 ? L"n/a" : std::to_wstring(v); }

std::wstring PerCycle(double v) {
    wchar_t s[32];
    swprintf(s, 32, L"%.1f", v);
    return s;
}

// Pads each cell but the last to its width plus two spaces. The min keeps the unsigned subtraction
// from wrapping when a cell is longer than its column: such a cell still gets its two spaces and
// only pushes the rest of the line to the right.
std::wstring Row(const std::vector<std::wstring>& cells, const std::vector<size_t>& width) {
    std::wstring s;
    for (size_t c = 0; c < cells.size(); ++c)
        s += c + 1 < cells.size()
                 ? cells[c] + std::wstring(width[c] + 2 - std::min(width[c], cells[c].size()), L' ')
                 : cells[c];
    return s + L"\n";
}

struct SoakOptions {
    long cycles = 200;
    bool fullText = false;
    std::wstring ini;
};

int SoakPlugin(const SoakOptions& o, const std::vector<std::wstring>& positional) {
    const long cycles = o.cycles;
    const std::wstring& ini = o.ini;
    EvalRequest request;
    request.PluginPath = FullPath(positional[0]);
    request.TestFileName = FullPath(positional[1]);
    request.IniPath = ini.empty() ? sys::FolderOf(request.PluginPath) + L"ContPlug.ini" : ini;
    request.ReadFullText = o.fullText;

    // Samples before the first load, every tenth of the run, and after the last unload.
    const long step = std::max(1L, cycles / 10);
    const sys::ProcessCounters probes;
    std::vector<std::pair<long, Sample>> samples{{0, probes.Sample()}};
    DiscardSink sink;
    for (long cycle = 1; cycle <= cycles; ++cycle) {
        const EvalResult r = EvaluateInProcess(request, sink);
        if (r.status.outcome == EvalStatus::NotLoaded) {
            Err(L"vexlorc: cannot load the plugin library \"" + request.PluginPath + L"\": " +
                LoadErrorText(r.status.loadError, r.status.loadMessage, request.PluginPath) + L"\n");
            return ExitNoPlugin;
        }
        if (r.status.outcome == EvalStatus::MissingExport) {
            Err(L"vexlorc: \"" + request.PluginPath + L"\" does not export " + r.status.missingExport +
                L"\n");
            return ExitNoPlugin;
        }
        if (cycle % step == 0 || cycle == cycles) samples.emplace_back(cycle, probes.Sample());
        if (IsConsole(sys::StdStream::Err))
            Err(L"\rcycle " + std::to_wstring(cycle) + L" / " + std::to_wstring(cycles) +
                (cycle == cycles ? L"\r                              \r" : L""));
    }

    std::vector<size_t> width = {5};
    std::vector<std::wstring> head = {L"Cycle"};
    for (const auto& m : kMeasures) {
        head.push_back(m.name);
        width.push_back(wcslen(m.name));
    }
    std::wstring out = Row(head, width);
    for (const auto& [cycle, s] : samples) {
        std::vector<std::wstring> cells = {std::to_wstring(cycle)};
        for (int m = 0; m < MeasureCount; ++m) cells.push_back(Num(s[m]));
        out += Row(cells, width);
    }

    // The first tenth warms up (caches, the loader's first-time work); what grows after it
    // and still grows in the second half of the rest is a leak.
    const auto& warm = samples[1];
    const auto& last = samples.back();
    const auto& mid = samples[(1 + samples.size() - 1) / 2];
    out += L"\n" + Row({L"Measure", L"Before", L"After warm-up", L"After", L"Per cycle", L"Verdict"},
                       {13, 8, 13, 8, 12, 7});
    bool leak = false;
    for (int m = 0; m < MeasureCount; ++m) {
        const int64_t before = samples[0].second[m], w = warm.second[m], after = last.second[m];
        std::wstring verdict;
        std::wstring perCycle = L"-";
        if (before < 0 || w < 0 || after < 0) {
            verdict = L"not measured";
        } else {
            const int64_t growth = after - w;
            const long span = last.first - warm.first;
            if (span > 0) perCycle = PerCycle(static_cast<double>(growth) / span);
            const bool grows = growth > kMeasures[m].tolerance && after - mid.second[m] > 0;
            verdict = grows ? L"LEAK" : L"clean";
            leak = leak || grows;
        }
        out += Row({kMeasures[m].name, Num(before), Num(w), Num(after), perCycle, verdict},
                   {13, 8, 13, 8, 12, 7});
    }
    out += L"\n" + std::wstring(leak ? L"Leak found" : L"No leak found") + L" over " +
           std::to_wstring(cycles) + L" cycles (warm-up: " + std::to_wstring(warm.first) + L").\n";
    Out(out);
    for (const auto& [message, count] : sink.messages)
        Err(message + (count > 1 ? L" (" + std::to_wstring(count) + L" times)" : L"") + L"\n");
    if (leak) return ExitLeak;
    return sink.messages.empty() ? ExitOk : ExitPluginException;
}

}  // namespace

void AddSoakCommand(CommandLine& line) {
    CommandOptions& c = line.Command("soak", "Load, evaluate and unload a plugin many times and look for leaks");
    auto o = std::make_shared<SoakOptions>();
    c.Value(L"--cycles", "N", "How many times (2 to 100000, default 200)", L"--cycles takes a number",
            [o](const std::wstring& v) {
                wchar_t* end = nullptr;
                o->cycles = wcstol(v.c_str(), &end, 10);
                return *end || o->cycles < 2 || o->cycles > 100000 ? L"--cycles takes a number from 2 to 100000"
                                                                   : L"";
            });
    c.Flag(L"--fulltext", "Read full-text fields in full", [o] { o->fullText = true; });
    AddScriptOptions(c);
    c.Value(L"--ini", "PATH", "The plugins' shared settings file (default: ContPlug.ini beside the plugin)",
            L"--ini takes a path", [o](const std::wstring& v) {
                o->ini = v;
                return L"";
            });
    c.run = [&c, o] {
        if (c.positional().size() != 2) return Usage(L"soak needs PLUGIN and TESTFILE");
        return SoakPlugin(*o, c.positional());
    };
}
