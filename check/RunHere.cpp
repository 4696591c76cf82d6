// The check in this process: the comparison mode, and what the evaluation process runs.
#include <algorithm>
#include <mutex>

#include "check/Check.h"
#include "check/Platform.h"

namespace check {

namespace {
class ListSink : public CheckSink {
  public:
    explicit ListSink(const std::function<void(const RuleReport&)>& onReport) : onReport_(onReport) {}
    void Done(const RuleReport& report) override {
        std::lock_guard<std::mutex> lock(m_);
        reports.push_back(report);
        if (onReport_) onReport_(report);
    }
    std::vector<RuleReport> reports;

  private:
    std::mutex m_;
    const std::function<void(const RuleReport&)>& onReport_;
};
}  // namespace

CheckRun RunCheckInProcess(const CheckRequest& request, const std::function<void(const RuleReport&)>& onReport) {
    CheckRun run;
    CheckRequest r = request;
    r.workFolder = MakeTempFolder(L"vxcheck");
    ListSink sink(onReport);
    // a rule that leaves a call running would want a new process: here the rest runs on
    std::vector<std::string> rest = Selected(request.rules);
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
    return run;
}

}  // namespace check

