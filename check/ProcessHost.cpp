// The evaluation process in the role of the check: reads one request, runs the rules in
// this process and streams every step to the caller (check/RunProcess.cpp). Whatever ends
// the process inside a rule is the plugin's doing; the caller names it and goes on with the
// rules after it in a new process.
#include <cstdio>
#include <cwchar>

#include "check/Check.h"
#include "check/Protocol.h"
#include "base/SProc.h"
#include "plugin/Evaluate.h"
#include "plugin/HostProcess.h"
#include "sys/OutputCapture.h"
#include "sys/Process.h"

namespace check {

namespace {

using hostproc::Send;

std::wstring Num(long long v) { return std::to_wstring(v); }
std::wstring Text(const std::string& s) { return Utf8ToWide(s); }

class HostSink : public CheckSink {
  public:
    void Begin(const std::string& rule, Result fatal) override {
        Send({L"B", Text(rule), Text(ResultName(fatal))});
    }
    void Calling(const std::wstring& call, int field, int unit, const std::wstring& fieldName) override {
        Send({L"C", call, Num(field), Num(unit), fieldName});
    }
    void Waiting(double ms) override { Send({L"W", Num(static_cast<long long>(ms))}); }
    void Done(const RuleReport& r) override {
        for (const Finding& f : r.findings) Send(protocol::EncodeFinding(f));
        Send({L"R", Text(r.rule), Text(ResultName(r.result))});
    }
    void Replace() override { Send({L"P"}); }
};

struct Work {
    CheckRequest request;
    CheckSetup setup;
};

void Run(void* p) {
    auto* w = static_cast<Work*>(p);
    HostSink sink;
    w->setup = RunChecksHere(w->request, sink);
}

}  // namespace

bool ServeAsEvaluationProcess(int argc, wchar_t** argv, int& exitCode) {
    if (argc >= 2 && wcscmp(argv[1], CheckHostArg) == 0) {
        exitCode = CheckHostMain(argc, argv);
        return true;
    }
    return ServeAsEvalHost(argc, argv, exitCode);
}

int CheckHostMain(int argc, wchar_t** argv) {
    sys::QuietErrors(true);
    if (argc < 6 || wcscmp(argv[1], CheckHostArg) != 0) {
        sys::WriteStd(sys::StdStream::Err, L"This program is started by WDX Vexlor to check a plugin.\n");
        return 64;
    }
    sys::PipeEnd in;
    if (!hostproc::Attach(argv, in)) return 70;
    std::vector<std::wstring> f;
    const bool ok = hostproc::ReadRequest(std::move(in), f);
    Work work;
    if (!ok || !protocol::DecodeRequest(f, work.request)) return 64;
    if (!hostproc::RunOnWorker(Run, &work)) return 70;
    const CheckSetup& s = work.setup;
    Send({L"S", Num(s.outcome), Num(s.loadError), s.missingExport, s.loadMessage});
    Send({L"Z"});
    // Not an exit: a call a rule left running may hold a lock the unloading needs.
    sys::EndProcess(0);
}

}  // namespace check
