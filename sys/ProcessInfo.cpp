#include "sys/ProcessInfo.h"

#if defined(_WIN32)
#include "sys/Windows/ProcessInfo.inc"
#else
#include "sys/Unix/ProcessInfo.inc"
#endif
