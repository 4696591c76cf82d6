// The caller's side of work in evaluation processes (plugin/ChildRun.h): starts a process,
// hands it the request, passes its records on as they arrive, watches for a plugin call
// without an answer, explains every way the process can end, and goes on after a fault
// inside a step in a new process.
#include "plugin/ChildRun.h"

#include <windows.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "host/Handles.h"
#include "host/SProc.h"
#include "plugin/EvalProtocol.h"
#include "plugin/EvalRing.h"
#include "plugin/Evaluate.h"  // EvalHostPath, EvalHostArg, the spare process
#include "plugin/OutputCapture.h"

namespace {

constexpr ULONGLONG StartLimitMs = 60000;      // for the process to start, however slow the machine
constexpr ULONGLONG AfterDoneLimitMs = 30000;  // pause and freeing, when calls have no limit
constexpr DWORD ReapMs = 5000;                 // for an ended or killed process to go away
constexpr DWORD CollectMs = 2;                 // records are taken this often while they come
constexpr DWORD AsleepMs = 50;                 // and looked for this often while none come
constexpr DWORD OutputPipeBytes = 1u << 20;    // what one plugin call may write before it waits

std::mutex g_hostLock;
std::wstring g_hostPath;

std::wstring FolderOf(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

std::wstring FileNameOf(const std::wstring& path) { return path.substr(FolderOf(path).size()); }

std::wstring Hex(unsigned long long v, int width = 0) {
    wchar_t buf[32];
    swprintf(buf, 32, L"%0*llX", width, v);
    return buf;
}

// The records in the ring, split into lines as they arrive.
class RecordStream {
  public:
    explicit RecordStream(evalring::View& ring) : ring_(ring) {}
    // The records that arrived since the last call.
    std::vector<std::vector<std::wstring>> Take() {
        std::vector<std::vector<std::wstring>> out;
        if (!ring_.Take(buffer_)) return out;
        size_t start = 0, eol;
        while ((eol = buffer_.find('\n', start)) != std::string::npos) {
            out.push_back(evalproto::Decode(Utf8ToWide(buffer_.substr(start, eol - start))));
            start = eol + 1;
        }
        buffer_.erase(0, start);
        return out;
    }

  private:
    evalring::View& ring_;
    std::string buffer_;
};

struct Child {
    KernelHandle process, job;  // the job ends the process when its handle is closed
    FileHandle requestPipe;     // our end
    KernelHandle output;        // the read end of the plugin's output pipe: what a dead process left in it
    evalring::Ring ring;        // its records
    DWORD error = 0;
    std::wstring host, environment, folder;  // what it was started with
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
};

std::wstring EnvironmentNow() {
    wchar_t* block = GetEnvironmentStringsW();
    const wchar_t* end = block;
    while (*end) end += wcslen(end) + 1;
    std::wstring env(static_cast<const wchar_t*>(block), end);
    FreeEnvironmentStringsW(block);
    return env;
}

std::wstring FolderNow() {
    wchar_t buf[MAX_PATH * 4];
    const DWORD n = GetCurrentDirectoryW(MAX_PATH * 4, buf);
    return std::wstring(buf, n < MAX_PATH * 4 ? n : 0);
}

// Starts the evaluation process suspended, in a job that ends it with us, with the request
// pipe's child end, the ring and both ends of the output pipe as its only inherited handles.
// One start at a time: a start on another thread must not inherit this one's handles.
bool StartChild(const std::wstring& host, Child& c) {
    static std::mutex startLock;
    std::lock_guard<std::mutex> lock(startLock);
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE reqR, reqW;
    if (!c.ring.Create()) return c.error = GetLastError(), false;
    if (!CreatePipe(&reqR, &reqW, &sa, 0)) return c.error = GetLastError(), false;
    SetHandleInformation(reqW, HANDLE_FLAG_INHERIT, 0);
    HANDLE outR = nullptr, outW = nullptr;
    if (!CreatePipe(&outR, &outW, &sa, OutputPipeBytes)) {
        c.error = GetLastError();
        CloseHandle(reqR);
        CloseHandle(reqW);
        return false;
    }
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                             OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = si.hStdOutput = si.hStdError = nul;
    auto arg = [](HANDLE h) { return L" " + std::to_wstring(reinterpret_cast<uintptr_t>(h)); };
    const evalring::Handles ring = c.ring.handles();
    std::wstring cmd = L"\"" + host + L"\" " + EvalHostArg + arg(reqR) + arg(ring.mapping) + arg(ring.data) +
                       arg(ring.space) + arg(outR) + arg(outW);
    PROCESS_INFORMATION pi{};
    const BOOL ok = CreateProcessW(host.c_str(), cmd.data(), nullptr, nullptr, TRUE,
                                   CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr, nullptr, &si, &pi);
    c.error = ok ? 0 : GetLastError();
    CloseHandle(reqR);
    CloseHandle(outW);
    SetHandleInformation(outR, HANDLE_FLAG_INHERIT, 0);
    c.output.reset(outR);
    c.ring.StopInheriting();
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
    if (!ok) {
        CloseHandle(reqW);
        return false;
    }
    c.process.reset(pi.hProcess);
    c.requestPipe.reset(reqW);
    c.job.reset(CreateJobObjectW(nullptr, nullptr));
    if (c.job) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(c.job.get(), JobObjectExtendedLimitInformation, &limits,
                                     sizeof limits) ||
            !AssignProcessToJobObject(c.job.get(), pi.hProcess))
            c.job.reset();
    }
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    c.host = host;
    c.environment = EnvironmentNow();
    c.folder = FolderNow();
    return true;
}

