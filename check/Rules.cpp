// The table of rules and the loop that runs them in this process.
#include <algorithm>
#include <exception>

#include "check/Rules.h"
#include "base/SProc.h"

namespace check {

namespace {

struct RuleEntry {
    RuleSpec spec;
    void (*run)(Context&);
};

// In running order: the rules that compare values with the plain evaluation come before
// `state`, which may disturb the plugin, and before those that write. `builds` (no function
// here) runs last, in the caller: RuleBuilds.
const std::vector<RuleEntry>& Entries() {
    static const std::vector<RuleEntry> table = {
        {{"fields",
          L"field and unit names without \".\", \"|\" or \":\"; no empty unit; ft_multiplechoice lists its "
          L"choices; full-text fields last; ft_comparecontent only from index 10000 and only with "
          L"ContentCompareFiles; no two fields of one name; the same table when asked again; known type codes"},
         RuleFields},
        {{"flags",
          L"ContentGetSupportedFieldFlags(-1) holds every field's flags (and contflags_substmask when a field "
          L"substitutes); the kind under the mask 14 is a value, not bits; no undocumented bit; "
          L"contflags_edit, contflags_fieldedit and contflags_fieldsearch only with the functions they need; "
          L"ContentGetDefaultSortOrder answers 1 or -1"},
         RuleFlags},
        {{"detect",
          L"the detect string parses by the documented grammar (a syntax error names its position), and "
          L"whether the host would call the plugin for the test file"},
         RuleDetect},
        {{"delayed",
          L"each field asked with CONTENT_DELAYIFSLOW; ft_delayed and ft_ondemand asked again on another "
          L"thread without it; either answered without the flag fails; the value after the delay equals the "
          L"plain evaluation's"},
         RuleDelayed},
        {{"threads",
          L"two threads ask the same fields at once for several rounds: a crash, a hang or another answer "
          L"than one thread gets fails for a plugin that answers ft_delayed and warns for others"},
         RuleThreads},
        {{"stop",
          L"a delayed call still running after a second gets ContentStopGetValue from another thread: warn "
          L"when it takes over a second to return, fail when it does not return within the call limit"},
         RuleStop},
        {{"passthrough",
          L"fields flagged contflags_passthrough_size_float get the file size with CONTENT_PASSTHROUGH and "
          L"answer ft_numeric_floating with their text"},
         RulePassthrough},
        {{"fulltext",
          L"full texts read as the host reads them: every block 0-terminated within maxlen, the end with "
          L"ft_fieldempty, the release call (unit -1) after a search that stops midway and none after the end"},
         RuleFulltext},
        {{"wide",
          L"ContentGetValue and ContentGetValueW give the same values for a name the ANSI code page holds"},
         RuleWide},
        {{"reuse",
          L"in one load, as the host's file list asks file after file, the test file, a second file (its first "
          L"half) and the test file again answer as fresh loads do for each; a field that answers a file with "
          L"something kept from the file before fails, with both values"},
         RuleReuse},
        {{"names",
          L"the test file copied under awkward names (a space, ' and \", $(...), backticks, ;, a leading -, "
          L"non-ASCII letters), its extension kept, and every field asked, full texts included: a name that "
          L"makes the plugin run a command built from it fails, and so does one answered otherwise than a plain "
          L"name where the difference is not the name itself"},
         RuleNames},
        {{"state",
          L"ContentSendStateInformation as F2 sends it (contst_refreshpressed, then contst_readnewdir): no "
          L"fault, the same values afterwards"},
         RuleState},
        {{"set",
          L"fields flagged contflags_edit set on a copy of the test file, to their value and to a changed "
          L"one, with the host's flags and closing call; ft_setsuccess must change the value; no other file "
          L"changes"},
         RuleSet},
        {{"compare",
          L"ContentCompareFiles from index 10000: a file and its byte copy never answer 0; a different file; "
          L"the progress callback; a cancel ends the compare with -2"},
         RuleCompare},
        {{"find",
          L"fields flagged contflags_fieldsearch: ContentGetSupportedOperators lists operators without "
          L"spaces, and ContentFindValue finds the field's own value with \"=\", passed as documented per type"},
         RuleFind},
        {{"builds",
          L"the plugin's other build (the registered path with \"64\" appended, or without it) gives the same "
          L"fields, types and values for the test file; n/a where one is missing"},
         nullptr},
    };
    return table;
}

}  // namespace

const char* ResultName(Result r) {
    switch (r) {
        case Result::Pass:
            return "pass";
        case Result::Warn:
            return "warn";
        case Result::Fail:
            return "fail";
        case Result::NotApplicable:
            return "n/a";
    }
    return "?";
}

const std::vector<RuleSpec>& RuleTable() {
    static const std::vector<RuleSpec> specs = [] {
        std::vector<RuleSpec> out;
        for (const RuleEntry& e : Entries()) out.push_back(e.spec);
        return out;
    }();
    return specs;
}

bool IsRule(const std::string& id) {
    for (const RuleEntry& e : Entries())
        if (id == e.spec.id) return true;
    return false;
}

std::vector<std::string> Selected(const std::vector<std::string>& rules) {
    std::vector<std::string> out;
    for (const RuleEntry& e : Entries())
        if (rules.empty() || std::find(rules.begin(), rules.end(), e.spec.id) != rules.end()) out.push_back(e.spec.id);
    return out;
}

std::vector<std::string> SelectedHere(const std::vector<std::string>& rules) {
    std::vector<std::string> out = Selected(rules);
    std::erase(out, std::string(BuildsRule));
    return out;
}

bool BuildsSelected(const std::vector<std::string>& rules) {
    const std::vector<std::string> all = Selected(rules);
    return std::find(all.begin(), all.end(), BuildsRule) != all.end();
}

CheckSetup RunChecksHere(const CheckRequest& request, CheckSink& sink) {
    Session session(request, sink);
    const CheckSetup setup = session.Load();
    if (setup.outcome != CheckSetup::Checked) return setup;
    Context c(session, request, sink);
    bool first = true;
    const std::vector<std::string> wanted = Selected(request.rules);
    for (const RuleEntry& e : Entries()) {
        if (!e.run || std::find(wanted.begin(), wanted.end(), e.spec.id) == wanted.end()) continue;
        c.Start(e.spec.id);
        if (!session.setupFault.empty()) {
            // every rule needs the plugin set up: the first names the fault, the rest did not run
            if (first)
                c.Fail(L"the plugin faults while being set up: " + session.setupFault);
            else
                c.NotApplicable(L"not run: the plugin faults while being set up");
        } else {
            try {
                e.run(c);
            } catch (const std::exception& ex) {
                c.Fail(L"the check itself failed here: " + Utf8ToWide(ex.what()));
            }
        }
        first = false;
        sink.Done(c.Finish());
        if (c.Replaced()) {
            sink.Replace();
            break;
        }
    }
    return setup;
}

}  // namespace check
