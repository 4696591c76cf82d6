// Plugin calls run on a worker thread of their own: a stack of 16 MB with room reserved
// for handling its overflow, so that a stack overflow ends only the call (the worker is
// then replaced); COM initialised apartment-threaded as on the window's thread; abort()
// inside a call turned into an exception of that call. The caller waits for each call,
// answering messages that the plugin sends to its windows meanwhile.
//
// In the evaluation process the process itself is the isolation, and two thread switches a
// call (tens of microseconds under Wine) would cost more than most plugins' own work: there
// the calls run inline, on the calling thread, each on a fiber that has the same large stack
// and overflow room (replaced after an overflow). A plugin that ends that thread then ends
// the evaluation, as a crash nothing catches does.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>

#include "plugin/Guard.h"

class CallWorker {
  public:
    CallWorker() = default;
    ~CallWorker();
    CallWorker(const CallWorker&) = delete;
    CallWorker& operator=(const CallWorker&) = delete;

    // Runs fn(ctx) guarded on the worker and waits for it. False when an exception ended it
    // (or its thread): `fault` says what. `ticks`: QueryPerformanceCounter ticks inside fn.
    bool Run(void (*fn)(void*), void* ctx, GuardFault& fault, int64_t* ticks = nullptr);

    // The callable must own no objects with destructors (see GuardedCall).
    template <class F>
    bool Call(F&& f, GuardFault& fault, int64_t* ticks = nullptr) {
        using Fn = std::remove_reference_t<F>;
        return Run([](void* p) { (*static_cast<Fn*>(p))(); }, &f, fault, ticks);
    }

  private:
    enum class State { Idle, Pending, Done, Quit, Ended };
    static DWORD WINAPI Main(void* self);
    bool Start();
    void Retire();
    State Await(CONDITION_VARIABLE& cv, bool& sleeping, State a, State b, bool checkThread);
    void Post(State s, CONDITION_VARIABLE& cv, const bool& sleeping);

    HANDLE thread_ = nullptr;
    SRWLOCK lock_ = SRWLOCK_INIT;
    CONDITION_VARIABLE wake_ = CONDITION_VARIABLE_INIT;
    CONDITION_VARIABLE done_ = CONDITION_VARIABLE_INIT;
    std::atomic<State> state_{State::Idle};
    bool workerSleeping_ = false;  // under lock_
    bool callerSleeping_ = false;  // under lock_
    void (*fn_)(void*) = nullptr;
    void* ctx_ = nullptr;
    GuardFault* fault_ = nullptr;
    int64_t ticks_ = 0;
    bool ok_ = false;
};

// One guarded call on the calling thread, abort() included; what the worker runs.
bool RunGuardedHere(void (*fn)(void*), void* ctx, GuardFault& fault, int64_t* ticks = nullptr);

// From now on every CallWorker of this process runs its calls inline (see above).
void SetPluginCallsInline();
// Readies the calling thread for inline calls before the first one: COM and the call fiber.
void PrepareInlineCalls();
