// What a rule works with: the session, the request, the evidence it gathers, and what
// several rules ask of the plugin alike (its field table, the plain evaluation's answers,
// whether it answers delayed), asked once per process when first needed.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "check/Check.h"
#include "check/Session.h"

namespace sys {
class PluginThread;
}

namespace check {

struct FieldInfo {
    int index = 0;
    std::wstring name;
    std::wstring units;  // as the plugin gave them
    int type = 0;
    std::vector<std::wstring> unitNames;  // one empty name for no units and for a multiple choice
    bool flagsKnown = false;
    int flags = 0;
    bool IsFullText() const { return type == ft_fulltext || type == ft_fulltextw; }
};

class Context {
  public:
    Context(Session& session, const CheckRequest& request, CheckSink& sink)
        : s(session), request(request), sink_(sink) {}

    Session& s;
    const CheckRequest& request;

    // The evidence of the rule being run. Add returns the finding to fill in further.
    Finding& Add(Result level, std::wstring text);
    Finding& Fail(std::wstring text) { return Add(Result::Fail, std::move(text)); }
    Finding& Warn(std::wstring text) { return Add(Result::Warn, std::move(text)); }
    Finding& Note(std::wstring text) { return Add(Result::Pass, std::move(text)); }
    // The plugin lacks what the rule needs (unless the rule has found faults already).
    void NotApplicable(std::wstring why);
    // A fatal fault (crash, exit, hang) inside this rule counts as `level`.
    void FatalCounts(Result level);
    // The rule leaves a plugin call running: the rules after it run in a new process.
    void Replace() {
        replace_ = true;
        s.KeepLoaded();
    }
    // Waits for `thread` at most `ms`, telling the sink first; whether it ended.
    bool Await(sys::PluginThread& thread, double ms);

    void Start(const std::string& rule);
    RuleReport Finish();
    bool Replaced() const { return replace_; }

    // The enumerated fields (index 0 on, up to 200), with their flags where the plugin
    // tells them; and those from index 10000 that answer ft_comparecontent.
    const std::vector<FieldInfo>& Fields();
    const std::vector<FieldInfo>& CompareFields();
    const FieldInfo* Field(int index);
    // How the first enumeration ended.
    struct Enumeration {
        int index = -1;  // the index asked last, -1 when the count was reached
        int answer = 0;  // its answer: 0 or a negative code
        std::wstring fault;
    };
    const Enumeration& EnumerationEnd() {
        Fields();
        return enumEnd_;
    }
    // Asks from `from` on until the plugin answers 0 (ft_nomorefields), a negative code, a
    // fault, or `count` fields have come.
    static std::vector<FieldInfo> Enumerate(Session& s, int from, int count, Enumeration* how = nullptr);

    // Every field and unit (full texts and compare functions aside) as one plain evaluation
    // asks them: one thread, no flags.
    struct Row {
        int field, unit;
        Answer answer;
    };
    const std::vector<Row>& Plain();
    const Answer* PlainAnswer(int field, int unit);

    // The fields that answer ft_delayed or ft_ondemand when asked with CONTENT_DELAYIFSLOW, with
    // that first answer.
    const std::vector<Row>& Delayed();

    // Evidence at a call: "ContentGetValueW(3 Size, unit 1)".
    static Finding& At(Finding& f, const wchar_t* call, int field = NoIndex, int unit = NoIndex);
    static Finding& Answered(Finding& f, int result);

    std::wstring Timeout() const;  // "30 s", "no limit"
    double TimeoutMs() const;      // a very long wait for no limit

  private:
    CheckSink& sink_;
    RuleReport report_;
    bool replace_ = false;
    std::optional<std::vector<FieldInfo>> fields_, compareFields_;
    Enumeration enumEnd_;
    std::optional<std::vector<Row>> plain_, delayed_;
};

// "3 "Size"", for texts.
std::wstring FieldLabel(const FieldInfo& f);
std::wstring Quote(const std::wstring& s);

}  // namespace check
