// The field evaluation in separate processes, as a client of the engine: hands each process
// the request, builds the rows and the result from its records, and decides how to go on
// after a fault: when a call for a row ends the process or hangs, the evaluation goes on
// with the next row in a new process.
#include <string>

#include "engine/Supervise.h"
#include "plugin/Evaluate.h"
#include "plugin/FieldsRole.h"

namespace {

class FieldsClient : public engine::Client {
  public:
    // `files`: many files on one load, told to `filesSink` (the same sink); else one file.
    FieldsClient(const EvalRequest& request, EvalSink& sink, const std::vector<std::wstring>* files = nullptr,
                 FilesSink* filesSink = nullptr)
        : request_(request), sink_(sink), files_(files), filesSink_(filesSink) {}

    engine::Fields Request() override {
        inRow_ = false;
        field_ = unit_ = -1;
        open_ = false;
        resume_.fieldTable = fieldTable_;
        return files_ ? FilesRequest(request_, *files_, resume_) : FieldsRequest(request_, resume_);
    }

    void Calling(const engine::Call& c) override {
        sink_.Calling(c.call.c_str(), c.field, c.unit, c.fieldName);
    }
    void Exception(const std::wstring& message) override {
        ++result.status.exceptions;
        sink_.Exception(message);
    }
    void Output(const std::wstring& line) override { sink_.Output(line); }
    void Freed(int64_t pauseTicks) override { result.status.pauseTicks = pauseTicks; }

    void Take(const engine::Record& r, engine::Progress& progress) override {
        switch (r.kind()) {
            case engine::Kind::RowBegins:
                inRow_ = r.size() >= 2;
                field_ = static_cast<int>(r.num(0));
                unit_ = static_cast<int>(r.num(1));
                break;
            case engine::Kind::Enumerated:
                if (!fieldTable_) fieldTable_ = r.hex(0);
                fieldCount_ = static_cast<int>(r.num(1));
                if (firstCount_ < 0) firstCount_ = fieldCount_;
                break;
            case engine::Kind::Row:
                if (r.size() >= 10) {
                    RowInfo info;
                    info.field = static_cast<int>(r.num(0));
                    info.unit = static_cast<int>(r.num(1));
                    info.result = static_cast<int>(r.num(2));
                    info.called = r.num(3) != 0;
                    info.ticks = r.num(4);
                    info.unterminated = r.size() > 10 && r.num(10) != 0;
                    info.declared = r.size() > 11 ? static_cast<int>(r.num(11)) : 0;
                    sink_.Row(FieldRow{r.text(5), {r.text(6), r.text(7), r.text(8), r.text(9)}}, info);
                }
                break;
            case engine::Kind::FileBegins:
                if (filesSink_) {
                    file_ = static_cast<size_t>(r.num(0));
                    open_ = true;
                    if (file_ != lastFile_) restarts_ = 0;  // the limit of new processes counts per file
                    lastFile_ = file_;
                    filesSink_->FileBegins(file_);
                }
                break;
            case engine::Kind::FileEnds:
                if (filesSink_) {
                    FileTally t;
                    t.exceptions = static_cast<int>(r.num(1));
                    t.pluginTicks = r.num(2);
                    t.privateBytes = r.num(3);
                    open_ = false;
                    inRow_ = false;
                    next_ = static_cast<size_t>(r.num(0)) + 1;
                    filesSink_->FileEnds(static_cast<size_t>(r.num(0)), t);
                }
                break;
            case engine::Kind::Evaluated: {
                EvalStatus& s = result.status;
                s.outcome = static_cast<EvalStatus::Outcome>(r.num(0));
                s.loadError = static_cast<unsigned long>(r.num(1));
                s.missingExport = r.text(2);
                s.loadMessage = r.text(7);
                s.pluginTicks += r.num(4);
                s.usedValueW = r.num(5) != 0;
                s.fieldTable = fieldTable_;
                result.value = r.text(6);
                if (s.outcome == EvalStatus::FieldTableChanged)
                    tableChanged_ = true;
                else
                    sink_.Done(result);
                progress.Done();
                break;
            }
            default:
                break;
        }
    }

