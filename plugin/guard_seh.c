/* x64 guard. Compiled by clang, whose __try/__except emits proper SEH tables for this
   target; g++ has no reliable equivalent. */
#include <windows.h>

int vx_guarded_call(void (*fn)(void*), void* ctx, unsigned long* code) {
    __try {
        fn(ctx);
        return 1;
    } __except (*code = GetExceptionCode(), EXCEPTION_EXECUTE_HANDLER) {
        return 0;
    }
}
