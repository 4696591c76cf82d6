// The report as text, for the console and the window alike.
#include <algorithm>

#include "check/Check.h"
#include "check/Platform.h"

namespace check {

std::wstring FindingLine(const Finding& f) {
    std::wstring s = f.text;
    if (f.call.empty()) return s;
    s += L"  [" + f.call;
    if (f.field != NoIndex) s += L", field " + std::to_wstring(f.field);
    if (f.unit != NoIndex) s += L", unit " + std::to_wstring(f.unit);
    if (f.hasResult) s += L", answer " + std::to_wstring(f.result);
    return s + L"]";
}

namespace {
std::wstring Utf8Name(const char* s) { return std::wstring(s, s + std::char_traits<char>::length(s)); }

int Rank(Result r) {
    switch (r) {
        case Result::Fail:
            return 0;
        case Result::Warn:
            return 1;
        case Result::Pass:
            return 2;
        default:
            return 3;
    }
}
}  // namespace

std::wstring ReportText(const std::vector<RuleReport>& reports, bool failingFirst) {
    std::vector<const RuleReport*> order;
    for (const RuleReport& r : reports) order.push_back(&r);
    if (failingFirst)
        std::stable_sort(order.begin(), order.end(),
                         [](const RuleReport* a, const RuleReport* b) { return Rank(a->result) < Rank(b->result); });
    size_t width = 0;
    for (const RuleReport* r : order) width = std::max(width, r->rule.size());
    std::wstring out;
    const std::wstring indent(width + 2 + 6, L' ');
    for (const RuleReport* r : order) {
        std::wstring head(r->rule.begin(), r->rule.end());
        head.resize(width + 2, L' ');
        std::wstring result = Utf8Name(ResultName(r->result));
        result.resize(6, L' ');
        // faults first, then the notes
        std::vector<const Finding*> findings;
        for (const Finding& f : r->findings) findings.push_back(&f);
        std::stable_sort(findings.begin(), findings.end(),
                         [](const Finding* a, const Finding* b) { return Rank(a->level) < Rank(b->level); });
        std::wstring line = head + result;
        for (size_t i = 0; i < findings.size(); ++i) {
            const Finding& f = *findings[i];
            std::wstring text = FindingLine(f);
            // a finding of another weight than the rule's result says which it is
            if (f.level != r->result && r->result != Result::NotApplicable)
                text = (f.level == Result::Pass ? std::wstring(L"note") : Utf8Name(ResultName(f.level))) + L": " + text;
            out += (i == 0 ? line : indent) + text + L"\n";
        }
        if (findings.empty()) {
            while (!line.empty() && line.back() == L' ') line.pop_back();
            out += line + L"\n";
        }
    }
    return out + CountText(reports) + L"\n";
}

std::wstring CountText(const std::vector<RuleReport>& reports) {
    int n[4] = {};
    for (const RuleReport& r : reports) ++n[static_cast<int>(r.result)];
    return std::to_wstring(reports.size()) + L" rules: " + std::to_wstring(n[0]) + L" pass, " + std::to_wstring(n[1]) +
           L" warn, " + std::to_wstring(n[2]) + L" fail, " + std::to_wstring(n[3]) + L" n/a";
}

bool AnyFail(const std::vector<RuleReport>& reports) {
    return std::any_of(reports.begin(), reports.end(),
                       [](const RuleReport& r) { return r.result == Result::Fail; });
}

}  // namespace check
