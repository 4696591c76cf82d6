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
#include "plugin/EvalRing.h"
#include "plugin/Evaluate.h"

namespace {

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
// pipe's child end and the ring as its only inherited handles. One start at a time: a start
// on another thread must not inherit this one's handles.
bool StartChild(const std::wstring& host, Child& c) {
    static std::mutex startLock;
    std::lock_guard<std::mutex> lock(startLock);
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE reqR, reqW;
    if (!c.ring.Create()) return c.error = GetLastError(), false;
    if (!CreatePipe(&reqR, &reqW, &sa, 0)) return c.error = GetLastError(), false;
    SetHandleInformation(reqW, HANDLE_FLAG_INHERIT, 0);
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                             OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = si.hStdOutput = si.hStdError = nul;
    auto arg = [](HANDLE h) { return L" " + std::to_wstring(reinterpret_cast<uintptr_t>(h)); };
    const evalring::Handles ring = c.ring.handles();
    std::wstring cmd = L"\"" + host + L"\" " + EvalHostArg + arg(reqR) + arg(ring.mapping) + arg(ring.data) +
                       arg(ring.space);
    PROCESS_INFORMATION pi{};
    const BOOL ok = CreateProcessW(host.c_str(), cmd.data(), nullptr, nullptr, TRUE,
                                   CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr, nullptr, &si, &pi);
    c.error = ok ? 0 : GetLastError();
    CloseHandle(reqR);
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
    const bool ok = StartChild(host, *c);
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
                result.status.pauseTicks = num(1);
            } else if (tag == L"Z") {
                clean = true;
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

    if (hung || damaged) TerminateProcess(child.process.get(), 1);
    DWORD exitCode = 0;
    if (WaitForSingleObject(child.process.get(), ReapMs) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(child.process.get(), &exitCode))
        exitCode = STILL_ACTIVE;
    if (clean) return result;

    // A crash outside every module while the library is being freed: its code is gone.
    if (pending.call == L"FreeLibrary" && crash.seen && crash.module.empty()) freed = true;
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

    if (!done)
        return cutShort(hung ? head + L"; the evaluation was stopped"
                             : head + L"\n" + detail + L"; the evaluation was stopped");
    // Every row was told; the trouble came with the pause or after the freeing.
    if (hung)
        result.warning = head + L"; the evaluation process was ended";
    else if (freed)
        result.warning = head + L"\n" + detail +
                         (crash.seen || (exitCode & 0xF0000000) == 0xC0000000
                              ? L": crash after the library was freed (code of the plugin still ran)"
                              : L"");
    else
        result.warning =
            head + L"\n" + detail + L", after the plugin's last call, before the library was freed";
    return result;
}
