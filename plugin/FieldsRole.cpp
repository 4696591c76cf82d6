// The evaluation process in the field evaluation's role: evaluates the request in this
// process and streams every step to the caller. Each row is told as it begins, so that the
// caller knows where a fault ended the process and goes on with the next row in a new one.
#include "plugin/FieldsRole.h"

#include <cwchar>

#include "sys/Clock.h"

namespace {

using engine::Kind;
using engine::Num;
using engine::Send;

constexpr unsigned LingerAfterFree = 100;  // ms: code the plugin left running shows itself here

class RecordSink : public FilesSink {
  public:
    void FileBegins(size_t file) override { Send(Kind::FileBegins, {Num(static_cast<long long>(file))}); }
    void FileEnds(size_t file, const FileTally& t) override {
        Send(Kind::FileEnds,
             {Num(static_cast<long long>(file)), Num(t.exceptions), Num(t.pluginTicks), Num(t.privateBytes)});
    }
    void Row(const FieldRow& row, const RowInfo& info) override {
        Send(Kind::Row, {Num(info.field), Num(info.unit), Num(info.result), Num(info.called), Num(info.ticks),
                         row.caption, row.subItems[0], row.subItems[1], row.subItems[2], row.subItems[3],
                         Num(info.unterminated), Num(info.declared)});
    }
    void Exception(const std::wstring& message) override { Send(Kind::Exception, {message}); }
    void Output(const std::wstring& line) override { Send(Kind::Output, {line}); }
    void Calling(const wchar_t* call, int field, int unit, const std::wstring& fieldName) override {
        Send(Kind::Calling, {call, Num(field), Num(unit), fieldName});
    }
    void Done(const EvalResult& r) override {
        const EvalStatus& s = r.status;
        Send(Kind::Evaluated, {Num(s.outcome), Num(s.loadError), s.missingExport, Num(s.exceptions),
                               Num(s.pluginTicks), Num(s.usedValueW), r.value, s.loadMessage});
    }
};

class FieldEvaluation : public engine::Role {
  public:
    FieldEvaluation()
        : Role(FieldsRoleArg, L"evaluate a plugin", {.captureOutput = true, .callsInline = true}) {}

    bool Serve(const engine::Fields& f) override {
        EvalRequest request;
        EvalResume resume;
        std::vector<std::wstring> files;
        if (!ParseFieldsRequest(f, request, resume, files)) return false;
        RecordSink sink;
        EvalSteps steps;
        steps.firstFile = resume.file;
        steps.afterField = resume.afterField;
        steps.afterUnit = resume.afterUnit;
        steps.fieldTable = resume.fieldTable;
        steps.enumerated = [](uint64_t digest, int count) {
            Send(Kind::Enumerated, {engine::Hex(digest), Num(count)});
        };
        steps.row = [](int field, int unit) {
            if (field < 0)
                Send(Kind::RowBegins);
            else
                Send(Kind::RowBegins, {Num(field), Num(unit)});
        };
        result_ = files.empty() ? EvaluateInProcess(request, sink, &steps)
                                : EvaluateFilesInProcess(request, files, sink, &steps);
        return true;
    }

    void Finish() override {
        Send(Kind::Freed, {Num(result_.status.pauseTicks)});
        if (result_.status.outcome == EvalStatus::Evaluated ||
            result_.status.outcome == EvalStatus::FieldTableChanged)
            sys::SleepMs(LingerAfterFree);
    }

  private:
    EvalResult result_;
};

}  // namespace

engine::Role& FieldsRole() {
    static FieldEvaluation role;
    return role;
}

engine::Fields FieldsRequest(const EvalRequest& r, const EvalResume& resume) {
    return {r.PluginPath,
            r.TestFileName,
            r.IniPath,
            r.ReadFullText ? L"1" : L"0",
            std::to_wstring(r.FieldFilter),
            std::to_wstring(r.FloatMode),
            r.ErrorsWorkaround ? L"1" : L"0",
            std::to_wstring(resume.afterField),
            std::to_wstring(resume.afterUnit),
            engine::Hex(resume.fieldTable),
            r.NameFaultPlace ? L"1" : L"0"};
}

engine::Fields FilesRequest(const EvalRequest& r, const std::vector<std::wstring>& files, const EvalResume& resume) {
    engine::Fields f = FieldsRequest(r, resume);
    f.push_back(Num(static_cast<long long>(resume.file)));
    f.insert(f.end(), files.begin(), files.end());
    return f;
}

bool ParseFieldsRequest(const engine::Fields& f, EvalRequest& r, EvalResume& resume,
                        std::vector<std::wstring>& files) {
    if (f.size() < 11) return false;
    files.clear();
    if (f.size() > 12) {
        resume.file = static_cast<size_t>(wcstoull(f[11].c_str(), nullptr, 10));
        files.assign(f.begin() + 12, f.end());
    }
    r.NameFaultPlace = f[10] == L"1";
    r.PluginPath = f[0];
    r.TestFileName = f[1];
    r.IniPath = f[2];
    r.ReadFullText = f[3] == L"1";
    auto num = [&](size_t i) { return static_cast<int>(wcstol(f[i].c_str(), nullptr, 10)); };
    r.FieldFilter = num(4);
    r.FloatMode = num(5);
    r.ErrorsWorkaround = f[6] == L"1";
    resume.afterField = num(7);
    resume.afterUnit = num(8);
    resume.fieldTable = wcstoull(f[9].c_str(), nullptr, 16);
    return true;
}
