// The request of an evaluation, written by the caller and read by the evaluation process.
#include "plugin/EvalProtocol.h"

#include <cwchar>

#include "plugin/ChildProcess.h"

namespace evalproto {

// ParseFieldsRequest reads these values by position, so a change of order or number here must be
// made there too.
std::vector<std::wstring> FieldsRequest(const EvalRequest& r, const EvalResume& resume) {
    return {r.PluginPath,
            r.TestFileName,
            r.IniPath,
            r.ReadFullText ? L"1" : L"0",
            std::to_wstring(r.FieldFilter),
            std::to_wstring(r.FloatMode),
            r.ErrorsWorkaround ? L"1" : L"0",
            std::to_wstring(resume.afterField),
            std::to_wstring(resume.afterUnit),
            childproc::Hex(resume.fieldTable)};
}

bool ParseFieldsRequest(const std::vector<std::wstring>& f, EvalRequest& r, EvalResume& resume) {
    // A short request fails before anything is written to `r` or `resume`; fields past the tenth
    // are ignored.
    if (f.size() < 10) return false;
    r.PluginPath = f[0];
    r.TestFileName = f[1];
    r.IniPath = f[2];
    r.ReadFullText = f[3] == L"1";
    // Text without leading digits gives 0 rather than a failure; a minus sign is kept, so "-1"
    // comes back as -1.
    auto num = [&](size_t i) { return static_cast<int>(wcstol(f[i].c_str(), nullptr, 10)); };
    r.FieldFilter = num(4);
    r.FloatMode = num(5);
    r.ErrorsWorkaround = f[6] == L"1";
    resume.afterField = num(7);
    resume.afterUnit = num(8);
    // Not through `num`, which reads decimal and would cut the 64-bit digest to an int: "1F" gives
    // 31 here.
    resume.fieldTable = wcstoull(f[9].c_str(), nullptr, 16);
    return true;
}

}  // namespace evalproto
