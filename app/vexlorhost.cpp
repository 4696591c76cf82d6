// The evaluation process: one plugin evaluation per start, its steps streamed to the
// program that started it (plugin/EvalHost.cpp); or, in the check's role, the rules of one
// check (check/ProcessHost.cpp).
#include "check/Protocol.h"
#include "plugin/Evaluate.h"
#include "sys/Main.h"

int ProgramMain(int argc, wchar_t** argv) {
    if (int rc = 0; check::ServeAsEvaluationProcess(argc, argv, rc)) return rc;
    return EvalHostMain(argc, argv);  // says what it is for
}
