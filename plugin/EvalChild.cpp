// The parent's side of an evaluation in a separate process: starts the evaluation
// process, hands it the request, passes its records to the sink as they arrive, watches
// for a plugin call without an answer, and explains every way the process can end.
#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "host/Handles.h"
#include "host/SProc.h"
#include "plugin/EvalProtocol.h"
#include "plugin/ChildProcess.h"
#include "plugin/EvalRing.h"
#include "plugin/Evaluate.h"

namespace {

using childproc::Child;
using childproc::EnvironmentNow;
using childproc::FolderNow;
using childproc::RecordStream;

constexpr ULONGLONG StartLimitMs = 60000;      // for the process to start, however slow the machine
constexpr ULONGLONG AfterDoneLimitMs = 30000;  // pause and freeing, when calls have no limit
constexpr DWORD ReapMs = 5000;                 // for an ended or killed process to go away
constexpr DWORD CollectMs = 2;                 // records are taken this often while they come
constexpr DWORD AsleepMs = 50;                 // and looked for this often while none come

std::mutex g_hostLock;
std::wstring g_hostPath;
bool g_hostSelf = false;  // the running executable serves as its own evaluation process

std::wstring FolderOf(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

std::mutex g_spareLock;
std::condition_variable g_spareReady;
bool g_spareOn = false;
bool g_spareStarting = false;  // a start is under way (an evaluation waits for it)
std::unique_ptr<Child> g_spare;

void StartSpare(const std::wstring& host) {
    {
        std::lock_guard<std::mutex> lock(g_spareLock);
        if (!g_spareOn || g_spare || g_spareStarting) return;
        g_spareStarting = true;
    }
    auto c = std::make_unique<Child>();
    const bool ok = childproc::StartChild(host, EvalHostArg, *c);
    {
        std::lock_guard<std::mutex> lock(g_spareLock);
        g_spareStarting = false;
        if (ok && g_spareOn && !g_spare) g_spare = std::move(c);
    }
    g_spareReady.notify_all();
}

DWORD WINAPI StartSpareThread(void* host) {
    const std::unique_ptr<std::wstring> path(static_cast<std::wstring*>(host));
    StartSpare(*path);
    return 0;
}

// The spare when it can serve this evaluation; else it is ended and a new process starts.
bool TakeChild(const std::wstring& host, std::unique_ptr<Child>& out) {
    std::unique_ptr<Child> spare;
    {
        std::unique_lock<std::mutex> lock(g_spareLock);
        g_spareReady.wait(lock, [] { return !g_spareStarting; });
        spare = std::move(g_spare);
    }
    if (spare && spare->host == host && spare->environment == EnvironmentNow() &&
        spare->folder == FolderNow() && WaitForSingleObject(spare->process.get(), 0) == WAIT_TIMEOUT) {
        out = std::move(spare);
        return true;
    }
    spare.reset();
    out = std::make_unique<Child>();
    return childproc::StartChild(host, EvalHostArg, *out);
}

// Where the plugin was: the call in progress and its field.
struct Pending {
    std::wstring call, field;
    std::wstring Text() const {
        if (call.empty()) return L"the evaluation process";
        return field.empty() ? call : call + L": " + field;
    }
};

}  // namespace

void SetEvalSpareProcess(bool on) {
    std::unique_ptr<Child> old;
    {
        std::lock_guard<std::mutex> lock(g_spareLock);
        g_spareOn = on;
        if (!on) old = std::move(g_spare);
    }
    if (!on) return;
    // Started on a thread of its own: the caller (the window starting up) goes on meanwhile.
    auto* host = new std::wstring(EvalHostPath());
    if (HANDLE t = CreateThread(nullptr, 0, StartSpareThread, host, 0, nullptr))
        CloseHandle(t);
    else
        StartSpareThread(host);
}

void SetEvalHostPath(const std::wstring& exe) {
    std::lock_guard<std::mutex> lock(g_hostLock);
    g_hostPath = exe;
}

std::wstring EvalHostPath() {
    std::lock_guard<std::mutex> lock(g_hostLock);
    if (!g_hostPath.empty()) return g_hostPath;
    const std::wstring program = ProgramPath();
#ifdef _WIN64
    const std::wstring small = FolderOf(program) + L"vexlorhost64.exe";
#else
    const std::wstring small = FolderOf(program) + L"vexlorhost.exe";
#endif
    // The small one starts faster (fewer libraries to load); it is a help, not a need.
    return g_hostSelf && !FileExists(small) ? program : small;
}

bool ServeAsEvalHost(int argc, wchar_t** argv, int& exitCode) {
    if (argc >= 2 && wcscmp(argv[1], EvalHostArg) == 0) {
        exitCode = EvalHostMain(argc, argv);
        return true;
    }
    std::lock_guard<std::mutex> lock(g_hostLock);
    g_hostSelf = true;
    return false;
}

EvalResult EvaluateInChild(const EvalRequest& request, EvalSink& sink, HANDLE stopEvent) {
    EvalResult result;
    auto cutShort = [&](const std::wstring& reason) {
        result.end = EvalResult::CutShort;
        result.reason = reason;
        sink.Exception(reason);
        return result;
    };
    const std::wstring host = EvalHostPath();
    std::unique_ptr<Child> owned;
    if (!TakeChild(host, owned))
        return cutShort(L"The evaluation process \"" + host + L"\" could not be started: " +
                        SystemMessage(owned->error));
    Child& child = *owned;
    evalring::View& ring = child.ring.view();
    RecordStream records(ring);
    // The next spare starts with this evaluation's last record (its start then overlaps the
    // pause and the freeing here), or as it ends, on every way out.
    struct Next {
        std::wstring host;
        bool started = false;
        void Start() {
            if (std::exchange(started, true)) return;
            StartSpare(host);
        }
        ~Next() { Start(); }
    } next{host};
    {
        using evalproto::Encode;
        const std::string line =
            WideToUtf8(Encode({request.PluginPath, request.TestFileName, request.IniPath,
                               request.ReadFullText ? L"1" : L"0", std::to_wstring(request.FieldFilter),
                               std::to_wstring(request.FloatMode), request.ErrorsWorkaround ? L"1" : L"0"})) +
            "\n";
        DWORD done;
        WriteFile(child.requestPipe.get(), line.data(), static_cast<DWORD>(line.size()), &done, nullptr);
        child.requestPipe.reset();
    }

    const ULONGLONG callLimit = request.CallTimeoutSeconds > 0 ? request.CallTimeoutSeconds * 1000ULL : 0;
    bool started = false, done = false, freed = false, clean = false;
    bool hung = false, processEnded = false;
    Pending pending;
    childproc::End end;
    ULONGLONG last = GetTickCount64();
    for (;;) {
        const auto got = records.Take();
        if (!got.empty()) last = GetTickCount64();
        for (const std::vector<std::wstring>& f : got) {
            auto num = [&](size_t i) { return i < f.size() ? _wtoi64(f[i].c_str()) : 0LL; };
            auto text = [&](size_t i) { return i < f.size() ? f[i] : std::wstring(); };
            const std::wstring& tag = f[0];
            if (tag == L"H") {
                started = true;
            } else if (tag == L"C") {
                pending = {text(1), text(4)};
                sink.Calling(pending.call.c_str(), static_cast<int>(num(2)), static_cast<int>(num(3)),
                             pending.field);
            } else if (tag == L"R" && f.size() >= 11) {
                RowInfo info;
                info.field = static_cast<int>(num(1));
                info.unit = static_cast<int>(num(2));
                info.result = static_cast<int>(num(3));
                info.called = num(4) != 0;
                info.ticks = num(5);
                sink.Row(FieldRow{f[6], {f[7], f[8], f[9], f[10]}}, info);
            } else if (tag == L"E") {
                ++result.status.exceptions;
                sink.Exception(text(1));
            } else if (tag == L"F") {
                done = true;
                result.status.outcome = static_cast<EvalStatus::Outcome>(num(1));
                result.status.loadError = static_cast<unsigned long>(num(2));
                result.status.missingExport = text(3);
                result.status.exceptions = static_cast<int>(num(4));
                result.status.pluginTicks = num(5);
                result.status.usedValueW = num(6) != 0;
                result.value = text(7);
                sink.Done(result);
                next.Start();
            } else if (end.Take(f)) {
            } else if (tag == L"L") {
                freed = true;
                result.status.pauseTicks = num(1);
            } else if (tag == L"Z") {
                clean = true;
            }
        }
        if (ring.damaged()) {
            end.damaged = true;
            break;
        }
        // Whatever the process wrote is in the ring: after this last look nothing more comes.
        if (processEnded) break;
        const ULONGLONG now = GetTickCount64();
        DWORD timeout = INFINITE;
        if (const ULONGLONG limit = !started ? std::max(StartLimitMs, callLimit)
                                    : done   ? std::max(AfterDoneLimitMs, callLimit)
                                             : callLimit) {
            if (now - last >= limit) {
                hung = true;
                break;
            }
            timeout = static_cast<DWORD>(limit - (now - last));
        }
        // While records come, they are collected a moment at a time: the process is not
        // asked to wake us for each. Else we sleep until it writes.
        HANDLE waits[3] = {child.process.get(), stopEvent, ring.dataEvent()};
        DWORD w;
        if (!got.empty()) {
            w = WaitForMultipleObjects(stopEvent ? 2 : 1, waits, FALSE, std::min<DWORD>(timeout, CollectMs));
        } else if (ring.Asleep()) {
            if (!stopEvent) waits[1] = ring.dataEvent();
            // a look now and then all the same: the plugin may have written over the flag
            w = WaitForMultipleObjects(stopEvent ? 3 : 2, waits, FALSE, std::min<DWORD>(timeout, AsleepMs));
            ring.Awake();
            if (!stopEvent && w == WAIT_OBJECT_0 + 1) w = WAIT_OBJECT_0 + 2;
        } else {
            continue;
        }
        if (w == WAIT_OBJECT_0) {
            processEnded = true;
        } else if (w == WAIT_OBJECT_0 + 1) {
            TerminateProcess(child.process.get(), 1);
            WaitForSingleObject(child.process.get(), ReapMs);
            result.end = EvalResult::Stopped;
            result.reason = L"Stopped in " + pending.Text();
            return result;
        }
    }

    if (hung || end.damaged) TerminateProcess(child.process.get(), 1);
    DWORD exitCode = 0;
    if (WaitForSingleObject(child.process.get(), ReapMs) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(child.process.get(), &exitCode))
        exitCode = STILL_ACTIVE;
    end.exitCode = exitCode;
    if (clean) return result;

    // A crash outside every module while the library is being freed: its code is gone.
    if (pending.call == L"FreeLibrary" && end.crash.seen && end.crash.module.empty()) freed = true;
    const std::wstring where = freed ? L"after FreeLibrary" : L"in " + pending.Text();
    std::wstring head, detail;
    if (hung && !started) {
        head = L"The evaluation process gave no sign of life within " +
               std::to_wstring(std::max(StartLimitMs, callLimit) / 1000) + L" s";
    } else if (hung) {
        head = L"No answer from " + pending.Text() + L" within " +
               std::to_wstring(request.CallTimeoutSeconds) + L" s";
        if (done && request.CallTimeoutSeconds * 1000ULL < AfterDoneLimitMs)
            head = L"No answer from " + pending.Text() + L" within " +
                   std::to_wstring(AfterDoneLimitMs / 1000) + L" s";
    } else {
        childproc::DescribeEnd(end, where, host, head, detail);
    }

    if (!done)
        return cutShort(hung ? head + L"; the evaluation was stopped"
                             : head + L"\n" + detail + L"; the evaluation was stopped");
    // Every row was told; the trouble came with the pause or after the freeing.
    if (hung)
        result.warning = head + L"; the evaluation process was ended";
    else if (freed)
        result.warning = head + L"\n" + detail +
                         (end.crash.seen || (exitCode & 0xF0000000) == 0xC0000000
                              ? L": crash after the library was freed (code of the plugin still ran)"
                              : L"");
    else
        result.warning =
            head + L"\n" + detail + L", after the plugin's last call, before the library was freed";
    return result;
}
