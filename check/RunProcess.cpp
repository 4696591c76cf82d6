// The check in the evaluation process: the rules run there in order; a crash, an exit or a
// hang inside a rule becomes that rule's verdict, and the rules after it run in a new
// evaluation process. The copies the rules make go to a temporary folder made and removed
// here, so that it goes also when the plugin takes the process down.
#include <algorithm>
#include <cwchar>

#include "check/Check.h"
#include "check/Platform.h"
#include "check/Protocol.h"
#include "plugin/ChildProcess.h"
#include "plugin/Evaluate.h"
#include "sys/Clock.h"
#include "sys/Process.h"

namespace check {

namespace {

constexpr uint64_t StartLimitMs = 60000;  // for the process to start, however slow the machine
constexpr uint64_t WaitSlackMs = 5000;    // beyond a wait the rule announced
constexpr unsigned ReapMs = 5000;         // for an ended or killed process to go away
constexpr unsigned LookMs = 50;           // records are looked for this often

// One evaluation process from its start to its end.
class Pass {
  public:
    Pass(const CheckRequest& request, const CheckEvents& events, void* stop, CheckRun& run)
        : request_(request), events_(events), stop_(stop), run_(run) {}

    // Runs `rules` in a new process. False when it could not start or was stopped.
    bool Run(const std::vector<std::string>& rules);

  private:
    void Record(const std::vector<std::wstring>& f);
    void Report(RuleReport r);
    // The rule the process was in when it ended, with the cause.
    void Fault(const std::wstring& text);

