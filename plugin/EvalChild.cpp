// An evaluation in evaluation processes (plugin/ChildRun.h): the request of the "fields"
// job, its records turned back into what the sink is told, and the field table that a new
// process must enumerate again after a fault.
#include <windows.h>

#include <cwchar>
#include <utility>

#include "plugin/ChildRun.h"
#include "plugin/EvalProtocol.h"
#include "plugin/Evaluate.h"

namespace {

std::wstring Num(long long v) { return std::to_wstring(v); }

class FieldsJob : public ChildJob {
  public:
    FieldsJob(const EvalRequest& request, EvalSink& sink) : request_(request), sink_(sink) {}

    std::vector<std::wstring> Request(const std::vector<std::wstring>& after) override {
        const EvalRequest& r = request_;
        EvalResume resume;
        if (after.size() >= 2) {
            resume.afterField = _wtoi(after[0].c_str());
            resume.afterUnit = _wtoi(after[1].c_str());
        }
        resume.fieldTable = fieldTable_;
        return evalproto::FieldsRequest(r, resume);
    }

    void Record(const std::vector<std::wstring>& f) override {
        auto num = [&](size_t i) { return i < f.size() ? _wtoi64(f[i].c_str()) : 0LL; };
        auto text = [&](size_t i) { return i < f.size() ? f[i] : std::wstring(); };
        const std::wstring& tag = f[0];
        if (tag == L"R" && f.size() >= 11) {
            RowInfo info;
            info.field = static_cast<int>(num(1));
            info.unit = static_cast<int>(num(2));
            info.result = static_cast<int>(num(3));
            info.called = num(4) != 0;
            info.ticks = num(5);
            sink_.Row(FieldRow{f[6], {f[7], f[8], f[9], f[10]}}, info);
        } else if (tag == L"E") {
            ++result.status.exceptions;
            sink_.Exception(text(1));
        } else if (tag == L"O") {
            sink_.Output(text(1));
        } else if (tag == L"N") {
            const uint64_t digest = wcstoull(text(1).c_str(), nullptr, 16);
            if (!fieldTable_) fieldTable_ = digest;
            fieldCount_ = static_cast<int>(num(2));
            if (firstCount_ < 0) firstCount_ = fieldCount_;
        } else if (tag == L"F") {
            EvalStatus& s = result.status;
            s.outcome = static_cast<EvalStatus::Outcome>(num(1));
            s.loadError = static_cast<unsigned long>(num(2));
            s.missingExport = text(3);
            s.pluginTicks += num(5);
            s.usedValueW = num(6) != 0;
            s.fieldTable = fieldTable_;
            result.value = text(7);
            if (s.outcome == EvalStatus::FieldTableChanged) {
                tableChanged_ = true;
                return;
            }
            sink_.Done(result);
        }
    }

    void Calling(const std::wstring& call, int field, int unit, const std::wstring& name) override {
        sink_.Calling(call.c_str(), field, unit, name);
    }
    void Fatal(const std::wstring& text) override { sink_.Fatal(text); }

    // The other enumeration's count, for the message when a new process found other fields.
    std::wstring TableChangedText() const {
        return L"The plugin enumerated other fields in the new evaluation process (" + Num(fieldCount_) +
               L" fields, " + Num(firstCount_) + L" before); the evaluation was stopped";
    }

    EvalResult result;
    bool tableChanged_ = false;

  private:
    const EvalRequest& request_;
    EvalSink& sink_;
    uint64_t fieldTable_ = 0;
    int fieldCount_ = 0, firstCount_ = -1;
};

}  // namespace

namespace evalproto {

std::vector<std::wstring> FieldsRequest(const EvalRequest& r, const EvalResume& resume) {
    wchar_t table[24];
    swprintf(table, 24, L"%llX", static_cast<unsigned long long>(resume.fieldTable));
    return {FieldsJobName,
            r.PluginPath,
            r.TestFileName,
            r.IniPath,
            r.ReadFullText ? L"1" : L"0",
            std::to_wstring(r.FieldFilter),
            std::to_wstring(r.FloatMode),
            r.ErrorsWorkaround ? L"1" : L"0",
            std::to_wstring(resume.afterField),
            std::to_wstring(resume.afterUnit),
            table};
}

bool ParseFieldsRequest(const std::vector<std::wstring>& f, EvalRequest& r, EvalResume& resume) {
    if (f.size() < 11 || f[0] != FieldsJobName) return false;
    r.PluginPath = f[1];
    r.TestFileName = f[2];
    r.IniPath = f[3];
    r.ReadFullText = f[4] == L"1";
    r.FieldFilter = _wtoi(f[5].c_str());
    r.FloatMode = _wtoi(f[6].c_str());
    r.ErrorsWorkaround = f[7] == L"1";
    resume.afterField = _wtoi(f[8].c_str());
    resume.afterUnit = _wtoi(f[9].c_str());
    resume.fieldTable = wcstoull(f[10].c_str(), nullptr, 16);
    return true;
}

}  // namespace evalproto

EvalResult EvaluateInChild(const EvalRequest& request, EvalSink& sink, HANDLE stopEvent) {
    FieldsJob job(request, sink);
    ChildRunOptions options;
    options.callTimeoutSeconds = request.CallTimeoutSeconds;
    options.resume = request.ResumeAfterFatal;
    options.stop = stopEvent;
    const ChildRunResult run = RunInChildProcesses(job, options);
    EvalResult& result = job.result;
    result.fatal = run.fatal;
    result.warning = run.warning;
    result.status.pauseTicks = run.pauseTicks;
    result.reason = run.reason;
    switch (run.end) {
        case ChildRunResult::Finished:
            if (job.tableChanged_) {
                result.end = EvalResult::CutShort;
                result.reason = job.TableChangedText();
                result.fatal.push_back(result.reason);
                sink.Fatal(result.reason);
            }
            break;
        case ChildRunResult::CutShort:
            result.end = EvalResult::CutShort;
            break;
        case ChildRunResult::Stopped:
            result.end = EvalResult::Stopped;
            break;
    }
    return result;
}
