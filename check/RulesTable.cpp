// The rules on what the plugin declares: its field table, its flags, its detect string.
#include <algorithm>
#include <map>

#include "check/Platform.h"
#include "check/Rules.h"
#include "base/SProc.h"
#include "plugin/Exports.h"
#include "plugin/wdxProc.h"

namespace check {

namespace {

bool KnownType(int type) { return type >= ft_numeric_32 && type <= ft_fulltextw; }

// Whether what the host substitutes suits the field's type.
bool SubstituteFits(int kind, int type) {
    const bool number = type == ft_numeric_32 || type == ft_numeric_64 || type == ft_numeric_floating;
    switch (kind) {
        case contflags_substsize:
            return number;
        case contflags_substdatetime:
            return type == ft_datetime;
        case contflags_substdate:
            return type == ft_date;
        case contflags_substtime:
            return type == ft_time;
        case contflags_substattributes:
            return type == ft_numeric_32 || type == ft_numeric_64;
        case contflags_substattributestr:
            return type == ft_string || type == ft_stringw;
        case contflags_passthrough_size_float:
            return type == ft_numeric_floating;
        default:
            return true;
    }
}

std::wstring Chars(const std::wstring& s, const wchar_t* bad) {
    std::wstring found;
    for (const wchar_t* b = bad; *b; ++b)
        if (s.find(*b) != std::wstring::npos) found += (found.empty() ? L"\"" : L", \"") + std::wstring(1, *b) + L"\"";
    return found;
}

void CheckUnits(Context& c, const FieldInfo& f) {
    const wchar_t* what = f.type == ft_multiplechoice ? L"choice" : L"unit";
    if (f.type == ft_multiplechoice && f.units.empty()) {
        c.At(c.Fail(L"field " + FieldLabel(f) + L" is ft_multiplechoice but lists no choices in Units"),
             L"ContentGetSupportedField", f.index);
        return;
    }
    if (f.units.empty()) return;
    std::wstring rest = f.units;
    const int n = CountChar(rest, L'|') + 1;
    for (int j = 0; j < n; ++j) {
        const std::wstring name = CutToken(rest);
        if (name.empty() && n > 1) {
            c.At(c.Fail(L"field " + FieldLabel(f) + L": " + what + L" " + std::to_wstring(j) + L" of " +
                        Quote(f.units) + L" is empty"),
                 L"ContentGetSupportedField", f.index);
        } else if (f.type != ft_multiplechoice) {
            const std::wstring bad = Chars(name, L".:");
            if (!bad.empty())
                c.At(c.Fail(L"field " + FieldLabel(f) + L": unit " + Quote(name) + L" holds " + bad +
                            L", which unit names may not"),
                     L"ContentGetSupportedField", f.index);
        }
    }
}

bool SameTable(const std::vector<FieldInfo>& a, const std::vector<FieldInfo>& b, std::wstring& difference) {
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        if (i >= a.size() || i >= b.size()) {
            difference = L"the first time " + std::to_wstring(a.size()) + L" fields, the second time " +
                         std::to_wstring(b.size());
            return false;
        }
        const FieldInfo &x = a[i], &y = b[i];
        if (x.name != y.name || x.units != y.units || x.type != y.type) {
            difference = L"field " + std::to_wstring(i) + L" was " + Quote(x.name) + L" " + FieldTypeName(x.type) +
                         L" " + Quote(x.units) + L", then " + Quote(y.name) + L" " + FieldTypeName(y.type) + L" " +
                         Quote(y.units);
            return false;
        }
    }
    return true;
}

std::wstring FlagText(int flags) {
    return std::to_wstring(flags) + L" (" + FieldFlagsText(flags) + L")";
}

}  // namespace

