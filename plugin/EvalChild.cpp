// The caller's side of an evaluation in separate processes: starts an evaluation process,
// hands it the request, passes its records to the sink as they arrive, watches for a plugin
// call without an answer, and explains every way the process can end. When a call for a
// row ends the process or hangs, the evaluation goes on with the next row in a new process.
#include <algorithm>
#include <condition_variable>
#include <cwchar>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "base/SProc.h"
#include "plugin/ChildProcess.h"
#include "plugin/EvalProtocol.h"
#include "plugin/EvalRing.h"
#include "plugin/Evaluate.h"
#include "sys/Clock.h"
#include "sys/Files.h"
#include "sys/Library.h"
#include "sys/OutputCapture.h"
#include "sys/Process.h"

namespace {

using childproc::Child;
using childproc::EnvironmentNow;
using childproc::FolderNow;
using childproc::RecordStream;

constexpr uint64_t StartLimitMs = 60000;      // for the process to start, however slow the machine
constexpr uint64_t AfterDoneLimitMs = 30000;  // pause and freeing, when calls have no limit
constexpr unsigned ReapMs = 5000;             // for an ended or killed process to go away
constexpr unsigned CollectMs = 2;             // records are taken this often while they come
constexpr unsigned AsleepMs = 50;             // and looked for this often while none come

std::mutex g_hostLock;
std::wstring g_hostPath;
bool g_hostSelf = false;  // the running executable serves as its own evaluation process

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

// The spare when it can serve this evaluation; else it is ended and a new process starts.
bool TakeChild(const std::wstring& host, std::unique_ptr<Child>& out) {
    std::unique_ptr<Child> spare;
    {
        std::unique_lock<std::mutex> lock(g_spareLock);
        g_spareReady.wait(lock, [] { return !g_spareStarting; });
        spare = std::move(g_spare);
    }
    if (spare && spare->startKnown && spare->host == host && spare->environment == EnvironmentNow() &&
        spare->folder == FolderNow() && spare->process.Running()) {
        out = std::move(spare);
        return true;
    }
    spare.reset();
    out = std::make_unique<Child>();
    return childproc::StartChild(host, EvalHostArg, *out);
}

// How one process ended, for the evaluation to go on from or to explain.
struct ProcessEnd {
    enum Kind {
        Clean,       // it said it ends on its own
        Fault,       // crash, exit, hang, damaged records: head and detail say which
        NotStarted,  // it could not be started: head
        Stopped,     // by the stop event: head
    } kind = Clean;
    bool done = false;    // the final record came: the fault is trouble after it
    bool inRow = false;   // the fault came inside the row (field, unit)
    int field = -1, unit = -1;
    bool hung = false;    // no answer within the limit (head says it all)
    bool freed = false;   // the library was freed before the fault
    bool crashed = false; // an exception (not an exit) ended it
    std::wstring head, detail;
};

// What the evaluation gathers over its processes.
struct Gathered {
    EvalResult result;
    uint64_t fieldTable = 0;  // the first process's enumeration
    int fieldCount = 0, firstCount = -1;
    bool tableChanged = false;
};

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
    std::thread([host = EvalHostPath()] { StartSpare(host); }).detach();
}

void SetEvalHostPath(const std::wstring& exe) {
    std::lock_guard<std::mutex> lock(g_hostLock);
    g_hostPath = exe;
}

