#include "engine/Supervise.h"

#include <algorithm>
#include <condition_variable>
#include <cwchar>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/SProc.h"
#include "engine/Ring.h"
#include "sys/Clock.h"
#include "sys/Files.h"
#include "sys/Guard.h"
#include "sys/Library.h"
#include "sys/LibraryInfo.h"
#include "sys/OutputCapture.h"
#include "sys/Process.h"

namespace engine {

namespace {

constexpr uint64_t StartLimitMs = 60000;      // for the process to start, however slow the machine
constexpr uint64_t AfterDoneLimitMs = 30000;  // pause and freeing, when calls have no limit
constexpr uint64_t WaitSlackMs = 5000;        // beyond a wait the role announced
constexpr unsigned ReapMs = 5000;             // for an ended or killed process to go away
constexpr unsigned CollectMs = 2;             // records are taken this often while they come
constexpr unsigned AsleepMs = 50;             // and looked for this often while none come

std::wstring EnvironmentNow() { return sys::EnvironmentBlock(); }
std::wstring FolderNow() { return sys::CurrentFolder(); }

// A started evaluation process with its records' ring.
struct Child {
    sys::ChildProcess process;  // ends it, should it still run, when it goes
    sys::PipeEnd requestPipe;   // our end, held while it lives (its life line on Unix)
    Ring ring;                  // its records
    sys::PipeEnd output;        // the read end of the plugin's output pipe: what a dead process left in it
    unsigned long error = 0;
    std::wstring program, role, environment, folder;  // what it was started with
    bool startKnown = true;                           // false: they changed while it started
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
};

// Starts `program` in `role` (its first argument) with the request pipe's child end, the ring
// (mapping, data and space events) and both ends of the output pipe (argv[6], argv[7]:
// sys/OutputCapture.h) as its only inherited handles.
bool StartChild(const std::wstring& program, const wchar_t* role, Child& c) {
    constexpr size_t OutputPipeBytes = 1u << 20;  // what one plugin call may write before it waits
    sys::PipeEnd requestRead, outputWrite;
    if (!c.ring.Create() || !sys::MakePipe(requestRead, c.requestPipe) ||
        !sys::MakePipe(c.output, outputWrite, OutputPipeBytes)) {
        c.error = 0;
        return false;
    }
    const std::vector<sys::Native> pass = {requestRead.native(), c.ring.mapping(),  c.ring.dataEvent(),
                                           c.ring.spaceEvent(),  c.output.native(), outputWrite.native()};
    // What the process starts with is what this process has at the start. Another thread
    // may change it meanwhile (a spare is started on a thread of its own): then which of the
    // two the process got is unknown, and it is marked to serve no run.
    const std::wstring environment = EnvironmentNow(), folder = FolderNow();
    // A start can fail for a passing reason (under Wine, once, the system's "internal error");
    // where the reason stays, the second try fails as fast and says the same.
    if (!c.process.Start(program, role, pass, c.error) && !c.process.Start(program, role, pass, c.error))
        return false;
    c.program = program;
    c.role = role;
    c.environment = environment;
    c.folder = folder;
    c.startKnown = EnvironmentNow() == environment && FolderNow() == folder;
    return true;
}

// The records in the ring, split into lines as they arrive.
class RecordStream {
  public:
    explicit RecordStream(RingView& ring) : ring_(ring) {}
    // The records that arrived since the last call.
    std::vector<Record> Take() {
        std::vector<Record> out;
        if (!ring_.Take(buffer_)) return out;
        size_t start = 0, eol;
        while ((eol = buffer_.find('\n', start)) != std::string::npos) {
            out.emplace_back(buffer_.substr(start, eol - start));
            start = eol + 1;
        }
        buffer_.erase(0, start);
        return out;
    }

