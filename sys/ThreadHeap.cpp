#include "sys/ThreadHeap.h"

#if defined(_WIN32)
#include "sys/Windows/ThreadHeap.inc"
#else
#include "sys/Unix/ThreadHeap.inc"
#endif
