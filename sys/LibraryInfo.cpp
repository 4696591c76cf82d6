#include "sys/LibraryInfo.h"

#if defined(_WIN32)
#include "sys/Windows/LibraryInfo.inc"
#else
#include "sys/Unix/LibraryInfo.inc"
#endif
