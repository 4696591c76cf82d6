// The check's records between the caller and the evaluation process, over the line
// protocol of plugin/EvalProtocol.h.
//
// Caller to process, one line: plugin testFile ini timeoutSeconds workFolder rules (ids
// separated by commas).
// Process to caller:
//   H pid                     the process runs
//   B rule fatal              a rule starts; a fatal fault inside it counts as `fatal`
//   C call field unit name    before every plugin call
//   W ms                      the rule waits up to ms for a call it watches itself
//   G level text call field fieldName unit hasResult result   a finding of the rule
//   R rule result             the rule's verdict, after its findings
//   P                         the rules after this one need a new process
//   S outcome loadError missingExport loadMessage   how the plugin could be set up
//   Z                         the process ends on its own, next
// and X, A, T as the evaluation's.
#pragma once
#include <cwchar>
#include <string>
#include <vector>

#include "check/Check.h"
#include "base/SProc.h"

namespace check {

// The argument that starts an executable as the evaluation process in the check's role.
constexpr wchar_t CheckHostArg[] = L"--check-process";
// The process's main: argv[1] is CheckHostArg. Returns its exit code.
int CheckHostMain(int argc, wchar_t** argv);

// First thing in the main of each program that can serve as the evaluation process (the
// window, vexlorc, vexlorhost): runs the role its arguments ask for, the evaluation's or the
// check's, and returns true with the role's exit code; otherwise false, and the program
// stands in for the small evaluation program wherever that one is not beside it.
bool ServeAsEvaluationProcess(int argc, wchar_t** argv, int& exitCode);

namespace protocol {

inline std::vector<std::wstring> EncodeRequest(const CheckRequest& r) {
    std::wstring rules;
    for (const std::string& id : r.rules) rules += (rules.empty() ? L"" : L",") + Utf8ToWide(id);
    return {r.plugin, r.testFile, r.ini, std::to_wstring(r.timeoutSeconds), r.workFolder, rules};
}

inline bool DecodeRequest(const std::vector<std::wstring>& f, CheckRequest& r) {
    if (f.size() < 6) return false;
    r.plugin = f[0];
    r.testFile = f[1];
    r.ini = f[2];
    r.timeoutSeconds = static_cast<int>(wcstol(f[3].c_str(), nullptr, 10));
    r.workFolder = f[4];
    r.rules.clear();
    std::wstring rest = f[5];
    while (!rest.empty()) {
        const size_t comma = rest.find(L',');
        r.rules.push_back(WideToUtf8(rest.substr(0, comma)));
        rest = comma == std::wstring::npos ? std::wstring() : rest.substr(comma + 1);
    }
    return true;
}

inline Result ResultOf(const std::wstring& name) {
    if (name == L"fail") return Result::Fail;
    if (name == L"warn") return Result::Warn;
    if (name == L"n/a") return Result::NotApplicable;
    return Result::Pass;
}

inline std::vector<std::wstring> EncodeFinding(const Finding& f) {
    return {L"G",
            Utf8ToWide(ResultName(f.level)),
            f.text,
            f.call,
            std::to_wstring(f.field),
            f.fieldName,
            std::to_wstring(f.unit),
            f.hasResult ? L"1" : L"0",
            std::to_wstring(f.result)};
}

inline Finding DecodeFinding(const std::vector<std::wstring>& g) {
    Finding f;
    auto text = [&](size_t i) { return i < g.size() ? g[i] : std::wstring(); };
    auto num = [&](size_t i) { return i < g.size() ? static_cast<int>(wcstol(g[i].c_str(), nullptr, 10)) : 0; };
    f.level = ResultOf(text(1));
    f.text = text(2);
    f.call = text(3);
    f.field = num(4);
    f.fieldName = text(5);
    f.unit = num(6);
    f.hasResult = num(7) != 0;
    f.result = num(8);
    return f;
}

}  // namespace protocol
}  // namespace check
