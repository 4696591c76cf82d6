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
#include "plugin/CallWorker.h"
#include "plugin/EvalProtocol.h"
#include "plugin/EvalRing.h"
#include "plugin/Evaluate.h"

namespace {

constexpr DWORD LingerAfterFree = 100;  // ms: code the plugin left running shows itself here

evalring::View g_ring;
CRITICAL_SECTION g_lock;
DWORD g_workerThread = 0;  // the thread that calls the plugin

void Send(const std::vector<std::wstring>& fields) {
    const std::string line = WideToUtf8(evalproto::Encode(fields)) + "\n";
    EnterCriticalSection(&g_lock);
    g_ring.Write(line.data(), line.size());
    LeaveCriticalSection(&g_lock);
}

// From a crashing thread: no heap, little stack. Waits a while for a writer that holds the
// lock (it may be the thread that crashed), then writes anyway.
void SendRaw(const char* line) {
    bool locked = false;
    for (int i = 0; i < 100 && !(locked = TryEnterCriticalSection(&g_lock)); ++i) Sleep(10);
    g_ring.Write(line, strlen(line));
    if (locked) LeaveCriticalSection(&g_lock);
}

// The X record: code, address, module and offset, the thread. No heap, little stack.
void SendCrash(DWORD code, uintptr_t address, bool otherThread) {
    HMODULE module = nullptr;
    char name[MAX_PATH * 3] = "";
    uintptr_t offset = 0;
    if (GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(address), &module)) {
        wchar_t path[MAX_PATH];
        const DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
        const wchar_t* file = path;
        for (DWORD i = 0; i < n; ++i)
            if (path[i] == L'\\' || path[i] == L'/') file = path + i + 1;
        path[n < MAX_PATH ? n : MAX_PATH - 1] = 0;
        WideCharToMultiByte(CP_UTF8, 0, file, -1, name, sizeof name, nullptr, nullptr);
        offset = address - reinterpret_cast<uintptr_t>(module);
    }
    char line[sizeof name + 128];
    snprintf(line, sizeof line, "X\t%08lX\t%llX\t%s\t%llX\t%d\n", static_cast<unsigned long>(code),
             static_cast<unsigned long long>(address), name, static_cast<unsigned long long>(offset),
             otherThread ? 1 : 0);
    SendRaw(line);
}

LONG WINAPI Unhandled(EXCEPTION_POINTERS* ep) {
    SendCrash(ep->ExceptionRecord->ExceptionCode,
              reinterpret_cast<uintptr_t>(ep->ExceptionRecord->ExceptionAddress),
              GetCurrentThreadId() != g_workerThread);
    TerminateProcess(GetCurrentProcess(), ep->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

// The last exception raised on the evaluating thread, for when that thread dies without
// reaching a handler (a stack overflow or a smashed stack under Wine). Touches no stack.
volatile DWORD g_lastCode = 0;
volatile uintptr_t g_lastAddress = 0;
LONG WINAPI FirstChance(EXCEPTION_POINTERS* ep) {
    if (GetCurrentThreadId() == g_workerThread) {
        g_lastCode = ep->ExceptionRecord->ExceptionCode;
        g_lastAddress = reinterpret_cast<uintptr_t>(ep->ExceptionRecord->ExceptionAddress);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

void OnAbort(int) {
    SendRaw("A\n");
    TerminateProcess(GetCurrentProcess(), 3);
}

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
DWORD WINAPI Evaluate(void* p) {
    auto* w = static_cast<Work*>(p);
    PrepareInlineCalls();
    EvalRequest request;
    w->requested = ReadRequest(w->in, request);
    CloseHandle(w->in);
    if (!w->requested) return 0;
    HostSink sink;
    w->result = EvaluateInProcess(request, sink);
    w->finished = true;
    return 0;
}

bool ReadRequest(HANDLE in, EvalRequest& request) {
    std::string text;
    char buf[4096];
    DWORD n = 0;
    while (text.find('\n') == std::string::npos && ReadFile(in, buf, sizeof buf, &n, nullptr) && n)
        text.append(buf, n);
    const size_t eol = text.find('\n');
    if (eol == std::string::npos) return false;
    const auto f = evalproto::Decode(Utf8ToWide(text.substr(0, eol)));
    if (f.size() < 7) return false;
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
    auto handle = [&](int i) {
        return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(_wcstoui64(argv[i], nullptr, 10)));
    };
    HANDLE in = handle(2);
    const evalring::Handles ring{handle(3), handle(4), handle(5)};
    // Processes the plugin starts must not hold them.
    for (HANDLE h : {in, ring.mapping, ring.data, ring.space})
        SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
    if (!g_ring.Map(ring)) return 70;
    InitializeCriticalSection(&g_lock);
    SetUnhandledExceptionFilter(Unhandled);
    AddVectoredExceptionHandler(1, FirstChance);
    signal(SIGABRT, OnAbort);

    Send({L"H", Num(GetCurrentProcessId())});
    SetPluginCallsInline();

    // The evaluation runs on a thread of its own: a stack overflow in a plugin call ends
    // only that thread under Wine (on the main thread it ends the process without a trace),
    // and this thread can still tell.
    Work work;
    work.in = in;
    HANDLE worker = CreateThread(nullptr, 0, Evaluate, &work, CREATE_SUSPENDED, &g_workerThread);
    if (!worker) return 70;
    ResumeThread(worker);
    WaitForSingleObject(worker, INFINITE);
    if (!work.requested) return 64;
    if (!work.finished) {
        DWORD code = g_lastCode;
        if (code) {
            SendCrash(code, g_lastAddress, false);
        } else {
            GetExitCodeThread(worker, &code);
            char line[64];
            snprintf(line, sizeof line, "T\t%08lX\n", static_cast<unsigned long>(code));
            SendRaw(line);
        }
        TerminateProcess(GetCurrentProcess(), code ? code : 1);
    }
    CloseHandle(worker);
    const EvalResult& result = work.result;
    Send({L"L", Num(result.status.pauseTicks)});
    if (result.status.outcome == EvalStatus::Evaluated) Sleep(LingerAfterFree);
    Send({L"Z"});
    return 0;
}