void RuleFields(Context& c) {
    const std::vector<FieldInfo>& fields = c.Fields();
    const Context::Enumeration& end = c.EnumerationEnd();
    if (!end.fault.empty())
        c.At(c.Fail(L"exception: " + end.fault), L"ContentGetSupportedField", end.index);
    else if (end.answer < 0)
        c.Answered(c.At(c.Note(L"the list ends with " + FieldTypeName(end.answer) + L" (" +
                               std::to_wstring(end.answer) + L") instead of ft_nomorefields (0)"),
                        L"ContentGetSupportedField", end.index),
                   end.answer);
    if (fields.empty()) c.At(c.Warn(L"the plugin reports no field"), L"ContentGetSupportedField", 0);

    const FieldInfo* fullText = nullptr;
    std::map<std::wstring, const FieldInfo*> exact, folded;
    for (const FieldInfo& f : fields) {
        auto at = [&](Finding& x) -> Finding& { return c.At(x, L"ContentGetSupportedField", f.index); };
        if (f.name.empty()) at(c.Fail(L"field " + std::to_wstring(f.index) + L" has an empty name"));
        const std::wstring bad = Chars(f.name, L".|:");
        if (!bad.empty()) at(c.Fail(L"field " + FieldLabel(f) + L": the name holds " + bad + L", which field names may not"));
        if (f.type == ft_comparecontent)
            c.Answered(at(c.Fail(L"field " + FieldLabel(f) + L" is ft_comparecontent below index 10000")), f.type);
        else if (!KnownType(f.type))
            c.Answered(at(c.Fail(L"field " + FieldLabel(f) + L" has the type code " + std::to_wstring(f.type) +
                                 L", which the interface does not know")),
                       f.type);
        CheckUnits(c, f);
        if (f.IsFullText()) {
            if (!fullText) fullText = &f;
        } else if (fullText) {
            at(c.Fail(L"field " + FieldLabel(f) + L" (" + FieldTypeName(f.type) + L") follows the full-text field " +
                      FieldLabel(*fullText) + L": full-text fields must come after every other field"));
        }
        if (auto it = exact.find(f.name); it != exact.end())
            at(c.Fail(L"fields " + FieldLabel(*it->second) + L" and " + std::to_wstring(f.index) + L" have one name"));
        else if (auto it2 = folded.find(UpperText(f.name)); it2 != folded.end())
            at(c.Warn(L"fields " + FieldLabel(*it2->second) + L" and " + FieldLabel(f) +
                      L" differ only in letter case"));
        exact.emplace(f.name, &f);
        folded.emplace(UpperText(f.name), &f);
    }

    Context::Enumeration again;
    const std::vector<FieldInfo> second = Context::Enumerate(c.s, 0, MaxFields, &again);
    std::wstring difference;
    if (again.fault.empty() && !SameTable(fields, second, difference))
        c.At(c.Fail(L"asked a second time, the table differs: " + difference), L"ContentGetSupportedField");
    else if (!again.fault.empty() && end.fault.empty())
        c.At(c.Fail(L"asked a second time: exception: " + again.fault), L"ContentGetSupportedField", again.index);

    // The host asks from index 10000 only where ContentCompareFiles is exported: a compare
    // function without it is never offered, and another type there is an error.
    Context::Enumeration compareEnd;
    const std::vector<FieldInfo> compare = Context::Enumerate(c.s, CompareFieldBase, 100, &compareEnd);
    const bool compareExported = c.s.ex.CompareFiles || c.s.ex.CompareFilesW;
    if (!compareEnd.fault.empty() && compareExported)
        c.At(c.Fail(L"exception: " + compareEnd.fault), L"ContentGetSupportedField", compareEnd.index);
    for (const FieldInfo& f : compare) {
        auto at = [&](Finding& x) -> Finding& {
            return c.Answered(c.At(x, L"ContentGetSupportedField", f.index), f.type);
        };
        if (f.type == ft_comparecontent && !compareExported)
            at(c.Fail(L"field " + FieldLabel(f) +
                      L" is ft_comparecontent, but neither ContentCompareFiles nor ContentCompareFilesW is exported"));
        else if (f.type != ft_comparecontent && compareExported)
            at(c.Fail(L"field " + FieldLabel(f) + L" from index 10000 is " + FieldTypeName(f.type) +
                      L"; there only ft_comparecontent may answer"));
        else if (f.type == ft_comparecontent && f.name.empty())
            at(c.Fail(L"compare function " + std::to_wstring(f.index) + L" has no name"));
    }
    if (!fields.empty())
        c.Note(std::to_wstring(fields.size()) + L" fields" +
               (compare.empty() ? std::wstring() : L", " + std::to_wstring(compare.size()) + L" from index 10000"));
}

