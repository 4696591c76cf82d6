#include "sys/Library.h"

#if defined(_WIN32)
#include "sys/Windows/Library.inc"
#else
#include "sys/Unix/Library.inc"
#endif