    const CheckRequest& request_;
    const CheckEvents& events_;
    void* stop_;
    CheckRun& run_;
    std::vector<std::string> rules_;
    std::string current_;   // the rule in progress
    std::string lastRule_;  // the rule this process reported last
    Result fatal_ = Result::Fail;
    std::vector<Finding> findings_;
    std::wstring call_, field_;  // the plugin call in progress
    uint64_t waitUntil_ = 0;
    bool started_ = false, clean_ = false, setupSeen_ = false;
    childproc::End end_;
};

void Pass::Report(RuleReport r) {
    if (events_.report) events_.report(r);
    run_.reports.push_back(std::move(r));
}

void Pass::Record(const std::vector<std::wstring>& f) {
    auto num = [&](size_t i) { return i < f.size() ? wcstoll(f[i].c_str(), nullptr, 10) : 0LL; };
    auto text = [&](size_t i) { return i < f.size() ? f[i] : std::wstring(); };
    const std::wstring& tag = f[0];
    if (tag == L"H") {
        started_ = true;
    } else if (tag == L"B") {
        const std::string rule = WideToUtf8(text(1));
        if (rule != current_) {
            findings_.clear();
            if (events_.begin) events_.begin(rule);
        }
        current_ = rule;
        fatal_ = protocol::ResultOf(text(2));
    } else if (tag == L"C") {
        call_ = text(1);
        field_ = text(4);
    } else if (tag == L"W") {
        waitUntil_ = sys::MonotonicMs() + static_cast<uint64_t>(num(1));
    } else if (tag == L"G") {
        findings_.push_back(protocol::DecodeFinding(f));
    } else if (tag == L"R") {
        lastRule_ = WideToUtf8(text(1));
        Report({lastRule_, protocol::ResultOf(text(2)), std::move(findings_)});
        findings_.clear();
        current_.clear();
        call_.clear();
    } else if (tag == L"S") {
        setupSeen_ = true;
        run_.setup.outcome = static_cast<CheckSetup::Outcome>(num(1));
        run_.setup.loadError = static_cast<unsigned long>(num(2));
        run_.setup.missingExport = text(3);
        run_.setup.loadMessage = text(4);
    } else if (tag == L"Z") {
        clean_ = true;
    } else {
        end_.Take(f);
    }
}

void Pass::Fault(const std::wstring& text) {
    Finding f;
    f.level = fatal_;
    f.text = text;
    std::vector<Finding> findings = std::move(findings_);
    findings.push_back(std::move(f));
    Report({current_, fatal_, std::move(findings)});
    current_.clear();
}

bool Pass::Run(const std::vector<std::string>& rules) {
    const std::wstring host = EvalHostPath();
    childproc::Child child;
    if (!childproc::StartChild(host, CheckHostArg, child)) {
        run_.error =
            L"The evaluation process \"" + host + L"\" could not be started: " + SystemMessage(child.error, host);
        return false;
    }
    {
        CheckRequest r = request_;
        r.rules = rules;
        childproc::SendRequest(child, protocol::EncodeRequest(r));
    }
    evalring::View& ring = child.ring.view();
    childproc::RecordStream records(ring);
    const uint64_t callLimit = request_.timeoutSeconds > 0 ? request_.timeoutSeconds * 1000ULL : 0;
    uint64_t last = sys::MonotonicMs();
    bool hung = false, ended = false;
    for (;;) {
        const auto got = records.Take();
        if (!got.empty()) last = sys::MonotonicMs();
        for (const auto& f : got) Record(f);
        if (ring.damaged()) {
            end_.damaged = true;
            break;
        }
        if (ended) break;  // whatever the process wrote is in the ring
        const uint64_t now = sys::MonotonicMs();
        const uint64_t limit = !started_ ? std::max(StartLimitMs, callLimit) : callLimit;
        if (limit && now - last >= limit && now >= waitUntil_ + (waitUntil_ ? WaitSlackMs : 0)) {
            hung = true;
            break;
        }
        const sys::ChildProcess::Woke w = child.process.Wait(&ring.dataEvent(), stop_, LookMs);
        if (w == sys::ChildProcess::Woke::Ended) ended = true;
        if (w == sys::ChildProcess::Woke::Stop) {
            child.process.Kill();
            child.process.End(ReapMs);
            run_.stopped = true;
            return false;
        }
    }
    if (hung || end_.damaged) child.process.Kill();
    end_.status = child.process.End(ReapMs);
    if (clean_ || (current_.empty() && setupSeen_)) return true;

    const std::wstring pending = call_.empty() ? L"the evaluation process" : field_.empty() ? call_ : call_ + L": " + field_;
    std::wstring head, detail;
    if (hung && !started_)
        head = L"The evaluation process gave no sign of life within " +
               std::to_wstring(std::max(StartLimitMs, callLimit) / 1000) + L" s";
    else if (hung)
        head = L"No answer from " + pending + L" within " + std::to_wstring(request_.timeoutSeconds) + L" s";
    else
        childproc::DescribeEnd(end_, L"in " + pending, host, head, detail);
    const std::wstring cause = detail.empty() ? head : head + L": " + detail;
    if (!current_.empty()) {
        Fault(cause);
        return true;
    }
    if (!lastRule_.empty()) {  // between two rules: code the plugin left running, most likely
        run_.warnings.push_back(L"The evaluation process ended after the rule " + Utf8ToWide(lastRule_) + L": " +
                                cause);
        return true;
    }
    // Before any rule began: the set-up took the process down, and no rule can run.
    const std::vector<std::string> left = rules;
    for (size_t i = 0; i < left.size(); ++i) {
        if (std::any_of(run_.reports.begin(), run_.reports.end(),
                        [&](const RuleReport& r) { return r.rule == left[i]; }))
            continue;
        Finding f;
        f.level = i == 0 ? Result::Fail : Result::Pass;
        f.text = i == 0 ? L"the plugin took the process down while being set up: " + cause
                        : L"not run: the plugin takes the process down while being set up";
        Report({left[i], i == 0 ? Result::Fail : Result::NotApplicable, {f}});
    }
    return true;
}

}  // namespace

CheckRun RunCheck(const CheckRequest& request, const CheckEvents& events, void* stopEvent) {
    CheckRun run;
    CheckRequest r = request;
    r.workFolder = MakeTempFolder(L"vxcheck");
    std::vector<std::string> rest = Selected(request.rules);
    while (!rest.empty() && run.setup.outcome == CheckSetup::Checked) {
        const size_t before = run.reports.size();
        Pass pass(r, events, stopEvent, run);
        if (!pass.Run(rest)) break;
        std::erase_if(rest, [&](const std::string& id) {
            return std::any_of(run.reports.begin(), run.reports.end(), [&](const RuleReport& x) { return x.rule == id; });
        });
        if (run.reports.size() == before) {  // a process that ran no rule: no reason the next would
            run.error = L"The evaluation process ended before it ran a rule";
            break;
        }
    }
    RemoveTree(r.workFolder);
    return run;
}

}  // namespace check
