/* x86 guard: a frame-based SEH registration linked into fs:[0]. On a first-pass
   exception the handler records it, unwinds the frames above it (running the plugin's
   own termination handlers) and jumps back into vx_guarded_call. */
#include <windows.h>

#include "guard_abi.h"

#ifndef EXCEPTION_UNWINDING
#define EXCEPTION_UNWINDING 0x2
#endif
#ifndef EXCEPTION_EXIT_UNWIND
#define EXCEPTION_EXIT_UNWIND 0x4
#endif

typedef struct GuardFrame {
    struct GuardFrame* prev; /* the two registration fields the system walks */
    void* handler;
    void* jump[5]; /* __builtin_setjmp buffer */
    struct vx_fault* fault;
} GuardFrame;

static EXCEPTION_DISPOSITION __cdecl guard_handler(EXCEPTION_RECORD* record, void* frame, CONTEXT* context,
                                                   void* dispatcher) {
    (void)context;
    (void)dispatcher;
    GuardFrame* f = (GuardFrame*)frame;
    if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND))
        return ExceptionContinueSearch;
    vx_fault_record(f->fault, record);
    RtlUnwind(frame, 0, record, 0);
    __builtin_longjmp(f->jump, 1);
}

int vx_guarded_call(void (*fn)(void*), void* ctx, struct vx_fault* fault) {
    GuardFrame frame;
    frame.handler = (void*)guard_handler;
    frame.fault = fault;
    __asm__ volatile("movl %%fs:0, %0" : "=r"(frame.prev));
    if (__builtin_setjmp(frame.jump)) {
        __asm__ volatile("movl %0, %%fs:0" : : "r"(frame.prev) : "memory");
        return 0;
    }
    __asm__ volatile("movl %0, %%fs:0" : : "r"(&frame) : "memory");
    fn(ctx);
    __asm__ volatile("movl %0, %%fs:0" : : "r"(frame.prev) : "memory");
    return 1;
}
