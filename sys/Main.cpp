// The system's entry of a program: wmain on Windows (linked with -municode); main on Unix,
// the arguments taken as UTF-8.
#include "sys/Main.h"

#if defined(_WIN32)
#include "sys/Windows/Main.inc"
#else
#include "sys/Unix/Main.inc"
#endif
