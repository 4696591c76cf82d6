// vexlorc fuzz: new test files made from seed files by mutation, each evaluated as the host's
// file list asks a plugin, until a time or a count of runs is spent; every fault found once,
// with its first input, an input shrunk while it still faults the same way, and the command
// that replays it.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/Console.h"
#include "app/ConsoleHost.h"
#include "base/SProc.h"
#include "plugin/Evaluate.h"
#include "plugin/Fuzz.h"
#include "plugin/LuaScript.h"
#include "plugin/wdxProc.h"
#include "sys/Clock.h"
#include "sys/Files.h"
#include "sys/ProcessInfo.h"

namespace {

constexpr int DefaultTimeout = 5;  // a call's limit: a hang costs it for every input that hangs

struct FuzzCommand {
    double seconds = 0;
    size_t runs = 0;
    int jobs = 0;  // 0: one per core
    uint64_t seed = 1;
    int timeout = DefaultTimeout;
    std::wstring out, ini;
    std::vector<std::wstring> fields;
};

std::string U8(const std::wstring& s) { return WideToUtf8(s); }

void ListSeeds(const std::wstring& folder, std::vector<std::wstring>& out) {
    const std::wstring base = sys::IsSeparator(folder.back()) ? folder : folder + sys::PathSeparator();
    std::vector<sys::FolderEntry> entries = sys::ListFolder(base);
    std::sort(entries.begin(), entries.end(), [](const sys::FolderEntry& a, const sys::FolderEntry& b) {
        return sys::CompareNamesFolded(a.name, b.name) < 0;
    });
    for (const sys::FolderEntry& e : entries) {
        if (e.folder)
            ListSeeds(base + e.name, out);
        else
            out.push_back(base + e.name);
    }
}

std::wstring ExtensionOf(const std::wstring& path) {
    const std::wstring name = sys::FileNameOf(path);
    const size_t dot = name.rfind(L'.');
    return dot == std::wstring::npos || dot == 0 ? std::wstring() : name.substr(dot);
}

std::wstring BaseNameOf(const std::wstring& path) {
    const std::wstring name = sys::FileNameOf(path);
    const size_t dot = name.rfind(L'.');
    return dot == std::wstring::npos || dot == 0 ? name : name.substr(0, dot);
}

// A word of a command line that a shell (either system's) takes as one.
std::wstring Quoted(const std::wstring& word) {
    if (!word.empty() && word.find_first_of(L" \t\"'$`;&|<>()*?#%!\\") == std::wstring::npos) return word;
    if (sys::PathSeparator() == L'\\') return L"\"" + word + L"\"";
    std::wstring q = L"'";
    for (wchar_t c : word) q += c == L'\'' ? std::wstring(L"'\\''") : std::wstring(1, c);
    return q + L"'";
}

std::wstring Fixed(double v, int decimals) {
    wchar_t s[48];
    swprintf(s, 48, L"%.*f", decimals, v);
    return s;
}

// One line on a console's stderr, kept up to date: runs, runs per second, unique faults, the
// time left; nothing of it in redirected output.
class FuzzProgress {
  public:
    explicit FuzzProgress(const FuzzCommand& o) : o_(o) {}
    // `fuzzSeconds`: without the shrinking of inputs, for the rate; `seconds`: in all
    void Show(size_t runs, size_t faults, double fuzzSeconds, double seconds) {
        const double rate = fuzzSeconds > 0 ? static_cast<double>(runs) / fuzzSeconds : 0;
        std::wstring text = std::to_wstring(runs) + L" runs, " + Fixed(rate, 0) + L" runs/s, " +
                            std::to_wstring(faults) + L" fault" + (faults == 1 ? L"" : L"s");
        double left = -1;
        if (o_.seconds > 0) left = std::max(0.0, o_.seconds - seconds);
        if (o_.runs && rate > 0) {
            const double byRuns = static_cast<double>(o_.runs - std::min(o_.runs, runs)) / rate;
            left = left < 0 ? byRuns : std::min(left, byRuns);
        }
        if (left >= 0) text += L", " + Duration(left) + L" left";
        line_.Show(text);
    }
    void Clear() { line_.Clear(); }

