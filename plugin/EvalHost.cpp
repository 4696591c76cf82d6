// The evaluation process: reads one request, evaluates it in this process and streams
// every step to the parent (plugin/EvalProtocol.h). Whatever ends this process before its
// final record is the plugin's doing; the parent explains it from the records and the
// exit code, and goes on with the next row in a new process when a row's call did it.
#include <windows.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "host/SProc.h"
#include "plugin/EvalProtocol.h"
#include "plugin/EvalRing.h"
#include "plugin/CallWorker.h"
#include "plugin/Evaluate.h"
#include "plugin/HostProcess.h"
#include "plugin/OutputCapture.h"

namespace {

using hostproc::Send;

constexpr DWORD LingerAfterFree = 100;  // ms: code the plugin left running shows itself here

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
              Num(s.usedValueW), r.value});
    }
};

struct Work {
    HANDLE in = nullptr;
    bool requested = false;
    bool finished = false;
    EvalResult result;
};

bool ReadRequest(HANDLE in, EvalRequest& request, EvalResume& resume);

// The evaluating thread. Its plugin calls run on it (CallWorker.cpp): it readies them (COM,
// the call fiber) while the request is still on its way, as a process started ahead waits.
void Evaluate(void* p) {
    auto* w = static_cast<Work*>(p);
    PrepareInlineCalls();
    EvalRequest request;
    EvalResume resume;
    w->requested = ReadRequest(w->in, request, resume);
    CloseHandle(w->in);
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

bool ReadRequest(HANDLE in, EvalRequest& request, EvalResume& resume) {
    std::vector<std::wstring> f;
    return hostproc::ReadLine(in, f) && evalproto::ParseFieldsRequest(f, request, resume);
}

}  // namespace

int EvalHostMain(int argc, wchar_t** argv) {
    // No dialog, whatever the plugin does: a crash is reported to the parent instead.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    if (argc < 6 || wcscmp(argv[1], EvalHostArg) != 0) {
        fwprintf(stderr, L"This program is started by WDX Vexlor to evaluate a plugin.\n");
        return 64;
    }
    HANDLE in = nullptr;
    if (!hostproc::Attach(argv, in)) return 70;
    // What the plugin writes or passes to OutputDebugString: a record each line, in its place
    // among the others. The pipe is the caller's, who reads what is left in it should this
    // process die.
    auto handle = [&](int i) {
        return argc > i ? reinterpret_cast<HANDLE>(static_cast<uintptr_t>(_wcstoui64(argv[i], nullptr, 10))) : nullptr;
    };
    HANDLE outR = handle(6), outW = handle(7);
    for (HANDLE h : {outR, outW})
        if (h) SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
    auto capture = std::make_unique<OutputCapture>([](const std::wstring& line) { Send({L"O", line}); }, true,
                                                   outR, outW);
    SetPluginCallsInline();
    Work work;
    work.in = in;
    if (!hostproc::RunOnWorker(Evaluate, &work)) return 70;
    capture.reset();  // a last line without its line end
    if (!work.requested) return 64;
    const EvalResult& result = work.result;
    Send({L"L", Num(result.status.pauseTicks)});
    if (result.status.outcome == EvalStatus::Evaluated || result.status.outcome == EvalStatus::FieldTableChanged)
        Sleep(LingerAfterFree);
    Send({L"Z"});
    return 0;
}
