// The exports report as a role of the evaluation process: the argument it is started with,
// what it does there (plugin/ExportsRole.cpp), and its request, one line: pluginPath iniPath
// errorsWorkaround. Its records are the Library, Detect, Field, Flags, SortOrder and
// Reported kinds of engine/Records.h, each sent as soon as the report has it, with the
// engine's. The caller's side is QueryPluginCapabilitiesInChild (plugin/Exports.h,
// plugin/ExportsClient.cpp).
#pragma once
#include "engine/Records.h"
#include "engine/Serve.h"

// The argument that starts a program as the evaluation process in the exports report's role.
constexpr wchar_t ExportsRoleArg[] = L"--exports-process";
engine::Role& ExportsRole();
