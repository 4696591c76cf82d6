// vexlorc fields: one plugin over one test file or many (folders expanded), as an aligned
// table, tab-separated lines or JSON Lines, with the time of each value call on request.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/Console.h"
#include "host/SProc.h"
#include "host/tcProc.h"
#include "plugin/Evaluate.h"
#include "plugin/wdxProc.h"

namespace {

enum class Format { Table, Tsv, Json };

struct Options {
    bool fullText = false, recursive = false, timing = false, inProcess = false, resume = true;
    Format format = Format::Table;
    int floatMode = 0, field = -1, timeout = 30;
};

// Each file in an evaluation process of its own by default, so that a plugin that crashes,
// hangs or ends the process on one file leaves the run over the others going.
EvalResult RunEvaluation(const EvalRequest& request, EvalSink& sink, bool inProcess) {
    return inProcess ? EvaluateInProcess(request, sink) : EvaluateInChild(request, sink);
}

// Milliseconds rounded to microseconds: what a clock of this resolution can say.
double JsonMs(double ms) { return std::round(ms * 1000.0) / 1000.0; }

double TicksToMs(int64_t ticks) {
    static const double perMs = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart) / 1000.0;
    }();
    return static_cast<double>(ticks) / perMs;
}
int64_t Now() {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t.QuadPart;
}

// Three decimals and a point whatever the locale: for scripts.
std::wstring Ms(double ms) {
    wchar_t s[32];
    swprintf(s, 32, L"%.3f", ms);
    return s;
}

bool IsFolder(const std::wstring& path) {
    const DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

void ListFolder(const std::wstring& folder, bool recursive, std::vector<std::wstring>& out) {
    const std::wstring base = folder.back() == L'\\' || folder.back() == L'/' ? folder : folder + L"\\";
    WIN32_FIND_DATAW fd;
    HANDLE find =
        FindFirstFileExW((base + L"*").c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring name = fd.cFileName;
        if (name == L"." || name == L"..") continue;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            if (recursive) ListFolder(base + name, true, out);
        } else {
            out.push_back(base + name);
        }
    } while (FindNextFileW(find, &fd));
    FindClose(find);
}

// Each path a file (also one that does not exist: the plugin says what it makes of it) or
// a folder: its files, sorted by name without regard to case.
std::vector<std::wstring> TestFiles(const std::vector<std::wstring>& paths, bool recursive) {
    std::vector<std::wstring> files;
    for (const std::wstring& p : paths) {
        const std::wstring full = FullPath(p);
        if (!IsFolder(full)) {
            files.push_back(full);
            continue;
        }
        std::vector<std::wstring> found;
        ListFolder(full, recursive, found);
        std::sort(found.begin(), found.end(), [](const std::wstring& a, const std::wstring& b) {
            return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                        static_cast<int>(b.size()), TRUE) == CSTR_LESS_THAN;
        });
        files.insert(files.end(), found.begin(), found.end());
    }
    return files;
}

// "files done / total, current file" on a console's stderr; nothing in redirected output.
class Progress {
  public:
    explicit Progress(bool on) : on_(on) {}
    void Show(size_t done, size_t total, const std::wstring& file) {
        if (!on_) return;
        std::wstring name = file.substr(file.find_last_of(L"\\/") + 1);
        if (name.size() > 50) name = L"..." + name.substr(name.size() - 47);
        std::wstring line = L"[" + std::to_wstring(done) + L"/" + std::to_wstring(total) + L"] " + name;
        Clear();
        Err(L"\r" + line);
        width_ = line.size();
    }
    void Clear() {
        if (on_ && width_) Err(L"\r" + std::wstring(width_, L' ') + L"\r");
        width_ = 0;
    }

  private:
    bool on_;
    size_t width_ = 0;
};

struct RowRecord {
    FieldRow row;
    RowInfo info;
};

class Collector : public EvalSink {
  public:
    Collector(std::function<void(const RowRecord&)> onRow, std::function<void(const std::wstring&)> onException,
              std::function<void(const std::wstring&)> onOutput)
        : onRow_(std::move(onRow)), onException_(std::move(onException)), onOutput_(std::move(onOutput)) {}
    void Row(const FieldRow& row, const RowInfo& info) override {
        rows.push_back({row, info});
        if (onRow_) onRow_(rows.back());
    }
    void Exception(const std::wstring& message) override {
        exceptions.push_back(message);
        onException_(message);
    }
    // A fault that ended an evaluation process: told where exceptions are, not counted as one.
    void Fatal(const std::wstring& message) override { onException_(message); }
    void Output(const std::wstring& line) override { onOutput_(line); }
    std::vector<RowRecord> rows;
    std::vector<std::wstring> exceptions;

