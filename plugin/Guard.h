// Runs a call into foreign code and catches every exception it raises: access violations,
// RaiseException codes (MSVC and Delphi throws among them), stack overflows, and C++
// exceptions that leave the plugin. An exception the plugin handles itself never arrives.
#pragma once
#include <cstdint>
#include <string>
#include <type_traits>

#include "plugin/guard_abi.h"

// Codes the guard reports beside the system's.
constexpr unsigned long GuardCxxExceptionCode = 0x20474343;  // a C++ exception of a gcc-built plugin
constexpr unsigned long GuardAbortCode = 0xE0564142;         // abort() inside the call
constexpr unsigned long GuardThreadEndedCode = 0xE0565445;   // the call ended the thread it ran on
constexpr unsigned long GuardStackOverflowCode = 0xC00000FD;
constexpr unsigned long GuardAccessViolationCode = 0xC0000005;
constexpr unsigned long MsvcExceptionCode = 0xE06D7363;
constexpr unsigned long DelphiExceptionCode = 0x0EEDFADE;

// The exception that ended a guarded call, for messages.
struct GuardFault {
    unsigned long code = 0;
    const void* address = nullptr;  // where it was raised
    int access = -1;                // access violations: 0 read, 1 write, 8 execute; else -1
    uintptr_t target = 0;           // access violations: the address touched
    std::wstring module;            // the module holding `address`, without its folder
    uintptr_t offset = 0;           // `address` from the module's base
    unsigned long exitCode = 0;     // GuardThreadEndedCode: the thread's exit code

    // "name.wdx+0x1a2b" or "0x..." where no module holds the address.
    std::wstring Where() const;
    // A short name of the code: "access violation", "stack overflow", "C++ exception (MSVC)", ...
    std::wstring Describe() const;
};

// Fills `fault` from the handler's record; resolves the module while it is still loaded.
void FillGuardFault(const vx_fault& raw, GuardFault& fault);

// The callable must own no objects with destructors: on a structured exception its frame
// is abandoned (x86) or unwound by the system (x64).
//
// C++ exceptions from gcc-built code are taken by a catch-all outside the structured
// handler, which lets them pass: gcc's runtime can only unwind through the plugin's
// cleanups towards a catching frame of its own kind; caught by a foreign __except it
// resumes an unwind that has no target and tears the whole stack down.
template <class F>
bool GuardedCall(F&& f, GuardFault* fault) {
    using Fn = std::remove_reference_t<F>;
    vx_fault raw{};
    int ok = 0;
    bool cxx = false;
    try {
        ok = vx_guarded_call([](void* p) { (*static_cast<Fn*>(p))(); }, &f, &raw);
    } catch (...) {
        cxx = true;
    }
    if (cxx) {
        raw = vx_fault{};
        raw.code = GuardCxxExceptionCode;
    }
    if (fault && (cxx || !ok)) FillGuardFault(raw, *fault);
    return ok != 0 && !cxx;
}

template <class F>
bool GuardedCall(F&& f, unsigned long* code = nullptr) {
    GuardFault fault;
    const bool ok = GuardedCall(std::forward<F>(f), &fault);
    if (code) *code = ok ? 0 : fault.code;
    return ok;
}