std::mutex g_spareLock;
bool g_spareOn = false;
std::unique_ptr<Child> g_spare;

void StartSpare(const std::wstring& host) {
    auto c = std::make_unique<Child>();
    if (!StartChild(host, *c)) return;
    std::lock_guard<std::mutex> lock(g_spareLock);
    if (g_spareOn && !g_spare) g_spare = std::move(c);
}

// The spare when it can serve this evaluation; else it is ended and a new process starts.
bool TakeChild(const std::wstring& host, std::unique_ptr<Child>& out) {
    std::unique_ptr<Child> spare;
    {
        std::lock_guard<std::mutex> lock(g_spareLock);
        spare = std::move(g_spare);
    }
    if (spare && spare->host == host && spare->environment == EnvironmentNow() &&
        spare->folder == FolderNow() && WaitForSingleObject(spare->process.get(), 0) == WAIT_TIMEOUT) {
        out = std::move(spare);
        return true;
    }
    spare.reset();
    out = std::make_unique<Child>();
    return StartChild(host, *out);
}

const wchar_t* ExceptionName(DWORD code) {
    switch (code) {
        case 0xC0000005:
            return L"access violation";
        case 0xC00000FD:
            return L"stack overflow";
        case 0xC0000094:
            return L"integer division by zero";
        case 0xC0000095:
            return L"integer overflow";
        case 0xC000008C:
            return L"array bounds exceeded";
        case 0xC000008E:
            return L"floating-point division by zero";
        case 0xC0000090:
            return L"invalid floating-point operation";
        case 0xC0000091:
            return L"floating-point overflow";
        case 0xC000001D:
            return L"illegal instruction";
        case 0xC0000096:
            return L"privileged instruction";
        case 0xC0000006:
            return L"in-page error";
        case 0xC0000025:
            return L"noncontinuable exception";
        case 0xC0000026:
            return L"invalid disposition";
        case 0xC0000374:
            return L"heap corruption";
        case 0xC0000409:
            return L"stack buffer overrun";
        case 0x80000002:
            return L"datatype misalignment";
        case 0x80000003:
            return L"breakpoint";
        case 0xE06D7363:
            return L"C++ exception, Microsoft C++";
        case 0x0EEDFADE:
            return L"Delphi exception";
        case 0x20474343:
            return L"C++ exception, GNU C++";
        default:
            return nullptr;
    }
}

// "stack overflow (exception 0xC00000FD)", "exception 0xC0000005 (access violation)".
std::wstring Cause(DWORD code) {
    const std::wstring hex = L"exception 0x" + Hex(code, 8);
    if (code == 0xC00000FD) return L"stack overflow (" + hex + L")";
    const wchar_t* name = ExceptionName(code);
    return name ? hex + L" (" + name + L")" : hex;
}

struct Crash {
    bool seen = false;
    DWORD code = 0;
    unsigned long long address = 0, offset = 0;
    std::wstring module;
    bool otherThread = false;
};

// Where the plugin was: the call in progress and its field.
struct Pending {
    std::wstring call, field;
    std::wstring Text() const {
        if (call.empty()) return L"the evaluation process";
        return field.empty() ? call : call + L": " + field;
    }
};

std::wstring CrashPlace(const Crash& c) {
    std::wstring s = c.module.empty() ? L"at 0x" + Hex(c.address) + L" (in no module)"
                                      : L"at " + c.module + L"+0x" + Hex(c.offset);
    if (c.otherThread) s += L" on another thread";
    return s;
}

}  // namespace

void SetEvalSpareProcess(bool on) {
    std::unique_ptr<Child> old;
    {
        std::lock_guard<std::mutex> lock(g_spareLock);
        g_spareOn = on;
        if (!on) old = std::move(g_spare);
    }
    if (on) StartSpare(EvalHostPath());
}

void SetEvalHostPath(const std::wstring& exe) {
    std::lock_guard<std::mutex> lock(g_hostLock);
    g_hostPath = exe;
}

