// The field evaluation as a role of the evaluation process: the argument it is started
// with, what it does there (plugin/FieldsRole.cpp), and its request, one line through the
// request pipe: PluginPath TestFileName IniPath ReadFullText FieldFilter FloatMode
// ErrorsWorkaround afterField afterUnit fieldTable (hex; 0: any), and over many files on one
// load the resume point's file and the files. Its records are the RowBegins, Enumerated, Row,
// Evaluated, FileBegins and FileEnds kinds of engine/Records.h, with the engine's.
// The caller's side is EvaluateInChild (plugin/Evaluate.h, plugin/FieldsClient.cpp).
#pragma once
#include "engine/Records.h"
#include "engine/Serve.h"
#include "plugin/Evaluate.h"

// The argument that starts a program as the evaluation process in the field evaluation's role.
constexpr wchar_t FieldsRoleArg[] = L"--evaluation-process";
engine::Role& FieldsRole();

engine::Fields FieldsRequest(const EvalRequest& request, const EvalResume& resume);
// Over many files on one load: the same, then the file the resume point is in and the files.
engine::Fields FilesRequest(const EvalRequest& request, const std::vector<std::wstring>& files,
                            const EvalResume& resume);
// `files` is left empty for a request of one file.
bool ParseFieldsRequest(const engine::Fields& fields, EvalRequest& request, EvalResume& resume,
                        std::vector<std::wstring>& files);
