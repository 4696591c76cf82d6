// The evaluation process in the check's role: runs the requested rules in this process and
// streams every step to the caller (check/CheckClient.cpp). Whatever ends the process inside
// a rule is the plugin's doing; the caller names it and goes on with the rules after it in a
// new process.
#include "check/CheckRole.h"

namespace check {

namespace {

using engine::Kind;
using engine::Num;
using engine::Send;

std::wstring Text(const std::string& s) { return Utf8ToWide(s); }

class RecordSink : public CheckSink {
  public:
    void Begin(const std::string& rule, Result fatal) override {
        Send(Kind::RuleBegins, {Text(rule), Text(ResultName(fatal))});
    }
    void Calling(const std::wstring& call, int field, int unit, const std::wstring& fieldName) override {
        Send(Kind::Calling, {call, Num(field), Num(unit), fieldName});
    }
    void Waiting(double ms) override { Send(Kind::Waiting, {Num(static_cast<long long>(ms))}); }
    void Done(const RuleReport& r) override {
        for (const Finding& f : r.findings) Send(Kind::Finding, protocol::EncodeFinding(f));
        Send(Kind::Verdict, {Text(r.rule), Text(ResultName(r.result))});
    }
    void Replace() override { Send(Kind::NewProcess); }
};

// Not unloaded at its end: a call a rule left running may hold a lock the unloading needs.
class Checking : public engine::Role {
  public:
    Checking() : Role(CheckRoleArg, L"check a plugin", {.endAtOnce = true}) {}

    bool Serve(const engine::Fields& f) override {
        CheckRequest request;
        if (!protocol::DecodeRequest(f, request)) return false;
        RecordSink sink;
        setup_ = RunChecksHere(request, sink);
        return true;
    }

    void Finish() override {
        Send(Kind::SetUp,
             {Num(setup_.outcome), Num(setup_.loadError), setup_.missingExport, setup_.loadMessage});
    }

  private:
    CheckSetup setup_;
};

}  // namespace

engine::Role& CheckRole() {
    static Checking role;
    return role;
}

}  // namespace check
