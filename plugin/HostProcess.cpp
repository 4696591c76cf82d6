#include "plugin/HostProcess.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "base/SProc.h"
#include "plugin/EvalProtocol.h"
#include "plugin/EvalRing.h"
#include "sys/CallWorker.h"
#include "sys/Clock.h"
#include "sys/Guard.h"
#include "sys/Library.h"
#include "sys/Text.h"

namespace hostproc {

namespace {

evalring::Shared g_shared;
evalring::View g_ring;
std::atomic<bool> g_writing{false};  // one writer at a time, whatever the thread

// From a crashing thread too: no heap, little stack. Waits a while for a writer that holds
// the ring (it may be the thread that crashed), then writes anyway.
void SendRaw(const char* line, size_t n) {
    bool locked = false;
    for (int i = 0; i < 100 && !(locked = !g_writing.exchange(true)); ++i) sys::SleepMs(10);
    g_ring.Write(line, n);
    if (locked) g_writing = false;
}

// The X or Q record of what ended the process: no heap that a crash may have damaged.
void SendCrash(const sys::Crash& c) {
    if (c.kind == sys::Crash::Abort) {
        SendRaw("A\n", 2);
        return;
    }
    char name[1024] = "";
    uintptr_t offset = 0;
    std::wstring module;
    if (sys::ModuleOf(reinterpret_cast<const void*>(c.address), module, offset)) {
        const std::string utf8 = sys::WideToUtf8(module);
        snprintf(name, sizeof name, "%s", utf8.c_str());
    }
    char line[sizeof name + 160];
    int n;
    if (c.kind == sys::Crash::Exit)
        n = snprintf(line, sizeof line, "Q\t%lu\t%d\t%llX\t%s\t%llX\t%d\n", c.code, c.subcode,
                     static_cast<unsigned long long>(c.address), name, static_cast<unsigned long long>(offset),
                     c.otherThread ? 1 : 0);
    else
        n = snprintf(line, sizeof line, "X\t%08lX\t%llX\t%s\t%llX\t%d\t%d\t%llX\n", c.code,
                     static_cast<unsigned long long>(c.address), name, static_cast<unsigned long long>(offset),
                     c.otherThread ? 1 : 0, c.subcode, static_cast<unsigned long long>(c.target));
    SendRaw(line, static_cast<size_t>(n < static_cast<int>(sizeof line) ? n : sizeof line - 1));
}

}  // namespace

void Send(const std::vector<std::wstring>& fields) {
    const std::string line = WideToUtf8(evalproto::Encode(fields)) + "\n";
    while (g_writing.exchange(true)) sys::SleepMs(0);
    g_ring.Write(line.data(), line.size());
    g_writing = false;
}

bool Attach(wchar_t** argv, sys::PipeEnd& request) {
    request = sys::PipeEnd(sys::ParseNative(argv[2]));
    if (!g_shared.Adopt(sys::ParseNative(argv[3]), sys::ParseNative(argv[4]), sys::ParseNative(argv[5])) ||
        !g_ring.Map(g_shared))
        return false;
    sys::SetCrashHook(SendCrash);
    Send({L"H", std::to_wstring(sys::ProcessId())});
    return true;
}

bool ReadRequest(sys::PipeEnd request, std::vector<std::wstring>& fields) {
    std::string text;
    const bool ok = request.ReadLine(text);
    sys::ExitWhenClosed(std::move(request));
    if (!ok) return false;
    fields = evalproto::Decode(Utf8ToWide(text.substr(0, text.find('\n'))));
    return true;
}

bool RunOnWorker(void (*fn)(void*), void* arg) {
    const sys::ThreadEnd end = sys::RunEvaluatingThread(fn, arg);
    if (!end.started) return false;
    if (!end.returned) {
        if (end.faulted) {
            SendCrash(end.lastFault);
        } else {
            char line[64];
            const int n = snprintf(line, sizeof line, "T\t%08lX\n", end.exitCode);
            SendRaw(line, static_cast<size_t>(n));
        }
        sys::EndProcess(end.faulted ? end.lastFault.code : end.exitCode ? end.exitCode : 1);
    }
    return true;
}

}  // namespace hostproc
