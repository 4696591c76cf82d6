#include "watch/FileWatch.h"

#if defined(_WIN32)
#include "watch/Windows/FileWatch.inc"
#else
#error "no system side of the file watch for this system yet"
#endif
