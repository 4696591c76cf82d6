/*
 * Gives engine::ServeRole the command line and the three roles; its result and exitCode pass
 * through unchanged.
 */
#include "app/EvaluationProcess.h"

#include "check/CheckRole.h"
#include "engine/Serve.h"
#include "plugin/ExportsRole.h"
#include "plugin/FieldsRole.h"

bool ServeAsEvaluationProcess(int argc, wchar_t** argv, int& exitCode) {
    return engine::ServeRole(argc, argv, {&FieldsRole(), &check::CheckRole(), &ExportsRole()}, exitCode);
}
