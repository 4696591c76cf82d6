// The evaluation process: one plugin evaluation per start, its steps streamed to the
// program that started it (plugin/EvalHost.cpp).
#include "plugin/Evaluate.h"

int wmain(int argc, wchar_t** argv) { return EvalHostMain(argc, argv); }