  private:
    RingView& ring_;
    std::string buffer_;
};

// An exception nothing in the process caught (its Crash record), or the plugin's own end of
// the process (its PluginExit record: Unix).
struct CrashSeen {
    bool seen = false;
    sys::Crash what;
    unsigned long long offset = 0;
    std::wstring module;
};

// What a process showed of its end: its records and how it ended.
struct EndSeen {
    CrashSeen crash;
    bool threadDied = false;  // the thread in the call ended without a trace
    unsigned long threadCode = 0;
    bool aborted = false;  // abort()
    bool damaged = false;  // the plugin wrote over the records
    sys::ExitStatus status;
    void Take(const Record& r);
};

void EndSeen::Take(const Record& r) {
    switch (r.kind()) {
        case Kind::Crash:
            crash.seen = true;
            crash.what = sys::Crash{};
            crash.what.code = static_cast<unsigned long>(r.hex(0));
            crash.what.address = static_cast<uintptr_t>(r.hex(1));
            crash.module = r.text(2);
            crash.offset = r.hex(3);
            crash.what.otherThread = r.num(4) != 0;
            crash.what.subcode = static_cast<int>(r.num(5));
            crash.what.target = static_cast<uintptr_t>(r.hex(6));
            break;
        case Kind::PluginExit:
            crash.seen = true;
            crash.what = sys::Crash{};
            crash.what.kind = sys::Crash::Exit;
            crash.what.code = static_cast<unsigned long>(r.num(0));
            crash.what.subcode = static_cast<int>(r.num(1));
            crash.what.address = static_cast<uintptr_t>(r.hex(2));
            crash.module = r.text(3);
            crash.offset = r.hex(4);
            crash.what.otherThread = r.num(5) != 0;
            break;
        case Kind::ThreadEnded:
            threadDied = true;
            threadCode = static_cast<unsigned long>(r.hex(0));
            break;
        case Kind::Aborted:
            aborted = true;
            break;
        default:
            break;
    }
}

std::wstring CrashPlace(const CrashSeen& c) {
    std::wstring s = L"at " + PlaceText(c.module, c.offset, c.what.address);
    if (c.module.empty()) s += L" (in no module)";
    if (c.what.otherThread) s += L" on another thread";
    return s;
}

// The head line ("Exception in ContentGetValue: Size", "Process ended ...", "Process lost
// ...") and the cause line for a process that ended `where` ("in ContentGetValue: Size"),
// `program` being the program it ran.
void DescribeEnd(const EndSeen& e, const std::wstring& where, const std::wstring& program, std::wstring& head,
                 std::wstring& detail) {
    if (e.damaged) {
        head = L"Process lost " + where;
        detail = L"the plugin wrote over the evaluation process's records";
    } else if (e.crash.seen && e.crash.what.kind == sys::Crash::Exit) {
        head = L"Process ended " + where;
        detail = sys::CrashCause(e.crash.what) + L" called " + CrashPlace(e.crash);
    } else if (e.crash.seen) {
        head = L"Exception " + where;
        detail = sys::CrashCause(e.crash.what) + L" " + CrashPlace(e.crash);
        // a fault in the evaluation process's own code: the plugin damaged its caller's memory
        if (!e.crash.module.empty() && SameTextAscii(e.crash.module, sys::FileNameOf(program)))
            detail +=
                L", in the caller's code after the plugin wrote where it should not (a buffer overrun?)";
    } else if (e.threadDied) {
        head = L"Exception " + where;
        detail = L"the thread in the call ended without a trace (exit code " + std::to_wstring(e.threadCode) +
                 L")";
    } else if (e.aborted) {
        head = L"Process ended " + where;
        detail = L"abort()";
    } else {
        const sys::EndCause cause = sys::DescribeExit(e.status);
        head = (cause.kind == sys::EndCause::Lost    ? L"Process lost "
                : cause.kind == sys::EndCause::Crash ? L"Exception "
                                                     : L"Process ended ") +
               where;
        detail = cause.text;
    }
}

std::mutex g_programLock;
std::wstring g_programPath;
bool g_programSelf = false;  // the running executable serves as its own evaluation process

std::mutex g_spareLock;
std::condition_variable g_spareReady;
bool g_spareOn = false;
std::wstring g_spareRole;
bool g_spareStarting = false;  // a start is under way (a run of its role waits for it)
std::unique_ptr<Child> g_spare;

void StartSpare(const std::wstring& program, const std::wstring& role) {
    {
        std::lock_guard<std::mutex> lock(g_spareLock);
        if (!g_spareOn || g_spareRole != role || g_spare || g_spareStarting) return;
        g_spareStarting = true;
    }
    auto c = std::make_unique<Child>();
    const bool ok = StartChild(program, role.c_str(), *c);
    {
        std::lock_guard<std::mutex> lock(g_spareLock);
        g_spareStarting = false;
        if (ok && g_spareOn && g_spareRole == role && !g_spare) g_spare = std::move(c);
    }
    g_spareReady.notify_all();
}

// The spare when it can serve this run; else it is ended and a new process starts. A spare
// of another role is left alone.
bool TakeChild(const std::wstring& program, const wchar_t* role, std::unique_ptr<Child>& out) {
    std::unique_ptr<Child> spare;
    {
        std::unique_lock<std::mutex> lock(g_spareLock);
        if (g_spareRole == role) {
            g_spareReady.wait(lock, [] { return !g_spareStarting; });
            spare = std::move(g_spare);
        }
    }
    if (spare && spare->startKnown && spare->program == program && spare->role == role &&
        spare->environment == EnvironmentNow() && spare->folder == FolderNow() && spare->process.Running()) {
        out = std::move(spare);
        return true;
    }
    spare.reset();
    out = std::make_unique<Child>();
    return StartChild(program, role, *out);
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

// What the engine knows of the process it watches, as its records and the client tell it.
struct Watch {
    bool started = false;    // its first record came
    bool anyCall = false;    // a plugin call was announced: the start is over
    bool freed = false;      // the library is freed
    bool clean = false;      // it said it ends on its own
    uint64_t waitUntil = 0;  // a wait the role announced ends then
    Pending pending;
    EndSeen end;
    Progress progress;
    bool done() const { return progress.done_; }
    void Sync() {
        if (std::exchange(progress.callOver_, false)) pending = {};
    }
};

namespace {

// One evaluation process from its start to its end.
ProcessEnd RunProcess(const Options& o, Client& client) {
    ProcessEnd pe;
    std::wstring missing;
    const std::wstring program = EvaluationProgramFor(o.library, missing);
    if (program.empty()) {
        pe.kind = ProcessEnd::NotStarted;
        pe.head = missing;
        return pe;
    }
    std::unique_ptr<Child> owned;
    if (!TakeChild(program, o.role, owned)) {
        pe.kind = ProcessEnd::NotStarted;
        pe.head = L"The evaluation process \"" + program + L"\" could not be started: " +
                  SystemMessage(owned->error, program);
        return pe;
    }
    Child& child = *owned;
    RingView& ring = child.ring.view();
    RecordStream records(ring);
    // The next spare starts with the role's last record (its start then overlaps the pause
    // and the freeing here), or as this process ends, on every way out.
    struct Next {
        std::wstring program, role;
        bool started = false;
        void Start() {
            if (std::exchange(started, true)) return;
            StartSpare(program, role);
        }
        ~Next() { Start(); }
    } next{program, o.role};
    child.requestPipe.Write(WideToUtf8(EncodeFields(client.Request())) + "\n");

    const uint64_t callLimit = o.callTimeoutSeconds > 0 ? o.callTimeoutSeconds * 1000ULL : 0;
    Watch w;
    bool hung = false, processEnded = false;
    auto startLimit = [&] { return std::max(StartLimitMs, callLimit); };
    // until its first plugin call the process is still starting (slow on a busy machine)
    auto starting = [&] { return !w.started || !w.anyCall; };
    auto limit = [&] {
        return starting() ? startLimit() : w.done() ? std::max(AfterDoneLimitMs, callLimit) : callLimit;
    };
    uint64_t last = sys::MonotonicMs();
    for (;;) {
        const std::vector<Record> got = records.Take();
        if (!got.empty()) last = sys::MonotonicMs();
        for (const Record& r : got) {
            switch (r.kind()) {
                case Kind::Hello:
                    w.started = true;
                    break;
                case Kind::Calling: {
                    const Call call{r.text(0), static_cast<int>(r.num(1)), static_cast<int>(r.num(2)),
                                    r.text(3)};
                    w.pending = {call.call, call.fieldName};
                    w.anyCall = true;
                    client.Calling(call);
                    break;
                }
                case Kind::Waiting:
                    w.waitUntil = sys::MonotonicMs() + static_cast<uint64_t>(r.num(0));
                    break;
                case Kind::Exception:
                    client.Exception(r.text(0));
                    break;
                case Kind::Output:
                    client.Output(r.text(0));
                    break;
                case Kind::Crash:
                case Kind::PluginExit:
                case Kind::ThreadEnded:
                case Kind::Aborted:
                    w.end.Take(r);
                    break;
                case Kind::Freed:
                    w.freed = true;
                    client.Freed(r.num(0));
                    break;
                case Kind::Ends:
                    w.clean = true;
                    break;
                default:
                    client.Take(r, w.progress);
                    w.Sync();
                    if (w.done()) next.Start();
                    break;
            }
        }
        if (ring.damaged()) {
            w.end.damaged = true;
            break;
        }
        // Whatever the process wrote is in the ring: after this last look nothing more comes.
        if (processEnded) break;
        const uint64_t now = sys::MonotonicMs();
        unsigned timeout = ~0u;
        if (const uint64_t l = limit()) {
            uint64_t deadline = last + l;
            if (w.waitUntil) deadline = std::max(deadline, w.waitUntil + WaitSlackMs);
            if (now >= deadline) {
                hung = true;
                break;
            }
            timeout = static_cast<unsigned>(std::min<uint64_t>(deadline - now, ~0u - 1));
        }
        // While records come, they are collected a moment at a time: the process is not
        // asked to wake us for each. Else we sleep until it writes.
        sys::ChildProcess::Woke woke;
        if (!got.empty()) {
            woke = child.process.Wait(nullptr, o.stopEvent, std::min(timeout, CollectMs));
        } else if (ring.Asleep()) {
            // a look now and then all the same: the plugin may have written over the flag
            woke = child.process.Wait(&ring.dataEvent(), o.stopEvent, std::min(timeout, AsleepMs));
            ring.Awake();
        } else {
            continue;
        }
        if (woke == sys::ChildProcess::Woke::Ended) {
            processEnded = true;
        } else if (woke == sys::ChildProcess::Woke::Stop) {
            child.process.Kill();
            child.process.End(ReapMs);
            pe.kind = ProcessEnd::Stopped;
            pe.started = w.started;
            pe.done = w.done();
            pe.head = L"Stopped in " + w.pending.Text();
            return pe;
        }
    }

    if (hung || w.end.damaged) child.process.Kill();
    w.end.status = child.process.End(ReapMs);
    pe.started = w.started;
    pe.done = w.done();
    if (w.clean) return pe;
    // What the plugin wrote before the end, in its place before the reason.
    OutputLines lines([&client](const std::wstring& line) { client.Output(line); });
    std::string left;
    child.output.ReadAvailable(left);
    lines.Bytes(left.data(), left.size());
    lines.Flush();

    pe.kind = ProcessEnd::Fault;
    pe.hung = hung;
    const EndSeen& end = w.end;
    // A crash outside every module while the library is being freed: its code is gone.
    pe.freed =
        w.freed || (w.pending.call == sys::FreeCallName() && end.crash.seen && end.crash.module.empty());
    pe.crashed = end.crash.seen ? end.crash.what.kind != sys::Crash::Exit
                                : sys::DescribeExit(end.status).kind == sys::EndCause::Crash;
    const std::wstring where =
        pe.freed ? std::wstring(L"after ") + sys::FreeCallName() : L"in " + w.pending.Text();
    if (hung && starting()) {
        pe.head = L"The evaluation process gave no sign of life within " +
                  std::to_wstring(startLimit() / 1000) + L" s";
    } else if (hung) {
        pe.head =
            L"No answer from " + w.pending.Text() + L" within " + std::to_wstring(limit() / 1000) + L" s";
    } else {
        DescribeEnd(end, where, program, pe.head, pe.detail);
    }
    return pe;
}

}  // namespace

void SetEvaluationProgramPath(const std::wstring& exe) {
    std::lock_guard<std::mutex> lock(g_programLock);
    g_programPath = exe;
}

std::wstring EvaluationProgramPath() {
    std::lock_guard<std::mutex> lock(g_programLock);
    if (!g_programPath.empty()) return g_programPath;
    const std::wstring program = ProgramPath();
    const std::wstring small = sys::FolderOf(program) + VX_EVALUATION_PROGRAM_FILE;  // the build names it
    // The small one starts faster (fewer libraries to load); it is a help, not a need.
    return g_programSelf && !FileExists(small) ? program : small;
}

std::wstring EvaluationProgramFor(const std::wstring& library, std::wstring& missing) {
#if defined(VX_EVALUATION_PROGRAM32_FILE)
    // A 64-bit process cannot load a 32-bit library: the x86 build's programs can, and any
    // of them serves as the evaluation process. The small one first, as it starts fastest;
    // each is taken only when it is a 32-bit program (the x64 console is vexlorc.exe too).
    if (!library.empty() && LibraryBits(library) == 32) {
        const std::wstring folder = sys::FolderOf(ProgramPath());
        for (const wchar_t* name : {VX_EVALUATION_PROGRAM32_FILE, L"vexlorc.exe", L"Vexlor.exe"}) {
            const std::wstring candidate = folder + name;
            if (FileExists(candidate) && LibraryBits(candidate) == 32) return candidate;
        }
        missing = L"The plugin \"" + library +
                  L"\" is a 32-bit library, evaluated by the 32-bit evaluation program: put " +
                  VX_EVALUATION_PROGRAM32_FILE L" of the x86 build beside this program (" + folder +
                  VX_EVALUATION_PROGRAM32_FILE L")";
        return {};
    }
#else
    (void)library, (void)missing;
#endif
    return EvaluationProgramPath();
}

void ServeAsItself() {
    std::lock_guard<std::mutex> lock(g_programLock);
    g_programSelf = true;
}

void KeepSpareProcess(const wchar_t* role, bool on) {
    std::unique_ptr<Child> old;
    {
        std::lock_guard<std::mutex> lock(g_spareLock);
        if (!on && g_spareRole != role) return;
        g_spareOn = on;
        if (on && g_spareRole != role) old = std::move(g_spare);
        g_spareRole = role;
        if (!on) old = std::move(g_spare);
    }
    if (!on) return;
    // Started on a thread of its own: the caller (the window starting up) goes on meanwhile.
    std::thread([program = EvaluationProgramPath(), role = std::wstring(role)] {
        StartSpare(program, role);
    }).detach();
}

void Run(const Options& options, Client& client) {
    for (;;) {
        const ProcessEnd end = RunProcess(options, client);
        const bool goOn = client.Ended(end);
        if (!goOn || end.kind == ProcessEnd::NotStarted || end.kind == ProcessEnd::Stopped) return;
    }
}

}  // namespace engine
