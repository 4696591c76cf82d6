// vexlorc check: the plugin asked the ways the host asks it, judged rule by rule.
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/Console.h"
#include "check/Check.h"
#include "base/SProc.h"
#include "plugin/wdxProc.h"

namespace {

std::string U8(const std::wstring& s) { return WideToUtf8(s); }

nlohmann::json Json(const check::RuleReport& r) {
    nlohmann::json j;
    j["rule"] = r.rule;
    j["result"] = check::ResultName(r.result);
    nlohmann::json findings = nlohmann::json::array();
    auto index = [](int v) { return v == check::NoIndex ? nlohmann::json(nullptr) : nlohmann::json(v); };
    for (const check::Finding& f : r.findings) {
        nlohmann::json x;
        x["level"] = f.level == check::Result::Pass ? "note" : check::ResultName(f.level);
        x["text"] = U8(f.text);
        x["call"] = f.call.empty() ? nlohmann::json(nullptr) : nlohmann::json(U8(f.call));
        x["field"] = index(f.field);
        x["fieldName"] = f.field >= 0 ? nlohmann::json(U8(f.fieldName)) : nlohmann::json(nullptr);
        x["unit"] = index(f.unit);
        x["answer"] = f.hasResult ? nlohmann::json(f.result) : nlohmann::json(nullptr);
        findings.push_back(std::move(x));
    }
    j["findings"] = std::move(findings);
    return j;
}

std::vector<std::string> SplitIds(const std::wstring& list) {
    std::vector<std::string> ids;
    std::wstring rest = list;
    while (!rest.empty()) {
        const size_t comma = rest.find(L',');
        ids.push_back(WideToUtf8(rest.substr(0, comma)));
        rest = comma == std::wstring::npos ? std::wstring() : rest.substr(comma + 1);
    }
    return ids;
}

}  // namespace

int CheckCommand(int argc, wchar_t** argv) {
    check::CheckRequest request;
    bool json = false, inProcess = false;
    std::vector<std::wstring> positional;
    for (int i = 2; i < argc; ++i) {
        const std::wstring a = argv[i];
        auto value = [&](std::wstring& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::wstring v;
        if (a == L"--rules") {
            // the table of rules, as the README lists it
            std::wstring out;
            for (const check::RuleSpec& r : check::RuleTable())
                out += Utf8ToWide(r.id) + L"\t" + r.checks + L"\n";
            Out(out);
            return ExitOk;
        } else if (a == L"--format") {
            if (!value(v) || (v != L"text" && v != L"json")) return Usage(L"--format takes text or json");
            json = v == L"json";
        } else if (a == L"--timeout") {
            if (!value(v) || !TimeoutSeconds(v, request.timeoutSeconds)) return Usage(kTimeoutUsage);
        } else if (a == L"--only") {
            if (!value(v) || v.empty()) return Usage(L"--only takes rule ids separated by commas");
            for (const std::string& id : SplitIds(v)) {
                if (!check::IsRule(id)) return Usage(L"--only: no rule " + Utf8ToWide(id));
                request.rules.push_back(id);
            }
        } else if (a == L"--ini") {
            if (!value(request.ini)) return Usage(L"--ini takes a path");
        } else if (a == L"--in-process") {
            inProcess = true;
        } else if (a.size() > 1 && a[0] == L'-' && a != L"-") {
            return Usage(L"unknown option " + a);
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 2) return Usage(L"check needs PLUGIN and FILE");
    request.plugin = FullPath(positional[0]);
    request.testFile = FullPath(positional[1]);
    if (request.ini.empty()) request.ini = Folder(request.plugin) + L"ContPlug.ini";
    check::CheckEvents events;
    events.report = [&](const check::RuleReport& r) {
        if (json)
            Out(Utf8ToWide(Json(r).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) + L"\n");
    };
    const check::CheckRun run =
        inProcess ? check::RunCheckInProcess(request, events) : check::RunCheck(request, events);
    switch (run.setup.outcome) {
        case check::CheckSetup::NotLoaded:
            Err(L"vexlorc: cannot load the plugin library \"" + request.plugin + L"\": " +
                LoadErrorText(run.setup.loadError, run.setup.loadMessage, request.plugin) + L"\n");
            return ExitNoPlugin;
        case check::CheckSetup::MissingExport:
            Err(L"vexlorc: \"" + request.plugin + L"\" does not export " + run.setup.missingExport + L"\n");
            return ExitNoPlugin;
        default:
            break;
    }
    if (!json) Out(check::ReportText(run.reports));
    for (const std::wstring& w : run.warnings) Err(L"Warning: " + w + L"\n");
    if (!run.error.empty()) {
        Err(L"vexlorc: " + run.error + L"\n");
        return ExitCutShort;
    }
    return check::AnyFail(run.reports) ? ExitCheckFailed : ExitOk;
}
