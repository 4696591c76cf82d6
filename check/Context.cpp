#include "check/Context.h"

#include "check/Platform.h"
#include "base/SProc.h"
#include "plugin/PluginBuffers.h"
#include "plugin/wdxProc.h"

namespace check {

namespace {
constexpr int MaxCompareFields = 100;  // asked from index 10000 on
}  // namespace

std::wstring Quote(const std::wstring& s) { return L"\"" + s + L"\""; }

std::wstring FieldLabel(const FieldInfo& f) { return std::to_wstring(f.index) + L" " + Quote(f.name); }

Finding& Context::Add(Result level, std::wstring text) {
    Finding f;
    f.level = level;
    f.text = std::move(text);
    report_.findings.push_back(std::move(f));
    return report_.findings.back();
}

Finding& Context::At(Finding& f, const wchar_t* call, int field, int unit) {
    f.call = call;
    f.field = field;
    f.unit = unit;
    return f;
}

Finding& Context::Answered(Finding& f, int result) {
    f.hasResult = true;
    f.result = result;
    return f;
}

void Context::NotApplicable(std::wstring why) {
    report_.result = Result::NotApplicable;
    Note(std::move(why));
}

void Context::FatalCounts(Result level) { sink_.Begin(report_.rule, level); }

bool Context::Await(Thread& thread, double ms) {
    sink_.Waiting(ms);
    return thread.Join(ms);
}

void Context::Start(const std::string& rule) {
    report_ = RuleReport{};
    report_.rule = rule;
    replace_ = false;
    sink_.Begin(rule, Result::Fail);
}

RuleReport Context::Finish() {
    bool fail = false, warn = false;
    for (Finding& f : report_.findings) {
        fail |= f.level == Result::Fail;
        warn |= f.level == Result::Warn;
        if (f.field >= 0 && f.fieldName.empty()) f.fieldName = s.FieldName(f.field);
    }
    if (fail)
        report_.result = Result::Fail;
    else if (warn)
        report_.result = Result::Warn;
    else if (report_.result != Result::NotApplicable)
        report_.result = Result::Pass;
    return std::move(report_);
}

std::wstring Context::Timeout() const {
    return request.timeoutSeconds > 0 ? std::to_wstring(request.timeoutSeconds) + L" s" : L"no limit";
}

double Context::TimeoutMs() const {
    return request.timeoutSeconds > 0 ? request.timeoutSeconds * 1000.0 : 365.0 * 24 * 3600 * 1000;
}

std::vector<FieldInfo> Context::Enumerate(Session& s, int from, int count, Enumeration* how) {
    std::vector<FieldInfo> out;
    if (how) *how = Enumeration{};
    for (int index = from; index < from + count; ++index) {
        PluginBuffers& b = Session::Buffers();
        char* name = reinterpret_cast<char*>(b.Zeroed(PluginBuffers::Name));
        char* units = reinterpret_cast<char*>(b.Zeroed(PluginBuffers::Units));
        int r = 0;
        auto fn = s.ex.GetSupportedField;
        std::wstring fault;
        if (!s.Call(L"ContentGetSupportedField", index, 0, [&] { r = fn(index, name, units, PluginBufferSize); },
                    &fault)) {
            if (how) *how = {index, 0, fault};
            break;
        }
        if (r <= 0) {
            if (how) *how = {index, r, {}};
            break;
        }
        FieldInfo f;
        f.index = index;
        f.name = AnsiToWide(name, PluginBufferSize);
        f.units = AnsiToWide(units, PluginBufferSize);
        f.type = r;
        if (r == ft_multiplechoice || f.units.empty()) {
            f.unitNames.push_back(L"");
        } else {
            std::wstring rest = f.units;
            const int n = CountChar(rest, L'|') + 1;
            for (int j = 0; j < n; ++j) f.unitNames.push_back(CutToken(rest));
        }
        out.push_back(std::move(f));
    }
    return out;
}

const std::vector<FieldInfo>& Context::Fields() {
    if (!fields_) {
        fields_ = Enumerate(s, 0, MaxFields, &enumEnd_);
        std::vector<std::pair<int, std::wstring>> names;
        for (FieldInfo& f : *fields_) {
            names.emplace_back(f.index, f.name);
            if (auto fn = s.ex.GetSupportedFieldFlags) {
                const int index = f.index;
                int flags = 0;
                f.flagsKnown = s.Call(L"ContentGetSupportedFieldFlags", index, 0, [&] { flags = fn(index); });
                f.flags = flags;
            }
        }
        s.SetFieldNames(names);
    }
    return *fields_;
}

const std::vector<FieldInfo>& Context::CompareFields() {
    if (!compareFields_) {
        Fields();
        compareFields_ = Enumerate(s, CompareFieldBase, MaxCompareFields);
        std::erase_if(*compareFields_, [](const FieldInfo& f) { return f.type != ft_comparecontent; });
    }
    return *compareFields_;
}

const FieldInfo* Context::Field(int index) {
    for (const FieldInfo& f : Fields())
        if (f.index == index) return &f;
    return nullptr;
}

const std::vector<Context::Row>& Context::Plain() {
    if (!plain_) {
        plain_.emplace();
        for (const FieldInfo& f : Fields()) {
            if (f.IsFullText()) continue;
            for (int j = 0; j < static_cast<int>(f.unitNames.size()); ++j)
                plain_->push_back({f.index, j, s.Value(f.index, j, 0)});
        }
    }
    return *plain_;
}

const Answer* Context::PlainAnswer(int field, int unit) {
    for (const Row& r : Plain())
        if (r.field == field && r.unit == unit) return &r.answer;
    return nullptr;
}

const std::vector<Context::Row>& Context::Delayed() {
    if (!delayed_) {
        delayed_.emplace();
        for (const FieldInfo& f : Fields()) {
            if (f.IsFullText()) continue;
            for (int j = 0; j < static_cast<int>(f.unitNames.size()); ++j) {
                Answer a = s.Value(f.index, j, CONTENT_DELAYIFSLOW);
                if (!a.faulted && (a.result == ft_delayed || a.result == ft_ondemand))
                    delayed_->push_back({f.index, j, std::move(a)});
            }
        }
    }
    return *delayed_;
}

}  // namespace check
