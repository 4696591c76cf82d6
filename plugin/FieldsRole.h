// The field evaluation as a role of the evaluation process: the argument it is started
// with, what it does there (plugin/FieldsRole.cpp), and its request, one line through the
// request pipe: PluginPath TestFileName IniPath ReadFullText FieldFilter FloatMode
// ErrorsWorkaround afterField afterUnit fieldTable (hex; 0: any). Its records are the
// RowBegins, Enumerated, Row and Evaluated kinds of engine/Records.h, with the engine's.
// The caller's side is EvaluateInChild (plugin/Evaluate.h, plugin/FieldsClient.cpp).
#pragma once
#include "engine/Records.h"
#include "engine/Serve.h"
#include "plugin/Evaluate.h"

// The argument that starts a program as the evaluation process in the field evaluation's role.
constexpr wchar_t FieldsRoleArg[] = L"--evaluation-process";
engine::Role& FieldsRole();

engine::Fields FieldsRequest(const EvalRequest& request, const EvalResume& resume);
bool ParseFieldsRequest(const engine::Fields& fields, EvalRequest& request, EvalResume& resume);
