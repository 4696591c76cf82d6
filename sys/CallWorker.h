// Where plugin calls run, and the threads they run on.
//
// Windows: in this process each call runs on a worker thread of its own: a stack of 16 MB
// with room reserved for handling its overflow, so that a stack overflow ends only the call
// (the worker is then replaced); COM initialised apartment-threaded as on the window's
// thread; abort() inside a call turned into an exception of that call. The caller waits for
// each call, answering messages that the plugin sends to its windows meanwhile. In the
// evaluation process the process itself is the isolation, and two thread switches a call
// (tens of microseconds under Wine) would cost more than most plugins' own work: there the
// calls run inline, on the calling thread, each on a fiber that has the same large stack and
// overflow room (replaced after an overflow). A plugin that ends that thread then ends the
// evaluation, as a crash nothing catches does.
//
// Unix: the calls run inline on the evaluating thread, in this process as in the evaluation
// process: a thread of 16 MB with an alternate signal stack (RunOnCallingThread), on which a
// stack overflow is caught and leaves the thread usable; a hand-over to a worker would cost
// more per call than the 1 ms per 100 calls the tester may add.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>

#include "sys/Guard.h"

class CallWorker {
  public:
    CallWorker();
    ~CallWorker();
    CallWorker(const CallWorker&) = delete;
    CallWorker& operator=(const CallWorker&) = delete;

    // Runs fn(ctx) guarded and waits for it. False when an exception ended it (or its
    // thread): `fault` says what. `ticks`: sys::Ticks inside fn.
    bool Run(void (*fn)(void*), void* ctx, GuardFault& fault, int64_t* ticks = nullptr);

    // The callable must own no objects with destructors (see GuardedCall).
    template <class F>
    bool Call(F&& f, GuardFault& fault, int64_t* ticks = nullptr) {
        using Fn = std::remove_reference_t<F>;
        return Run([](void* p) { (*static_cast<Fn*>(p))(); }, &f, fault, ticks);
    }

    struct System;

  private:
    std::unique_ptr<System> system_;
};

// One guarded call on the calling thread, abort() included; what the worker runs.
bool RunGuardedHere(void (*fn)(void*), void* ctx, GuardFault& fault, int64_t* ticks = nullptr);

// From now on every CallWorker of this process runs its calls inline (see above).
void SetPluginCallsInline();
// Readies the calling thread for inline calls before the first one: COM and the call fiber
// (Windows), the alternate signal stack (Unix).
void PrepareInlineCalls();

namespace sys {

// Runs fn(ctx) on a thread fit to make an evaluation's plugin calls from, and returns when
// it has: the calling thread on Windows (the calls go to the worker); on Unix a new thread
// of 16 MB, unless the calling thread is such a thread already.
void RunOnCallingThread(void (*fn)(void*), void* ctx);

// The evaluation process's evaluating thread: runs fn(arg) on a thread of its own (marked as
// the evaluating one, see MarkEvaluatingThread) and waits for its end. False when the thread
// ended without returning from fn: `exitCode` then holds its exit code, and `lastFault` the
// last fault raised on it where the system keeps one.
struct ThreadEnd {
    bool started = false;
    bool returned = false;
    unsigned long exitCode = 0;
    bool faulted = false;
    Crash lastFault;
};
ThreadEnd RunEvaluatingThread(void (*fn)(void*), void* arg);

// A thread with a large stack for plugin calls, running `body`. Join waits at most `ms`
// (negative: for ever) and says whether the thread has ended; a thread that has not is left
// running.
class PluginThread {
  public:
    explicit PluginThread(std::function<void()> body);
    ~PluginThread();
    PluginThread(const PluginThread&) = delete;
    PluginThread& operator=(const PluginThread&) = delete;
    bool Join(double ms);
    bool Ended() const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace sys
