// vexlorc fields: one plugin over one test file or many (folders expanded), as an aligned
// table, tab-separated lines or JSON Lines, with the time of each value call on request;
// or only what changed against a saved run (--compare) or, at each change on disk, against
// the run before (--watch).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/CommandLine.h"
#include "app/Console.h"
#include "app/ConsoleHost.h"
#include "base/SProc.h"
#include "plugin/Builds.h"
#include "plugin/Corpus.h"
#include "plugin/Evaluate.h"
#include "plugin/LuaScript.h"
#include "plugin/RowDiff.h"
#include "plugin/wdxProc.h"
#include "sys/Clock.h"
#include "sys/FileWatch.h"
#include "sys/ProcessInfo.h"
#include "sys/Files.h"

namespace {

enum class Format { Table, Tsv, Json };

struct Options {
    bool fullText = false, recursive = false, timing = false, inProcess = false, resume = true;
    bool errorsWorkaround = false;
    bool reloadEach = false;
    int jobs = 0;  // 0: one per core
    int maxFaults = 100;
    Format format = Format::Table;
    int floatMode = 0, field = -1, timeout = 30;
    bool watch = false;
    bool builds = false;              // both builds of the plugin compared
    std::wstring compare;             // the baseline's path
    std::vector<std::wstring> ignore;  // fields left out of the comparison
    std::wstring ini;
    HostOptions host;
};

// Each file in an evaluation process of its own by default, so that a plugin that crashes,
// hangs or ends the process on one file leaves the run over the others going.
EvalResult RunEvaluation(const EvalRequest& request, EvalSink& sink, bool inProcess) {
    return inProcess ? EvaluateInProcess(request, sink) : EvaluateInChild(request, sink);
}

// The evaluation the options ask for, of `plugin` with its settings file `ini`.
EvalRequest RequestOf(const Options& o, const std::wstring& plugin, const std::wstring& ini) {
    EvalRequest request;
    request.PluginPath = plugin;
    request.IniPath = ini;
    request.ReadFullText = o.fullText;
    request.FieldFilter = o.field;
    request.FloatMode = o.floatMode;
    request.ErrorsWorkaround = o.errorsWorkaround;
    request.CallTimeoutSeconds = o.timeout;
    request.ResumeAfterFatal = o.resume;
    return request;
}

// Milliseconds rounded to microseconds: what a clock of this resolution can say.
double JsonMs(double ms) { return std::round(ms * 1000.0) / 1000.0; }

using sys::TicksToMs;

// Three decimals and a point whatever the locale: for scripts.
std::wstring Ms(double ms) {
    wchar_t s[32];
    swprintf(s, 32, L"%.3f", ms);
    return s;
}

void ListFolder(const std::wstring& folder, bool recursive, std::vector<std::wstring>& out) {
    const std::wstring base = sys::IsSeparator(folder.back()) ? folder : folder + sys::PathSeparator();
    for (const sys::FolderEntry& e : sys::ListFolder(base)) {
        if (!e.folder)
            out.push_back(base + e.name);
        else if (recursive)
            ListFolder(base + e.name, true, out);
    }
}

// Each path a file (also one that does not exist: the plugin says what it makes of it) or
// a folder: its files, sorted by name without regard to case.
std::vector<std::wstring> TestFiles(const std::vector<std::wstring>& paths, bool recursive) {
    std::vector<std::wstring> files;
    for (const std::wstring& p : paths) {
        const std::wstring full = FullPath(p);
        if (!sys::IsFolder(full)) {
            files.push_back(full);
            continue;
        }
        std::vector<std::wstring> found;
        ListFolder(full, recursive, found);
        std::sort(found.begin(), found.end(),
                  [](const std::wstring& a, const std::wstring& b) { return sys::CompareNamesFolded(a, b) < 0; });
        files.insert(files.end(), found.begin(), found.end());
    }
    return files;
}

// The progress over many files: files done of all, files per second, faults so far, the
// time left.
class Progress {
  public:
    explicit Progress(bool many) : on_(many), start_(sys::MonotonicMs()) {}
    void Show(size_t done, size_t total, int faults) {
        if (!on_) return;
        const double seconds = static_cast<double>(sys::MonotonicMs() - start_) / 1000.0;
        const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
        wchar_t line[160];
        swprintf(line, 160, L"%zu of %zu files, %.1f files/s, %d fault%ls", done, total, rate, faults,
                 faults == 1 ? L"" : L"s");
        std::wstring text = line;
        if (done > 0 && done < total && rate > 0) text += L", " + Duration(static_cast<double>(total - done) / rate) + L" left";
        line_.Show(text);
    }
    void Clear() { line_.Clear(); }

