// The evaluation process: reads one request, evaluates it in this process and streams
// every step to the parent (plugin/EvalProtocol.h). Whatever ends this process before its
// final record is the plugin's doing; the parent explains it from the records and the
// exit code, and goes on with the next row in a new process when a row's call did it.
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "base/SProc.h"
#include "plugin/EvalProtocol.h"
#include "plugin/Evaluate.h"
#include "plugin/HostProcess.h"
#include "sys/CallWorker.h"
#include "sys/Clock.h"
#include "sys/OutputCapture.h"
#include "sys/Process.h"

namespace {

using hostproc::Send;

constexpr unsigned LingerAfterFree = 100;  // ms: code the plugin left running shows itself here

std::wstring Num(long long v) { return std::to_wstring(v); }

class HostSink : public EvalSink {
  public:
    void Row(const FieldRow& row, const RowInfo& info) override {
        Send({L"R", Num(info.field), Num(info.unit), Num(info.result), Num(info.called), Num(info.ticks),
              row.caption, row.subItems[0], row.subItems[1], row.subItems[2], row.subItems[3]});
    }
    void Exception(const std::wstring& message) override { Send({L"E", message}); }
    void Output(const std::wstring& line) override { Send({L"O", line}); }
    void Calling(const wchar_t* call, int field, int unit, const std::wstring& fieldName) override {
        Send({L"C", call, Num(field), Num(unit), fieldName});
    }
    void Done(const EvalResult& r) override {
        const EvalStatus& s = r.status;
        Send({L"F", Num(s.outcome), Num(s.loadError), s.missingExport, Num(s.exceptions), Num(s.pluginTicks),
              Num(s.usedValueW), r.value, s.loadMessage});
    }
};

struct Work {
    sys::PipeEnd in;
    bool requested = false;
    bool finished = false;
    EvalResult result;
};

bool ReadRequest(sys::PipeEnd in, EvalRequest& request, EvalResume& resume);

// The evaluating thread. Its plugin calls run on it (CallWorker.cpp): it readies them (COM,
// the call fiber) while the request is still on its way, as a process started ahead waits.
void Evaluate(void* p) {
    auto* w = static_cast<Work*>(p);
    PrepareInlineCalls();
    EvalRequest request;
    EvalResume resume;
    w->requested = ReadRequest(std::move(w->in), request, resume);
    if (!w->requested) return;
    HostSink sink;
    // each row told as it begins, so that the caller knows where a fault ended the process
    EvalSteps steps;
    steps.afterField = resume.afterField;
    steps.afterUnit = resume.afterUnit;
    steps.fieldTable = resume.fieldTable;
    steps.enumerated = [](uint64_t digest, int count) {
        wchar_t hex[24];
        swprintf(hex, 24, L"%llX", static_cast<unsigned long long>(digest));
        Send({L"N", hex, Num(count)});
    };
    steps.row = [](int field, int unit) {
        if (field < 0)
            Send({L"S"});
        else
            Send({L"S", Num(field), Num(unit)});
    };
    w->result = EvaluateInProcess(request, sink, &steps);
    w->finished = true;
}

bool ReadRequest(sys::PipeEnd in, EvalRequest& request, EvalResume& resume) {
    std::vector<std::wstring> f;
    return hostproc::ReadRequest(std::move(in), f) && evalproto::ParseFieldsRequest(f, request, resume);
}

}  // namespace

int EvalHostMain(int argc, wchar_t** argv) {
    // No dialog, whatever the plugin does: a crash is reported to the parent instead.
    sys::QuietErrors(true);
    if (argc < 6 || wcscmp(argv[1], EvalHostArg) != 0) {
        sys::WriteStd(sys::StdStream::Err, L"This program is started by WDX Vexlor to evaluate a plugin.\n");
        return 64;
    }
    Work work;
    if (!hostproc::Attach(argv, work.in)) return 70;
    // What the plugin writes or passes to OutputDebugString: a record each line, in its place
    // among the others. The pipe is the caller's, who reads what is left in it should this
    // process die.
    const sys::Native outR = argc > 6 ? sys::ParseNative(argv[6]) : sys::NoNative;
    const sys::Native outW = argc > 7 ? sys::ParseNative(argv[7]) : sys::NoNative;
    auto capture = std::make_unique<OutputCapture>([](const std::wstring& line) { Send({L"O", line}); }, true,
                                                   outR, outW);
    SetPluginCallsInline();
    if (!hostproc::RunOnWorker(Evaluate, &work)) return 70;
    capture.reset();  // a last line without its line end
    if (!work.requested) return 64;
    const EvalResult& result = work.result;
    Send({L"L", Num(result.status.pauseTicks)});
    if (result.status.outcome == EvalStatus::Evaluated || result.status.outcome == EvalStatus::FieldTableChanged)
        sys::SleepMs(LingerAfterFree);
    Send({L"Z"});
    return 0;
}
