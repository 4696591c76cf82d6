// The evaluation process: reads one request, evaluates it in this process and streams
// every step to the parent (plugin/EvalProtocol.h). Whatever ends this process before its
// final record is the plugin's doing; the parent explains it from the records and the
// exit code.
#include <windows.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/SProc.h"
#include "plugin/EvalProtocol.h"
#include "plugin/EvalRing.h"
#include "plugin/CallWorker.h"
#include "plugin/Evaluate.h"
#include "plugin/HostProcess.h"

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

bool ReadRequest(HANDLE in, EvalRequest& request);

// The evaluating thread. Its plugin calls run on it (CallWorker.cpp): it readies them (COM,
// the call fiber) while the request is still on its way, as a process started ahead waits.
void Evaluate(void* p) {
    auto* w = static_cast<Work*>(p);
    PrepareInlineCalls();
    EvalRequest request;
    w->requested = ReadRequest(w->in, request);
    CloseHandle(w->in);
    if (!w->requested) return;
    HostSink sink;
    w->result = EvaluateInProcess(request, sink);
    w->finished = true;
}

bool ReadRequest(HANDLE in, EvalRequest& request) {
    std::vector<std::wstring> f;
    if (!hostproc::ReadLine(in, f) || f.size() < 7) return false;
    request.PluginPath = f[0];
    request.TestFileName = f[1];
    request.IniPath = f[2];
    request.ReadFullText = f[3] == L"1";
    request.FieldFilter = _wtoi(f[4].c_str());
    request.FloatMode = _wtoi(f[5].c_str());
    request.ErrorsWorkaround = f[6] == L"1";
    return true;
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
    SetPluginCallsInline();
    Work work;
    work.in = in;
    if (!hostproc::RunOnWorker(Evaluate, &work)) return 70;
    if (!work.requested) return 64;
    const EvalResult& result = work.result;
    Send({L"L", Num(result.status.pauseTicks)});
    if (result.status.outcome == EvalStatus::Evaluated) Sleep(LingerAfterFree);
    Send({L"Z"});
    return 0;
}