    bool Ended(const engine::ProcessEnd& pe) override {
        switch (pe.kind) {
            case engine::ProcessEnd::Clean:
                if (tableChanged_)
                    Fatal(L"The plugin enumerated other fields in the new evaluation process (" +
                              std::to_wstring(fieldCount_) + L" fields, " + std::to_wstring(firstCount_) +
                              L" before); the evaluation was stopped",
                          true);
                return false;
            case engine::ProcessEnd::Stopped:
                result.end = EvalResult::Stopped;
                result.reason = pe.head;
                return false;
            case engine::ProcessEnd::NotStarted:
                Fatal(pe.head, true);
                return false;
            case engine::ProcessEnd::Fault:
                break;
        }
        const std::wstring text = pe.hung ? pe.head : pe.head + L"\n" + pe.detail;
        if (pe.done) {
            // Every row was told; the trouble came with the pause or after the freeing.
            if (pe.hung)
                result.warning = pe.head + L"; the evaluation process was ended";
            else if (pe.freed)
                result.warning =
                    text + (pe.crashed ? L": crash after the library was freed (code of the plugin still ran)"
                                       : L"");
            else
                result.warning = text + L", after the plugin's last call, before the library was freed";
            return false;
        }
        if (files_) return EndedInFiles(pe, text);
        // A fault outside the rows (setting up, enumerating, unloading) would come again.
        const bool inRow = pe.started && inRow_;
        if (request_.ResumeAfterFatal && inRow && restarts_ < MaxRestarts) {
            Fatal(text + L"; the evaluation goes on in a new evaluation process", false);
            resume_.afterField = field_;
            resume_.afterUnit = unit_;
            ++restarts_;
            return true;
        }
        if (request_.ResumeAfterFatal && inRow)
            Fatal(text + L"; the evaluation was stopped after " + std::to_wstring(MaxRestarts) +
                      L" new evaluation processes",
                  true);
        else
            Fatal(text + L"; the evaluation was stopped", true);
        return false;
    }

    EvalResult result;

  private:
    // Over many files a fault costs the file it happened in: after one in a row the file goes
    // on with its next row in a new process (at most MaxRestarts times for one file), else, or
    // after too many, with the next file; one before the first file (setting up, enumerating)
    // would come again, and one after the last is trouble with the unloading.
    bool EndedInFiles(const engine::ProcessEnd& pe, const std::wstring& text) {
        if (open_) {
            if (request_.ResumeAfterFatal && pe.started && inRow_ && restarts_ < MaxRestarts) {
                Fatal(text + L"; the evaluation goes on in a new evaluation process", false);
                resume_.file = file_;
                resume_.afterField = field_;
                resume_.afterUnit = unit_;
                ++restarts_;
                filesSink_->NewProcess();
                return true;
            }
            const std::wstring reason =
                text + (request_.ResumeAfterFatal && inRow_
                            ? L"; the file's evaluation was stopped after " + std::to_wstring(MaxRestarts) +
                                  L" new evaluation processes"
                            : L"; the file's evaluation was stopped");
            Fatal(reason, false);
            filesSink_->FileCutShort(file_, reason);
            next_ = file_ + 1;
        } else if (next_ == 0) {
            Fatal(text + L"; the evaluation was stopped", true);
            return false;
        } else if (next_ >= files_->size()) {
            result.warning = text + L", after the plugin's last call, before the library was freed";
            return false;
        }
        if (next_ >= files_->size()) return false;
        resume_.file = next_;
        resume_.afterField = resume_.afterUnit = -1;
        filesSink_->NewProcess();
        return true;
    }

    void Fatal(const std::wstring& text, bool stops) {
        result.fatal.push_back(text);
        sink_.Fatal(text);
        if (stops) {
            result.end = EvalResult::CutShort;
            result.reason = text;
        }
    }

    const EvalRequest& request_;
    EvalSink& sink_;
    EvalResume resume_;
    int restarts_ = 0;
    // Over the processes: the first one's enumeration.
    uint64_t fieldTable_ = 0;
    int fieldCount_ = 0, firstCount_ = -1;
    bool tableChanged_ = false;
    // In the process that runs: the row in progress.
    bool inRow_ = false;
    int field_ = -1, unit_ = -1;
    // Over many files: the file in progress (open_) and the next one to begin.
    const std::vector<std::wstring>* files_;
    FilesSink* filesSink_;
    bool open_ = false;
    size_t file_ = 0, next_ = 0, lastFile_ = static_cast<size_t>(-1);
};

}  // namespace

void SetEvalSpareProcess(bool on) { engine::KeepSpareProcess(FieldsRoleArg, on); }

namespace {
EvalResult Run(FieldsClient& client, const EvalRequest& request, void* stopEvent) {
    engine::Options options;
    options.role = FieldsRoleArg;
    options.library = request.PluginPath;
    options.callTimeoutSeconds = request.CallTimeoutSeconds;
    options.stopEvent = stopEvent;
    engine::Run(options, client);
    return client.result;
}
}  // namespace

EvalResult EvaluateInChild(const EvalRequest& request, EvalSink& sink, void* stopEvent) {
    FieldsClient client(request, sink);
    return Run(client, request, stopEvent);
}

EvalResult EvaluateFilesInChild(const EvalRequest& request, const std::vector<std::wstring>& files, FilesSink& sink,
                                void* stopEvent) {
    FieldsClient client(request, sink, &files, &sink);
    return Run(client, request, stopEvent);
}
