#include "sys/Clock.h"

#if defined(_WIN32)
#include "sys/Windows/Clock.inc"
#else
#include "sys/Unix/Clock.inc"
#endif
