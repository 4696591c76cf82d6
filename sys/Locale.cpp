#include "sys/Locale.h"

#if defined(_WIN32)
#include "sys/Windows/Locale.inc"
#else
#include "sys/Unix/Locale.inc"
#endif
