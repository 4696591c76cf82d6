// Runs a call into foreign code and catches every exception it raises: access violations,
// RaiseException codes, and C++ exceptions that leave the plugin. An exception the plugin
// handles itself never arrives here.
#pragma once
#include <type_traits>

extern "C" int vx_guarded_call(void (*fn)(void* ctx), void* ctx, unsigned long* code);

// The code reported for a C++ exception caught by the catch-all below.
constexpr unsigned long GuardCxxExceptionCode = 0x20474343;

// The callable must own no objects with destructors: on a structured exception its frame
// is abandoned (x86) or unwound by the system (x64).
//
// C++ exceptions from gcc-built code are taken by a catch-all in this frame, not by the
// structured handler: gcc's runtime can only unwind through the plugin's cleanups towards
// a catching frame of its own kind; caught by a foreign __except it resumes an unwind
// that has no target and tears the whole stack down.
template <class F>
bool GuardedCall(F&& f, unsigned long* code = nullptr) {
    using Fn = std::remove_reference_t<F>;
    struct Ctx {
        Fn* fn;
        bool cxx;
    } ctx{&f, false};
    unsigned long c = 0;
    const int ok = vx_guarded_call(
        [](void* p) {
            auto* x = static_cast<Ctx*>(p);
            try {
                (*x->fn)();
            } catch (...) {
                x->cxx = true;
            }
        },
        &ctx, &c);
    if (ctx.cxx) c = GuardCxxExceptionCode;
    if (code) *code = c;
    return ok != 0 && !ctx.cxx;
}
