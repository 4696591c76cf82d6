#include "plugin/CallWorker.h"

#include <objbase.h>

#include <csignal>
#include <cstdlib>

namespace {

constexpr SIZE_T WorkerStack = 16u << 20;
// Room the system keeps for dispatching a stack overflow to the guard.
constexpr ULONG OverflowRoom = 64u << 10;
// How often a waiting caller checks that the worker still lives.
constexpr DWORD LivenessCheck = 100;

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

}  // namespace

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

DWORD WINAPI CallWorker::Main(void* self) {
    auto* w = static_cast<CallWorker*>(self);
    KeepOverflowRoom();
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    for (;;) {
        AcquireSRWLockExclusive(&w->lock_);
        while (w->state_ != State::Pending && w->state_ != State::Quit)
            SleepConditionVariableSRW(&w->wake_, &w->lock_, INFINITE, 0);
        if (w->state_ == State::Quit) {
            ReleaseSRWLockExclusive(&w->lock_);
            break;
        }
        void (*fn)(void*) = w->fn_;
        void* ctx = w->ctx_;
        ReleaseSRWLockExclusive(&w->lock_);

        GuardFault fault;
        int64_t ticks = 0;
        const bool ok = RunGuardedHere(fn, ctx, fault, &ticks);
        // An overflowed stack has used its reserve: this thread ends and the next call
        // gets a fresh one.
        const bool retire = !ok && fault.code == GuardStackOverflowCode;

        AcquireSRWLockExclusive(&w->lock_);
        w->ok_ = ok;
        w->ticks_ = ticks;
        if (!ok) *w->fault_ = fault;
        w->state_ = State::Done;
        ReleaseSRWLockExclusive(&w->lock_);
        WakeAllConditionVariable(&w->done_);
        if (retire) break;  // `w` may be gone from here on
    }
    if (SUCCEEDED(com)) CoUninitialize();
    return 0;
}

bool CallWorker::Start() {
    state_ = State::Idle;
    thread_ = CreateThread(nullptr, WorkerStack, Main, this, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    return thread_ != nullptr;
}

void CallWorker::Retire() {
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    thread_ = nullptr;
}

bool CallWorker::Run(void (*fn)(void*), void* ctx, GuardFault& fault, int64_t* ticks) {
    // Without a thread (none could be made) the call runs here, guarded as well.
    if (!thread_ && !Start()) return RunGuardedHere(fn, ctx, fault, ticks);

    AcquireSRWLockExclusive(&lock_);
    fn_ = fn;
    ctx_ = ctx;
    fault_ = &fault;
    state_ = State::Pending;
    WakeAllConditionVariable(&wake_);
    while (state_ != State::Done) {
        if (SleepConditionVariableSRW(&done_, &lock_, LivenessCheck, 0) ||
            WaitForSingleObject(thread_, 0) != WAIT_OBJECT_0)
            continue;
        // The thread ended inside the call (the plugin ended it, or the system could not
        // hand it an exception).
        ReleaseSRWLockExclusive(&lock_);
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
    state_ = State::Idle;
    const bool ok = ok_;
    if (ticks) *ticks = ticks_;
    ReleaseSRWLockExclusive(&lock_);
    if (!ok && fault.code == GuardStackOverflowCode) Retire();
    return ok;
}

CallWorker::~CallWorker() {
    if (!thread_) return;
    AcquireSRWLockExclusive(&lock_);
    state_ = State::Quit;
    ReleaseSRWLockExclusive(&lock_);
    WakeAllConditionVariable(&wake_);
    Retire();
}
