// The check of a plugin the way the host calls it: a table of rules, each asking the plugin
// as one of the host's paths does (the file list's foreground and background threads, F2,
// the search, "Change attributes", "Synchronize dirs", the detect string) and judging the
// answers by what the plugin-writer documentation of the interface states.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace check {

enum class Result { Pass, Warn, Fail, NotApplicable };
const char* ResultName(Result r);  // "pass", "warn", "fail", "n/a"

// A field or unit index that a finding does not have.
constexpr int NoIndex = -2147483647 - 1;

// One piece of evidence: enough for the author to find the line in their code.
struct Finding {
    Result level = Result::Pass;  // Fail and Warn decide the rule's result; Pass is a note
    std::wstring text;
    std::wstring call;  // the plugin function, empty when none
    int field = NoIndex;  // the field index
    std::wstring fieldName;
    int unit = NoIndex;  // the unit index (a full text's offset)
    bool hasResult = false;
    int result = 0;  // what the call answered
};

struct RuleReport {
    std::string rule;
    Result result = Result::Pass;
    std::vector<Finding> findings;
};

// The rules in the order they run; the README lists them from this table.
struct RuleSpec {
    const char* id;
    const wchar_t* checks;  // what is checked, one sentence
};
const std::vector<RuleSpec>& RuleTable();
bool IsRule(const std::string& id);
// The requested rules in table order; every rule for none.
std::vector<std::string> Selected(const std::vector<std::string>& rules);

struct CheckRequest {
    std::wstring plugin;
    std::wstring testFile;
    std::wstring ini;  // the plugins' shared settings file, as for an evaluation
    int timeoutSeconds = 30;         // per plugin call; 0: no limit
    std::vector<std::string> rules;  // in table order; empty: every rule
    std::wstring workFolder;         // where copies are made; the caller removes it
};

// What a check tells as it goes.
class CheckSink {
  public:
    virtual ~CheckSink() = default;
    // A rule starts; a fatal fault inside it (a crash, an exit, a hang) counts as `fatal`.
    virtual void Begin(const std::string& rule, Result fatal) { (void)rule, (void)fatal; }
    // Before every plugin call.
    virtual void Calling(const std::wstring& call, int field, int unit, const std::wstring& fieldName) {
        (void)call, (void)field, (void)unit, (void)fieldName;
    }
    // The rule waits up to `ms` for a call it watches itself (a background call, a stop): no
    // record comes meanwhile.
    virtual void Waiting(double ms) { (void)ms; }
    virtual void Done(const RuleReport& report) = 0;
    // The rule left a plugin call running: the rules after it need a new process.
    virtual void Replace() {}
};

// How the plugin could not be checked at all.
struct CheckSetup {
    enum Outcome { Checked, NotLoaded, MissingExport } outcome = Checked;
    unsigned long loadError = 0;
    std::wstring loadMessage;  // where the system says more than the code (Unix)
    std::wstring missingExport;
};

// Loads the plugin in this process, sets it up as the host does and runs the requested
// rules in table order, telling `sink`. Returns after the last rule, or after a rule that
// called Replace (the caller goes on with the rest in a new process).
CheckSetup RunChecksHere(const CheckRequest& request, CheckSink& sink);

struct CheckRun {
    CheckSetup setup;
    std::vector<RuleReport> reports;  // in table order, as they came
    bool stopped = false;
    std::wstring error;  // the check could not run: the evaluation process did not start
    std::vector<std::wstring> warnings;  // trouble outside every rule (the process ended between two)
};
// What a check tells its caller as it goes, on the thread that runs it.
struct CheckEvents {
    std::function<void(const std::string& rule)> begin;  // a rule starts
    std::function<void(const RuleReport&)> report;       // a rule's verdict
};

// Every requested rule in the evaluation process, as evaluations run: a crash, an exit or a
// hang inside a rule becomes that rule's verdict (fail, or what the rule declared) with the
// cause, and the rules after it run in a new evaluation process. Copies go to a temporary
// folder removed before this returns. `stopEvent` (a Windows event, or none) ends it.
CheckRun RunCheck(const CheckRequest& request, const CheckEvents& events = {}, void* stopEvent = nullptr);
// The same in this process, for comparison: a crash or a hang takes the caller with it.
CheckRun RunCheckInProcess(const CheckRequest& request, const CheckEvents& events = {});

// The report as text: one line per rule (id, result, the first finding), the other findings
// on lines of their own below it, a count at the end. `failingFirst` puts failing rules
// first, then warnings (the window).
std::wstring ReportText(const std::vector<RuleReport>& reports, bool failingFirst = false);
std::wstring FindingLine(const Finding& f);  // the text and where: [ContentGetValueW, field 3, unit 0, answer 0]
std::wstring CountText(const std::vector<RuleReport>& reports);  // "13 rules: 9 pass, 1 warn, 2 fail, 1 n/a"
bool AnyFail(const std::vector<RuleReport>& reports);

}  // namespace check
