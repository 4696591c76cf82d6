#include "sys/Process.h"

#if defined(_WIN32)
#include "sys/Windows/Process.inc"
#else
#include "sys/Unix/Process.inc"
#endif
