// The evaluation process: one request per start, its steps streamed to the program that
// started it, in the role its first argument names (app/EvaluationProcess.h).
#include "app/EvaluationProcess.h"
#include "engine/Serve.h"
#include "plugin/FieldsRole.h"
#include "sys/Main.h"

int ProgramMain(int argc, wchar_t** argv) {
    if (int rc = 0; ServeAsEvaluationProcess(argc, argv, rc)) return rc;
    return engine::Serve(FieldsRole(), argc, argv);  // says what it is for
}
