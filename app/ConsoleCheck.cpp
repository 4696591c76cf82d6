// vexlorc check: the plugin asked the ways the host asks it, judged rule by rule.
#include <nlohmann/json.hpp>
#include <memory>
#include <sstream>

#include "app/CommandLine.h"
#include "app/ConsoleHost.h"
#include "app/Console.h"
#include "check/Check.h"
#include "base/SProc.h"
#include "plugin/wdxProc.h"
#include "sys/Files.h"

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

struct CheckOptions {
    check::CheckRequest request;
    bool json = false, inProcess = false;
};

int CheckPlugin(CheckOptions& o, const std::vector<std::wstring>& positional) {
    check::CheckRequest& request = o.request;
    const bool json = o.json, inProcess = o.inProcess;
    request.plugin = FullPath(positional[0]);
    request.testFile = FullPath(positional[1]);
    if (request.ini.empty()) request.ini = sys::FolderOf(request.plugin) + L"ContPlug.ini";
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

// the table of rules, as the README lists it
int PrintRules() {
    std::wstring out;
    for (const check::RuleSpec& r : check::RuleTable()) out += Utf8ToWide(r.id) + L"\t" + r.checks + L"\n";
    Out(out);
    return ExitOk;
}

}  // namespace

void AddCheckCommand(CommandLine& line) {
    CommandOptions& c = line.Command("check", "Check a plugin the way the host calls it, rule by rule");
    auto o = std::make_shared<CheckOptions>();
    c.Final(L"--rules", "Print the table of rules and do nothing else", PrintRules);
    c.Value(L"--format", "text|json", "One line per rule with its evidence, or one JSON object per rule",
            L"--format takes text or json", [o](const std::wstring& v) {
                o->json = v == L"json";
                return v != L"text" && v != L"json" ? L"--format takes text or json" : L"";
            });
    c.Value(L"--timeout", "SECONDS", "The limit of one plugin call (default 30; 0: none)", kTimeoutUsage,
            [o](const std::wstring& v) { return TimeoutSeconds(v, o->request.timeoutSeconds) ? L"" : kTimeoutUsage; });
    c.Value(L"--only", "RULE,...", "Run the rules named, in the table's order",
            L"--only takes rule ids separated by commas", [o](const std::wstring& v) -> std::wstring {
                if (v.empty()) return L"--only takes rule ids separated by commas";
                for (const std::string& id : SplitIds(v)) {
                    if (!check::IsRule(id)) return L"--only: no rule " + Utf8ToWide(id);
                    o->request.rules.push_back(id);
                }
                return L"";
            });
    AddScriptOptions(c);
    c.Value(L"--ini", "PATH", "The plugins' shared settings file (default: ContPlug.ini beside the plugin)",
            L"--ini takes a path", [o](const std::wstring& v) {
                o->request.ini = v;
                return L"";
            });
    c.Flag(L"--in-process", "Run the rules in this process instead of an evaluation process",
           [o] { o->inProcess = true; });
    c.run = [&c, o] {
        if (c.positional().size() != 2) return Usage(L"check needs PLUGIN and FILE");
        return CheckPlugin(*o, c.positional());
    };
}
