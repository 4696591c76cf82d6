// Running the programs under test with their output captured, and what this process has
// loaded: the system's side.
#include "tests/test_support.h"

#if defined(_WIN32)
#include "Windows/TestProcess.inc"
#else
#include "Unix/TestProcess.inc"
#endif