std::wstring EvalHostPath() {
    std::lock_guard<std::mutex> lock(g_hostLock);
    if (!g_hostPath.empty()) return g_hostPath;
#ifdef _WIN64
    return FolderOf(ProgramPath()) + L"vexlorhost64.exe";
#else
    return FolderOf(ProgramPath()) + L"vexlorhost.exe";
#endif
}

namespace {

// How one process ended, for the runner to explain and go on from.
struct ProcessEnd {
    enum Kind {
        Clean,        // it said it ends on its own
        Fault,        // crash, exit, hang, damaged records: head and detail say which
        NotStarted,   // the process could not be started: head
        Stopped,      // by the stop event
    } kind = Clean;
    bool done = false;        // the final record came: the fault is trouble after it
    bool inStep = false;      // the fault came inside the step `step`
    bool hung = false;        // no answer within the limit (head says it all)
    bool freed = false;       // the library was freed before the fault
    bool crashed = false;     // an exception (not an exit) ended it
    std::vector<std::wstring> step;
    std::wstring head, detail;
    int64_t pauseTicks = 0;
};

ProcessEnd RunOne(ChildJob& job, const std::wstring& host, const std::vector<std::wstring>& request,
                  const ChildRunOptions& options) {
    ProcessEnd end;
    std::unique_ptr<Child> owned;
    if (!TakeChild(host, owned)) {
        end.kind = ProcessEnd::NotStarted;
        end.head = L"The evaluation process \"" + host + L"\" could not be started: " + SystemMessage(owned->error);
        return end;
    }
    Child& child = *owned;
    evalring::View& ring = child.ring.view();
    RecordStream records(ring);
    // The next spare starts with this process's final record (its start then overlaps the
    // pause and the freeing here), or as it ends, on every way out.
    struct Next {
        std::wstring host;
        bool started = false;
        void Start() {
            if (std::exchange(started, true)) return;
            bool on;
            {
                std::lock_guard<std::mutex> lock(g_spareLock);
                on = g_spareOn && !g_spare;
            }
            if (on) StartSpare(host);
        }
        ~Next() { Start(); }
    } next{host};
    {
        const std::string line = WideToUtf8(evalproto::Encode(request)) + "\n";
        DWORD written;
        WriteFile(child.requestPipe.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
        child.requestPipe.reset();
    }

    const ULONGLONG callLimit = options.callTimeoutSeconds > 0 ? options.callTimeoutSeconds * 1000ULL : 0;
    bool started = false, done = false, freed = false, clean = false, aborted = false;
    bool hung = false, processEnded = false, threadDied = false, damaged = false;
    DWORD threadCode = 0;
    Pending pending;
    Crash crash;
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
                job.Calling(pending.call, static_cast<int>(num(2)), static_cast<int>(num(3)), pending.field);
            } else if (tag == L"S") {
                end.step.assign(f.begin() + 1, f.end());
                end.inStep = !end.step.empty();
            } else if (tag == L"F") {
                done = true;
                job.Record(f);
                next.Start();
            } else if (tag == L"X") {
                crash.seen = true;
                crash.code = static_cast<DWORD>(wcstoul(text(1).c_str(), nullptr, 16));
                crash.address = wcstoull(text(2).c_str(), nullptr, 16);
                crash.module = text(3);
                crash.offset = wcstoull(text(4).c_str(), nullptr, 16);
                crash.otherThread = num(5) != 0;
            } else if (tag == L"T") {
                threadDied = true;
                threadCode = static_cast<DWORD>(wcstoul(text(1).c_str(), nullptr, 16));
            } else if (tag == L"A") {
                aborted = true;
            } else if (tag == L"L") {
                freed = true;
                end.pauseTicks = num(1);
            } else if (tag == L"Z") {
                clean = true;
            } else {
                job.Record(f);
            }
        }
        if (ring.damaged()) {
            damaged = true;
            break;
        }
        // Whatever the process wrote is in the ring: after this last look nothing more comes.
        if (processEnded) break;
        const ULONGLONG now = GetTickCount64();
        DWORD timeout = INFINITE;
        // until its first plugin call the process is still starting (slow on a busy machine)
        if (const ULONGLONG limit = !started || pending.call.empty() ? std::max(StartLimitMs, callLimit)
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
        HANDLE stopEvent = options.stop;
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
            end.kind = ProcessEnd::Stopped;
            end.head = L"Stopped in " + pending.Text();
            return end;
        }
    }

    if (hung || damaged) TerminateProcess(child.process.get(), 1);
    DWORD exitCode = 0;
    if (WaitForSingleObject(child.process.get(), ReapMs) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(child.process.get(), &exitCode))
        exitCode = STILL_ACTIVE;
    if (clean) return end;
    // What the plugin wrote before the end, in its place before the reason.
    OutputLines lines([&job](const std::wstring& line) { job.Record({L"O", line}); });
    for (char buf[4096];;) {
        DWORD avail = 0, n = 0;
        if (!PeekNamedPipe(child.output.get(), nullptr, 0, nullptr, &avail, nullptr) || avail == 0) break;
        if (!ReadFile(child.output.get(), buf, avail < sizeof buf ? avail : sizeof buf, &n, nullptr) || !n) break;
        lines.Bytes(buf, n);
    }
    lines.Flush();

    end.kind = ProcessEnd::Fault;
    end.done = done;
    end.hung = hung;
    // A crash outside every module while the library is being freed: its code is gone.
    if (pending.call == L"FreeLibrary" && crash.seen && crash.module.empty()) freed = true;
    end.freed = freed;
    end.crashed = crash.seen || (exitCode & 0xF0000000) == 0xC0000000;
    const std::wstring where = freed ? L"after FreeLibrary" : L"in " + pending.Text();
    std::wstring& head = end.head;
    std::wstring& detail = end.detail;
    if (hung && (!started || pending.call.empty())) {
        head = L"The evaluation process gave no sign of life within " +
               std::to_wstring(std::max(StartLimitMs, callLimit) / 1000) + L" s";
    } else if (hung) {
        const ULONGLONG limit = done ? std::max(AfterDoneLimitMs, callLimit) : callLimit;
        head = L"No answer from " + pending.Text() + L" within " + std::to_wstring(limit / 1000) + L" s";
    } else if (damaged) {
        head = L"Process lost " + where;
        detail = L"the plugin wrote over the evaluation process's records";
    } else if (crash.seen) {
        head = L"Exception " + where;
        detail = Cause(crash.code) + L" " + CrashPlace(crash);
        // a fault in the evaluation process's own code: the plugin damaged its caller's memory
        if (!crash.module.empty() && _wcsicmp(crash.module.c_str(), FileNameOf(host).c_str()) == 0)
            detail +=
                L", in the caller's code after the plugin wrote where it should not (a buffer overrun?)";
    } else if (threadDied) {
        head = L"Exception " + where;
        detail =
            L"the thread in the call ended without a trace (exit code " + std::to_wstring(threadCode) + L")";
    } else if (aborted) {
        head = L"Process ended " + where;
        detail = L"abort()";
    } else if (exitCode == STILL_ACTIVE) {
        head = L"Process lost " + where;
        detail = L"the evaluation process did not end";
    } else if ((exitCode & 0xF0000000) == 0xC0000000) {
        // the system ended it for an exception no handler could take (a stack overflow)
        head = L"Exception " + where;
        detail = Cause(exitCode);
    } else {
        head = L"Process ended " + where;
        detail = L"ExitProcess(" + std::to_wstring(exitCode) + L")";
        if (exitCode == 3) detail += L", as abort() ends a process";
    }
    if (!started) end.inStep = false;
    return end;
}

}  // namespace

