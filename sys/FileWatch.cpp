#include "sys/FileWatch.h"

#if defined(_WIN32)
#include "sys/Windows/FileWatch.inc"
#else
#include "sys/Unix/FileWatch.inc"
#endif
