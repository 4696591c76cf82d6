// The evaluation process: one plugin evaluation per start, its steps streamed to the
// program that started it (plugin/EvalHost.cpp); or, in the check's role, the rules of one
// check (check/ProcessHost.cpp).
#include <cwchar>

#include "check/Protocol.h"
#include "plugin/Evaluate.h"
#include "sys/Main.h"

int ProgramMain(int argc, wchar_t** argv) {
    if (argc >= 2 && wcscmp(argv[1], check::CheckHostArg) == 0) return check::CheckHostMain(argc, argv);
    return EvalHostMain(argc, argv);
}