ChildRunResult RunInChildProcesses(ChildJob& job, const ChildRunOptions& options) {
    ChildRunResult result;
    const std::wstring host = EvalHostPath();
    std::vector<std::wstring> after;
    for (int restarts = 0;; ++restarts) {
        const ProcessEnd end = RunOne(job, host, job.Request(after), options);
        result.pauseTicks = end.pauseTicks;
        switch (end.kind) {
            case ProcessEnd::Clean:
                return result;
            case ProcessEnd::Stopped:
                result.end = ChildRunResult::Stopped;
                result.reason = end.head;
                return result;
            case ProcessEnd::NotStarted:
                result.end = ChildRunResult::CutShort;
                result.reason = end.head;
                result.fatal.push_back(end.head);
                job.Fatal(end.head);
                return result;
            case ProcessEnd::Fault:
                break;
        }
        const std::wstring text = end.hung ? end.head : end.head + L"\n" + end.detail;
        if (end.done) {
            // Every record was told; the trouble came with the pause or after the freeing.
            if (end.hung)
                result.warning = end.head + L"; the evaluation process was ended";
            else if (end.freed)
                result.warning =
                    text + (end.crashed ? L": crash after the library was freed (code of the plugin still ran)" : L"");
            else
                result.warning = text + L", after the plugin's last call, before the library was freed";
            return result;
        }
        const bool goOn = options.resume && end.inStep && restarts < MaxRestarts;
        std::wstring told = text;
        if (goOn)
            told += L"; the evaluation goes on in a new evaluation process";
        else if (options.resume && end.inStep)
            told += L"; the evaluation was stopped after " + std::to_wstring(MaxRestarts) + L" new evaluation processes";
        else
            told += L"; the evaluation was stopped";
        result.fatal.push_back(told);
        job.Fatal(told);
        if (!goOn) {
            result.end = ChildRunResult::CutShort;
            result.reason = told;
            return result;
        }
        after = end.step;
    }
}
