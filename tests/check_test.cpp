// The check of a plugin the way the host calls it: the detect-string grammar, and each rule
// against a small scripted plugin that breaks it (and no other).
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "check/Check.h"
#include "check/Detect.h"
#include "base/SProc.h"
#include "sys/Files.h"
#include "tests/host_facts.h"
#include "tests/test_support.h"

namespace {

using check::Result;

// A table row. accepts is compared only when errorAt is 0, since an expression that does not parse
// has no verdict to compare.
struct DetectCase {
    const char* detect;
    bool accepts;
    // Positions count from 1, which leaves 0 free for "none". EXT="TXT" & is 11 characters long,
    // so its missing operand is reported at 12, one past the end; the unclosed string in EXT="TXT
    // is reported at its opening quote, 5.
    size_t errorAt;  // 0: no syntax error
};

TEST(Detect, GrammarAndVerdicts) {
    detect::FileFacts file;
    file.extension = L"TXT";
    file.size = 120;
    // The literal is split after \x03 because the F that follows is a hex digit and would be read
    // as part of the escape. The halves hold 3 and 13 bytes, together the 16 given. The size above
    // says 120, so the row for [20] asks for a byte that this head does not hold and gets 0.
    file.head = std::string("RI\x03" "F....WAVEfmt ", 16);
    // The two precedence rows differ only in their brackets. Unbracketed, & binds first: true |
    // (false & false) accepts. Bracketed, (true | false) & false rejects, because 120 is not above
    // 1000.
    const DetectCase cases[] = {
        {"EXT=\"TXT\"", true, 0},
        {"ext=\"txt\"", true, 0},  // names and strings in any case
        {"EXT=\"WAV\" | EXT=\"AVI\"", false, 0},
        {"EXT=\"T?T\"", true, 0},
        {"EXT=\"T*\"", true, 0},
        {"EXT=\"X*\"", false, 0},
        {"EXT!=\"TXT\"", false, 0},
        {"[0]=\"R\" & [1]=\"I\" & FIND(\"WAVEfmt\")", true, 0},
        {"[2]=3", true, 0},  // a byte as a number
        {"[20]=0", true, 0},  // past the file's end
        {"FINDI(\"wavefmt\")", true, 0},
        {"FIND(\"wavefmt\")", false, 0},
        {"SIZE<1000 & SIZE>100", true, 0},
        {"!(EXT=\"TXT\")", false, 0},
        {"MULTIMEDIA & EXT=\"TXT\"", true, 0},
        {"FORCE", false, 0},
        {"EXT=1", false, 0},  // a string and a number never compare equal
        // = before &, & before |
        {"EXT=\"TXT\" | EXT=\"A\" & SIZE>1000", true, 0},
        {"(EXT=\"TXT\" | EXT=\"A\") & SIZE>1000", false, 0},
        {"", true, 0},
        {"  ", true, 0},
        {"[8192]=1", false, 2},
        {"EXT=\"TXT\" &", false, 12},
        {"EXT=\"TXT", false, 5},
        {"!EXT=\"TXT\"", false, 1},
        {"EXT>=\"A\"", false, 4},
        {"FOO=1", false, 1},
        {"(EXT=\"TXT\"", false, 11},
        {"EXT=\"TXT\" EXT", false, 11},
        {"FIND(EXT)", false, 6},
    };
    for (const DetectCase& c : cases) {
        SCOPED_TRACE(c.detect);
        const detect::Verdict v = detect::Judge(Wide(c.detect), file);
        EXPECT_EQ(v.syntaxOk, c.errorAt == 0) << Utf8(v.error);
        // Past a syntax error only the position is defined by the table; the message goes into the
        // failure text and is not compared.
        if (c.errorAt)
            EXPECT_EQ(v.position, c.errorAt) << Utf8(v.error);
        else
            EXPECT_EQ(v.accepts, c.accepts) << Utf8(v.facts);
    }
    // the reason names what the expression read of the file
    const detect::Verdict v = detect::Judge(L"EXT=\"WAV\" | SIZE>1000", file);
    // EXT="WAV" is false, so the right side of | has to be read too, and both facts appear, in the
    // order of the expression. A fact's value is the file's, not the one it was compared with.
    EXPECT_EQ(detect::VerdictText(v), L"rejects this file (EXT = \"TXT\", SIZE = 120)");
}

// What one check run found, in forms the assertions can compare.
struct Outcome {
    check::CheckRun run;
    // A rule without a report also reads as NotApplicable, so this answer alone does not show that
    // the rule was reached; the number of reports has to be compared for that.
    Result Of(const std::string& rule) const {
        for (const check::RuleReport& r : run.reports)
            if (r.rule == rule) return r.result;
        return Result::NotApplicable;
    }
    // Failed rules in report order. Warnings are left out, so an empty list still allows them.
    std::vector<std::string> Failing() const {
        std::vector<std::string> out;
        for (const check::RuleReport& r : run.reports)
            if (r.result == Result::Fail) out.push_back(r.rule);
        return out;
    }
    std::string Text() const { return Utf8(check::ReportText(run.reports)); }
};

// The rules run inside the test process here. A script that hangs or ends its process would take
// the tests along, so those faults belong to the CheckCommand tests; an access violation can be
// used, as it comes back as a failed rule.
Outcome CheckHere(const std::wstring& plugin, const std::wstring& file, int timeout = 30) {
    check::CheckRequest request;
    request.plugin = FixturePath(plugin);
    request.testFile = file;
    request.ini = L"C:\\vx\\ContPlug.ini";
    request.timeoutSeconds = timeout;
    return {check::RunCheckInProcess(request)};
}

// Each test gets a new fixture object, and so its own folder and sample file. dir must stay
// declared before file, whose initializer reads it. The name and the 13 bytes matter: kGood's
// detect string asks for EXT="TXT" or a size under 100.
class Rules : public ::testing::Test {
  protected:
    TempDir dir;
    std::wstring file = dir / L"sample.txt";
    void SetUp() override { WriteFileBytes(file, "sample data\r\n"); }
};

// A plugin that keeps every rule, with something for each to ask.
const char kGood[] =
    "field\tSize\t2\tbytes|KB\n"
    "field\tName\t8\n"
    "field\tKind\t7\tfile|folder\n"
    "field\tDate\t4\n"
    "field\tFlag\t6\n"
    "field\tReal\t3\n"
    "field\tWritten\t10\n"
    "field\tLater\t11\n"
    "field\tBody\t9\n"
    "value\t0\t0\t2\ti64\t1234\n"
    "value\t0\t1\t2\ti64\t1\n"
    "value\t1\t0\t8\ta\thello\n"
    "value\t2\t0\t7\ta\tfile\n"
    "value\t3\t0\t4\tu16\t2024\tu16\t3\tu16\t7\n"
    "value\t4\t0\t6\ti32\t1\n"
    "value\t5\t0\t3\tf64\t2.5\tt\t2,5 units\n"
    "value\t6\t0\t10\tft\t133000000000000000\n"
    "value\t7\t0\t11\tw\tlater value\n"
    "fulltext\t8\t9\t4095\tsome body text\t-3\n"
    "flags\t1\t33\n"
    "flags\t3\t1\n"
    "flags\t4\t1\n"
    "flags\t5\t14\n"
    "sortorder\t0\t-1\n"
    "delay\t7\t0\tlater...\n"
    "slow\t7\t1200\n"
    "passthrough\t5\n"
    "comparefield\tSame bytes\n"
    "operators\t1\t4\tcontains !contains = !=\n"
    "detect\tEXT=\"TXT\" | SIZE<100\n";

TEST_F(Rules, AKeptPluginFailsNoRule) {
    ScriptedPlugin p(kGood);
    const Outcome o = CheckHere(L"hostcalls", file);
    EXPECT_TRUE(o.Failing().empty()) << o.Text();
    ASSERT_EQ(o.run.reports.size(), check::RuleTable().size()) << o.Text();
    // every rule applies but `builds`: the fixture has no other build beside it
    for (const check::RuleReport& r : o.run.reports)
        EXPECT_EQ(r.result == Result::NotApplicable, r.rule == "builds") << r.rule << "\n" << o.Text();
    // the host's calls as the rules made them
    const std::string log = ReadFileBytes(p.logPath());
    for (const char* call : {"StopGetValueW", "SendStateInformationW\t2\t", "SendStateInformationW\t1\t",
                             "SetValue\t(null)\t-1", "CompareFiles\t10000", "FindValue\t"})
        EXPECT_NE(log.find(call), std::string::npos) << call;
    EXPECT_NE(log.find("GetValueW\t" + Utf8(file) + "\t5\t0\t4096\t2"), std::string::npos)  // passthrough
        << "the size is handed in with CONTENT_PASSTHROUGH";
}

TEST_F(Rules, APluginWithNothingOptionalIsNotApplicableWhereDue) {
    const Outcome o = CheckHere(L"bare", file);
    EXPECT_TRUE(o.Failing().empty()) << o.Text();
    // These ten and the three below are all 13 rules, so a rule added to the table needs a place
    // in one of the two lists.
    for (const char* rule : {"flags", "detect", "stop", "passthrough", "fulltext", "wide", "state", "set", "compare", "find"})
        EXPECT_EQ(o.Of(rule), Result::NotApplicable) << rule << "\n" << o.Text();
    for (const char* rule : {"fields", "delayed", "threads"}) EXPECT_NE(o.Of(rule), Result::NotApplicable) << rule;
}

// What a write to address 0 is called, without its details: "access violation", "SIGSEGV".
std::string AccessFault() {
    const std::string text = kHost.accessWrite;
    // Without " (" in the text, find gives npos and substr keeps the whole text.
    return text.substr(0, text.find(" ("));
}

// One script and the rule it must break. evidence is a std::string because one row builds its text
// at run time from the platform's name for the fault. plugin differs only where the fault is a
// function that hostcalls would export.
struct RuleCase {
    const char* rule;
    const char* script;
    std::string evidence;  // a piece of the rule's report
    const wchar_t* plugin = L"hostcalls";
};

TEST_F(Rules, EachFaultFailsItsRuleAndNoOther) {
    const RuleCase cases[] = {
        {"fields", "field\ta.b\t8\n", "the name holds \".\""},
        {"fields", "field\tX\t1\ta||b\n", "unit 1 of \"a||b\" is empty"},
        {"fields", "field\tK\t7\n", "lists no choices"},
        {"fields", "field\tB\t9\nfield\tA\t8\n", "must come after every other field"},
        {"fields", "field\tA\t8\nfield\tA\t1\n", "have one name"},
        {"fields", "field\tZ\t42\n", "type code 42"},
        {"fields", "field\tC\t100\n", "ft_comparecontent below index 10000"},
        {"fields", "field\tA\t8\nchanging\n", "asked a second time, the table differs"},
        {"fields", "field\tA\t8\ncomparefield\tBytes\n", "neither ContentCompareFiles", L"scriptable"},
        {"flags", "field\tA\t8\nflags\t0\t16\nflags\t-1\t0\n", "lacks 16 (contflags_fieldedit)"},
        {"flags", "field\tA\t8\nflags\t0\t128\n", "are not in the interface"},
        {"flags", "field\tA\t8\nflags\t-1\t2\n", "under the mask 14"},
        {"flags", "field\tA\t8\nsortorder\t0\t0\n", "the sort order is 1"},
        {"detect", "detect\tEXT=\"TXT\" &\n", "syntax error at character 12: an operand is missing at the end, in EXT"},
        {"delayed", "field\tA\t8\nvalue\t0\t0\t0\ta\twait\n", "without CONTENT_DELAYIFSLOW"},
        {"threads",
         "field\tA\t8\nfield\tB\t8\nvalue\t0\t0\t8\ta\tone\nvalue\t1\t0\t8\ta\ttwo\nracy\ndelay\t1\t0\twait\n",
         "one thread alone gets"},
        {"passthrough", "field\tR\t3\nflags\t0\t14\npassthrough\t0\nfault\tpassthrough:0\tav\n",
         "exception: " + AccessFault()},
        {"fulltext", "field\tB\t9\nfulltext\t0\t9\t4095\tsome text\t-3\nfulltextopt\t0\tnoterm\n",
         "no terminating 0 within maxlen"},
        {"fulltext", "field\tB\t9\nfulltext\t0\t9\t4095\tsome text\t-3\nfulltextopt\t0\tneedrelease\n",
         "read again from offset 0 after ft_fieldempty"},
        {"fulltext", "field\tB\t9\nfulltext\t0\t9\t4095\tsome text\n", "no ft_fieldempty after 4096 blocks"},
        {"wide", "field\tN\t8\nvalue\t0\t0\t8\ta\tone\nansivalue\t0\t0\t8\ta\ttwo\n",
         "ContentGetValue answers ft_string \"two\", ContentGetValueW ft_string \"one\""},
        {"reuse", "field\tN\t8\nfield\tM\t8\nvalue\t0\t0\t8\tname\tthis\nvalue\t1\t0\t8\tname\tfirst\n",
         "the second file, asked after the test file answers ft_string \"sample.txt\" in one load, ft_string "
         "\"reuse-sample.txt\" in a fresh load"},
        {"state", "field\tN\t8\nvalue\t0\t0\t8\ta\tone\nstatechanges\t0\n", "before contst_refreshpressed"},
        {"set", "field\tN\t8\nvalue\t0\t0\t8\ta\tone\nflags\t0\t1\nsetmode\tlie\n",
         "answers ft_setsuccess, but reads back ft_string \"one\""},
        {"set", "field\tN\t8\nvalue\t0\t0\t8\ta\tone\nflags\t0\t1\nsetmode\tbeside\n",
         "a file appeared beside the copy: \"sample.txt.bak\""},
        {"compare", "comparefield\tBytes\ncomparemode\tzero\n", "a file and its byte copy answer 0 (different)"},
        {"compare", "comparefield\tBytes\ncomparemode\tnocancel\n", "instead of -2"},
        {"find", "field\tN\t8\nvalue\t0\t0\t8\ta\tone\nflags\t0\t32\nfindmode\tnever\n", "instead of ft_found"},
        {"find", "field\tN\t8\nvalue\t0\t0\t8\ta\tone\nflags\t0\t32\noperators\t0\t3\tcontains = != x\n",
         "holds 4 words"},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(std::string(c.rule) + ": " + c.script);
        ScriptedPlugin p(c.script);
        const Outcome o = CheckHere(c.plugin, file);
        EXPECT_EQ(o.Failing(), std::vector<std::string>{c.rule}) << o.Text();
        EXPECT_NE(o.Text().find(c.evidence), std::string::npos) << o.Text();
    }
}

// A value that no two loads agree on (a clock) is no state kept from file to file.
TEST_F(Rules, ReuseComparesOnlyWhatFreshLoadsAgreeOn) {
    ScriptedPlugin p("field\tN\t8\nfield\tT\t8\nvalue\t0\t0\t8\tname\tthis\nvalue\t1\t0\t8\tclock\tx\n");
    const Outcome o = CheckHere(L"hostcalls", file);
    EXPECT_EQ(o.Of("reuse"), Result::Pass) << o.Text();
    EXPECT_NE(o.Text().find("field T answers otherwise in every load"), std::string::npos) << o.Text();
}

TEST_F(Rules, ThreadFaultsOnlyWarnWhereThreadSafetyIsNotRequired) {
    // Nearly the script of the threads row above, but without its delay line. No field answers
    // that it wants to be read in the background, so the same race is only a warning.
    ScriptedPlugin p("field\tA\t8\nfield\tB\t8\nvalue\t0\t0\t8\ta\tone\nvalue\t1\t0\t8\ta\ttwo\nracy\n");
    const Outcome o = CheckHere(L"hostcalls", file);
    EXPECT_EQ(o.Of("threads"), Result::Warn) << o.Text();
    EXPECT_TRUE(o.Failing().empty()) << o.Text();
}

TEST_F(Rules, AStopThatTakesLongWarns) {
    // the call goes on for 2.5 s whatever the stop says: it returns 1.5 s after the stop
    ScriptedPlugin p("field\tS\t8\nvalue\t0\t0\t8\ta\tv\ndelay\t0\t0\tw\nslow\t0\t2500\tnostop\n");
    const Outcome o = CheckHere(L"hostcalls", file);
    EXPECT_EQ(o.Of("stop"), Result::Warn) << o.Text();
    EXPECT_NE(o.Text().find("a stop should end it within a second"), std::string::npos) << o.Text();
    EXPECT_TRUE(o.Failing().empty()) << o.Text();
}

}  // namespace

