#include "engine/Serve.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <memory>

#include "base/SProc.h"
#include "engine/Ring.h"
#include "engine/Supervise.h"
#include "sys/CallWorker.h"
#include "sys/Clock.h"
#include "sys/Guard.h"
#include "sys/Library.h"
#include "sys/OutputCapture.h"
#include "sys/Process.h"
#include "sys/Text.h"

namespace engine {

namespace {

RingShared g_shared;
RingView g_ring;
std::atomic<bool> g_writing{false};  // one writer at a time, whatever the thread

// From a crashing thread too: no heap, little stack. Waits a while for a writer that holds
// the ring (it may be the thread that crashed), then writes anyway.
void SendRaw(const char* line, size_t n) {
    bool locked = false;
    for (int i = 0; i < 100 && !(locked = !g_writing.exchange(true)); ++i) sys::SleepMs(10);
    g_ring.Write(line, n);
    if (locked) g_writing = false;
}

// The Crash or PluginExit record of what ended the process: no heap that a crash may have
// damaged, so written here rather than by the codec (the module's name is not escaped).
void SendCrash(const sys::Crash& c) {
    if (c.kind == sys::Crash::Abort) {
        const char line[] = {static_cast<char>(Kind::Aborted), '\n'};
        SendRaw(line, 2);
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
        n = snprintf(line, sizeof line, "%c\t%lu\t%d\t%llX\t%s\t%llX\t%d\n",
                     static_cast<char>(Kind::PluginExit), c.code, c.subcode,
                     static_cast<unsigned long long>(c.address), name,
                     static_cast<unsigned long long>(offset), c.otherThread ? 1 : 0);
    else
        n = snprintf(line, sizeof line, "%c\t%08lX\t%llX\t%s\t%llX\t%d\t%d\t%llX\n",
                     static_cast<char>(Kind::Crash), c.code, static_cast<unsigned long long>(c.address), name,
                     static_cast<unsigned long long>(offset), c.otherThread ? 1 : 0, c.subcode,
                     static_cast<unsigned long long>(c.target));
    SendRaw(line, static_cast<size_t>(n < static_cast<int>(sizeof line) ? n : sizeof line - 1));
}

bool Attach(wchar_t** argv, sys::PipeEnd& request) {
    request = sys::PipeEnd(sys::ParseNative(argv[2]));
    if (!g_shared.Adopt(sys::ParseNative(argv[3]), sys::ParseNative(argv[4]), sys::ParseNative(argv[5])) ||
        !g_ring.Map(g_shared))
        return false;
    sys::SetCrashHook(SendCrash);
    Send(Kind::Hello, {Num(sys::ProcessId())});
    return true;
}

// The request's line from its pipe; the process then ends itself when its caller goes
// (sys::ExitWhenClosed).
bool ReadRequest(sys::PipeEnd request, Fields& fields) {
    std::string text;
    const bool ok = request.ReadLine(text);
    sys::ExitWhenClosed(std::move(request));
    if (!ok) return false;
    fields = DecodeFields(Utf8ToWide(text.substr(0, text.find('\n'))));
    return true;
}

// Runs fn(arg) as the evaluating thread (sys::RunEvaluatingThread) and waits for it. When it
// ends without returning from fn, the Crash or ThreadEnded record goes out and the process
// ends. False when no thread could be made.
bool RunOnWorker(void (*fn)(void*), void* arg) {
    const sys::ThreadEnd end = sys::RunEvaluatingThread(fn, arg);
    if (!end.started) return false;
    if (!end.returned) {
        if (end.faulted) {
            SendCrash(end.lastFault);
        } else {
            char line[64];
            const int n = snprintf(line, sizeof line, "%c\t%08lX\n", static_cast<char>(Kind::ThreadEnded),
                                   end.exitCode);
            SendRaw(line, static_cast<size_t>(n));
        }
        sys::EndProcess(end.faulted ? end.lastFault.code : end.exitCode ? end.exitCode : 1);
    }
    return true;
}

struct Work {
    Role& role;
    sys::PipeEnd in;
    bool served = false;
};

// The evaluating thread. Where the plugin calls run on it, it readies them (COM, the call
// fiber) while the request is still on its way, as a process started ahead waits.
void Evaluate(void* p) {
    auto* w = static_cast<Work*>(p);
    if (w->role.traits.callsInline) PrepareInlineCalls();
    Fields request;
    if (!ReadRequest(std::move(w->in), request)) return;
    w->served = w->role.Serve(request);
}

}  // namespace

void Send(Kind kind, const Fields& fields) {
    const std::string line = EncodeRecord(kind, fields);
    while (g_writing.exchange(true)) sys::SleepMs(0);
    g_ring.Write(line.data(), line.size());
    g_writing = false;
}

int Serve(Role& role, int argc, wchar_t** argv) {
    // No dialog, whatever the plugin does: a crash is reported to the caller instead.
    sys::QuietErrors(true);
    if (argc < 6 || wcscmp(argv[1], role.argument) != 0) {
        sys::WriteStd(sys::StdStream::Err,
                      L"This program is started by WDX Vexlor to " + std::wstring(role.purpose) + L".\n");
        return 64;
    }
    Work work{role, {}};
    if (!Attach(argv, work.in)) return 70;
    // What the plugin writes or passes to OutputDebugString: a record each line, in its place
    // among the others. The pipe is the caller's, who reads what is left in it should this
    // process die.
    std::unique_ptr<OutputCapture> capture;
    if (role.traits.captureOutput) {
        const sys::Native outR = argc > 6 ? sys::ParseNative(argv[6]) : sys::NoNative;
        const sys::Native outW = argc > 7 ? sys::ParseNative(argv[7]) : sys::NoNative;
        capture = std::make_unique<OutputCapture>(
            [](const std::wstring& line) { Send(Kind::Output, {line}); }, true, outR, outW);
    }
    if (role.traits.callsInline) SetPluginCallsInline();
    if (!RunOnWorker(Evaluate, &work)) return 70;
    capture.reset();  // a last line without its line end
    if (!work.served) return 64;
    role.Finish();
    Send(Kind::Ends);
    if (role.traits.endAtOnce) sys::EndProcess(0);
    return 0;
}

bool ServeRole(int argc, wchar_t** argv, std::initializer_list<Role*> roles, int& exitCode) {
    if (argc >= 2)
        for (Role* role : roles)
            if (wcscmp(argv[1], role->argument) == 0) {
                exitCode = Serve(*role, argc, argv);
                return true;
            }
    ServeAsItself();
    return false;
}

}  // namespace engine