  private:
    std::function<void(const RowRecord&)> onRow_;
    std::function<void(const std::wstring&)> onException_, onOutput_;
};

const char* OutcomeName(const EvalResult& r) {
    if (r.end == EvalResult::CutShort) return "cut_short";
    if (r.end == EvalResult::Stopped) return "stopped";
    if (!r.fatal.empty()) return "resumed";
    switch (r.status.outcome) {
        case EvalStatus::NotLoaded:
            return "not_loaded";
        case EvalStatus::MissingExport:
            return "missing_export";
        case EvalStatus::SetupException:
            return "setup_exception";
        default:
            return "evaluated";
    }
}

// Worse codes win: 0, then 3 (exceptions), 5 (a late crash), 4 (cut short), 2 (no plugin).
int Rank(int code) {
    switch (code) {
        case ExitOk:
            return 0;
        case ExitPluginException:
            return 1;
        case ExitLateCrash:
            return 2;
        case ExitCutShort:
            return 3;
        default:
            return 4;
    }
}

std::string U8(const std::wstring& s) { return WideToUtf8(s); }

nlohmann::json JsonLine(const std::wstring& plugin, const std::wstring& file, const EvalResult& result,
                        const Collector& c, const Options& o, double totalMs) {
    nlohmann::json j;
    j["plugin"] = U8(plugin);
    j["file"] = U8(file);
    j["outcome"] = OutcomeName(result);
    if (!result.reason.empty()) j["reason"] = U8(result.reason);
    if (!result.status.missingExport.empty()) j["missingExport"] = U8(result.status.missingExport);
    if (result.status.outcome == EvalStatus::NotLoaded) j["loadError"] = result.status.loadError;
    if (o.field >= 0) j["value"] = U8(result.value);
    nlohmann::json rows = nlohmann::json::array();
    for (const RowRecord& r : c.rows) {
        nlohmann::json row;
        row["field"] = U8(r.row.caption);
        row["fieldIndex"] = r.info.field;
        row["unit"] = U8(r.row.unit());
        row["unitIndex"] = r.info.unit;
        row["type"] = U8(r.row.type());
        row["result"] = r.info.called ? nlohmann::json(r.info.result) : nlohmann::json(nullptr);
        row["value"] = U8(r.row.value());
        row["fullTextIndex"] = r.row.fullTextIndex().empty()
                                   ? nlohmann::json(nullptr)
                                   : nlohmann::json(std::stoi(r.row.fullTextIndex()));
        if (o.timing) row["ms"] = JsonMs(TicksToMs(r.info.ticks));
        rows.push_back(std::move(row));
    }
    j["rows"] = std::move(rows);
    nlohmann::json exceptions = nlohmann::json::array();
    for (const std::wstring& e : c.exceptions) exceptions.push_back(U8(e));
    j["exceptions"] = std::move(exceptions);
    if (!result.fatal.empty()) {
        nlohmann::json fatal = nlohmann::json::array();
        for (const std::wstring& f : result.fatal) fatal.push_back(U8(f));
        j["fatal"] = std::move(fatal);
    }
    if (!result.warning.empty()) j["warning"] = U8(result.warning);
    if (o.timing) {
        j["totalMs"] = JsonMs(totalMs);
        j["pluginMs"] = JsonMs(TicksToMs(result.status.pluginTicks));
        j["pauseMs"] = JsonMs(TicksToMs(result.status.pauseTicks));
    }
    return j;
}

struct Slow {
    double ms;
    std::wstring field, unit, file;
};

}  // namespace

