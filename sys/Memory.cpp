#include "sys/Memory.h"

#if defined(_WIN32)
#include "sys/Windows/Memory.inc"
#else
#include "sys/Unix/Memory.inc"
#endif
