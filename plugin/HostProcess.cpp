#include "plugin/HostProcess.h"

#include <csignal>
#include <cstdio>

#include "host/SProc.h"
#include "plugin/EvalProtocol.h"
#include "plugin/EvalRing.h"

namespace hostproc {

namespace {

evalring::View g_ring;
CRITICAL_SECTION g_lock;
DWORD g_workerThread = 0;  // the thread that calls the plugin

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
    const DWORD code = ep->ExceptionRecord->ExceptionCode;
    if (code == 0x40010006 || code == 0x4001000A) return EXCEPTION_CONTINUE_SEARCH;  // debug output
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

struct Job {
    void (*fn)(void*);
    void* arg;
    bool finished;
};

DWORD WINAPI WorkerMain(void* p) {
    auto* job = static_cast<Job*>(p);
    job->fn(job->arg);
    job->finished = true;
    return 0;
}

}  // namespace

void Send(const std::vector<std::wstring>& fields) {
    const std::string line = WideToUtf8(evalproto::Encode(fields)) + "\n";
    EnterCriticalSection(&g_lock);
    g_ring.Write(line.data(), line.size());
    LeaveCriticalSection(&g_lock);
}

bool Attach(wchar_t** argv, HANDLE& request) {
    auto handle = [&](int i) {
        return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(_wcstoui64(argv[i], nullptr, 10)));
    };
    request = handle(2);
    const evalring::Handles ring{handle(3), handle(4), handle(5)};
    // Processes the plugin starts must not hold them.
    for (HANDLE h : {request, ring.mapping, ring.data, ring.space}) SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
    if (!g_ring.Map(ring)) return false;
    InitializeCriticalSection(&g_lock);
    SetUnhandledExceptionFilter(Unhandled);
    AddVectoredExceptionHandler(1, FirstChance);
    signal(SIGABRT, OnAbort);
    Send({L"H", std::to_wstring(GetCurrentProcessId())});
    return true;
}

bool ReadLine(HANDLE in, std::vector<std::wstring>& fields) {
    std::string text;
    char buf[4096];
    DWORD n = 0;
    while (text.find('\n') == std::string::npos && ReadFile(in, buf, sizeof buf, &n, nullptr) && n)
        text.append(buf, n);
    const size_t eol = text.find('\n');
    if (eol == std::string::npos) return false;
    fields = evalproto::Decode(Utf8ToWide(text.substr(0, eol)));
    return true;
}

bool RunOnWorker(void (*fn)(void*), void* arg) {
    Job job{fn, arg, false};
    HANDLE worker = CreateThread(nullptr, 0, WorkerMain, &job, CREATE_SUSPENDED, &g_workerThread);
    if (!worker) return false;
    ResumeThread(worker);
    WaitForSingleObject(worker, INFINITE);
    if (!job.finished) {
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
    return true;
}

}  // namespace hostproc
