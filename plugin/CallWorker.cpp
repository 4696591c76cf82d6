#include "plugin/CallWorker.h"

#include <objbase.h>

#include <csignal>
#include <cstdlib>

namespace {

constexpr SIZE_T WorkerStack = 16u << 20;
// Room the system keeps for dispatching a stack overflow to the guard.
constexpr ULONG OverflowRoom = 64u << 10;
// How often a caller waiting for a call checks that the worker still lives and answers
// messages sent to its windows.
constexpr DWORD CallerCheck = 10;

int64_t Ticks() {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t.QuadPart;
}

// The C runtime's abort() raises SIGABRT first; plugins share msvcrt.dll, and with it this
// handler. Turning the signal into a structured exception hands it to the guard of the
// call instead of ending the process.
void __cdecl OnAbort(int) { RaiseException(GuardAbortCode, EXCEPTION_NONCONTINUABLE, 0, nullptr); }

// Keeps room for handling a stack overflow on this thread. Windows raises the overflow
// when the stack's guard page comes within that room of the end. Wine commits a thread's
// whole stack and guards only its last page, so the overflow would arrive with no room
// left and end the thread: a guard page above the room makes Wine grow the stack page by
// page from there and raise the overflow in time. On Windows that page is not committed
// yet and stays as it is.
void KeepOverflowRoom() {
    ULONG room = OverflowRoom;
    SetThreadStackGuarantee(&room);
    MEMORY_BASIC_INFORMATION stack;
    if (!VirtualQuery(&stack, &stack, sizeof stack)) return;
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    char* page = static_cast<char*>(stack.AllocationBase) + 2 * si.dwPageSize + OverflowRoom;
    MEMORY_BASIC_INFORMATION at;
    if (!VirtualQuery(page, &at, sizeof at) || at.State != MEM_COMMIT || (at.Protect & PAGE_GUARD)) return;
    DWORD old;
    VirtualProtect(page, si.dwPageSize, PAGE_READWRITE | PAGE_GUARD, &old);
}

std::atomic<bool> g_inline{false};

// The calling thread's inline calls: the thread turned into a fiber, and the fiber the calls
// run on. Switching between the two is a user-mode context switch.
struct CallFiber {
    void* caller = nullptr;
    void* fiber = nullptr;
    bool com = false;
    void (*fn)(void*) = nullptr;
    void* ctx = nullptr;
    GuardFault* fault = nullptr;
    int64_t ticks = 0;
    bool ok = false;

    static void WINAPI Main(void* self) {
        auto* f = static_cast<CallFiber*>(self);
        KeepOverflowRoom();
        for (;;) {
            f->ok = RunGuardedHere(f->fn, f->ctx, *f->fault, &f->ticks);
            SwitchToFiber(f->caller);
        }
    }

    bool Ready() {
        if (!com) {  // as on the worker; for the thread's life (the evaluation process's)
            CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
            com = true;
        }
        if (!caller) caller = ConvertThreadToFiber(nullptr);
        if (caller && !fiber) fiber = CreateFiberEx(0, WorkerStack, FIBER_FLAG_FLOAT_SWITCH, Main, this);
        return caller && fiber;
    }

    bool Run(void (*call)(void*), void* context, GuardFault& out, int64_t* spent) {
        if (!Ready()) return RunGuardedHere(call, context, out, spent);
        fn = call;
        ctx = context;
        fault = &out;
        SwitchToFiber(fiber);
        if (spent) *spent = ticks;
        // An overflowed stack has used its reserve: the next call gets a fresh one.
        if (!ok && out.code == GuardStackOverflowCode) {
            DeleteFiber(fiber);
            fiber = nullptr;
        }
        return ok;
    }
};
thread_local CallFiber t_calls;

}  // namespace

void SetPluginCallsInline() { g_inline = true; }
void PrepareInlineCalls() { t_calls.Ready(); }

bool RunGuardedHere(void (*fn)(void*), void* ctx, GuardFault& fault, int64_t* ticks) {
    const auto previous = signal(SIGABRT, OnAbort);
    // no "abnormal program termination" box before the signal
    const int mode = _set_error_mode(_OUT_TO_STDERR);
    const int64_t t0 = Ticks();
    const bool ok = GuardedCall([fn, ctx] { fn(ctx); }, &fault);
    if (ticks) *ticks = Ticks() - t0;
    _set_error_mode(mode);
    signal(SIGABRT, previous);
    return ok;
}

