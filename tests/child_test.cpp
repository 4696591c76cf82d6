// Evaluation in a separate process: the same rows, exceptions and calls as in this
// process, and every way a misbehaving plugin can end that process explained.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "engine/Ring.h"
#include "engine/Supervise.h"
#include "plugin/Evaluate.h"
#include "plugin/Exports.h"
#include "sys/Clock.h"
#include "sys/Files.h"
#include "sys/OutputCapture.h"
#include "sys/Process.h"
#include "tests/host_facts.h"
#include "tests/test_support.h"

namespace {

std::string S(const std::wstring& w) { return Utf8(w); }

// Whether `text` is `pattern`, where each '*' in it stands for any text.
bool Matches(const std::string& text, const std::string& pattern) {
    size_t t = 0, p = 0, star = std::string::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p, ++t;
        } else if (star != std::string::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// How the reason says the plugin's exit(N): Windows ends the process in ExitProcess; on Unix
// the call is caught where the plugin made it.
std::string Exited(int code) {
    const std::string call = kHost.exitCall + std::to_string(code) + ")";
    return FixtureSystem == OnWindows ? call : call + " called at scriptable" + S(VX_PLUGIN_SUFFIX) + "+*";
}

// Everything a sink is told, in order, as one list of lines.
struct Recorder : EvalSink {
    std::vector<std::pair<FieldRow, RowInfo>> rows;
    std::vector<std::wstring> exceptions, events;
    int done = 0;
    void Row(const FieldRow& row, const RowInfo& info) override {
        rows.push_back({row, info});
        events.push_back(L"row " + row.caption + L"|" + row.subItems[0] + L"|" + row.subItems[1] + L"|" +
                         row.subItems[2] + L"|" + row.subItems[3] + L"|" + std::to_wstring(info.field) +
                         L"," + std::to_wstring(info.unit) + L"," + std::to_wstring(info.result) + L"," +
                         std::to_wstring(info.called));
    }
    void Exception(const std::wstring& message) override {
        exceptions.push_back(message);
        events.push_back(L"exception " + message);
    }
    void Output(const std::wstring& line) override {
        output.push_back(line);
        events.push_back(L"output " + line);
    }
    std::vector<std::wstring> output;
    void Calling(const wchar_t* call, int field, int unit, const std::wstring& name) override {
        events.push_back(L"call " + std::wstring(call) + L" " + std::to_wstring(field) + L" " +
                         std::to_wstring(unit) + L" " + name);
    }
    void Done(const EvalResult& r) override {
        ++done;
        events.push_back(L"done " + r.value + L" " + std::to_wstring(r.status.exceptions));
    }
};

// Fields A, Stuck and C, each valued 5, with these faults in the call for Stuck.
std::string StuckScript(const std::vector<std::string>& faults) {
    std::string script = "field\tA\t1\nfield\tStuck\t1\nfield\tC\t1\nvalue\t*\t*\t1\ti32\t5\n";
    for (const std::string& f : faults) script += "fault\tvalue:1:0\t" + f + "\n";
    return script;
}

EvalRequest Request(const std::wstring& plugin = L"scriptable") {
    EvalRequest r;
    r.PluginPath = FixturePath(plugin);
    r.TestFileName = L"C:\\data\\t\u00e9st\tfile.txt";
    r.IniPath = L"C:\\vx\\ContPlug.ini";
    r.CallTimeoutSeconds = 2;
    return r;
}

// A plugin with something of every kind: units, types, floats with texts, full texts,
// exceptions the guard catches, texts that need escaping on their way through the pipe.
const std::string kRichScript =
    "field\tSize\t2\tbytes|KB|MB\n"
    "field\tName\\twith tab\t8\n"
    "field\tWide\t11\n"
    "field\tFloat\t3\n"
    "field\tBody\t12\n"
    "field\tAnsiBody\t9\n"
    "field\tBroken\t1\n"
    "field\tChoice\t7\tyes|no\n"
    "field\tMissing\t-1\n"
    "value\t0\t*\t2\ti64\t-1234567890123\n"
    "value\t1\t0\t8\ta\tline\\r\\nnext \\\\ end\n"
    "value\t2\t0\t11\tw\t\xCE\xA9 \xE2\x82\xAC\n"
    "value\t3\t0\t3\tf64\t2.5\tt\t2,5 MB\n"
    "value\t7\t0\t7\ta\tyes\n"
    "fulltext\t4\t12\t3\tbody\\ttext \xCE\xA9\n"
    "fulltext\t5\t9\t2\tansi\n"
    "fault\tvalue:6:0\tav\n"
    "fault\tunloading\t" + std::string(FixtureHas("raise") ? "raise" : "fpe") + "\n";

TEST(Child, TellsWhatThisProcessTells) {
    ScriptedPlugin plugin(kRichScript);
    struct Case {
        bool fullText;
        int filter, floatMode;
        bool workaround;
    } const cases[] = {{false, -1, 0, false}, {true, -1, 2, false}, {true, 4, 0, false},
                       {false, 3, 1, false},  {false, 0, 0, true},  {false, 42, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fullText << " " << c.filter << " " << c.floatMode);
        EvalRequest request = Request();
        request.ReadFullText = c.fullText;
        request.FieldFilter = c.filter;
        request.FloatMode = c.floatMode;
        request.ErrorsWorkaround = c.workaround;
        Recorder here, there;
        const EvalResult a = EvaluateInProcess(request, here);
        const EvalResult b = EvaluateInChild(request, there);
        EXPECT_EQ(b.end, EvalResult::Finished) << S(b.reason);
        EXPECT_TRUE(b.warning.empty()) << S(b.warning);
        EXPECT_EQ(there.events, here.events);
        EXPECT_EQ(b.value, a.value);
        EXPECT_EQ(b.status.outcome, a.status.outcome);
        EXPECT_EQ(b.status.exceptions, a.status.exceptions);
        EXPECT_EQ(b.status.usedValueW, a.status.usedValueW);
        EXPECT_GT(b.status.pauseTicks, 0);
        EXPECT_EQ(there.done, 1);
        if (c.filter < 0) {
            EXPECT_GE(there.rows.size(), 10u);
            EXPECT_EQ(b.status.exceptions, 2);
        }
    }
}

// What the plugin writes to stdout and stderr (the handles and the C runtime's stream) and
// passes to OutputDebugString comes line by line before the row of the call that wrote it,
// in this process as in the evaluation process; so does what it wrote before a hang.
TEST(Child, ThePluginsOwnOutputComesBeforeTheRowOfItsCall) {
    ScriptedPlugin plugin(
        "field\tA\t1\nfield\tB\t1\tx|y\nvalue\t*\t*\t1\ti32\t5\n"
        "fault\tvalue:1:*\tstdout:out \xCE\xA9\\r\\nsecond\\npart\n"
        "fault\tvalue:1:*\tstderr:ial\\n\n"
        "fault\tvalue:1:*\tprintf:by printf\\n\n"
        + std::string(FixtureHas("debug:") ? "fault\tvalue:1:*\tdebug:debug A\nfault\tvalue:1:*\tdebugw:debug W\n" : "") +
        "fault\tunloading\tstdout:no line end\n");
    std::vector<std::wstring> each = {L"output out \u03A9", L"output second", L"output partial",
                                      L"output by printf"};
    if (FixtureHas("debug:")) each.insert(each.end(), {L"output debug A", L"output debug W"});
    for (const bool child : {true, false}) {
        SCOPED_TRACE(child ? "evaluation process" : "this process");
        Recorder sink;
        const EvalResult r = child ? EvaluateInChild(Request(), sink) : EvaluateInProcess(Request(), sink);
        EXPECT_EQ(r.end, EvalResult::Finished);
        std::vector<std::wstring> got;
        for (const std::wstring& e : sink.events)
            if (e.rfind(L"call ", 0) != 0 && e.rfind(L"done", 0) != 0) got.push_back(e.substr(0, e.find(L'|')));
        std::vector<std::wstring> want = {L"row A"};
        for (int unit = 0; unit < 2; ++unit) {
            want.insert(want.end(), each.begin(), each.end());
            want.push_back(L"row B");
        }
        want.push_back(L"output no line end");  // told when the evaluation ends
        EXPECT_EQ(got, want);
    }
    // a hang: what came before it is there, in its place
    ScriptedPlugin hang(StuckScript({"stdout:before the hang\\n", "hang"}));
    Recorder sink;
    const EvalResult r = EvaluateInChild(Request(), sink);
    ASSERT_EQ(r.fatal.size(), 1u);
    std::vector<std::wstring> got;
    for (const std::wstring& e : sink.events)
        if (e.rfind(L"call ", 0) != 0 && e.rfind(L"done", 0) != 0) got.push_back(e.substr(0, e.find(L'|')));
    EXPECT_EQ(got, (std::vector<std::wstring>{L"row A", L"output before the hang", L"exception " + r.fatal[0],
                                              L"row C"}));
}

// A process started ahead serves the next evaluation only where it would have been started
// the same: the scripts live in the environment, which changes between these evaluations.
TEST(Child, SpareProcessServesTheSameEvaluations) {
    SetEvalSpareProcess(true);
    for (const char* v : {"1", "2"}) {
        ScriptedPlugin plugin(std::string("field\tA\t1\nvalue\t*\t*\t1\ti32\t") + v + "\n");
        for (int twice = 0; twice < 2; ++twice) {
            Recorder sink;
            const EvalResult r = EvaluateInChild(Request(), sink);
            EXPECT_EQ(r.end, EvalResult::Finished);
            ASSERT_EQ(sink.rows.size(), 1u);
            EXPECT_EQ(S(sink.rows[0].first.value()), v);
        }
    }
    ScriptedPlugin plugin(kRichScript);
    Recorder here, first, there;
    EvaluateInProcess(Request(), here);
    EvaluateInChild(Request(), first);  // a new process: the environment changed
    EvaluateInChild(Request(), there);  // the one started after the first
    EXPECT_EQ(first.events, here.events);
    EXPECT_EQ(there.events, here.events);
    SetEvalSpareProcess(false);
}

TEST(Child, LibrariesThatCannotBeEvaluated) {
    for (const wchar_t* name : {L"missing", L"notalib", L"nosupported", L"novalue"}) {
        SCOPED_TRACE(S(name));
        Recorder here, there;
        const EvalResult a = EvaluateInProcess(Request(name), here);
        const EvalResult b = EvaluateInChild(Request(name), there);
        EXPECT_EQ(b.end, EvalResult::Finished);
        EXPECT_EQ(b.status.outcome, a.status.outcome);
        EXPECT_EQ(b.status.loadError, a.status.loadError);
        EXPECT_EQ(b.status.missingExport, a.status.missingExport);
        EXPECT_EQ(there.events, here.events);
    }
}

// Each misbehaviour in the call for the second field: the first row is kept, the reason
// names the call, the field and the cause. The evaluation goes on with the third field in a
// new evaluation process; without resuming it stops there.
TEST(Child, EveryEndIsExplained) {
    struct Case {
        const char* fault;
        std::string reason;  // the whole reason up to the ';' ('*': any text)
        const char* detail;  // a further piece of it
        int systems = OnBoth;
    } const cases[] = {
        {"hang", "No answer from ContentGetValue: Stuck within 2 s", ""},
        {"exit:7", "Process ended in ContentGetValue: Stuck\n" + Exited(7), ""},
        {"exit:0", "Process ended in ContentGetValue: Stuck\n" + Exited(0), ""},
        {"thread", std::string("Exception in ContentGetValue: Stuck\n") + kHost.crashCause + " at *",
         " on another thread;"},
        // the calls run on the evaluating thread itself: ending it ends the evaluation process
        // (on Unix the guard catches pthread_exit in the call: see GuardedFaultsDoNotEndTheProcess)
        {"endthread", "Exception in ContentGetValue: Stuck\nthe thread in the call ended without a trace (exit code 7)",
         "", OnWindows},
    };
    for (const bool resume : {true, false}) {
        for (const Case& c : cases) {
            if (!(c.systems & FixtureSystem)) continue;
            SCOPED_TRACE(std::string(c.fault) + (resume ? " resumed" : " stopped"));
            ScriptedPlugin plugin(StuckScript({c.fault}));
            Recorder sink;
            EvalRequest request = Request();
            request.ResumeAfterFatal = resume;
            const EvalResult r = EvaluateInChild(request, sink);
            ASSERT_EQ(r.fatal.size(), 1u);
            const std::string text = S(r.fatal[0]);
            const std::string end =
                resume ? "; the evaluation goes on in a new evaluation process" : "; the evaluation was stopped";
            EXPECT_TRUE(Matches(text, c.reason + end)) << text;
            EXPECT_NE(text.find(c.detail), std::string::npos) << text;
            // the place in lower-case hex, as in this process's messages
            if (const size_t at = text.rfind(" at "), on = text.find(" on another thread"); on != std::string::npos) {
                const std::string place = text.substr(at + 4, on - at - 4);
                EXPECT_EQ(place.find_first_of("ABCDEF"), std::string::npos) << place;
            }
            EXPECT_EQ(sink.exceptions, r.fatal);  // each told once, where exceptions are told
            EXPECT_EQ(r.status.exceptions, 0);
            ASSERT_EQ(sink.rows.size(), resume ? 2u : 1u);
            EXPECT_EQ(S(sink.rows[0].first.caption), "A");
            EXPECT_EQ(S(sink.rows[0].first.value()), "5");
            if (resume) {
                EXPECT_EQ(r.end, EvalResult::Finished);
                EXPECT_EQ(S(sink.rows[1].first.caption), "C");
                EXPECT_EQ(S(sink.rows[1].first.value()), "5");
                EXPECT_EQ(sink.rows[1].second.field, 2);
                EXPECT_EQ(sink.done, 1);
                EXPECT_TRUE(r.reason.empty()) << S(r.reason);
            } else {
                EXPECT_EQ(r.end, EvalResult::CutShort);
                EXPECT_EQ(r.reason, r.fatal[0]);
                EXPECT_EQ(sink.done, 0);
            }
        }
    }
}

// The new process sets the plugin up as before and enumerates its fields again; it asks
// for no value of the rows before the one that ended the previous process.
TEST(Child, ANewProcessSetsThePluginUpAgainAndSkipsTheRowsDone) {
    ScriptedPlugin plugin(
        "field\tA\t1\tx|y\nfield\tB\t1\tx|y\nfield\tC\t1\nvalue\t*\t*\t1\ti32\t5\n"
        "fault\tvalue:1:0\texit:3\nfault\tvalue:1:1\thang\n");
    Recorder sink;
    const EvalResult r = EvaluateInChild(Request(), sink);
    EXPECT_EQ(r.end, EvalResult::Finished) << S(r.reason);
    ASSERT_EQ(r.fatal.size(), 2u);
    std::vector<std::string> rows;
    for (const auto& [row, info] : sink.rows) rows.push_back(S(row.caption + L"." + row.unit()));
    EXPECT_EQ(rows, (std::vector<std::string>{"A.x", "A.y", "C."}));
    auto log = SplitLines(ReadFileBytes(plugin.logPath()));
    int setups = 0, enumerations = 0;
    std::vector<std::string> values;
    for (const auto& line : log) {
        const auto f = SplitTabs(line);
        setups += f[0] == "SetDefaultParams";
        enumerations += f[0] == "GetSupportedField" && f[1] == "0";
        // the file name holds a tab: field and unit are the fourth and third from the end
        if (f[0] == "GetValueW") values.push_back(f[f.size() - 4] + ":" + f[f.size() - 3]);
    }
    EXPECT_EQ(setups, 3);
    EXPECT_EQ(enumerations, 3);
    EXPECT_EQ(values, (std::vector<std::string>{"0:0", "0:1", "1:0", "1:1", "2:0"}));
}

// At most MaxRestarts new processes per evaluation; a fault outside any row (setting up,
// enumerating, unloading) stops it at once, as would the same fault again in a new process;
// a new process that finds other fields stops it too.
TEST(Child, WhereResumingEnds) {
    {
        std::string script = "fields\t14\t1\nvalue\t*\t*\t1\ti32\t5\n";
        for (int i = 0; i < 12; ++i) script += "fault\tvalue:" + std::to_string(i) + ":0\texit:1\n";
        ScriptedPlugin plugin(script);
        Recorder sink;
        const EvalResult r = EvaluateInChild(Request(), sink);
        EXPECT_EQ(r.end, EvalResult::CutShort);
        ASSERT_EQ(r.fatal.size(), static_cast<size_t>(MaxRestarts + 1));
        EXPECT_TRUE(Matches(S(r.reason), "Process ended in ContentGetValue: f10\n" + Exited(1) +
                                             "; the evaluation was stopped after 10 new evaluation processes"))
            << S(r.reason);
        EXPECT_TRUE(sink.rows.empty());
    }
    struct Case {
        const char* script;
        std::string reason;
    } const cases[] = {
        {"field\tA\t1\nfield\tB\t1\nfault\tsupported:1\texit:2\n",
         "Process ended in ContentGetSupportedField\n" + Exited(2) + "; the evaluation was stopped"},
        {"field\tA\t1\nfault\tdetect\thang\n",
         "No answer from ContentGetDetectString within 2 s; the evaluation was stopped"},
        {"field\tA\t1\nvalue\t*\t*\t1\ti32\t5\nfault\tunloading\texit:9\n",
         "Process ended in ContentPluginUnloading\n" + Exited(9) + "; the evaluation was stopped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        ScriptedPlugin plugin(c.script);
        Recorder sink;
        const EvalResult r = EvaluateInChild(Request(), sink);
        EXPECT_EQ(r.end, EvalResult::CutShort);
        EXPECT_TRUE(Matches(S(r.reason), c.reason)) << S(r.reason);
        EXPECT_EQ(r.fatal.size(), 1u);
    }
    // the script changes while the first process is told to have died
    ScriptedPlugin plugin(StuckScript({"exit:5"}));
    struct Rewrite : Recorder {
        std::wstring script;
        void Fatal(const std::wstring& m) override {
            Recorder::Fatal(m);
            WriteFileBytes(script, "field\tA\t1\nfield\tStuck\t1\nfield\tC\t1\nfield\tD\t1\n");
        }
    } sink;
    ASSERT_TRUE(sys::GetEnv(L"VXFX_SCRIPT", sink.script));
    const EvalResult r = EvaluateInChild(Request(), sink);
    EXPECT_EQ(r.end, EvalResult::CutShort);
    EXPECT_EQ(S(r.reason),
              "The plugin enumerated other fields in the new evaluation process (4 fields, 3 before); the "
              "evaluation was stopped");
    EXPECT_EQ(r.fatal.size(), 2u);
    EXPECT_EQ(sink.rows.size(), 1u);
    EXPECT_EQ(sink.done, 0);
}

// What the guard around each plugin call survives, the evaluation process survives too: the
// call is reported, and the fields after it are still evaluated.
TEST(Child, GuardedFaultsDoNotEndTheProcess) {
    const struct {
        const char* fault;
        const char* detail;
        int systems;
    } cases[] = {
        {"abort", "abort()", OnBoth},
        {"stackoverflow", "stack overflow", OnBoth},
        {"overrun", "wrote past the end of the 4096-byte buffer", OnBoth},
        {"endthread", kHost.threadEnded, OnLinux},  // pthread_exit in the call, caught by the guard
    };
    for (const auto& c : cases) {
        if (!(c.systems & FixtureSystem)) continue;
        SCOPED_TRACE(c.fault);
        ScriptedPlugin plugin(StuckScript({c.fault}));
        Recorder sink;
        const EvalResult r = EvaluateInChild(Request(), sink);
        EXPECT_EQ(r.end, EvalResult::Finished) << S(r.reason);
        ASSERT_EQ(sink.rows.size(), 3u);
        EXPECT_EQ(S(sink.rows[1].first.value()), "ft_fileerror");
        EXPECT_EQ(S(sink.rows[2].first.value()), "5");
        EXPECT_EQ(sink.exceptions,
                  std::vector<std::wstring>{L"Exception in ContentGetValue: Stuck\n" + Wide(c.detail)});
    }
}

// Each stack overflow leaves the calls a fresh stack: a second one is caught as well.
TEST(Child, EveryStackOverflowIsCaught) {
    ScriptedPlugin plugin(
        "field\tA\t1\nfield\tB\t1\nfield\tC\t1\nfield\tD\t1\nvalue\t*\t*\t1\ti32\t5\n"
        "fault\tvalue:1:0\tstackoverflow\nfault\tvalue:2:0\tstackoverflow\n");
    Recorder sink;
    const EvalResult r = EvaluateInChild(Request(), sink);
    EXPECT_EQ(r.end, EvalResult::Finished) << S(r.reason);
    ASSERT_EQ(sink.rows.size(), 4u);
    EXPECT_EQ(S(sink.rows[1].first.value()), "ft_fileerror");
    EXPECT_EQ(S(sink.rows[2].first.value()), "ft_fileerror");
    EXPECT_EQ(S(sink.rows[3].first.value()), "5");
    EXPECT_EQ(sink.exceptions.size(), 2u);
}

TEST(Child, HangsElsewhereNameTheirCall) {
    struct Case {
        const char* script;
        std::string reason;
    } const cases[] = {
        {"field\tA\t1\nfield\tB\t1\nfault\tsupported:1\thang\n",
         "No answer from ContentGetSupportedField within 2 s; the evaluation was stopped"},
        {"field\tA\t1\nfault\tsetdefault\thang\n",
         "No answer from ContentSetDefaultParams within 2 s; the evaluation was stopped"},
        {"field\tBody\t9\nfield\tB\t1\nfulltext\t0\t9\t2\tabcdef\nfault\tvalue:0:-1\thang\n",
         "No answer from ContentGetValue: Body within 2 s; the evaluation was stopped"},
        {"field\tA\t1\nfault\tunloading\texit:9\n",
         "Process ended in ContentPluginUnloading\n" + Exited(9) + "; the evaluation was stopped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        ScriptedPlugin plugin(c.script);
        Recorder sink;
        EvalRequest request = Request();
        request.ReadFullText = true;
        request.ResumeAfterFatal = false;
        const EvalResult r = EvaluateInChild(request, sink);
        EXPECT_EQ(r.end, EvalResult::CutShort);
        EXPECT_TRUE(Matches(S(r.reason), c.reason)) << S(r.reason);
    }
}

// The ring lives in the evaluation process's memory too, where the plugin can write over
// it: what the caller reads from it stays in bounds, and the end is explained.
TEST(Child, APluginThatWritesOverTheRecordsCannotTakeTheCallerDown) {
    engine::Ring ring;
    ASSERT_TRUE(ring.Create());
    ring.view().Write("R\tkept\n", 7);
    auto* header = static_cast<engine::RingHeader*>(ring.memory());
    header->written = header->written + 0x40000000;  // a wild write: a gigabyte said to be there
    header->read = 3;
    std::string got;
    EXPECT_FALSE(ring.view().Take(got));
    EXPECT_TRUE(ring.view().damaged());
    EXPECT_TRUE(got.empty());

    // the plugin waits until its call's record is the caller's, then writes over the ring
    ScriptedPlugin plugin(StuckScript({"sleep:300", "scribble"}));
    Recorder sink;
    const EvalResult r = EvaluateInChild(Request(), sink);
    EXPECT_EQ(r.end, EvalResult::Finished);
    EXPECT_EQ(r.fatal, std::vector<std::wstring>{
                           L"Process lost in ContentGetValue: Stuck\nthe plugin wrote over the evaluation "
                           L"process's records; the evaluation goes on in a new evaluation process"});
    ASSERT_EQ(sink.rows.size(), 2u);
    EXPECT_EQ(S(sink.rows[0].first.value()), "5");
    EXPECT_EQ(S(sink.rows[1].first.caption), "C");
}

// A thread the plugin leaves running faults once its code is gone: every row is there and
// the evaluation finished, with a warning that names the cause.
TEST(Child, CrashAfterTheLibraryWasFreedIsAWarning) {
    ScriptedPlugin plugin("field\tA\t1\nfield\tB\t1\nvalue\t*\t*\t1\ti32\t5\nfault\tvalue:0:0\tleftthread\n");
    Recorder sink;
    const EvalResult r = EvaluateInChild(Request(), sink);
    EXPECT_EQ(r.end, EvalResult::Finished);
    EXPECT_EQ(sink.rows.size(), 2u);
    EXPECT_EQ(sink.done, 1);
    EXPECT_TRUE(sink.exceptions.empty());
    const std::string w = S(r.warning);
    // the address its thread went on at is gone with the code: a fault at no module
    const std::string cause = FixtureSystem == OnWindows ? "exception 0xC0000005 (access violation) at "
                                                         : "SIGSEGV (address not mapped, address 0x*) at 0x";
    EXPECT_TRUE(Matches(w, std::string("Exception after ") + kHost.freeCall + "\n" + cause + "*")) << w;
    EXPECT_NE(w.find("crash after the library was freed"), std::string::npos) << w;
}

TEST(Child, StopEventEndsTheProcess) {
    ScriptedPlugin plugin("field\tA\t1\nfield\tStuck\t1\nvalue\t*\t*\t1\ti32\t5\nfault\tvalue:1:0\thang\n");
    EvalRequest request = Request();
    request.CallTimeoutSeconds = 0;  // no limit: only the stop ends it
    sys::Event stop;
    ASSERT_TRUE(stop.Create());
    struct StopOnCall : Recorder {
        sys::Event* stop;
        void Calling(const wchar_t* call, int field, int unit, const std::wstring& name) override {
            Recorder::Calling(call, field, unit, name);
            if (name == L"Stuck") stop->Set();
        }
    } sink;
    sink.stop = &stop;
    const EvalResult r = EvaluateInChild(request, sink, sys::StopEvent(stop));
    EXPECT_EQ(r.end, EvalResult::Stopped);
    EXPECT_EQ(sink.rows.size(), 1u);
    EXPECT_TRUE(sink.exceptions.empty());
    EXPECT_NE(S(r.reason).find("ContentGetValue: Stuck"), std::string::npos) << S(r.reason);
}

TEST(Child, MissingEvaluationProgram) {
    const std::wstring saved = engine::EvaluationProgramPath();
    engine::SetEvaluationProgramPath(ModuleDir() + L"no-such-host.exe");
    Recorder sink;
    const EvalResult r = EvaluateInChild(Request(), sink);
    engine::SetEvaluationProgramPath(saved);
    EXPECT_EQ(r.end, EvalResult::CutShort);
    EXPECT_EQ(S(r.reason).rfind("The evaluation process \"", 0), 0u) << S(r.reason);
    EXPECT_NE(S(r.reason).find("no-such-host.exe\" could not be started"), std::string::npos) << S(r.reason);
    EXPECT_EQ(sink.exceptions.size(), 1u);
}

// The exports report in the evaluation process finds what it finds in this process: the
// same report, the same exceptions in the same order, and the plugin's own lines.
TEST(ChildExports, TellsWhatThisProcessTells) {
    ScriptedPlugin plugin(
        "field\tSize\t2\tbytes|KB\nfield\tName\t8\nfield\tGap\t-1\nfield\tLast\t1\n"
        "flags\t-1\t19\nflags\t0\t3\nflags\t3\t16\nsortorder\t1\t-1\ndetect\tEXT=\"TXT\" | SIZE<10\n"
        "fault\tflags:1\tav\nfault\tsortorder:3\tav\nfault\tsupported:1\tstdout:printed\\nand \xCE\xA9\\n\n");
    const struct {
        const wchar_t* plugin;
        bool workaround;
    } cases[] = {{L"hostcalls", false}, {L"hostcalls", true}, {L"scriptable", false}, {L"caps", false},
                 {L"bare", false},      {L"missing", false},  {L"notalib", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(S(c.plugin) + (c.workaround ? " workaround" : ""));
        const std::wstring path = FixturePath(c.plugin), ini = L"C:\\vx\\ContPlug.ini";
        std::vector<std::wstring> exceptions[2], output[2];
        PluginCapabilities here;
        {
            OutputCapture capture([&](const std::wstring& line) { output[0].push_back(line); }, false);
            here = QueryPluginCapabilities(path, ini, c.workaround,
                                           [&](const std::wstring& m) { exceptions[0].push_back(m); });
        }
        ExportsEvents events;
        events.exception = [&](const std::wstring& m) { exceptions[1].push_back(m); };
        events.output = [&](const std::wstring& line) { output[1].push_back(line); };
        const ExportsRun there = QueryPluginCapabilitiesInChild(path, ini, c.workaround, events);
        EXPECT_TRUE(there.fatal.empty()) << S(there.fatal);
        EXPECT_TRUE(there.warning.empty()) << S(there.warning);
        EXPECT_FALSE(there.stopped);
        EXPECT_EQ(S(CapabilitiesText(there.caps)), S(CapabilitiesText(here)));
        EXPECT_EQ(there.caps.loaded, here.loaded);
        EXPECT_EQ(there.caps.loadError, here.loadError);
        EXPECT_EQ(there.caps.exceptions, here.exceptions);
        EXPECT_EQ(exceptions[1], exceptions[0]);
        EXPECT_EQ(output[1], output[0]);
    }
}

// A call of the report that ends the evaluation process or hangs ends the report there,
// named with the call as in an evaluation; what the report found before it stays.
TEST(ChildExports, EveryEndIsExplainedWithWhatCameBefore) {
    struct Case {
        const char* fault;
        std::string reason;  // '*': any text
        size_t fields;       // enumerated before the end
    } const cases[] = {
        {"supported:1\tthread",
         std::string("Exception in ContentGetSupportedField\n") + kHost.crashCause + " at * on another thread", 1},
        {"supported:1\texit:7", "Process ended in ContentGetSupportedField\n" + Exited(7), 1},
        {"supported:1\thang", "No answer from ContentGetSupportedField within 2 s", 1},
        {"flags:1\thang", "No answer from ContentGetSupportedFieldFlags: B within 2 s", 3},
        {"sortorder:2\texit:4", "Process ended in ContentGetDefaultSortOrder: C\n" + Exited(4), 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        ScriptedPlugin plugin("field\tA\t1\nfield\tB\t8\nfield\tC\t1\nflags\t0\t1\nfault\tsortorder:0\tav\nfault\t" +
                              std::string(c.fault) + "\n");
        std::vector<std::wstring> exceptions;
        ExportsEvents events;
        events.exception = [&](const std::wstring& m) { exceptions.push_back(m); };
        const ExportsRun r = QueryPluginCapabilitiesInChild(FixturePath(L"hostcalls"), L"C:\\vx\\ContPlug.ini", false,
                                                            events, nullptr, 2);
        // the plugin's name in the cause is the fixture's own
        std::string reason = c.reason;
        if (const size_t at = reason.find("scriptable"); at != std::string::npos) reason.replace(at, 10, "hostcalls");
        EXPECT_TRUE(Matches(S(r.fatal), reason)) << S(r.fatal);
        EXPECT_TRUE(r.warning.empty()) << S(r.warning);
        EXPECT_TRUE(r.caps.loaded);
        EXPECT_FALSE(r.caps.exports.empty());
        EXPECT_TRUE(r.caps.hasDetect);
        ASSERT_EQ(r.caps.fields.size(), c.fields);
        EXPECT_EQ(S(r.caps.fields[0].name), "A");
        if (c.fields < 3) {
            EXPECT_TRUE(exceptions.empty());
            EXPECT_FALSE(r.caps.allFlagsKnown);
            continue;
        }
        // the exception before the end is told and counted
        EXPECT_EQ(exceptions, std::vector<std::wstring>{L"Exception in ContentGetDefaultSortOrder: A"});
        EXPECT_EQ(r.caps.exceptions, 1);
        EXPECT_TRUE(r.caps.allFlagsKnown);
        EXPECT_TRUE(r.caps.fields[0].flagsKnown);
        EXPECT_EQ(r.caps.fields[0].flags, 1);
        EXPECT_FALSE(r.caps.fields[0].sortKnown);
        EXPECT_FALSE(r.caps.fields[2].sortKnown);
    }
}

// The records' ring carries more than it holds, in order, across its wrap: a writer of
// blocks of every size (some larger than the ring) waits for room, a reader that sleeps
// between takes is woken.
TEST(Child, RecordRingCarriesMoreThanItHoldsInOrder) {
    engine::Ring ring;
    ASSERT_TRUE(ring.Create());
    const size_t total = 3 * engine::RingDataBytes + 12345;
    std::string sent(total, '\0');
    for (size_t i = 0; i < total; ++i) sent[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    std::thread writer([&] {
        size_t at = 0, size = 1;
        while (at < total) {
            const size_t n = std::min(size, total - at);
            ring.view().Write(sent.data() + at, n);
            at += n;
            size = size < engine::RingDataBytes * 2 ? size * 3 + 1 : 1;
        }
    });
    std::string got;
    const uint64_t start = sys::MonotonicMs();
    while (got.size() < total && sys::MonotonicMs() - start < 20000) {
        if (ring.view().Take(got)) continue;
        if (ring.view().Asleep()) {
            const_cast<sys::Event&>(ring.view().dataEvent()).Wait(1000);
            ring.view().Awake();
        }
    }
    writer.join();
    ASSERT_EQ(got.size(), total);
    EXPECT_TRUE(got == sent);
}

}  // namespace
