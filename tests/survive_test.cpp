// The hostile fixture kinds through the real vexlorc, in the evaluation process and in this
// process: the tester survives each, keeps the row before it, names the cause and goes on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fixtures/fixture_kinds.h"
#include "tests/test_support.h"

namespace {

// What stderr says of one kind (a piece of it, beside the call and field), and what only
// the evaluation process survives.
struct Hostile {
    const char* kind;
    const char* call;       // in the evaluation process: "Exception in", "Process ended in", ...
    const char* cause;      // there; empty: the call's line alone
    const char* inProcess;  // the cause in this process (always "Exception in" the call);
                            // null: only the evaluation process survives it
    unsigned long exitCode;  // in the evaluation process; in this process 3
};

// One table for the system these fixtures are built for; the texts are Linux's.
const Hostile kHostile[] = {
    {"av", "Exception in", "", "", 3},
    {"fpe", "Exception in", "", "", 3},
    {"ill", "Exception in", "", "", 3},
    {"bus", "Exception in", "", "", 3},
    {"cpp", "Exception in", "", "", 3},
    {"abort", "Exception in", "abort()", "abort()", 3},
    {"stackoverflow", "Exception in", "stack overflow", "stack overflow", 3},
    {"endthread", "Exception in", "pthread_exit()", "pthread_exit()", 3},
    {"overrun", "Exception in", "wrote past the end of the", "wrote past the end of the", 3},
    {"exit:7", "Process ended in", "exit(7) called at scriptable.wdx+", "exit(7) called at scriptable.wdx+", 4},
    {"_exit:9", "Process ended in", "_exit(9) called at scriptable.wdx+", "_exit(9) called at scriptable.wdx+", 4},
    {"halt:5", "Process ended in", "exit code 5, without a call of exit()", nullptr, 4},
    {"thread", "Exception in", "SIGSEGV (address not mapped, address 0x0) at scriptable.wdx+", nullptr, 4},
    {"hang", "No answer from", "within 2 s", nullptr, 4},
};

std::string Script(const std::string& kind) {
    return "fields\t3\t8\nvalue\t*\t*\t8\ta\tkept\nfault\tvalue:1:*\t" + kind + "\n";
}

}  // namespace

TEST(Survive, EachHostileKindIsExplainedWithTheRowsAroundItKept) {
    for (const Hostile& h : kHostile) {
        if (!FixtureHas(h.kind)) continue;
        for (const bool inProcess : {false, true}) {
            if (inProcess && !h.inProcess) continue;
            SCOPED_TRACE(std::string(h.kind) + (inProcess ? " in this process" : " in the evaluation process"));
            ScriptedPlugin plugin(Script(h.kind));
            const ProgramResult r = RunVexlorc(std::wstring(L"fields --format tsv --timeout 2 ") +
                                               (inProcess ? L"--in-process " : L"") +
                                               Quoted(FixturePath(L"scriptable")) + L" " +
                                               Quoted(plugin.scriptPath()));
            const std::vector<std::string> rows = SplitLines(r.out);
            ASSERT_GE(rows.size(), 2u) << r.err;
            EXPECT_EQ(SplitTabs(rows.front())[0], "f0");
            EXPECT_EQ(SplitTabs(rows.front())[3], "kept");
            // the evaluation goes on past the field (in a new evaluation process where needed)
            EXPECT_EQ(SplitTabs(rows.back())[0], "f2") << r.out;
            if (!inProcess && h.exitCode == 4) {
                EXPECT_NE(r.err.find("the evaluation goes on in a new evaluation process"), std::string::npos);
            }
            const std::string call = inProcess ? "Exception in" : h.call;
            EXPECT_NE(r.err.find(call + " ContentGetValue: f1"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(inProcess ? h.inProcess : h.cause), std::string::npos) << r.err;
            EXPECT_EQ(r.exitCode, inProcess ? 3u : h.exitCode) << r.err;
        }
    }
}

// Code the plugin left running faults once the library is freed: every row is there, and
// the crash is named after the freeing.
TEST(Survive, ACrashAfterTheLibraryIsFreedKeepsEveryRow) {
    if (!FixtureHas("leftthread")) GTEST_SKIP();
    ScriptedPlugin plugin(Script("leftthread"));
    const ProgramResult r = RunVexlorc(L"fields --format tsv " + Quoted(FixturePath(L"scriptable")) + L" " +
                                       Quoted(plugin.scriptPath()));
    EXPECT_EQ(SplitLines(r.out).size(), 3u) << r.out;
    EXPECT_NE(r.err.find("on another thread: crash after the library was freed"), std::string::npos) << r.err;
    EXPECT_EQ(r.exitCode, 5u) << r.err;
}

// A thread of the plugin crashes while the plugin's unload code waits for it inside dlclose,
// the loader's lock held: the crash is named with its place at once, not waited out as a
// freeing that never answers.
TEST(Survive, ACrashWhileTheLibraryIsFreedIsNamedAtOnce) {
    if (!FixtureHas("unloadthread")) GTEST_SKIP();
    ScriptedPlugin plugin(Script("unloadthread"));
    const ProgramResult r = RunVexlorc(L"fields --timeout 5 --format tsv " + Quoted(FixturePath(L"scriptable")) +
                                       L" " + Quoted(plugin.scriptPath()));
    EXPECT_EQ(SplitLines(r.out).size(), 3u) << r.out;
    EXPECT_NE(r.err.find("SIGSEGV"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("at scriptable.wdx+0x"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("No answer"), std::string::npos) << r.err;
    EXPECT_EQ(r.exitCode, 5u) << r.err;
}