int FieldsCommand(int argc, wchar_t** argv) {
    Options o;
    std::wstring ini, tcExe, tcIni;
    bool haveTcExe = false, haveTcIni = false;
    std::vector<std::wstring> positional;
    for (int i = 2; i < argc; ++i) {
        const std::wstring a = argv[i];
        auto value = [&](std::wstring& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::wstring v;
        if (a == L"--fulltext") {
            o.fullText = true;
        } else if (a == L"--errors-workaround") {
            PluginErrorsWorkaround = true;
        } else if (a == L"--recursive") {
            o.recursive = true;
        } else if (a == L"--timing") {
            o.timing = true;
        } else if (a == L"--in-process") {
            o.inProcess = true;
        } else if (a == L"--no-resume") {
            o.resume = false;
        } else if (a == L"--timeout") {
            if (!value(v) || !TimeoutSeconds(v, o.timeout)) return Usage(kTimeoutUsage);
        } else if (a == L"--float-mode") {
            if (!value(v) || (v != L"0" && v != L"1" && v != L"2"))
                return Usage(L"--float-mode takes 0, 1 or 2");
            o.floatMode = v[0] - L'0';
        } else if (a == L"--field") {
            wchar_t* end = nullptr;
            if (!value(v) || v.empty()) return Usage(L"--field takes a field index");
            long n = wcstol(v.c_str(), &end, 10);
            if (*end || n < 0 || n > 199) return Usage(L"--field takes a field index from 0 to 199");
            o.field = static_cast<int>(n);
        } else if (a == L"--ini") {
            if (!value(ini)) return Usage(L"--ini takes a path");
        } else if (a == L"--tc-exe") {
            if (!value(tcExe)) return Usage(L"--tc-exe takes a path");
            haveTcExe = true;
        } else if (a == L"--tc-ini") {
            if (!value(tcIni)) return Usage(L"--tc-ini takes a path");
            haveTcIni = true;
        } else if (a == L"--format") {
            if (!value(v) || (v != L"table" && v != L"tsv" && v != L"json"))
                return Usage(L"--format takes table, tsv or json");
            o.format = v == L"tsv" ? Format::Tsv : v == L"json" ? Format::Json : Format::Table;
        } else if (a.size() > 1 && a[0] == L'-' && a != L"-") {
            return Usage(L"unknown option " + a);
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() < 2) return Usage(L"fields needs PLUGIN and at least one TESTFILE or FOLDER");
    if (haveTcExe && !haveTcIni) return Usage(L"--tc-exe needs --tc-ini");
    std::wstring plugin;
    if (haveTcIni) {
        // PLUGIN may name an entry of the plugin list by its short name (first match, letter
        // case ignored, as the window restores its selection); the plugins' settings file is
        // then ContPlug.ini beside the host ini, as the window passes it.
        std::wstring hostIni;
        if (const int rc = LoadHost(tcExe, tcIni, haveTcExe, true, hostIni)) return rc;
        for (std::int32_t i = 1; i <= PluginCount && plugin.empty(); ++i)
            if (Plugins[i].fType == fContent && !Plugins[i].fDisabled &&
                SameTextAscii(ShortName(Plugins[i].fn), positional[0]))
                plugin = Plugins[i].fn;
        if (ini.empty()) ini = Folder(hostIni) + L"ContPlug.ini";
    }
    if (plugin.empty()) plugin = FullPath(positional[0]);
    if (ini.empty()) ini = Folder(plugin) + L"ContPlug.ini";
    const std::vector<std::wstring> files =
        TestFiles(std::vector<std::wstring>(positional.begin() + 1, positional.end()), o.recursive);
    if (files.empty()) {
        Err(L"vexlorc: no test file in the folders given\n");
        return ExitNoPlugin;
    }
    const bool many = files.size() > 1;
    const bool valueOnly = o.field >= 0;

    // Over many files the next evaluation process starts while this one evaluates.
    struct Spare {
        bool on;
        ~Spare() {
            if (on) SetEvalSpareProcess(false);
        }
    } spare{many && !o.inProcess};
    if (spare.on) SetEvalSpareProcess(true);

    Progress progress(many && IsConsole(STD_ERROR_HANDLE));
    std::vector<std::vector<std::wstring>> table;  // the table is aligned once every row is in
    std::vector<Slow> slow;
    int worst = ExitOk;
    size_t rowCount = 0, exceptionCount = 0, fatalCount = 0, cutShort = 0, evaluated = 0;
    for (size_t n = 0; n < files.size(); ++n) {
        const std::wstring& file = files[n];
        progress.Show(n, files.size(), file);
        const std::wstring prefix = many ? file + L": " : L"";
        auto cells = [&](const RowRecord& r) {
            std::vector<std::wstring> c;
            if (many) c.push_back(EscapeLine(file));
            c.insert(c.end(),
                     {EscapeLine(r.row.caption), EscapeLine(r.row.unit()), EscapeLine(r.row.type())});
            if (o.format == Format::Table && o.timing) c.push_back(Ms(TicksToMs(r.info.ticks)));
            c.push_back(EscapeLine(r.row.value()));
            if (o.format == Format::Tsv) {
                c.push_back(EscapeLine(r.row.fullTextIndex()));
                if (o.timing) c.push_back(Ms(TicksToMs(r.info.ticks)));
            }
            return c;
        };
        Collector sink(
            [&](const RowRecord& r) {
                if (valueOnly || o.format == Format::Json) return;
                if (o.format == Format::Tsv) {  // at once, as each row arrives
                    std::wstring line;
                    for (const std::wstring& c : cells(r)) line += (line.empty() ? L"" : L"\t") + c;
                    progress.Clear();
                    Out(line + L"\n");
                } else {
                    table.push_back(cells(r));
                }
            },
            [&](const std::wstring& message) {
                progress.Clear();
                std::wstring text = prefix;
                for (wchar_t ch : message) text += ch == L'\n' ? L"\n" + prefix : std::wstring(1, ch);
                Err(text + L"\n");
            },
            // the plugin's own output: on stderr, never among the rows
            [&](const std::wstring& line) {
                progress.Clear();
                Err(prefix + L"plugin: " + line + L"\n");
            });
        EvalRequest request;
        request.PluginPath = plugin;
        request.TestFileName = file;
        request.IniPath = ini;
        request.ReadFullText = o.fullText;
        request.FieldFilter = o.field;
        request.FloatMode = o.floatMode;
        request.ErrorsWorkaround = PluginErrorsWorkaround;
        request.CallTimeoutSeconds = o.timeout;
        request.ResumeAfterFatal = o.resume;
        const int64_t t0 = Now();
        const EvalResult result = RunEvaluation(request, sink, o.inProcess);
        const double totalMs = TicksToMs(Now() - t0);
        progress.Clear();

        const bool finished = result.end == EvalResult::Finished;
        const bool noPlugin = finished && (result.status.outcome == EvalStatus::NotLoaded ||
                                           result.status.outcome == EvalStatus::MissingExport);
        if (o.format == Format::Json)
            Out(Utf8ToWide(JsonLine(plugin, file, result, sink, o, totalMs)
                               .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) +
                L"\n");
        // A library that cannot be used fails alike for every file: stop at the first.
        if (noPlugin) {
            if (result.status.outcome == EvalStatus::NotLoaded)
                Err(L"vexlorc: cannot load the plugin library \"" + plugin + L"\": " +
                    SystemMessage(result.status.loadError, plugin) + L"\n");
            else
                Err(L"vexlorc: \"" + plugin + L"\" does not export " + result.status.missingExport + L"\n");
            return ExitNoPlugin;
        }
        // no value when the chosen field's call ended the evaluation process
        if (valueOnly && finished && result.fatal.empty() && o.format != Format::Json) {
            if (!many)
                Out(EscapeLine(result.value) + L"\n");
            else if (o.format == Format::Tsv)
                Out(EscapeLine(file) + L"\t" + EscapeLine(result.value) + L"\n");
            else
                table.push_back({EscapeLine(file), EscapeLine(result.value)});
        }
        if (o.timing)
            Err(prefix + L"total " + Ms(totalMs) + L" ms, in the plugin " +
                Ms(TicksToMs(result.status.pluginTicks)) + L" ms, unload pause " +
                Ms(TicksToMs(result.status.pauseTicks)) + L" ms\n");
        int code = sink.exceptions.empty() ? ExitOk : ExitPluginException;
        if (!result.warning.empty()) {
            Err(prefix + L"Warning: " + result.warning + L"\n");
            code = ExitLateCrash;
        }
        // a call ended an evaluation process or hung, whether the evaluation went on or not
        if (!finished || !result.fatal.empty()) code = ExitCutShort;
        if (!finished) ++cutShort;
        fatalCount += result.fatal.size();
        if (Rank(code) > Rank(worst)) worst = code;
        ++evaluated;
        rowCount += sink.rows.size();
        exceptionCount += sink.exceptions.size();
        for (const RowRecord& r : sink.rows)
            if (r.info.called) slow.push_back({TicksToMs(r.info.ticks), r.row.caption, r.row.unit(), file});
    }

    if (o.format == Format::Table) {
        std::vector<std::wstring> head;
        if (many) head.push_back(L"File");
        if (valueOnly) {
            head.push_back(L"Value");
        } else {
            head.insert(head.end(), {L"Field name", L"Unit", L"Type"});
            if (o.timing) head.push_back(L"Time (ms)");
            head.push_back(L"Value");
        }
        if (!(valueOnly && !many)) Out(Columns(head, table));
    }
    if (many) {
        std::wstring s = L"Files: " + std::to_wstring(evaluated) + L" evaluated, " +
                         std::to_wstring(rowCount) + L" rows, " + std::to_wstring(exceptionCount) +
                         L" exceptions, " + std::to_wstring(fatalCount) + L" fatal faults, " +
                         std::to_wstring(cutShort) + L" cut short\n";
        std::stable_sort(slow.begin(), slow.end(), [](const Slow& a, const Slow& b) { return a.ms > b.ms; });
        if (!slow.empty()) s += L"Slowest fields:\n";
        for (size_t i = 0; i < slow.size() && i < 5; ++i)
            s += L"  " +
                 std::wstring(std::max<size_t>(Ms(slow[i].ms).size(), 10) - Ms(slow[i].ms).size(), L' ') +
                 Ms(slow[i].ms) + L" ms  " + slow[i].field +
                 (slow[i].unit.empty() ? L"" : L" [" + slow[i].unit + L"]") + L"  " + slow[i].file + L"\n";
        Err(s);
    }
    return worst;
}
