// The two builds of one plugin, built from one source: Total Commander registers the
// 32-bit library, and its 64-bit build loads the registered path with "64" appended. Both
// should answer alike; the console's --builds, the check's rule `builds` and the window's
// "Compare with the other build" evaluate both and compare their rows.
#pragma once
#include <string>
#include <vector>

#include "plugin/Evaluate.h"
#include "plugin/RowDiff.h"

struct PluginBuilds {
    std::wstring x86, x64;  // the registered path, and it with "64" appended
};
// The pair a plugin's path belongs to: the registered path, or its 64-bit companion.
PluginBuilds BuildsOf(const std::wstring& plugin);

// Why this program cannot evaluate `library`, else empty: a 32-bit program cannot have a
// 64-bit library evaluated (the x64 build evaluates both widths).
std::wstring CannotEvaluate(const std::wstring& library);
// Why a process of this program's width cannot load `library`, else empty: it is built for
// the other width ("a 32-bit library: a 64-bit process cannot load it").
std::wstring OtherWidth(const std::wstring& library);

// One file evaluated by both builds, each in the evaluation process of its width, and
// what differs: `diff` holds the 64-bit build's rows against the 32-bit one's (before).
struct BuildsRun {
    EvalResult x86, x64;
    std::vector<RowRecord> x86Rows, x64Rows;
    std::vector<std::wstring> x86Exceptions, x64Exceptions;
    std::vector<RowDiff> diff;
};
// `request` names either build; TestFileName the file. `stopEvent` as for EvaluateInChild.
BuildsRun EvaluateBuilds(const EvalRequest& request, void* stopEvent = nullptr);
