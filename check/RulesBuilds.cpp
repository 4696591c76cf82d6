// The rule `builds`: the plugin's other build answers as this one. It runs in the caller,
// after the rules of the evaluation process, since each build needs the evaluation program
// of its own width.
#include "check/Rules.h"
#include "base/SProc.h"
#include "plugin/Builds.h"
#include "sys/Files.h"

namespace check {

namespace {

// Builds a finding that carries only a level and a text. The findings of this rule concern whole
// rows or builds, so call, field and unit keep their defaults.
Finding Note(Result level, std::wstring text) {
    Finding f;
    f.level = level;
    f.text = std::move(text);
    return f;
}

// "6 (ft_numeric_64)"
std::wstring Shown(const RowRecord& r) { return r.row.value() + L" (" + r.row.type() + L")"; }

std::wstring RowName(const RowRecord& r) {
    return r.row.unit().empty() ? r.row.caption : r.row.caption + L" [" + r.row.unit() + L"]";
}

// Why a build gave no rows to compare, else empty.
std::wstring NotEvaluated(const EvalResult& r, const std::wstring& plugin) {
    // Load errors and missing exports are looked at first; a build that got past both is an
    // obstacle only if a fatal fault cut its run short. Empty means its rows can be compared.
    switch (r.status.outcome) {
        case EvalStatus::NotLoaded:
            return L"cannot load \"" + plugin + L"\": " + LoadErrorText(r.status.loadError, r.status.loadMessage, plugin);
        case EvalStatus::MissingExport:
            return L"\"" + plugin + L"\" lacks " + r.status.missingExport;
        default:
            return r.fatal.empty() || r.end != EvalResult::CutShort ? L"" : L"\"" + plugin + L"\": " + r.reason;
    }
}

}  // namespace

// Evaluates the test file with both builds and turns the row differences into findings. Whatever
// prevents a comparison returns early with a single finding: n/a for a missing build, a build that
// cannot be evaluated here or a stop, and a failure when a build does not load or breaks off.
RuleReport RuleBuilds(const CheckRequest& request, void* stopEvent) {
    RuleReport report{"builds", Result::Pass, {}};
    const PluginBuilds builds = BuildsOf(request.plugin);
    // The x86 path is tested first, and the first missing file ends the rule. The finding's level
    // is Pass because a plugin with one build only has done nothing wrong.
    for (const std::wstring& build : {builds.x86, builds.x64})
        if (!sys::FileExists(build)) {
            report.result = Result::NotApplicable;
            report.findings.push_back(Note(Result::Pass, L"no other build: \"" + build + L"\" does not exist"));
            return report;
        }
    if (const std::wstring why = CannotEvaluate(builds.x64); !why.empty()) {
        report.result = Result::NotApplicable;
        report.findings.push_back(Note(Result::Pass, why));
        return report;
    }
    EvalRequest r;
    r.PluginPath = request.plugin;
    r.TestFileName = request.testFile;
    r.IniPath = request.ini;
    r.CallTimeoutSeconds = request.timeoutSeconds;
    const BuildsRun run = EvaluateBuilds(r, stopEvent);
    // Tested before the load errors, so a stop gives n/a even if the other build had already
    // failed.
    if (run.x86.end == EvalResult::Stopped || run.x64.end == EvalResult::Stopped) {
        report.result = Result::NotApplicable;
        report.findings.push_back(Note(Result::Pass, L"stopped before the builds were compared"));
        return report;
    }
    // Pairs each result with its own path so that the message names the build at fault; x86 is
    // reported first if both fail.
    for (const auto& [result, plugin] : {std::pair{&run.x86, builds.x86}, std::pair{&run.x64, builds.x64}})
        if (const std::wstring why = NotEvaluated(*result, plugin); !why.empty()) {
            report.result = Result::Fail;
            report.findings.push_back(Note(Result::Fail, L"the builds cannot be compared: " + why));
            return report;
        }
    // Counts differing rows only; the exception counts further down do not enter it.
    size_t differ = 0;
    for (const RowDiff& d : run.diff) {
        std::wstring text;
        switch (d.change) {
            case RowChange::Same:
                // Goes on to the next row, while the `break` of the other cases only leaves the
                // switch and reaches the finding below.
                continue;
            case RowChange::Changed: {
                // The diff treats x86 as the earlier side: `before` indexes x86Rows and `now`
                // indexes x64Rows. An added row has only `now` to go by, a vanished one only
                // `before`.
                const RowRecord& a = run.x86Rows[static_cast<size_t>(d.before)];
                const RowRecord& b = run.x64Rows[static_cast<size_t>(d.now)];
                text = RowName(a) + L": x86 " + Shown(a) + L", x64 " + Shown(b);
                break;
            }
            case RowChange::Added:
                text = RowName(run.x64Rows[static_cast<size_t>(d.now)]) + L": only the x64 build has it (" +
                       Shown(run.x64Rows[static_cast<size_t>(d.now)]) + L")";
                break;
            case RowChange::Gone:
                text = RowName(run.x86Rows[static_cast<size_t>(d.before)]) + L": only the x86 build has it (" +
                       Shown(run.x86Rows[static_cast<size_t>(d.before)]) + L")";
                break;
        }
        ++differ;
        report.findings.push_back(Note(Result::Fail, text));
    }
    // Only the numbers are compared: two exceptions in each build give no finding, even if they
    // differ in kind.
    if (run.x86Exceptions.size() != run.x64Exceptions.size())
        report.findings.push_back(Note(Result::Warn, L"exceptions: x86 " + std::to_wstring(run.x86Exceptions.size()) +
                                                         L", x64 " + std::to_wstring(run.x64Exceptions.size())));
    // Must run before the summary is inserted below, which would make the findings non-empty and
    // turn a clean pass into a warning. With no differing row, exception counts of 1 and 0 leave
    // one finding and give Warn; equal counts give Pass.
    report.result = differ ? Result::Fail : report.findings.empty() ? Result::Pass : Result::Warn;
    if (!differ)
        report.findings.insert(report.findings.begin(),
                               Note(Result::Pass, std::to_wstring(run.x86Rows.size()) +
                                                      L" rows alike in both builds (fields, types and values)"));
    return report;
}

}  // namespace check
