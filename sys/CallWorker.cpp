#include "sys/CallWorker.h"

#if defined(_WIN32)
#include "sys/Windows/CallWorker.inc"
#else
#include "sys/Unix/CallWorker.inc"
#endif
