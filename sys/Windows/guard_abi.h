/* The guard's C interface, shared by the C++ side (Guard.h) and the two guards. */
#ifndef VX_GUARD_ABI_H
#define VX_GUARD_ABI_H
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What the structured handler saw of the exception that ended the call. */
struct vx_fault {
    unsigned long code;
    void* address;        /* where it was raised */
    unsigned long params; /* number of exception parameters */
    uintptr_t info[2];    /* the first two (access violations: read/write/execute, address) */
};

/* Runs fn(ctx); 1 when it returned, 0 when an exception ended it (`fault` says which). */
int vx_guarded_call(void (*fn)(void* ctx), void* ctx, struct vx_fault* fault);

#ifdef __cplusplus
}
#else
#include <windows.h>
static inline void vx_fault_record(struct vx_fault* f, const EXCEPTION_RECORD* r) {
    f->code = r->ExceptionCode;
    f->address = r->ExceptionAddress;
    f->params = r->NumberParameters;
    f->info[0] = r->NumberParameters > 0 ? r->ExceptionInformation[0] : 0;
    f->info[1] = r->NumberParameters > 1 ? r->ExceptionInformation[1] : 0;
}
#endif
#endif