void RuleFlags(Context& c) {
    const PluginExports& ex = c.s.ex;
    if (!ex.GetSupportedFieldFlags && !ex.GetDefaultSortOrder) {
        c.NotApplicable(L"exports neither ContentGetSupportedFieldFlags nor ContentGetDefaultSortOrder");
        return;
    }
    const std::vector<FieldInfo>& fields = c.Fields();
    if (auto fn = ex.GetSupportedFieldFlags) {
        int all = 0;
        std::wstring fault;
        if (!c.s.Call(L"ContentGetSupportedFieldFlags", -1, 0, [&] { all = fn(-1); }, &fault)) {
            c.At(c.Fail(L"exception: " + fault), L"ContentGetSupportedFieldFlags", -1);
            all = 0;
        } else {
            if (const int unknown = all & ~contflags_known)
                c.Answered(c.At(c.Fail(L"FieldIndex -1 answers " + FlagText(all) + L": the bits " +
                                       std::to_wstring(unknown) + L" are not in the interface"),
                                L"ContentGetSupportedFieldFlags", -1),
                           all);
            const int kind = all & contflags_substmask;
            if (kind != 0 && kind != contflags_substmask)
                c.Answered(c.At(c.Fail(L"FieldIndex -1 answers " + std::to_wstring(kind) +
                                       L" under the mask 14; for all fields it is contflags_substmask (14) when "
                                       L"any field substitutes, else 0"),
                                L"ContentGetSupportedFieldFlags", -1),
                           all);
        }
        auto needs = [&](int bit, const wchar_t* name, bool exported, const wchar_t* function, const FieldInfo* f,
                         int flags) {
            if (!(flags & bit) || exported) return;
            const std::wstring who = f ? L"field " + FieldLabel(*f) : std::wstring(L"FieldIndex -1");
            c.Answered(c.At(c.Fail(who + L" is flagged " + name + L", but " + function + L" is not exported"),
                            L"ContentGetSupportedFieldFlags", f ? f->index : -1),
                       flags);
        };
        auto functions = [&](const FieldInfo* f, int flags) {
            needs(contflags_edit, L"contflags_edit", ex.SetValue || ex.SetValueW,
                  L"ContentSetValue or ContentSetValueW", f, flags);
            needs(contflags_fieldedit, L"contflags_fieldedit", ex.EditValue != nullptr, L"ContentEditValue", f,
                  flags);
            needs(contflags_fieldsearch, L"contflags_fieldsearch", ex.FindValue || ex.FindValueW,
                  L"ContentFindValue or ContentFindValueW", f, flags);
        };
        functions(nullptr, all);
        for (const FieldInfo& f : fields) {
            int flags = 0;
            const int index = f.index;
            if (!c.s.Call(L"ContentGetSupportedFieldFlags", index, 0, [&] { flags = fn(index); }, &fault)) {
                c.At(c.Fail(L"field " + FieldLabel(f) + L": exception: " + fault), L"ContentGetSupportedFieldFlags",
                     index);
                continue;
            }
            auto at = [&](Finding& x) -> Finding& {
                return c.Answered(c.At(x, L"ContentGetSupportedFieldFlags", index), flags);
            };
            if (const int unknown = flags & ~contflags_known)
                at(c.Fail(L"field " + FieldLabel(f) + L" answers " + FlagText(flags) + L": the bits " +
                          std::to_wstring(unknown) + L" are not in the interface"));
            if (const int missing = flags & ~contflags_substmask & contflags_known & ~all)
                at(c.Fail(L"field " + FieldLabel(f) + L" answers " + FlagText(flags) + L", but FieldIndex -1 (" +
                          std::to_wstring(all) + L") lacks " + FlagText(missing)));
            const int kind = flags & contflags_substmask;
            if (kind && (all & contflags_substmask) != contflags_substmask)
                at(c.Fail(L"field " + FieldLabel(f) + L" substitutes (" + FieldFlagsText(kind) +
                          L"), but FieldIndex -1 (" + std::to_wstring(all) + L") lacks contflags_substmask (14)"));
            if (kind && !SubstituteFits(kind, f.type))
                at(c.Warn(L"field " + FieldLabel(f) + L" (" + FieldTypeName(f.type) + L") is flagged " +
                          std::to_wstring(kind) + L" under the mask 14, which is " + FieldFlagsText(kind) +
                          L": the kinds are values, not bits to combine"));
            functions(&f, flags);
        }
    }
    if (auto fn = ex.GetDefaultSortOrder) {
        for (const FieldInfo& f : fields) {
            int order = 0;
            const int index = f.index;
            std::wstring fault;
            if (!c.s.Call(L"ContentGetDefaultSortOrder", index, 0, [&] { order = fn(index); }, &fault))
                c.At(c.Fail(L"field " + FieldLabel(f) + L": exception: " + fault), L"ContentGetDefaultSortOrder",
                     index);
            else if (order != 1 && order != -1)
                c.Answered(c.At(c.Fail(L"field " + FieldLabel(f) + L" answers " + std::to_wstring(order) +
                                       L"; the sort order is 1 (ascending) or -1 (descending)"),
                                L"ContentGetDefaultSortOrder", index),
                           order);
        }
    }
}

void RuleDetect(Context& c) {
    if (!c.s.ex.GetDetectString) {
        c.NotApplicable(L"exports no ContentGetDetectString: the host calls the plugin for every file");
        return;
    }
    const std::wstring& text = c.s.detectString();
    detect::FileFacts facts;
    const bool read = ReadFileFacts(c.request.testFile, facts);
    const detect::Verdict v = detect::Judge(text, facts);
    auto at = [&](Finding& x) -> Finding& { return c.At(x, L"ContentGetDetectString"); };
    if (!v.syntaxOk) {
        at(c.Fail(L"syntax error at character " + std::to_wstring(v.position) + L": " + v.error + L", in " + text));
        return;
    }
    if (WideToAnsi(text).size() > 2047)
        at(c.Warn(L"the detect string is " + std::to_wstring(WideToAnsi(text).size()) +
                  L" bytes long; the host takes at most 2 KB"));
    if (text.find_first_not_of(L" \t\r\n") == std::wstring::npos) {
        at(c.Note(L"the detect string is empty: the host calls the plugin for every file"));
        return;
    }
    if (!read) at(c.Note(L"the test file cannot be read: its bytes count as 0"));
    const std::wstring facts_ = v.facts.empty() ? std::wstring() : L" (" + v.facts + L")";
    if (v.accepts)
        at(c.Note(L"the host calls the plugin for this file: the detect string " + text + L" is true for it" +
                  facts_));
    else
        at(c.Warn(L"the host does not call the plugin for this file: the detect string " + text +
                  L" is false for it" + facts_));
}

}  // namespace check