// Waits until the state is one of the two. Spinning first was tried: on a loaded machine
// it costs more than the sleep and wake it saves.
CallWorker::State CallWorker::Await(CONDITION_VARIABLE& cv, bool& sleeping, State a, State b,
                                    bool checkThread) {
    AcquireSRWLockExclusive(&lock_);
    sleeping = true;
    State s;
    while ((s = state_.load(std::memory_order_acquire)) != a && s != b) {
        if (SleepConditionVariableSRW(&cv, &lock_, checkThread ? CallerCheck : INFINITE, 0) || !checkThread)
            continue;
        if (WaitForSingleObject(thread_, 0) == WAIT_OBJECT_0) {
            s = State::Ended;
            break;
        }
        // A plugin may send to our windows (the window in front as its message box's
        // owner): answer sent messages, leave everything else queued.
        ReleaseSRWLockExclusive(&lock_);
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        AcquireSRWLockExclusive(&lock_);
    }
    sleeping = false;
    ReleaseSRWLockExclusive(&lock_);
    return s;
}

// Sets the state and wakes the other side if it sleeps.
void CallWorker::Post(State s, CONDITION_VARIABLE& cv, const bool& sleeping) {
    AcquireSRWLockExclusive(&lock_);
    state_.store(s, std::memory_order_release);
    const bool wake = sleeping;
    ReleaseSRWLockExclusive(&lock_);
    if (wake) WakeAllConditionVariable(&cv);
}

DWORD WINAPI CallWorker::Main(void* self) {
    auto* w = static_cast<CallWorker*>(self);
    KeepOverflowRoom();
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    for (;;) {
        if (w->Await(w->wake_, w->workerSleeping_, State::Pending, State::Quit, false) == State::Quit) break;
        GuardFault fault;
        int64_t ticks = 0;
        const bool ok = RunGuardedHere(w->fn_, w->ctx_, fault, &ticks);
        // An overflowed stack has used its reserve: this thread ends and the next call
        // gets a fresh one.
        const bool retire = !ok && fault.code == GuardStackOverflowCode;
        w->ok_ = ok;
        w->ticks_ = ticks;
        if (!ok) *w->fault_ = std::move(fault);
        w->Post(State::Done, w->done_, w->callerSleeping_);
        if (retire) break;  // `w` may be gone from here on
    }
    if (SUCCEEDED(com)) CoUninitialize();
    return 0;
}

bool CallWorker::Start() {
    state_.store(State::Idle);
    thread_ = CreateThread(nullptr, WorkerStack, Main, this, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    return thread_ != nullptr;
}

void CallWorker::Retire() {
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    thread_ = nullptr;
}

bool CallWorker::Run(void (*fn)(void*), void* ctx, GuardFault& fault, int64_t* ticks) {
    if (g_inline) return t_calls.Run(fn, ctx, fault, ticks);
    // Without a thread (none could be made) the call runs here, guarded as well.
    if (!thread_ && !Start()) return RunGuardedHere(fn, ctx, fault, ticks);

    fn_ = fn;
    ctx_ = ctx;
    fault_ = &fault;
    Post(State::Pending, wake_, workerSleeping_);
    if (Await(done_, callerSleeping_, State::Done, State::Done, true) == State::Ended) {
        // The thread ended inside the call (the plugin ended it, or the system could not
        // hand it an exception).
        DWORD exitCode = 0;
        GetExitCodeThread(thread_, &exitCode);
        CloseHandle(thread_);
        thread_ = nullptr;
        fault = GuardFault{};
        fault.code = GuardThreadEndedCode;
        fault.exitCode = exitCode;
        if (ticks) *ticks = 0;
        return false;
    }
    state_.store(State::Idle, std::memory_order_relaxed);
    const bool ok = ok_;
    if (ticks) *ticks = ticks_;
    if (!ok && fault.code == GuardStackOverflowCode) Retire();
    return ok;
}

CallWorker::~CallWorker() {
    if (!thread_) return;
    Post(State::Quit, wake_, workerSleeping_);
    Retire();
}
