// The line protocol between the caller and an evaluation process. Each record is one
// UTF-8 line: a tag, then tab-separated fields with backslash, tab, CR and LF escaped.
//
// Caller to process, one line through a pipe (FieldsRequest): PluginPath TestFileName IniPath
// ReadFullText FieldFilter FloatMode ErrorsWorkaround afterField afterUnit fieldTable (hex;
// 0: any). Process to caller, through the ring of plugin/EvalRing.h:
//   H  pid                              the process runs
//   C  call field unit fieldName        before every plugin call
//   S  field unit                       a row begins; S alone: the rows are over. A fault
//                                       inside a row is resumed after it in a new process
//   N  digest count                     the field table is enumerated (FieldTableDigest)
//   R  field unit result called ticks caption unit type value fullTextIndex
//   E  message                          a plugin exception the guard caught
//   O  line                             a line the plugin wrote (stdout, stderr, debug output)
//   F  outcome loadError missingExport exceptions pluginTicks usedValueW value loadMessage
//                                       the final record, before the unload pause
//   X  code address module offset otherThread subcode target
//                                       an exception (Unix: a signal) nothing caught
//   Q  status function address module offset otherThread
//                                       the plugin ended the process (Unix: exit() and kin)
//   T  exitCode                         the evaluating thread ended without a trace
//   A                                   abort() was called
//   L  pauseTicks                       the library is freed
//   Z                                   the process ends on its own, next
#pragma once
#include <string>
#include <vector>

#include "base/SProc.h"
#include "plugin/Evaluate.h"

namespace evalproto {

// One record without its line end.
inline std::wstring Encode(const std::vector<std::wstring>& fields) {
    std::wstring out;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i) out += L'\t';
        out += EscapeLine(fields[i]);
    }
    return out;
}

inline std::vector<std::wstring> Decode(const std::wstring& line) {
    std::vector<std::wstring> fields(1);
    for (size_t i = 0; i < line.size(); ++i) {
        const wchar_t c = line[i];
        if (c == L'\t') {
            fields.emplace_back();
        } else if (c == L'\\' && i + 1 < line.size()) {
            const wchar_t e = line[++i];
            fields.back() += e == L't' ? L'\t' : e == L'r' ? L'\r' : e == L'n' ? L'\n' : e;
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

std::vector<std::wstring> FieldsRequest(const EvalRequest& request, const EvalResume& resume);
bool ParseFieldsRequest(const std::vector<std::wstring>& fields, EvalRequest& request, EvalResume& resume);

}  // namespace evalproto