  private:
    const FuzzCommand& o_;
    StatusLine line_;
};

// The command that evaluates one input again as `fields` does, every field with the full
// texts read, and the call limit the fault was found under.
std::wstring ReplayOf(const std::wstring& plugin, const std::wstring& file, const FuzzCommand& o,
                      const FaultSignature& s) {
    std::wstring line = L"vexlorc fields --fulltext";
    if (s.kind == L"hang") line += L" --timeout " + std::to_wstring(o.timeout);
    std::wstring lua;
    if (IsLuaScriptPath(plugin) && sys::GetEnv(LuaLibraryVariable, lua) && !lua.empty())
        line += L" --lua " + Quoted(lua);
    if (!o.ini.empty()) line += L" --ini " + Quoted(o.ini);
    return line + L" " + Quoted(plugin) + L" " + Quoted(file);
}

bool WriteJson(const std::wstring& path, const nlohmann::json& j) {
    return sys::WriteWholeFile(path, j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

double RateOf(const FuzzRun& run) {
    return run.fuzzSeconds > 0 ? static_cast<double>(run.runs) / run.fuzzSeconds : 0;
}

// faults.json and summary.json into `outDir`, written anew after every batch, so that a run
// ended early keeps what it found.
bool SaveResults(const FuzzRun& run, const std::wstring& plugin, const std::wstring& outDir, const FuzzCommand& o,
                 int jobs) {
    const double rate = RateOf(run);
    nlohmann::json faults = nlohmann::json::array();
    for (const FuzzFault& f : run.faults) {
        const FaultSignature& s = f.signature;
        const std::wstring replay = ReplayOf(plugin, f.minimized, o, s);
        faults.push_back({{"signature", U8(s.Text())},
                          {"kind", U8(s.kind)},
                          {"call", U8(s.call)},
                          {"field", U8(s.field)},
                          {"where", U8(s.where)},
                          {"count", f.count},
                          {"input", U8(f.input)},
                          {"input_bytes", f.inputBytes},
                          {"made_by", U8(f.madeBy)},
                          {"minimized", U8(f.minimized)},
                          {"minimized_bytes", f.minimizedBytes},
                          {"minimize_seconds", std::round(f.shrinkSeconds * 1000) / 1000},
                          {"first_run", f.run + 1},
                          {"first_seconds", std::round(f.seconds * 1000) / 1000},
                          {"replay", U8(replay)}});
    }
    nlohmann::json summary = {{"runs", run.runs},
                              {"seconds", std::round(run.seconds * 1000) / 1000},
                              {"fuzz_seconds", std::round(run.fuzzSeconds * 1000) / 1000},
                              {"runs_per_second", std::round(rate * 10) / 10},
                              {"faults", run.faults.size()},
                              {"seed", o.seed},
                              {"jobs", jobs},
                              {"timeout", o.timeout},
                              {"inputs_digest", U8(run.inputsDigest)},
                              {"plugin", U8(plugin)}};
    return WriteJson(outDir + sys::PathSeparator() + L"faults.json", faults) &&
           WriteJson(outDir + sys::PathSeparator() + L"summary.json", summary);
}

int RunFuzz(const FuzzCommand& o, const std::vector<std::wstring>& positional) {
    if (positional.size() < 2) return Usage(L"fuzz needs PLUGIN and at least one SEED file or folder");
    if (o.seconds > 0 && o.runs) return Usage(L"--time and --runs do not go together");
    if (std::wstring lua; sys::GetEnv(LuaLibraryVariable, lua) && lua.find(L',') != std::wstring::npos)
        return Usage(L"fuzz takes one Lua library (--lua A,B,... compares them in fields)");
    const std::wstring plugin = FullPath(positional[0]);
    if (!sys::FileExists(plugin)) {
        Err(L"vexlorc: no such file \"" + plugin + L"\"\n");
        return ExitNoPlugin;
    }
    std::vector<std::wstring> seedPaths;
    for (size_t i = 1; i < positional.size(); ++i) {
        const std::wstring p = FullPath(positional[i]);
        if (sys::IsFolder(p))
            ListSeeds(p, seedPaths);
        else
            seedPaths.push_back(p);
    }
    std::vector<FuzzSeed> seeds;
    for (const std::wstring& p : seedPaths) {
        FuzzSeed s;
        if (!sys::ReadWholeFile(p, s.bytes, 1 << 20)) {
            Err(L"vexlorc: cannot read the seed \"" + p + L"\"\n");
            return ExitNoPlugin;
        }
        s.extension = ExtensionOf(p);
        seeds.push_back(std::move(s));
    }
    if (seeds.empty()) {
        Err(L"vexlorc: no seed file in the folders given\n");
        return ExitNoPlugin;
    }

    EvalRequest request;
    request.PluginPath = plugin;
    request.IniPath = o.ini.empty() ? sys::FolderOf(plugin) + L"ContPlug.ini" : FullPath(o.ini);
    request.CallTimeoutSeconds = o.timeout;
    FuzzOptions fo;
    fo.seed = o.seed;
    fo.runs = o.runs;
    fo.seconds = o.seconds > 0 || o.runs ? o.seconds : 60;  // neither: a minute
    fo.jobs = o.jobs > 0 ? o.jobs : sys::UsableProcessors();
    fo.fields = o.fields;
    const std::wstring outDir = FullPath(o.out.empty() ? L"vexlor-fuzz-" + BaseNameOf(plugin) : o.out);
    fo.outDir = outDir;

    // Each batch of inputs is a load in a new evaluation process: the next one starts while
    // this one evaluates and pauses at the unload.
    struct Spare {
        Spare() { SetEvalSpareProcess(true); }
        ~Spare() { SetEvalSpareProcess(false); }
    } spare;
    FuzzProgress progress(o);
    FuzzEvents events;
    events.progress = [&](size_t runs, size_t faults, double fuzzSeconds, double seconds) {
        progress.Show(runs, faults, fuzzSeconds, seconds);
    };
    events.batch = [&](const FuzzRun& sofar) { SaveResults(sofar, plugin, outDir, o, fo.jobs); };
    events.found = [&](const FuzzFault& f) {
        progress.Clear();
        Err(L"vexlorc: new fault after " + std::to_wstring(f.run + 1) + L" runs (" + Fixed(f.seconds, 1) +
            L" s): " + f.signature.Text() + L"\n");
    };
    const FuzzRun run = Fuzz(request, seeds, fo, events);
    progress.Clear();
    if (!run.problem.empty()) {
        Err(L"vexlorc: " + run.problem + L"\n");
        return ExitNoPlugin;
    }
    if (run.unusable) {
        const EvalStatus& st = run.status;
        if (st.outcome == EvalStatus::MissingExport)
            Err(L"vexlorc: \"" + plugin + L"\" does not export " + st.missingExport + L"\n");
        else
            Err(L"vexlorc: cannot load the plugin library \"" + plugin + L"\": " +
                LoadErrorText(st.loadError, st.loadMessage, plugin) + L"\n");
        return ExitNoPlugin;
    }

    if (!SaveResults(run, plugin, outDir, o, fo.jobs)) {
        Err(L"vexlorc: cannot write the results into \"" + outDir + L"\"\n");
        return ExitNoPlugin;
    }
    const double rate = RateOf(run);
    std::vector<std::vector<std::wstring>> table;
    for (const FuzzFault& f : run.faults)
        table.push_back({f.signature.kind, std::to_wstring(f.count), f.signature.call, f.signature.field,
                         f.signature.where, std::to_wstring(f.minimizedBytes) + L" B  " + f.minimized});
    if (!table.empty()) Out(Columns({L"Kind", L"Count", L"Call", L"Field", L"Where", L"Minimized"}, table) + L"\n");
    const double shrinking = run.seconds - run.fuzzSeconds;
    Out(std::to_wstring(run.runs) + L" runs in " + Fixed(run.seconds, 1) + L" s (" + Fixed(rate, 0) + L" runs/s" +
        (shrinking >= 0.05 ? L" beside " + Fixed(shrinking, 1) + L" s of shrinking" : L"") + L"), " +
        std::to_wstring(run.faults.size()) + L" unique fault" + (run.faults.size() == 1 ? L"" : L"s") +
        L"; results in " + outDir + L"\n");
    for (size_t i = 0; i < run.faults.size(); ++i)
        Out(L"replay " + std::to_wstring(i + 1) + L": " + ReplayOf(plugin, run.faults[i].minimized, o,
                                                                  run.faults[i].signature) + L"\n");
    return run.faults.empty() ? ExitOk : ExitFaultFound;
}

bool Number(const std::wstring& v, unsigned long long most, unsigned long long& n) {
    if (v.empty() || v[0] == L'-') return false;
    wchar_t* end = nullptr;
    n = wcstoull(v.c_str(), &end, 10);
    return !*end && n <= most;
}

}  // namespace

void AddFuzzCommand(CommandLine& line) {
    CommandOptions& c = line.Command("fuzz", "Make new test files from seeds by mutation and find the ones the plugin "
                                             "fails on");
    auto o = std::make_shared<FuzzCommand>();
    c.Value(L"--time", "SECONDS", "Stop after this time (default 60 when --runs is not given)",
            L"--time takes seconds", [o](const std::wstring& v) {
                wchar_t* end = nullptr;
                const double s = wcstod(v.c_str(), &end);
                if (v.empty() || *end || !(s > 0) || s > 1e7) return L"--time takes seconds above 0";
                o->seconds = s;
                return L"";
            });
    c.Value(L"--runs", "N", "Stop after N inputs", L"--runs takes a number", [o](const std::wstring& v) {
        unsigned long long n = 0;
        if (!Number(v, 1ull << 40, n) || n == 0) return L"--runs takes a number above 0";
        o->runs = static_cast<size_t>(n);
        return L"";
    });
    c.Value(L"--jobs", "N", "Evaluation processes side by side (default: one per core)",
            L"--jobs takes a number from 1 to 256", [o](const std::wstring& v) {
                unsigned long long n = 0;
                if (!Number(v, 256, n) || n < 1) return L"--jobs takes a number from 1 to 256";
                o->jobs = static_cast<int>(n);
                return L"";
            });
    c.Value(L"--out", "DIR", "Where the results go (default: vexlor-fuzz-NAME in the current folder)",
            L"--out takes a folder", [o](const std::wstring& v) {
                o->out = v;
                return v.empty() ? L"--out takes a folder" : L"";
            });
    c.Value(L"--seed", "N", "The mutations' seed: the same seed gives the same inputs in the same order (default 1)",
            L"--seed takes a number", [o](const std::wstring& v) {
                unsigned long long n = 0;
                if (!Number(v, UINT64_MAX, n)) return L"--seed takes a number";
                o->seed = n;
                return L"";
            });
    const wchar_t* timeoutUsage = L"--timeout takes seconds from 1 to 86400";
    c.Value(L"--timeout", "SECONDS", "The limit of one plugin call: a hang (default 5)", timeoutUsage,
            [o, timeoutUsage](const std::wstring& v) {
                return TimeoutSeconds(v, o->timeout) && o->timeout > 0 ? L"" : timeoutUsage;
            });
    c.Value(L"--field", "NAME", "Count only the faults of this field (repeatable; every field is still asked)",
            L"--field takes a field name", [o](const std::wstring& v) {
                if (v.empty()) return L"--field takes a field name";
                o->fields.push_back(v);
                return L"";
            });
    AddScriptOptions(c);
    c.Value(L"--ini", "PATH", "The plugins' shared settings file (default: ContPlug.ini beside the plugin)",
            L"--ini takes a path", [o](const std::wstring& v) {
                o->ini = v;
                return L"";
            });
    c.run = [&c, o] { return RunFuzz(*o, c.positional()); };
}
