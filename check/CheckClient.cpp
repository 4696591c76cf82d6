// The check in the evaluation process, as a client of the engine: the rules run there in
// order; a crash, an exit or a hang inside a rule becomes that rule's verdict, and the rules
// after it run in a new evaluation process. The copies the rules make go to a temporary
// folder made and removed here, so that it goes also when the plugin takes the process down.
#include <algorithm>

#include "check/Check.h"
#include "check/CheckRole.h"
#include "check/Platform.h"
#include "check/Rules.h"
#include "engine/Supervise.h"

namespace check {

namespace {

class CheckClient : public engine::Client {
  public:
    CheckClient(const CheckRequest& request, const CheckEvents& events, CheckRun& run)
        : request_(request), events_(events), run_(run), rest_(SelectedHere(request.rules)) {}

    bool AnyToRun() const { return !rest_.empty(); }

    engine::Fields Request() override {
        current_.clear();
        lastRule_.clear();
        fatal_ = Result::Fail;
        findings_.clear();
        setupSeen_ = false;
        before_ = run_.reports.size();
        CheckRequest r = request_;
        r.rules = rest_;
        return protocol::EncodeRequest(r);
    }

    void Take(const engine::Record& r, engine::Progress& progress) override {
        switch (r.kind()) {
            case engine::Kind::RuleBegins: {
                const std::string rule = WideToUtf8(r.text(0));
                if (rule != current_) {
                    findings_.clear();
                    if (events_.begin) events_.begin(rule);
                }
                current_ = rule;
                fatal_ = protocol::ResultOf(r.text(1));
                break;
            }
            case engine::Kind::Finding:
                findings_.push_back(protocol::DecodeFinding(r));
                break;
            case engine::Kind::Verdict:
                lastRule_ = WideToUtf8(r.text(0));
                Report({lastRule_, protocol::ResultOf(r.text(1)), std::move(findings_)});
                findings_.clear();
                current_.clear();
                progress.CallOver();
                break;
            case engine::Kind::SetUp:
                setupSeen_ = true;
                run_.setup.outcome = static_cast<CheckSetup::Outcome>(r.num(0));
                run_.setup.loadError = static_cast<unsigned long>(r.num(1));
                run_.setup.missingExport = r.text(2);
                run_.setup.loadMessage = r.text(3);
                progress.Done();
                break;
            default:
                break;
        }
    }

    bool Ended(const engine::ProcessEnd& end) override {
        switch (end.kind) {
            case engine::ProcessEnd::NotStarted:
                run_.error = end.head;
                return false;
            case engine::ProcessEnd::Stopped:
                run_.stopped = true;
                return false;
            case engine::ProcessEnd::Fault:
                // after the last rule and the set-up's outcome: the rules are all told
                if (!current_.empty() || !setupSeen_) Fault(end);
                break;
            case engine::ProcessEnd::Clean:
                break;
        }
        std::erase_if(rest_, [&](const std::string& id) {
            return std::any_of(run_.reports.begin(), run_.reports.end(),
                               [&](const RuleReport& x) { return x.rule == id; });
        });
        if (run_.reports.size() == before_) {  // a process that ran no rule: no reason the next would
            run_.error = L"The evaluation process ended before it ran a rule";
            return false;
        }
        return !rest_.empty() && run_.setup.outcome == CheckSetup::Checked;
    }

  private:
    void Report(RuleReport r) {
        if (events_.report) events_.report(r);
        run_.reports.push_back(std::move(r));
    }

    // The rule the process was in when it ended, with the cause; else where it was.
    void Fault(const engine::ProcessEnd& end) {
        const std::wstring cause = end.detail.empty() ? end.head : end.head + L": " + end.detail;
        if (!current_.empty()) {
            Finding f;
            f.level = fatal_;
            f.text = cause;
            std::vector<Finding> findings = std::move(findings_);
            findings.push_back(std::move(f));
            Report({current_, fatal_, std::move(findings)});
            current_.clear();
            return;
        }
        if (!lastRule_.empty()) {  // between two rules: code the plugin left running, most likely
            run_.warnings.push_back(L"The evaluation process ended after the rule " + Utf8ToWide(lastRule_) +
                                    L": " + cause);
            return;
        }
        // Before any rule began: the set-up took the process down, and no rule can run.
        for (size_t i = 0; i < rest_.size(); ++i) {
            if (std::any_of(run_.reports.begin(), run_.reports.end(),
                            [&](const RuleReport& r) { return r.rule == rest_[i]; }))
                continue;
            Finding f;
            f.level = i == 0 ? Result::Fail : Result::Pass;
            f.text = i == 0 ? L"the plugin took the process down while being set up: " + cause
                            : L"not run: the plugin takes the process down while being set up";
            Report({rest_[i], i == 0 ? Result::Fail : Result::NotApplicable, {f}});
        }
    }

    const CheckRequest& request_;
    const CheckEvents& events_;
    CheckRun& run_;
    std::vector<std::string> rest_;  // the rules not yet reported
    size_t before_ = 0;              // the reports before this process
    // In the process that runs:
    std::string current_;   // the rule in progress
    std::string lastRule_;  // the rule this process reported last
    Result fatal_ = Result::Fail;
    std::vector<Finding> findings_;
    bool setupSeen_ = false;
};

}  // namespace

CheckRun RunCheck(const CheckRequest& request, const CheckEvents& events, void* stopEvent) {
    CheckRun run;
    CheckRequest r = request;
    r.workFolder = MakeTempFolder(L"vxcheck");
    CheckClient client(r, events, run);
    if (client.AnyToRun()) {
        engine::Options options;
        options.role = CheckRoleArg;
        options.library = request.plugin;
        options.callTimeoutSeconds = request.timeoutSeconds;
        options.stopEvent = stopEvent;
        engine::Run(options, client);
    }
    RemoveTree(r.workFolder);
    if (BuildsSelected(request.rules) && !run.stopped && run.error.empty() &&
        run.setup.outcome == CheckSetup::Checked) {
        if (events.begin) events.begin(BuildsRule);
        run.reports.push_back(RuleBuilds(request, stopEvent));
        if (events.report) events.report(run.reports.back());
    }
    return run;
}

}  // namespace check
