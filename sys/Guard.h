// Runs a call into foreign code and catches what ends it: on Windows every structured
// exception (access violations, RaiseException codes, MSVC and Delphi throws among them,
// stack overflows); on Unix the signals of a fault (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGTRAP, SIGSYS) and abort(), and the plugin's exit(), _exit(), _Exit(), quick_exit() and
// pthread_exit() inside the call; on both, C++ exceptions that leave the plugin. An
// exception the plugin handles itself never arrives.
#pragma once
#include <cstdint>
#include <string>
#include <type_traits>

// Codes the guard reports beside the system's (Windows; kinds say the same on both).
constexpr unsigned long GuardCxxExceptionCode = 0x20474343;  // a C++ exception of a gcc-built plugin
constexpr unsigned long GuardAbortCode = 0xE0564142;         // abort() inside the call
constexpr unsigned long GuardThreadEndedCode = 0xE0565445;   // the call ended the thread it ran on
constexpr unsigned long GuardStackOverflowCode = 0xC00000FD;
constexpr unsigned long GuardAccessViolationCode = 0xC0000005;
constexpr unsigned long MsvcExceptionCode = 0xE06D7363;
constexpr unsigned long DelphiExceptionCode = 0x0EEDFADE;

enum class FaultKind {
    Access,         // an access violation; SIGSEGV, SIGBUS
    StackOverflow,  //
    Abort,          // abort()
    CxxException,   // a C++ exception out of the plugin
    ThreadEnded,    // the call ended its thread (ExitThread, pthread_exit)
    Exit,           // the plugin's exit() and kin inside the call (Unix)
    Script,         // a script's error, which its runtime caught (`text`)
    Other,          // any other exception or signal
};

// The exception that ended a guarded call, for messages.
struct GuardFault {
    FaultKind kind = FaultKind::Other;
    unsigned long code = 0;         // the exception code (Windows), the signal number (Unix)
    int subcode = 0;                // Unix: the signal's si_code; Exit: which function
    const void* address = nullptr;  // where it was raised (Exit: the call of the function)
    int access = -1;                // access faults: 0 read, 1 write, 8 execute; else -1
    uintptr_t target = 0;           // access faults: the address touched
    std::wstring module;            // the module holding `address`, without its folder
    uintptr_t offset = 0;           // `address` from the module's base
    unsigned long exitCode = 0;     // ThreadEnded, Exit: the status
    std::wstring text;              // Script: the runtime's message ("x.lua:12: attempt to ...")

    // "name.wdx+0x1a2b" or "0x..." where no module holds the address.
    std::wstring Where() const;
    // A short name: "access violation (write)", "SIGSEGV (address not mapped, address 0x0)",
    // "stack overflow", "C++ exception (MSVC)", "exit(7)", ...
    std::wstring Describe() const;
};

namespace sys {

// Runs fn(ctx) under the guard on the calling thread; false when something ended it
// (`fault` says what). Unix: sets up the signal handlers once per process and an
// alternate signal stack once per thread.
bool GuardedRun(void (*fn)(void*), void* ctx, GuardFault* fault);

// Sets up the guard now: before a plugin is loaded, so that a runtime that saves and puts
// back the handlers at its start (Free Pascal's) puts back ours.
void PrepareGuard();
// Puts the guard's handlers back where a plugin replaced them; whether all were in place.
bool RestoreGuard();

// A fault nothing guarded (another thread, code left running after the library was freed),
// or the plugin ending the process, as the evaluation process reports it before it ends.
struct Crash {
    enum Kind { Fault, Abort, Exit } kind = Fault;
    unsigned long code = 0;  // exception code or signal number; Exit: the status
    int subcode = 0;         // si_code; Exit: which function
    uintptr_t address = 0;   // the instruction (Exit: the call)
    uintptr_t target = 0;    // the address touched, where the system says it
    bool otherThread = false;  // not on the thread that called RunThread's function
};
// Told (on the crashing thread, with little stack and no safe heap) before the process
// ends with its default end for the cause. Set once, by the evaluation process.
using CrashHook = void (*)(const Crash& crash);
void SetCrashHook(CrashHook hook);

// The thread that makes the evaluation's calls: a crash elsewhere is "on another thread".
void MarkEvaluatingThread();
// The last fault raised on that thread, for a thread that ended without a word (Windows:
// a stack overflow under Wine ends a thread without reaching a handler). False when none.
bool LastFaultOfEvaluatingThread(Crash& crash);

// The text of a crash's cause: "exception 0xC0000005 (access violation)", "stack overflow
// (exception 0xC00000FD)", "SIGSEGV (address not mapped, address 0x0)", "exit(7)".
std::wstring CrashCause(const Crash& crash);

}  // namespace sys

// How messages write where something happened, on every system alike: addresses in lower-case
// hex ("0x7f3a10"), a place in a module as "name.wdx+0x1a2b" (exception codes, as Windows
// writes them, stay upper case: "0xC0000005").
std::wstring AddressText(uintptr_t address);
std::wstring PlaceText(const std::wstring& module, uintptr_t offset, uintptr_t address);

// The callable must own no objects with destructors: a fault leaves its frame without
// unwinding (Unix, x86) or unwound by the system (x64).
template <class F>
bool GuardedCall(F&& f, GuardFault* fault) {
    using Fn = std::remove_reference_t<F>;
    return sys::GuardedRun([](void* p) { (*static_cast<Fn*>(p))(); }, &f, fault);
}

template <class F>
bool GuardedCall(F&& f, unsigned long* code = nullptr) {
    GuardFault fault;
    const bool ok = GuardedCall(std::forward<F>(f), &fault);
    if (code) *code = ok ? 0 : fault.code;
    return ok;
}
