// The check in this process: the comparison mode, and what the evaluation process runs.
#include <algorithm>
#include <mutex>

#include "check/Check.h"
#include "check/Platform.h"
#include "check/Rules.h"

namespace check {

namespace {
class ListSink : public CheckSink {
  public:
    explicit ListSink(const CheckEvents& events) : events_(events) {}
    void Begin(const std::string& rule, Result) override {
        if (rule != last_ && events_.begin) events_.begin(rule);
        last_ = rule;
    }
    void Done(const RuleReport& report) override {
        std::lock_guard<std::mutex> lock(m_);
        reports.push_back(report);
        if (events_.report) events_.report(report);
    }
    std::vector<RuleReport> reports;

  private:
    std::mutex m_;
    const CheckEvents& events_;
    std::string last_;
};
}  // namespace

CheckRun RunCheckInProcess(const CheckRequest& request, const CheckEvents& events) {
    CheckRun run;
    CheckRequest r = request;
    r.workFolder = MakeTempFolder(L"vxcheck");
    ListSink sink(events);
    // a rule that leaves a call running would want a new process: here the rest runs on
    std::vector<std::string> rest = SelectedHere(request.rules);
    while (!rest.empty()) {
        r.rules = rest;
        const size_t before = rest.size();
        run.setup = RunChecksHere(r, sink);
        if (run.setup.outcome != CheckSetup::Checked) break;
        std::erase_if(rest, [&](const std::string& id) {
            return std::any_of(sink.reports.begin(), sink.reports.end(),
                               [&](const RuleReport& x) { return x.rule == id; });
        });
        if (rest.size() == before) break;
    }
    RemoveTree(r.workFolder);
    run.reports = std::move(sink.reports);
    if (BuildsSelected(request.rules) && run.setup.outcome == CheckSetup::Checked) {
        if (events.begin) events.begin(BuildsRule);
        run.reports.push_back(RuleBuilds(request));
        if (events.report) events.report(run.reports.back());
    }
    return run;
}

}  // namespace check