namespace {

// vexlorc check as its own process: each rule in the evaluation process.
class CheckCommand : public ::testing::Test {
  protected:
    TempDir dir;
    std::wstring file = dir / L"sample.txt";
    void SetUp() override { WriteFileBytes(file, "sample data\r\n"); }
    // Options go before the two paths. The paths are quoted because a temporary or build folder
    // may have spaces in its name.
    ProgramResult Check(const std::wstring& plugin, const std::wstring& options = L"") {
        return RunVexlorc(L"check " + options + L" " + Quoted(FixturePath(plugin)) + L" " + Quoted(file));
    }
    // The rule lines of a text report: rule -> result.
    static std::map<std::string, std::string> Results(const std::string& out) {
        std::map<std::string, std::string> r;
        for (const std::string& line : SplitLines(out)) {
            // Indented lines are the details under a rule and carry no result of their own.
            if (line.empty() || line[0] == ' ') continue;
            const size_t gap = line.find(' ');
            if (gap == std::string::npos) continue;
            const size_t at = line.find_first_not_of(' ', gap);
            // For "state        fail  Process ended" gap is 5 and at is 13, which stores state ->
            // fail. If the result ends the line, the inner find gives npos and substr stops at the
            // end of the line.
            if (at != std::string::npos) r[line.substr(0, gap)] = line.substr(at, line.find(' ', at) - at);
        }
        return r;
    }
    // The check's work folders in the system's temporary folder (where TempDir makes its own).
    std::vector<std::wstring> WorkFolders() const {
        // path() ends with a separator. It is dropped first, so that the search below finds the
        // one before the folder's own name: /tmp/abc/ becomes /tmp/abc, then /tmp/.
        std::wstring temp = dir.path().substr(0, dir.path().size() - 1);
        temp.erase(temp.find_last_of(sys::PathSeparator()) + 1);
        std::vector<std::wstring> out;
        for (const sys::FolderEntry& e : sys::ListFolder(temp))
            if (e.name.rfind(L"vxcheck", 0) == 0) out.push_back(e.name);
        // Sorted, so that two lists can be compared whatever order the folder is listed in. They
        // cover the entire temporary folder, so the comparison relies on no other check starting
        // or ending there meanwhile.
        std::sort(out.begin(), out.end());
        return out;
    }
};

// A hang, an exit and a crash on another thread, each inside a rule: that rule fails with the
// cause, and every rule after it still runs, in a new evaluation process.
TEST_F(CheckCommand, FatalFaultsFailTheirRuleAndTheRestRuns) {
    ScriptedPlugin p(
        "field\tR\t3\n"
        "value\t0\t0\t3\tf64\t1.5\n"
        "flags\t0\t14\n"
        "passthrough\t0\n"
        "fault\tpassthrough:0\thang\n"
        "fault\tstate:2\texit:7\n"
        "comparefield\tBytes\n"
        "fault\tcompare\tthread\n");
    // The hang is waited out in full, so a short limit keeps the test quick; the same 2 s appears
    // in the expected message below.
    const ProgramResult r = Check(L"hostcalls", L"--timeout 2");
    // Exit code 6 means that at least one rule failed, 0 that none did, 2 that the plugin could
    // not be checked and 64 that the command line was wrong.
    EXPECT_EQ(r.exitCode, 6u) << r.out << r.err;
    // Not const, because operator[] inserts a missing rule. Its empty string then differs from any
    // expected result, so a lost report line fails the test.
    auto results = Results(r.out);
    EXPECT_EQ(results["passthrough"], "fail") << r.out;
    EXPECT_EQ(results["state"], "fail") << r.out;
    EXPECT_EQ(results["compare"], "fail") << r.out;
    for (const char* rule : {"fields", "flags", "detect", "delayed", "threads", "wide"})
        EXPECT_EQ(results[rule], "pass") << rule << "\n" << r.out;
    EXPECT_EQ(results["find"], "n/a") << r.out;  // the last rule, after three lost processes
    // The causes are matched with the padding of the report's columns, so a longer rule name that
    // widens them changes these texts too. Wording that depends on the platform comes from kHost.
    for (const std::string& cause :
         {std::string("passthrough  fail  No answer from ContentGetValueW: R within 2 s"),
          "state        fail  Process ended in ContentSendStateInformationW: " + std::string(kHost.exitCall) + "7)",
          "compare      fail  Exception in ContentCompareFilesW: " + std::string(kHost.crashCause) + " at hostcalls"})
        EXPECT_NE(r.out.find(cause), std::string::npos) << cause << "\n" << r.out;
    EXPECT_NE(r.out.find("on another thread"), std::string::npos) << r.out;
}

// A stop after which the call never returns: the rule fails at the call limit counted from
// the stop, and the rules after it run in a new process.
TEST_F(CheckCommand, AStopThatDoesNotEndTheCallFails) {
    // The call is still running when the stop arrives and then never returns. The 3 s in the
    // message count from the stop, not from the start of the call.
    ScriptedPlugin p("field\tS\t8\nvalue\t0\t0\t8\ta\tv\ndelay\t0\t0\tw\nslow\t0\t1500\tstophang\n");
    const ProgramResult r = Check(L"hostcalls", L"--timeout 3");
    EXPECT_EQ(r.exitCode, 6u) << r.out << r.err;
    auto results = Results(r.out);
    EXPECT_EQ(results["stop"], "fail") << r.out;
    EXPECT_NE(r.out.find("the background call still runs 3 s after ContentStopGetValueW"), std::string::npos)
        << r.out;
    for (const char* rule : {"fields", "delayed", "threads", "wide", "state"})
        EXPECT_EQ(results[rule], "pass") << rule << "\n" << r.out;
    // the state rule ran in a new process: its calls are in the plugin's log
    EXPECT_NE(ReadFileBytes(p.logPath()).find("SendStateInformationW\t2"), std::string::npos);
}

// The test file is never written: "Change attributes" and "Synchronize dirs" get copies, in
// a folder that is gone afterwards, also when the plugin ends the process in the middle.
TEST_F(CheckCommand, TheTestFileStaysAsItWas) {
    // The cast comes before the shift, since shifting a 32-bit value by 32 is undefined.
    ASSERT_TRUE(sys::SetWriteTime(file, uint64_t(0x01D00000) << 32));  // a time stamp the check would not give it
    // Contents and time together: writing the same bytes again would leave the contents equal but
    // still move the time.
    auto state = [&] { return std::make_pair(ReadFileBytes(file), sys::StatFile(file).writeTime); };
    const auto before = state();
    // Compared with what was there before instead of with an empty list, so folders left by
    // earlier runs do not matter.
    const auto foldersBefore = WorkFolders();
    const char* const scripts[] = {
        // writes into the file it is given
        "field\tN\t8\nvalue\t0\t0\t8\ta\tone\nflags\t0\t1\nsetmode\twrite\ncomparefield\tBytes\n",
        // and ends the process while setting it
        "field\tN\t8\nvalue\t0\t0\t8\ta\tone\nflags\t0\t1\nsetmode\twrite\nfault\tset:0\texit:5\n",
    };
    for (const char* script : scripts) {
        SCOPED_TRACE(script);
        ScriptedPlugin p(script);
        // The exit code is not compared: these scripts may break rules, and the test is about what
        // is left on disk.
        const ProgramResult r = Check(L"hostcalls");
        EXPECT_EQ(state(), before) << r.out;
        EXPECT_EQ(WorkFolders(), foldersBefore) << r.out;
        // it was given the copies, never the test file itself
        for (const std::string& line : SplitLines(ReadFileBytes(p.logPath()))) {
            if (line.rfind("SetValue\t", 0) == 0 || line.rfind("CompareFiles\t", 0) == 0) {
                // The full path is looked for, because a copy keeps the name sample.txt and
                // differs only in its folder.
                EXPECT_EQ(line.find(Utf8(file)), std::string::npos) << line;
            }
        }
    }
}

TEST_F(CheckCommand, JsonOnlyAndExitCodes) {
    // Breaks two rules at once, fields by the dot in the name and flags by the bit 128.
    ScriptedPlugin p("field\ta.b\t8\nflags\t0\t128\n");
    ProgramResult r = Check(L"hostcalls", L"--format json --only flags,fields");
    EXPECT_EQ(r.exitCode, 6u) << r.err;
    const auto lines = SplitLines(r.out);
    // JSON output is one object per line and rule, with no summary line after them.
    ASSERT_EQ(lines.size(), 2u) << r.out;
    const auto fields = nlohmann::json::parse(lines[0]);
    EXPECT_EQ(fields["rule"], "fields");  // in table order, whatever --only says
    EXPECT_EQ(fields["result"], "fail");
    const auto& f = fields["findings"][0];
    EXPECT_EQ(f["level"], "fail");
    EXPECT_EQ(f["call"], "ContentGetSupportedField");
    EXPECT_EQ(f["field"], 0);
    EXPECT_EQ(f["fieldName"], "a.b");
    EXPECT_TRUE(f["unit"].is_null());
    EXPECT_NE(f["text"].get<std::string>().find("the name holds \".\""), std::string::npos);
    const auto flags = nlohmann::json::parse(lines[1]);
    // The finding carries the number the plugin returned, so a reader of the JSON need not take it
    // from the text.
    EXPECT_EQ(flags["findings"][0]["answer"], 128);

    r = Check(L"hostcalls", L"--only detect");
    // The script still breaks fields and flags, but rules left out by --only do not count towards
    // the exit code.
    EXPECT_EQ(r.exitCode, 0u) << r.out;
    EXPECT_NE(r.out.find("1 rules: 1 pass, 0 warn, 0 fail, 0 n/a"), std::string::npos) << r.out;
    EXPECT_EQ(Check(L"missing").exitCode, 2u);
    EXPECT_EQ(Check(L"nosupported").exitCode, 2u);
    // Too few paths, an unknown rule, an unknown format and a timeout that is no number. No plugin
    // named a exists, yet the code is 64 and not 2: the command line is judged before the plugin
    // is looked for.
    for (const wchar_t* bad : {L"check", L"check a", L"check --only nosuchrule a b", L"check --format xml a b",
                               L"check --timeout x a b"}) {
        r = RunVexlorc(bad);
        EXPECT_EQ(r.exitCode, 64u) << Utf8(bad);
        EXPECT_NE(r.err.find("vexlorc check"), std::string::npos) << r.err;
    }
}

// The demo plugin keeps every rule; each of the repository's fixtures is checked to the end.
TEST_F(CheckCommand, TheDemoPluginAndTheFixtures) {
    struct Case {
        std::wstring plugin;
        std::vector<std::string> failing;
    } const cases[] = {
        {L"filefacts", {}}, {L"scriptable", {}}, {L"ansionly", {}}, {L"caps", {"flags"}},      {L"bare", {}},
        {L"leaky", {"reuse"}},  // its value counts the calls of this load
        {L"tidy", {"reuse"}},  // the same counter, without the leak       {L"ansiopen", {}}, {L"bycontent", {}},        {std::wstring(L"dep") + sys::PathSeparator() + L"deplugin", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.plugin));
        if (!FixtureHas(Utf8(c.plugin.substr(c.plugin.find_last_of(sys::PathSeparator()) + 1)))) continue;
        const ProgramResult r = Check(c.plugin);
        EXPECT_EQ(r.exitCode, c.failing.empty() ? 0u : 6u) << r.out << r.err;
        std::vector<std::string> failing;
        for (const auto& [rule, result] : Results(r.out))
            if (result == "fail") failing.push_back(rule);
        EXPECT_EQ(failing, c.failing) << r.out;
        EXPECT_NE(r.out.find(std::to_string(check::RuleTable().size()) + " rules: "), std::string::npos) << r.out;
    }
}

// The check's page lists the rules as the table holds them.
TEST(CheckReadme, ListsEveryRuleOfTheTable) {
    const std::wstring up = std::wstring(L"..") + sys::PathSeparator();
    const std::string readme =
        ReadFileBytes(ModuleDir() + up + up + up + L"docs" + sys::PathSeparator() + L"check.md");
    ASSERT_FALSE(readme.empty());
    for (const check::RuleSpec& r : check::RuleTable())
        EXPECT_NE(readme.find("| `" + std::string(r.id) + "` | " + Utf8(r.checks) + " |"), std::string::npos)
            << r.id;
}

}  // namespace
