/* x64 guard. Compiled by clang, whose __try/__except emits proper SEH tables for this
   target; g++ has no reliable equivalent. */
#include <windows.h>

#include "guard_abi.h"

static int guard_filter(EXCEPTION_POINTERS* ep, struct vx_fault* fault) {
    const EXCEPTION_RECORD* r = ep->ExceptionRecord;
    /* gcc's own C++ exceptions (throw, unwind, forced unwind) belong to the catch-all
       around this frame */
    if ((r->ExceptionCode & 0xF0FFFFFFu) == 0x20474343u) return EXCEPTION_CONTINUE_SEARCH;
    vx_fault_record(fault, r);
    return EXCEPTION_EXECUTE_HANDLER;
}

int vx_guarded_call(void (*fn)(void*), void* ctx, struct vx_fault* fault) {
    __try {
        fn(ctx);
        return 1;
    } __except (guard_filter(GetExceptionInformation(), fault)) {
        return 0;
    }
}
