// The check as a role of the evaluation process: the argument it is started with, what it
// does there (check/CheckRole.cpp), and the fields of its request and findings. Its records
// are the RuleBegins, Finding, Verdict, NewProcess and SetUp kinds of engine/Records.h, with
// the engine's. The caller's side is RunCheck (check/CheckClient.cpp).
//
// The request, one line: plugin testFile ini timeoutSeconds workFolder rules (ids separated
// by commas).
#pragma once
#include <cwchar>
#include <string>
#include <vector>

#include "base/SProc.h"
#include "check/Check.h"
#include "engine/Serve.h"

namespace check {

// The argument that starts a program as the evaluation process in the check's role.
constexpr wchar_t CheckRoleArg[] = L"--check-process";
engine::Role& CheckRole();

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

// A Finding record's fields.
inline std::vector<std::wstring> EncodeFinding(const Finding& f) {
    return {Utf8ToWide(ResultName(f.level)),
            f.text,
            f.call,
            std::to_wstring(f.field),
            f.fieldName,
            std::to_wstring(f.unit),
            f.hasResult ? L"1" : L"0",
            std::to_wstring(f.result)};
}

inline Finding DecodeFinding(const engine::Record& g) {
    Finding f;
    auto num = [&](size_t i) { return static_cast<int>(g.num(i)); };
    f.level = ResultOf(g.text(0));
    f.text = g.text(1);
    f.call = g.text(2);
    f.field = num(3);
    f.fieldName = g.text(4);
    f.unit = num(5);
    f.hasResult = num(6) != 0;
    f.result = num(7);
    return f;
}

}  // namespace protocol
}  // namespace check