  private:
    bool on_;
    uint64_t start_;
    StatusLine line_;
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

nlohmann::json JsonRow(const RowRecord& r, const Options& o) {
    nlohmann::json row;
    row["field"] = U8(r.row.caption);
    row["fieldIndex"] = r.info.field;
    row["unit"] = U8(r.row.unit());
    row["unitIndex"] = r.info.unit;
    row["type"] = U8(r.row.type());
    row["result"] = r.info.called ? nlohmann::json(r.info.result) : nlohmann::json(nullptr);
    row["value"] = U8(r.row.value());
    row["fullTextIndex"] = r.row.fullTextIndex().empty() ? nlohmann::json(nullptr)
                                                         : nlohmann::json(std::stoi(r.row.fullTextIndex()));
    if (o.timing) row["ms"] = JsonMs(TicksToMs(r.info.ticks));
    return row;
}

// What a comparison found: the rows before, and the changes (plugin/RowDiff.h).
struct Changes {
    const std::vector<RowRecord>* before = nullptr;
    std::vector<RowDiff> diff;
};

// With `changes`, the rows are the changed ones only, each with its `change` mark ("+",
// "-", "~"; a gone row as it was), a changed one with its `old` unit, type and value.
nlohmann::json JsonLine(const std::wstring& plugin, const std::wstring& file, const EvalResult& result,
                        const std::vector<RowRecord>& rows_, const std::vector<std::wstring>& exceptions_,
                        const Options& o, double totalMs, const Changes* changes = nullptr) {
    nlohmann::json j;
    j["plugin"] = U8(plugin);
    j["file"] = U8(file);
    j["outcome"] = OutcomeName(result);
    if (!result.reason.empty()) j["reason"] = U8(result.reason);
    if (!result.status.missingExport.empty()) j["missingExport"] = U8(result.status.missingExport);
    if (result.status.outcome == EvalStatus::NotLoaded) j["loadError"] = result.status.loadError;
    if (o.field >= 0) j["value"] = U8(result.value);
    nlohmann::json rows = nlohmann::json::array();
    if (!changes) {
        for (const RowRecord& r : rows_) rows.push_back(JsonRow(r, o));
    } else {
        for (const RowDiff& d : changes->diff) {
            if (d.change == RowChange::Same) continue;
            const RowRecord* before = d.before >= 0 ? &(*changes->before)[static_cast<size_t>(d.before)] : nullptr;
            nlohmann::json row = JsonRow(d.now >= 0 ? rows_[static_cast<size_t>(d.now)] : *before, o);
            row["change"] = U8(ChangeMark(d.change));
            if (d.change == RowChange::Changed)
                row["old"] = {{"unit", U8(before->row.unit())},
                              {"type", U8(before->row.type())},
                              {"value", U8(before->row.value())}};
            rows.push_back(std::move(row));
        }
        j["changes"] = CountChanges(changes->diff);
    }
    j["rows"] = std::move(rows);
    nlohmann::json exceptions = nlohmann::json::array();
    for (const std::wstring& e : exceptions_) exceptions.push_back(U8(e));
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

// Worse codes win as before; differences (7) only over a clean run.
int WorseCode(int a, int b) {
    if (a == ExitDifferences || b == ExitDifferences) {
        const int other = a == ExitDifferences ? b : a;
        return other == ExitOk || other == ExitDifferences ? ExitDifferences : other;
    }
    return Rank(a) >= Rank(b) ? a : b;
}

// A run saved with --format json: its documents' rows by file.
struct Baseline {
    struct Doc {
        std::wstring file;
        std::vector<RowRecord> rows;
    };
    std::vector<Doc> docs;

    bool Read(const std::wstring& path, std::wstring& problem) {
        std::string text;
        unsigned long error = 0;
        if (!sys::ReadWholeFile(path, text, SIZE_MAX, &error)) {
            problem = SystemMessage(error, path);
            return false;
        }
        size_t start = 0, line = 0;
        while (start < text.size()) {
            size_t eol = text.find('\n', start);
            if (eol == std::string::npos) eol = text.size();
            const std::string l = text.substr(start, eol - start);
            start = eol + 1;
            ++line;
            if (l.find_first_not_of(" \t\r") == std::string::npos) continue;
            try {
                const nlohmann::json d = nlohmann::json::parse(l);
                Doc doc;
                doc.file = Utf8ToWide(d.at("file").get<std::string>());
                for (const nlohmann::json& r : d.at("rows")) {
                    RowRecord rec;
                    rec.row.caption = Utf8ToWide(r.at("field").get<std::string>());
                    rec.row.subItems[0] = Utf8ToWide(r.at("unit").get<std::string>());
                    rec.row.subItems[1] = Utf8ToWide(r.at("type").get<std::string>());
                    rec.row.subItems[2] = Utf8ToWide(r.at("value").get<std::string>());
                    const nlohmann::json& ft = r.value("fullTextIndex", nlohmann::json(nullptr));
                    if (!ft.is_null()) rec.row.subItems[3] = std::to_wstring(ft.get<int>());
                    rec.info.field = r.at("fieldIndex").get<int>();
                    rec.info.unit = r.at("unitIndex").get<int>();
                    const nlohmann::json& res = r.value("result", nlohmann::json(nullptr));
                    rec.info.called = !res.is_null();
                    if (rec.info.called) rec.info.result = res.get<int>();
                    doc.rows.push_back(std::move(rec));
                }
                docs.push_back(std::move(doc));
            } catch (const std::exception& e) {
                problem = L"line " + std::to_wstring(line) + L" is no document of vexlorc fields --format json (" +
                          Utf8ToWide(e.what()) + L")";
                return false;
            }
        }
        return true;
    }

    // The document of a file: the one whose path agrees with the file's in the most trailing
    // parts, the file name at least (a baseline made elsewhere, in another folder, still fits).
    const Doc* For(const std::wstring& file) const {
        auto parts = [](const std::wstring& p) {
            std::vector<std::wstring> v;
            size_t start = 0;
            for (size_t i = 0; i <= p.size(); ++i)
                if (i == p.size() || p[i] == L'\\' || p[i] == L'/') {
                    if (i > start) v.push_back(p.substr(start, i - start));
                    start = i + 1;
                }
            return v;
        };
        const std::vector<std::wstring> mine = parts(file);
        const Doc* best = nullptr;
        size_t bestScore = 0;
        for (const Doc& d : docs) {
            const std::vector<std::wstring> theirs = parts(d.file);
            size_t score = 0;
            while (score < mine.size() && score < theirs.size() &&
                   SameTextAscii(mine[mine.size() - 1 - score], theirs[theirs.size() - 1 - score]))
                ++score;
            if (score > bestScore) best = &d, bestScore = score;
        }
        return best;
    }
};

// One run of fields over the files: the printing, the table, the summary and the worst code.
class FieldsRun {
  public:
    FieldsRun(const Options& o, std::wstring plugin, std::wstring ini, bool many)
        : o_(o), plugin_(std::move(plugin)), ini_(std::move(ini)), many_(many),
          progress_(many) {}

    struct FileRun {
        std::vector<RowRecord> rows;
        bool usable = true;  // the library could be loaded and has what it needs
        size_t changes = 0;
        int code = ExitOk;
    };

    // Evaluates one file in a load of its own and prints its rows as they come, or with
    // `before` only what changed against those rows.
    FileRun Evaluate(const std::wstring& file, size_t n, size_t total, const std::vector<RowRecord>* before) {
        progress_.Show(n, total, 0);
        Collector sink([&](const RowRecord& r) { Row(file, r, before); },
                       [&](const std::wstring& message) { Message(file, message); },
                       [&](const std::wstring& line) { PluginLine(file, line); });
        EvalRequest request = Request();
        request.TestFileName = file;
        const int64_t t0 = sys::Ticks();
        const EvalResult result = RunEvaluation(request, sink, o_.inProcess);
        const double totalMs = TicksToMs(sys::Ticks() - t0);
        progress_.Clear();
        return Finish(file, std::move(sink.rows), sink.exceptions, result, totalMs, before);
    }

    // Every file over the corpus engine (one load for many, several at once) and each printed
    // as it comes in the files' order, as Evaluate prints one; `before` gives each file's
    // rows to compare with. False when the library cannot be used (reported).
    bool EvaluateAll(const std::vector<std::wstring>& files,
                     const std::function<const std::vector<RowRecord>*(size_t)>& before, size_t& changes) {
        CorpusOptions co;
        co.jobs = o_.jobs > 0 ? o_.jobs : sys::UsableProcessors();
        co.reloadEach = o_.reloadEach;
        co.inProcess = o_.inProcess;
        co.maxFaults = o_.maxFaults;
        bool usable = true;
        CorpusEvents events;
        events.file = [&](size_t i, CorpusFile& f) {
            if (!usable) return;
            const std::vector<RowRecord>* b = before(i);
            progress_.Clear();
            for (const CorpusFile::Message& m : f.messages) {
                if (m.kind == CorpusFile::Message::Output)
                    PluginLine(files[i], m.text);
                else
                    Message(files[i], m.text);
            }
            for (const RowRecord& r : f.rows) Row(files[i], r, b);
            if (f.result.fatal.size() || f.result.end != EvalResult::Finished) faulted_.push_back(files[i]);
            const FileRun r = Finish(files[i], std::move(f.rows), f.exceptions, f.result, f.ms, b);
            usable = r.usable;
            changes += r.changes;
        };
        events.progress = [&](size_t done, int faults) { progress_.Show(done, files.size(), faults); };
        corpus_ = EvaluateCorpus(Request(), files, co, events);
        progress_.Clear();
        if (corpus_.stopped)
            Err(L"vexlorc: stopped after " + std::to_wstring(corpus_.faults) + L" fatal faults (--max-faults " +
                std::to_wstring(o_.maxFaults) + L"); " + std::to_wstring(files.size() - corpus_.evaluated) +
                L" files were not evaluated\n");
        if (corpus_.stopped) worst_ = WorseCode(worst_, ExitCutShort);
        return usable;
    }

  private:
    EvalRequest Request() const { return RequestOf(o_, plugin_, ini_); }

    // A row as it comes: TSV at once, the table at the end; with `before` or --field or JSON
    // nothing here.
    void Row(const std::wstring& file, const RowRecord& r, const std::vector<RowRecord>* before) {
        if (o_.field >= 0 || before || o_.format == Format::Json) return;
        if (o_.format == Format::Tsv) {
            progress_.Clear();
            Out(Line(Cells(file, r)));
        } else {
            table_.push_back(Cells(file, r));
        }
    }
    // A plugin exception or a fault, each of its lines after the file's name (many files).
    void Message(const std::wstring& file, const std::wstring& message) {
        progress_.Clear();
        const std::wstring prefix = many_ ? file + L": " : L"";
        std::wstring text = prefix;
        for (wchar_t ch : message) text += ch == L'\n' ? L"\n" + prefix : std::wstring(1, ch);
        Err(text + L"\n");
    }
    // The plugin's own output: on stderr, never among the rows.
    void PluginLine(const std::wstring& file, const std::wstring& line) {
        progress_.Clear();
        Err((many_ ? file + L": " : L"") + L"plugin: " + line + L"\n");
    }

    // What follows a file's rows: the JSON line, the changes, the value, the timing, the code.
    FileRun Finish(const std::wstring& file, std::vector<RowRecord> rows, const std::vector<std::wstring>& exceptions,
                   const EvalResult& result, double totalMs, const std::vector<RowRecord>* before) {
        const bool valueOnly = o_.field >= 0;
        const std::wstring prefix = many_ ? file + L": " : L"";
        FileRun run;
        const bool finished = result.end == EvalResult::Finished;
        if (finished && (result.status.outcome == EvalStatus::NotLoaded ||
                         result.status.outcome == EvalStatus::MissingExport)) {
            if (result.status.outcome == EvalStatus::NotLoaded)
                Err(L"vexlorc: cannot load the plugin library \"" + plugin_ + L"\": " +
                    LoadErrorText(result.status.loadError, result.status.loadMessage, plugin_) + L"\n");
            else
                Err(L"vexlorc: \"" + plugin_ + L"\" does not export " + result.status.missingExport + L"\n");
            if (o_.format == Format::Json) Out(Json(file, result, rows, exceptions, totalMs, nullptr));
            run.usable = false;
            run.code = ExitNoPlugin;
            return run;
        }
        Changes changes;
        if (before) {
            changes.before = before;
            changes.diff = DiffRows(*before, rows, o_.ignore);
            run.changes = CountChanges(changes.diff);
            if (o_.format != Format::Json) PrintChanges(file, *before, rows, changes.diff);
        }
        if (o_.format == Format::Json) Out(Json(file, result, rows, exceptions, totalMs, before ? &changes : nullptr));
        // no value when the chosen field's call ended the evaluation process
        if (valueOnly && finished && result.fatal.empty() && o_.format != Format::Json) {
            if (!many_)
                Out(EscapeLine(result.value) + L"\n");
            else if (o_.format == Format::Tsv)
                Out(EscapeLine(file) + L"\t" + EscapeLine(result.value) + L"\n");
            else
                table_.push_back({EscapeLine(file), EscapeLine(result.value)});
        }
        if (o_.timing)
            Err(prefix + L"total " + Ms(totalMs) + L" ms, in the plugin " + Ms(TicksToMs(result.status.pluginTicks)) +
                L" ms, unload pause " + Ms(TicksToMs(result.status.pauseTicks)) + L" ms\n");
        int code = exceptions.empty() ? ExitOk : ExitPluginException;
        if (!result.warning.empty()) {
            Err(prefix + L"Warning: " + result.warning + L"\n");
            code = ExitLateCrash;
        }
        // a call ended an evaluation process or hung, whether the evaluation went on or not
        if (!finished || !result.fatal.empty()) code = ExitCutShort;
        if (!finished) ++cutShort_;
        fatalCount_ += result.fatal.size();
        run.code = code;
        worst_ = WorseCode(worst_, code);
        ++evaluated_;
        rowCount_ += rows.size();
        exceptionCount_ += exceptions.size();
        for (const RowRecord& r : rows)
            if (r.info.called) slow_.push_back({TicksToMs(r.info.ticks), r.row.caption, r.row.unit(), file});
        run.rows = std::move(rows);
        return run;
    }

  public:
    // The table, aligned once every row of the pass is in; `changes`: with the mark column.
    void PrintTable(bool changes) {
        if (o_.format != Format::Table) return;
        const bool valueOnly = o_.field >= 0;
        std::vector<std::wstring> head;
        if (changes) head.push_back(L"");
        if (many_) head.push_back(L"File");
        if (valueOnly) {
            head.push_back(L"Value");
        } else {
            head.insert(head.end(), {L"Field name", L"Unit", L"Type"});
            if (o_.timing) head.push_back(L"Time (ms)");
            head.push_back(L"Value");
        }
        if (!(valueOnly && !many_) && !(changes && table_.empty())) Out(Columns(head, table_));
        table_.clear();
    }

    void PrintSummary() {
        if (!many_) return;
        std::wstring s = L"Files: " + std::to_wstring(evaluated_) + L" evaluated, " + std::to_wstring(rowCount_) +
                         L" rows, " + std::to_wstring(exceptionCount_) + L" exceptions, " +
                         std::to_wstring(fatalCount_) + L" fatal faults, " + std::to_wstring(cutShort_) +
                         L" cut short\n";
        std::stable_sort(slow_.begin(), slow_.end(), [](const Slow& a, const Slow& b) { return a.ms > b.ms; });
        if (!slow_.empty()) s += L"Slowest fields:\n";
        for (size_t i = 0; i < slow_.size() && i < 5; ++i)
            s += L"  " + std::wstring(std::max<size_t>(Ms(slow_[i].ms).size(), 10) - Ms(slow_[i].ms).size(), L' ') +
                 Ms(slow_[i].ms) + L" ms  " + slow_[i].field +
                 (slow_[i].unit.empty() ? L"" : L" [" + slow_[i].unit + L"]") + L"  " + slow_[i].file + L"\n";
        if (!faulted_.empty()) s += L"Files with fatal faults:\n";
        for (const std::wstring& f : faulted_) s += L"  " + f + L"\n";
        // a plugin that leaks shows it here: what each evaluation process gained per 100 files
        bool memoryTold = false;
        for (const ProcessMemory& m : o_.inProcess ? std::vector<ProcessMemory>() : corpus_.processes) {
            if (m.files == 0) continue;
            if (!std::exchange(memoryTold, true))
                s += L"Memory of the evaluation processes (private bytes after the first file; growth per 100 "
                     L"files):\n";
            wchar_t line[160];
            swprintf(line, 160, L"  job %d%ls: %.1f MB, %+.1f KB per 100 files over %zu files\n", m.job + 1,
                     m.process ? (L" (process " + std::to_wstring(m.process + 1) + L")").c_str() : L"",
                     static_cast<double>(m.first) / (1024.0 * 1024.0), m.GrowthPer100() / 1024.0, m.files);
            s += line;
        }
        Err(s);
    }

    int Worst() const { return worst_; }
    void Note(int code) { worst_ = WorseCode(worst_, code); }

  private:
    static std::wstring Line(const std::vector<std::wstring>& cells) {
        std::wstring line;
        for (size_t i = 0; i < cells.size(); ++i) line += (i ? L"\t" : L"") + cells[i];
        return line + L"\n";
    }

    std::vector<std::wstring> Cells(const std::wstring& file, const RowRecord& r) const {
        std::vector<std::wstring> c;
        if (many_) c.push_back(EscapeLine(file));
        c.insert(c.end(), {EscapeLine(r.row.caption), EscapeLine(r.row.unit()), EscapeLine(r.row.type())});
        if (o_.format == Format::Table && o_.timing) c.push_back(Ms(TicksToMs(r.info.ticks)));
        c.push_back(EscapeLine(r.row.value()));
        if (o_.format == Format::Tsv) {
            c.push_back(EscapeLine(r.row.fullTextIndex()));
            if (o_.timing) c.push_back(Ms(TicksToMs(r.info.ticks)));
        }
        return c;
    }

    // "+" new rows, "-" rows gone (as they were), "~" changed rows: tsv the mark and the row's
    // columns, a changed row then its old unit, type and value; the table the mark and
    // "old -> new" in each cell that changed.
    void PrintChanges(const std::wstring& file, const std::vector<RowRecord>& before,
                      const std::vector<RowRecord>& now, const std::vector<RowDiff>& diff) {
        for (const RowDiff& d : diff) {
            if (d.change == RowChange::Same) continue;
            const RowRecord* old = d.before >= 0 ? &before[static_cast<size_t>(d.before)] : nullptr;
            const RowRecord& shown = d.now >= 0 ? now[static_cast<size_t>(d.now)] : *old;
            std::vector<std::wstring> c = Cells(file, shown);
            c.insert(c.begin(), ChangeMark(d.change));
            if (o_.format == Format::Tsv) {
                if (d.change == RowChange::Changed)
                    c.insert(c.end(), {EscapeLine(old->row.unit()), EscapeLine(old->row.type()),
                                       EscapeLine(old->row.value())});
                Out(Line(c));
                continue;
            }
            if (d.change == RowChange::Changed) {
                const size_t at = 1 + (many_ ? 1 : 0);  // the unit's cell
                auto arrow = [](const std::wstring& a, const std::wstring& b) {
                    return a == b ? EscapeLine(b) : EscapeLine(a) + L" -> " + EscapeLine(b);
                };
                c[at + 1] = arrow(old->row.unit(), shown.row.unit());
                c[at + 2] = arrow(old->row.type(), shown.row.type());
                c.back() = arrow(old->row.value(), shown.row.value());
            }
            table_.push_back(std::move(c));
        }
    }

    std::wstring Json(const std::wstring& file, const EvalResult& result, const std::vector<RowRecord>& rows,
                      const std::vector<std::wstring>& exceptions, double totalMs, const Changes* changes) const {
        return Utf8ToWide(JsonLine(plugin_, file, result, rows, exceptions, o_, totalMs, changes)
                              .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) +
               L"\n";
    }

    const Options& o_;
    const std::wstring plugin_, ini_;
    const bool many_;
    Progress progress_;
    std::vector<std::vector<std::wstring>> table_;
    std::vector<Slow> slow_;
    std::vector<std::wstring> faulted_;  // files where a call ended an evaluation process or hung
    CorpusRun corpus_;
    int worst_ = ExitOk;
    size_t rowCount_ = 0, exceptionCount_ = 0, fatalCount_ = 0, cutShort_ = 0, evaluated_ = 0;
};

// --watch: the first run in full, then at each settled change of the plugin or a test file
// only what changed against the run before, until Ctrl+C (exit 0). A library that cannot
// be loaded (half written) is reported and tried again at its next change.
int Watch(FieldsRun& run, const std::wstring& plugin, const std::vector<std::wstring>& files) {
    std::vector<std::wstring> watched = files;
    watched.push_back(plugin);
    watch::ChangeFeed feed(watched, watch::SettleMs);
    if (!feed) {
        Err(L"vexlorc: cannot watch the folders of the plugin and the test files\n");
        return ExitNoPlugin;
    }
    std::vector<std::vector<RowRecord>> last(files.size());
    std::vector<bool> have(files.size(), false);
    std::vector<watch::Stamp> stamps(watched.size());
    for (size_t i = 0; i < watched.size(); ++i) stamps[i] = watch::StampOf(watched[i]);
    auto pass = [&](const std::vector<size_t>& which) {
        size_t changes = 0;
        for (size_t k = 0; k < which.size(); ++k) {
            const size_t i = which[k];
            FieldsRun::FileRun r = run.Evaluate(files[i], k, which.size(), have[i] ? &last[i] : nullptr);
            // what the plugin itself wrote to the file it was asked about is no reason to ask again
            stamps[i] = watch::StampOf(files[i]);
            if (!r.usable) continue;
            changes += r.changes;
            last[i] = std::move(r.rows);
            have[i] = true;
        }
        return changes;
    };
    std::vector<size_t> all(files.size());
    for (size_t i = 0; i < files.size(); ++i) all[i] = i;
    pass(all);
    run.PrintTable(false);
    run.PrintSummary();
    std::vector<std::wstring> changed;
    while (feed.Next(changed)) {
        // only files whose stamp moved: a notification without a change is no reason
        bool pluginChanged = false;
        std::vector<size_t> which;
        for (size_t i = 0; i < watched.size(); ++i) {
            if (std::find(changed.begin(), changed.end(), watched[i]) == changed.end()) continue;
            const watch::Stamp now = watch::StampOf(watched[i]);
            if (now == stamps[i]) continue;
            stamps[i] = now;
            if (i == files.size())
                pluginChanged = true;
            else
                which.push_back(i);
        }
        if (pluginChanged) which = all;
        if (which.empty()) continue;
        const size_t changes = pass(which);
        run.PrintTable(true);
        Err(L"vexlorc: " + std::wstring(pluginChanged ? L"the plugin" : L"a test file") + L" changed: " +
            std::to_wstring(changes) + L" rows changed\n");
    }
    return ExitOk;
}

// --lua A,B,...: the libraries to evaluate a script under one after the other; one or none
// where a single library (or the default) runs it.
std::vector<std::wstring> LuaLibrariesToCompare() {
    std::vector<std::wstring> libs;
    std::wstring list;
    if (!sys::GetEnv(LuaLibraryVariable, list)) return libs;
    std::wstring rest = list + L",";
    for (size_t at; (at = rest.find(L',')) != std::wstring::npos; rest.erase(0, at + 1))
        if (at > 0) libs.push_back(rest.substr(0, at));
    return libs;
}

// One of the evaluations compared side by side: its column's head, the plugin it loads and
// what is set before it runs.
struct Variant {
    std::wstring label, plugin;
    std::function<void()> prepare;
    std::wstring with;  // after the plugin in the message when it cannot be loaded
};

// How the variants' rows are compared: by value alone, the first variant's rows (the Lua
// libraries), or whole (unit, type, value) with the rows only the second has too (the
// builds, two of them); and the JSON key that names the variants.
struct Comparison {
    bool whole = false;
    const char* key = "lua";
};

// Each file evaluated as each variant in turn and its rows side by side, one value column
// per variant and a "*" where they differ (the rows matched as --compare matches them).
// Exit code: the worst evaluation's, else 7 when a row differs.
int CompareVariants(const Options& o, const std::wstring& ini, const std::vector<std::wstring>& files,
                    const std::vector<Variant>& variants, const Comparison& how) {
    const bool many = files.size() > 1;
    int worst = ExitOk;
    size_t differ = 0;
    std::vector<std::vector<std::wstring>> table;
    nlohmann::json labelsJson = nlohmann::json::array();
    for (const Variant& v : variants) labelsJson.push_back(WideToUtf8(v.label));
    for (const std::wstring& file : files) {
        std::vector<std::vector<RowRecord>> runs;
        for (const Variant& v : variants) {
            if (v.prepare) v.prepare();
            const std::wstring prefix = L"[" + v.label + L"] " + (many ? file + L": " : L"");
            Collector sink(nullptr, [&](const std::wstring& m) { Err(prefix + m + L"\n"); },
                           [&](const std::wstring& line) { Err(prefix + L"plugin: " + line + L"\n"); });
            EvalRequest request = RequestOf(o, v.plugin, ini);
            request.TestFileName = file;
            request.FieldFilter = -1;  // rows: each compared across the variants
            const EvalResult result = RunEvaluation(request, sink, o.inProcess);
            const EvalStatus& st = result.status;
            if (result.end == EvalResult::Finished && st.outcome == EvalStatus::NotLoaded) {
                Err(L"vexlorc: cannot load the plugin library \"" + v.plugin + L"\"" + v.with + L": " +
                    LoadErrorText(st.loadError, st.loadMessage, v.plugin) + L"\n");
                return ExitNoPlugin;
            }
            int code = ExitOk;
            if (!sink.exceptions.empty()) code = ExitPluginException;
            if (!result.fatal.empty() || result.end != EvalResult::Finished) code = ExitCutShort;
            worst = WorseCode(worst, code);
            runs.push_back(std::move(sink.rows));
        }
        // Each line: the row it shows and the value of each variant, "(no row)" where it has none.
        struct Line {
            const RowRecord* r;
            std::vector<std::wstring> values;
            bool differs = false;
        };
        std::vector<Line> lines;
        std::vector<std::vector<RowDiff>> diffs;
        for (size_t k = 1; k < runs.size(); ++k) diffs.push_back(DiffRows(runs[k], runs[0]));
        // A value as a variant shows it: with its type where that differs from the row's.
        auto shown = [](const RowRecord& row, const RowRecord& other) {
            return other.row.type() == row.row.type() ? other.row.value()
                                                      : other.row.value() + L" (" + other.row.type() + L")";
        };
        if (how.whole) {
            // the rows in the first variant's order, those only the second has where they stood
            for (const RowDiff& d : diffs[0]) {
                if (d.change == RowChange::Gone) {
                    const RowRecord& only = runs[1][static_cast<size_t>(d.before)];
                    lines.push_back({&only, {L"(no row)", only.row.value()}, true});
                    continue;
                }
                const RowRecord& r = runs[0][static_cast<size_t>(d.now)];
                const RowRecord* other = d.before >= 0 ? &runs[1][static_cast<size_t>(d.before)] : nullptr;
                lines.push_back({&r, {r.row.value(), other ? shown(r, *other) : L"(no row)"},
                                 d.change != RowChange::Same});
            }
        } else {
            for (size_t i = 0; i < runs[0].size(); ++i) {
                const RowRecord& r = runs[0][i];
                Line line{&r, {r.row.value()}};
                for (size_t k = 1; k < runs.size(); ++k) {
                    const RowDiff* d = nullptr;
                    for (const RowDiff& x : diffs[k - 1])
                        if (x.now == static_cast<int>(i)) d = &x;
                    const RowRecord* other =
                        d && d->before >= 0 ? &runs[k][static_cast<size_t>(d->before)] : nullptr;
                    line.values.push_back(other ? other->row.value() : L"(no row)");
                    line.differs = line.differs || !other || other->row.value() != r.row.value();
                }
                lines.push_back(std::move(line));
            }
        }
        for (const Line& line : lines) {
            const RowRecord& r = *line.r;
            const bool differs = line.differs;
            if (differs) ++differ;
            if (o.format == Format::Json) {
                nlohmann::json row = {{"field", WideToUtf8(r.row.caption)}, {"unit", WideToUtf8(r.row.unit())},
                                      {"type", WideToUtf8(r.row.type())}, {"differs", differs}};
                nlohmann::json v = nlohmann::json::array();
                for (const std::wstring& x : line.values) v.push_back(WideToUtf8(x));
                row["values"] = v;
                nlohmann::json out = {{"plugin", WideToUtf8(variants[0].plugin)}, {"file", WideToUtf8(file)},
                                      {how.key, labelsJson}, {"row", row}};
                Out(Utf8ToWide(out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) + L"\n");
                continue;
            }
            std::vector<std::wstring> c;
            c.push_back(differs ? L"*" : L"");
            if (many) c.push_back(EscapeLine(file));
            c.insert(c.end(), {EscapeLine(r.row.caption), EscapeLine(r.row.unit()), EscapeLine(r.row.type())});
            for (const std::wstring& x : line.values) c.push_back(EscapeLine(x));
            if (o.format == Format::Tsv) {
                std::wstring text;
                for (size_t j = 0; j < c.size(); ++j) text += (j ? L"\t" : L"") + c[j];
                Out(text + L"\n");
            } else {
                table.push_back(std::move(c));
            }
        }
    }
    if (o.format == Format::Table) {
        std::vector<std::wstring> head{L""};
        if (many) head.push_back(L"File");
        head.insert(head.end(), {L"Field name", L"Unit", L"Type"});
        for (const Variant& v : variants) head.push_back(v.label);
        Out(Columns(head, table));
    }
    if (worst != ExitOk) return worst;
    return differ ? ExitDifferences : ExitOk;
}

// Each file evaluated under each Lua library in turn (--lua A,B,...).
int CompareLuaVersions(const Options& o, const std::wstring& plugin, const std::wstring& ini,
                       const std::vector<std::wstring>& files, const std::vector<std::wstring>& libs) {
    std::vector<Variant> variants;
    for (const std::wstring& lib : libs)
        variants.push_back({lib, plugin, [lib] { sys::SetEnv(LuaLibraryVariable, lib.c_str()); }, L" with " + lib});
    return CompareVariants(o, ini, files, variants, {});
}

// --builds: the plugin's 32-bit build (the registered path) and its 64-bit build beside it
// (the path with "64" appended), each file evaluated by both.
int CompareBuilds(const Options& o, const std::wstring& plugin, const std::wstring& ini,
                  const std::vector<std::wstring>& files) {
    const PluginBuilds builds = BuildsOf(plugin);
    for (const std::wstring& build : {builds.x86, builds.x64})
        if (!sys::FileExists(build)) {
            Err(L"vexlorc: no such file \"" + build + L"\" (--builds compares PLUGIN, the 32-bit build, with PLUGIN" +
                L"64, the 64-bit one)\n");
            return ExitNoPlugin;
        }
    return CompareVariants(o, ini, files, {{L"x86", builds.x86, nullptr, L""}, {L"x64", builds.x64, nullptr, L""}},
                           {true, "builds"});
}

// A usage error in the host's options taken together, else empty.
std::wstring HostOptionsProblem(const HostOptions& o) {
    return o.haveExe && !o.haveConfig ? std::wstring(kHostExeOption) + L" needs " + kHostConfigOption : L"";
}

int EvaluateFields(const Options& o, const std::vector<std::wstring>& positional) {
    std::wstring ini = o.ini;
    const HostOptions& host = o.host;
    if (positional.size() < 2) return Usage(L"fields needs PLUGIN and at least one TESTFILE or FOLDER");
    if (const std::wstring bad = HostOptionsProblem(host); !bad.empty()) return Usage(bad);
    if (o.watch && !o.compare.empty()) return Usage(L"--watch and --compare do not go together");
    if ((o.watch || !o.compare.empty()) && o.field >= 0)
        return Usage(L"--field does not go with --watch or --compare: they compare rows");
    if (!o.ignore.empty() && !o.watch && o.compare.empty()) return Usage(L"--ignore goes with --compare or --watch");
    Baseline baseline;
    if (!o.compare.empty()) {
        std::wstring problem;
        if (!baseline.Read(FullPath(o.compare), problem)) {
            Err(L"vexlorc: cannot read the baseline \"" + o.compare + L"\": " + problem + L"\n");
            return ExitNoPlugin;
        }
    }
    std::wstring plugin;
    if (host.haveConfig)
        if (const int rc = ResolveHostPlugin(host, positional[0], plugin, ini)) return rc;
    if (plugin.empty()) plugin = FullPath(positional[0]);
    if (ini.empty()) ini = sys::FolderOf(plugin) + L"ContPlug.ini";
    const std::vector<std::wstring> files =
        TestFiles(std::vector<std::wstring>(positional.begin() + 1, positional.end()), o.recursive);
    if (files.empty()) {
        Err(L"vexlorc: no test file in the folders given\n");
        return ExitNoPlugin;
    }
    const bool many = files.size() > 1;
    if (o.builds) {
        if (o.watch || !o.compare.empty() || o.field >= 0)
            return Usage(L"--builds does not go with --watch, --compare or --field");
        if (const std::wstring problem = BuildsProblem(); !problem.empty()) return Usage(problem);
        return CompareBuilds(o, plugin, ini, files);
    }
    if (const std::vector<std::wstring> libs = LuaLibrariesToCompare(); libs.size() > 1) {
        if (o.watch || !o.compare.empty() || o.field >= 0)
            return Usage(L"--lua with several libraries does not go with --watch, --compare or --field");
        return CompareLuaVersions(o, plugin, ini, files, libs);
    }

    // Over many files evaluated one by one the next evaluation process starts while this one
    // evaluates.
    struct Spare {
        bool on;
        ~Spare() {
            if (on) SetEvalSpareProcess(false);
        }
    } spare{(o.reloadEach || o.watch) && many && !o.inProcess};
    if (spare.on) SetEvalSpareProcess(true);

    FieldsRun run(o, plugin, ini, many);
    if (o.watch) return Watch(run, plugin, files);
    const std::vector<RowRecord> none;
    auto before = [&](size_t n) -> const std::vector<RowRecord>* {
        if (o.compare.empty()) return nullptr;
        const Baseline::Doc* doc = baseline.For(files[n]);
        return doc ? &doc->rows : &none;
    };
    size_t changes = 0;
    if (!many) {
        const FieldsRun::FileRun r = run.Evaluate(files[0], 0, 1, before(0));
        if (!r.usable) return ExitNoPlugin;
        changes = r.changes;
    } else if (!run.EvaluateAll(files, before, changes)) {
        // a library that cannot be used fails alike for every file: stopped at the first
        return ExitNoPlugin;
    }
    run.PrintTable(!o.compare.empty());
    run.PrintSummary();
    if (changes) run.Note(ExitDifferences);
    return run.Worst();
}

std::wstring Taken(const std::wstring& value, std::wstring& into) {
    into = value;
    return L"";
}

}  // namespace

void AddFieldsCommand(CommandLine& line) {
    CommandOptions& c = line.Command("fields", "Evaluate every field of a plugin for one test file or many");
    auto o = std::make_shared<Options>();
    const char* kIniHelp = "The plugins' shared settings file (default: ContPlug.ini beside the plugin)";
    c.Flag(L"--fulltext", "Read full-text fields in full (else they show (Dbl Click))", [o] { o->fullText = true; });
    c.Value(L"--float-mode", "0|1|2", "A floating-point value with a text: 0 the number, 1 the text, 2 both",
            L"--float-mode takes 0, 1 or 2", [o](const std::wstring& v) {
                if (v != L"0" && v != L"1" && v != L"2") return L"--float-mode takes 0, 1 or 2";
                o->floatMode = v[0] - L'0';
                return L"";
            });
    c.Value(L"--field", "N", "Evaluate field N only and print its value alone", L"--field takes a field index",
            [o](const std::wstring& v) {
                if (v.empty()) return L"--field takes a field index";
                wchar_t* end = nullptr;
                const long n = wcstol(v.c_str(), &end, 10);
                if (*end || n < 0 || n > 199) return L"--field takes a field index from 0 to 199";
                o->field = static_cast<int>(n);
                return L"";
            });
    AddScriptOptions(c, true);
    c.Value(L"--ini", "PATH", kIniHelp, L"--ini takes a path", [o](const std::wstring& v) { return Taken(v, o->ini); });
    c.Flag(L"--errors-workaround", "End the field list at the first \"no such field\" answer",
           [o] { o->errorsWorkaround = true; });
    c.Value(L"--format", "table|tsv|json", "An aligned table, tab-separated lines or JSON Lines",
            L"--format takes table, tsv or json", [o](const std::wstring& v) {
                if (v != L"table" && v != L"tsv" && v != L"json") return L"--format takes table, tsv or json";
                o->format = v == L"tsv" ? Format::Tsv : v == L"json" ? Format::Json : Format::Table;
                return L"";
            });
    c.Flag(L"--timing", "The time of each row's value calls", [o] { o->timing = true; });
    c.Flag(L"--recursive", "A folder's subfolders too", [o] { o->recursive = true; });
    c.Flag(L"--in-process", "Evaluate in this process instead of an evaluation process", [o] { o->inProcess = true; });
    c.Value(L"--timeout", "SECONDS", "The limit of one plugin call (default 30; 0: none)", kTimeoutUsage,
            [o](const std::wstring& v) { return TimeoutSeconds(v, o->timeout) ? L"" : kTimeoutUsage; });
    c.Flag(L"--no-resume", "Stop the evaluation at a call that ends the evaluation process or hangs",
           [o] { o->resume = false; });
    c.Value(L"--jobs", "N", "Evaluation processes side by side over many files (default: one per core)",
            L"--jobs takes a number from 1 to 256", [o](const std::wstring& v) {
                wchar_t* end = nullptr;
                const long n = wcstol(v.c_str(), &end, 10);
                if (v.empty() || *end || n < 1 || n > 256) return L"--jobs takes a number from 1 to 256";
                o->jobs = static_cast<int>(n);
                return L"";
            });
    c.Flag(L"--reload-each", "A load of its own for every file (default: one load serves many files, as in the host)",
           [o] { o->reloadEach = true; });
    c.Value(L"--max-faults", "N", "Stop a run over many files after N fatal faults (default 100; 0: no limit)",
            L"--max-faults takes a number", [o](const std::wstring& v) {
                wchar_t* end = nullptr;
                const long n = wcstol(v.c_str(), &end, 10);
                if (v.empty() || *end || n < 0) return L"--max-faults takes a number";
                o->maxFaults = static_cast<int>(n);
                return L"";
            });
    c.Flag(L"--watch", "Evaluate again at each change on disk and print what changed", [o] { o->watch = true; });
    c.Value(L"--compare", "BASELINE", "Print only what differs from a run saved with --format json",
            L"--compare takes the path of a saved run", [o](const std::wstring& v) {
                o->compare = v;
                return v.empty() ? L"--compare takes the path of a saved run" : L"";
            });
    c.Flag(L"--builds", "Compare the plugin's 32-bit build (PLUGIN) with its 64-bit one (PLUGIN64)",
           [o] { o->builds = true; });
    c.Value(L"--ignore", "FIELD", "Leave a field out of the comparison (repeatable)", L"--ignore takes a field name",
            [o](const std::wstring& v) {
                if (v.empty()) return L"--ignore takes a field name";
                o->ignore.push_back(v);
                return L"";
            });
    const std::wstring takesPath = L" takes a path";
    c.Value(kHostConfigOption, kHostConfigValue, "The host's plugin list: PLUGIN may then be a short name from it",
            kHostConfigOption + takesPath, [o](const std::wstring& v) {
                o->host.haveConfig = true;
                return Taken(v, o->host.config);
            });
    c.Value(kHostExeOption, "PATH", "The host's executable (with the plugin list)", kHostExeOption + takesPath,
            [o](const std::wstring& v) {
                o->host.haveExe = true;
                return Taken(v, o->host.exe);
            });
    c.run = [&c, o] { return EvaluateFields(*o, c.positional()); };
}