std::wstring EvalHostPath() {
    std::lock_guard<std::mutex> lock(g_hostLock);
    if (!g_hostPath.empty()) return g_hostPath;
    const std::wstring program = ProgramPath();
    const std::wstring small = sys::FolderOf(program) + VX_EVAL_HOST_FILE;  // the build names it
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

namespace {

// One evaluation process from its start to its end, picking up after `resume`'s row.
ProcessEnd RunProcess(const EvalRequest& request, const EvalResume& resume, EvalSink& sink, void* stopEvent,
                      Gathered& g) {
    ProcessEnd pe;
    EvalResult& result = g.result;
    const std::wstring host = EvalHostPath();
    std::unique_ptr<Child> owned;
    if (!TakeChild(host, owned)) {
        pe.kind = ProcessEnd::NotStarted;
        pe.head = L"The evaluation process \"" + host + L"\" could not be started: " + SystemMessage(owned->error, host);
        return pe;
    }
    Child& child = *owned;
    evalring::View& ring = child.ring.view();
    RecordStream records(ring);
    // The next spare starts with this process's last record (its start then overlaps the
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
    childproc::SendRequest(child, evalproto::FieldsRequest(request, resume));

    const uint64_t callLimit = request.CallTimeoutSeconds > 0 ? request.CallTimeoutSeconds * 1000ULL : 0;
    bool started = false, done = false, freed = false, clean = false;
    bool hung = false, processEnded = false;
    Pending pending;
    childproc::End end;
    uint64_t last = sys::MonotonicMs();
    for (;;) {
        const auto got = records.Take();
        if (!got.empty()) last = sys::MonotonicMs();
        for (const std::vector<std::wstring>& f : got) {
            auto num = [&](size_t i) { return i < f.size() ? wcstoll(f[i].c_str(), nullptr, 10) : 0LL; };
            auto text = [&](size_t i) { return i < f.size() ? f[i] : std::wstring(); };
            const std::wstring& tag = f[0];
            if (tag == L"H") {
                started = true;
            } else if (tag == L"C") {
                pending = {text(1), text(4)};
                sink.Calling(pending.call.c_str(), static_cast<int>(num(2)), static_cast<int>(num(3)),
                             pending.field);
            } else if (tag == L"S") {
                pe.inRow = f.size() >= 3;
                pe.field = static_cast<int>(num(1));
                pe.unit = static_cast<int>(num(2));
            } else if (tag == L"N") {
                const uint64_t digest = wcstoull(text(1).c_str(), nullptr, 16);
                if (!g.fieldTable) g.fieldTable = digest;
                g.fieldCount = static_cast<int>(num(2));
                if (g.firstCount < 0) g.firstCount = g.fieldCount;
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
            } else if (tag == L"O") {
                sink.Output(text(1));
            } else if (tag == L"F") {
                done = true;
                EvalStatus& s = result.status;
                s.outcome = static_cast<EvalStatus::Outcome>(num(1));
                s.loadError = static_cast<unsigned long>(num(2));
                s.missingExport = text(3);
                s.loadMessage = text(8);
                s.pluginTicks += num(5);
                s.usedValueW = num(6) != 0;
                s.fieldTable = g.fieldTable;
                result.value = text(7);
                if (s.outcome == EvalStatus::FieldTableChanged)
                    g.tableChanged = true;
                else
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
        const uint64_t now = sys::MonotonicMs();
        unsigned timeout = ~0u;
        // until its first plugin call the process is still starting (slow on a busy machine)
        if (const uint64_t limit = !started || pending.call.empty() ? std::max(StartLimitMs, callLimit)
                                   : done                           ? std::max(AfterDoneLimitMs, callLimit)
                                                                    : callLimit) {
            if (now - last >= limit) {
                hung = true;
                break;
            }
            timeout = static_cast<unsigned>(limit - (now - last));
        }
        // While records come, they are collected a moment at a time: the process is not
        // asked to wake us for each. Else we sleep until it writes.
        sys::ChildProcess::Woke w;
        if (!got.empty()) {
            w = child.process.Wait(nullptr, stopEvent, std::min(timeout, CollectMs));
        } else if (ring.Asleep()) {
            // a look now and then all the same: the plugin may have written over the flag
            w = child.process.Wait(&ring.dataEvent(), stopEvent, std::min(timeout, AsleepMs));
            ring.Awake();
        } else {
            continue;
        }
        if (w == sys::ChildProcess::Woke::Ended) {
            processEnded = true;
        } else if (w == sys::ChildProcess::Woke::Stop) {
            child.process.Kill();
            child.process.End(ReapMs);
            pe.kind = ProcessEnd::Stopped;
            pe.head = L"Stopped in " + pending.Text();
            return pe;
        }
    }

    if (hung || end.damaged) child.process.Kill();
    end.status = child.process.End(ReapMs);
    if (clean) return pe;
    // What the plugin wrote before the end, in its place before the reason.
    OutputLines lines([&sink](const std::wstring& line) { sink.Output(line); });
    std::string left;
    child.output.ReadAvailable(left);
    lines.Bytes(left.data(), left.size());
    lines.Flush();

    pe.kind = ProcessEnd::Fault;
    pe.done = done;
    pe.hung = hung;
    if (!started) pe.inRow = false;
    // A crash outside every module while the library is being freed: its code is gone.
    if (pending.call == sys::FreeCallName() && end.crash.seen && end.crash.module.empty()) freed = true;
    pe.freed = freed;
    pe.crashed = end.crash.seen ? end.crash.what.kind != sys::Crash::Exit
                                : sys::DescribeExit(end.status).kind == sys::EndCause::Crash;
    const std::wstring where = freed ? std::wstring(L"after ") + sys::FreeCallName() : L"in " + pending.Text();
    if (hung && (!started || pending.call.empty())) {
        pe.head = L"The evaluation process gave no sign of life within " +
                  std::to_wstring(std::max(StartLimitMs, callLimit) / 1000) + L" s";
    } else if (hung) {
        const uint64_t limit = done ? std::max(AfterDoneLimitMs, callLimit) : callLimit;
        pe.head = L"No answer from " + pending.Text() + L" within " + std::to_wstring(limit / 1000) + L" s";
    } else {
        childproc::DescribeEnd(end, where, host, pe.head, pe.detail);
    }
    return pe;
}

}  // namespace

EvalResult EvaluateInChild(const EvalRequest& request, EvalSink& sink, void* stopEvent) {
    Gathered g;
    EvalResult& result = g.result;
    auto fatal = [&](const std::wstring& text, bool stops) {
        result.fatal.push_back(text);
        sink.Fatal(text);
        if (stops) {
            result.end = EvalResult::CutShort;
            result.reason = text;
        }
    };
    EvalResume resume;
    for (int restarts = 0;; ++restarts) {
        resume.fieldTable = g.fieldTable;
        const ProcessEnd pe = RunProcess(request, resume, sink, stopEvent, g);
        switch (pe.kind) {
            case ProcessEnd::Clean:
                if (g.tableChanged)
                    fatal(L"The plugin enumerated other fields in the new evaluation process (" +
                              std::to_wstring(g.fieldCount) + L" fields, " + std::to_wstring(g.firstCount) +
                              L" before); the evaluation was stopped",
                          true);
                return result;
            case ProcessEnd::Stopped:
                result.end = EvalResult::Stopped;
                result.reason = pe.head;
                return result;
            case ProcessEnd::NotStarted:
                fatal(pe.head, true);
                return result;
            case ProcessEnd::Fault:
                break;
        }
        const std::wstring text = pe.hung ? pe.head : pe.head + L"\n" + pe.detail;
        if (pe.done) {
            // Every row was told; the trouble came with the pause or after the freeing.
            if (pe.hung)
                result.warning = pe.head + L"; the evaluation process was ended";
            else if (pe.freed)
                result.warning =
                    text + (pe.crashed ? L": crash after the library was freed (code of the plugin still ran)" : L"");
            else
                result.warning = text + L", after the plugin's last call, before the library was freed";
            return result;
        }
        // A fault outside the rows (setting up, enumerating, unloading) would come again.
        const bool goOn = request.ResumeAfterFatal && pe.inRow && restarts < MaxRestarts;
        if (goOn) {
            fatal(text + L"; the evaluation goes on in a new evaluation process", false);
            resume.afterField = pe.field;
            resume.afterUnit = pe.unit;
        } else if (request.ResumeAfterFatal && pe.inRow) {
            fatal(text + L"; the evaluation was stopped after " + std::to_wstring(MaxRestarts) +
                      L" new evaluation processes",
                  true);
            return result;
        } else {
            fatal(text + L"; the evaluation was stopped", true);
            return result;
        }
    }
}
