// vexlorc run as its own process: output formats, escaping and exit codes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "sys/Clock.h"
#include "sys/Files.h"
#include "tests/host_facts.h"
#include "tests/test_support.h"

namespace {

using Result = ProgramResult;
Result Vexlorc(const std::wstring& args) { return RunVexlorc(args); }

std::wstring Q(const std::wstring& s) { return L"\"" + s + L"\""; }

// A path as a JSON string holds it (backslashes doubled).
std::string JsonText(const std::string& s) {
    std::string out;
    for (char c : s) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out;
}

class Console : public ::testing::Test {
  protected:
    const std::wstring plugin = Q(FixturePath(L"scriptable"));
    const std::wstring file = Q(Wide(kHost.testFile));
};

// The folder and the name of a path, split at the system's own separators (Windows reads
// both; on Unix a backslash is part of a name).
TEST(Paths, FolderAndName) {
    struct Case {
        const wchar_t *path, *folder, *name;
    };
    std::vector<Case> cases = {{L"/a/b/plugin.wdx", L"/a/b/", L"plugin.wdx"},
                               {L"plugin.wdx", L"", L"plugin.wdx"},
                               {L"/a/b/", L"/a/b/", L""},
                               {L"", L"", L""}};
#if defined(_WIN32)
    cases.push_back({L"C:\\a\\b.wdx64", L"C:\\a\\", L"b.wdx64"});
    cases.push_back({L"C:\\a/b\\c.txt", L"C:\\a/b\\", L"c.txt"});
#else
    cases.push_back({L"/a/b\\c.txt", L"/a/", L"b\\c.txt"});
#endif
    for (const Case& c : cases) {
        EXPECT_EQ(sys::FolderOf(c.path), c.folder) << Utf8(c.path);
        EXPECT_EQ(sys::FileNameOf(c.path), c.name) << Utf8(c.path);
    }
}

TEST_F(Console, TsvRowsAreEscapedUtf8) {
    ScriptedPlugin p(
        "field\tName\t8\tu|v\n"
        "field\tBody\t12\n"
        "value\t0\t0\t11\tw\ttab\\there\n"
        "value\t0\t1\t11\tw\tback\\\\slash\\r\\nnext \xCE\xA9\n"
        "fulltext\t1\t12\t10\tbody\n");
    Result r = Vexlorc(L"fields --format tsv " + plugin + L" " + file);
    EXPECT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_EQ(r.out,
              "Name\tu\tft_stringw\ttab\\there\t\n"
              "Name\tv\tft_stringw\tback\\\\slash\\r\\nnext \xCE\xA9\t\n"
              "Body\t\tft_fulltextw\t(Dbl Click)\t1\n");
    r = Vexlorc(L"fields --format tsv --fulltext " + plugin + L" " + file);
    EXPECT_EQ(SplitLines(r.out).at(2), "Body\t\tft_fulltextw\tbody\t1");
}

TEST_F(Console, OneFieldPrintsItsValueOnly) {
    ScriptedPlugin p(
        "field\tA\t1\n"
        "field\tB\t3\n"
        "value\t1\t0\t3\tf64\t0.5\tt\thalf\\tof it\n");
    Result r = Vexlorc(L"fields --field 1 --float-mode 1 " + plugin + L" " + file);
    EXPECT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_EQ(r.out, "half\\tof it\n");
}

TEST_F(Console, TableForPeopleAndTheDefaultIni) {
    ScriptedPlugin p("field\tLonger name\t1\nvalue\t0\t0\t1\ti32\t7\n");
    Result r = Vexlorc(plugin + L" " + file);
    EXPECT_EQ(r.exitCode, 64u);
    r = Vexlorc(L"fields " + plugin + L" " + file);
    EXPECT_EQ(r.exitCode, 0u) << r.err;
    auto lines = SplitLines(r.out);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("Field name   Unit  Type           Value", 0), 0u) << lines[0];
    EXPECT_EQ(lines[2], "Longer name        ft_numeric_32  7");
    // without --ini the plugin is told of ContPlug.ini beside it
    auto log = SplitLines(ReadFileBytes(p.logPath()));
    std::wstring fixture = FixturePath(L"scriptable");
    std::wstring expected = fixture.substr(0, fixture.find_last_of(sys::PathSeparator()) + 1) + L"ContPlug.ini";
    EXPECT_EQ(SplitTabs(log.at(0)).at(4), Utf8(sys::FullPath(expected)));
}

TEST_F(Console, ExitCodes) {
    // an exception code of the plugin's own where the system has such, else a division by zero
    const std::string raise = FixtureHas("raise") ? "raise" : "fpe";
    ScriptedPlugin p("field\tA\t1\nfield\tB\t1\nfault\tvalue:1:0\t" + raise + "\nfault\tunloading\tav\n");
    Result r = Vexlorc(L"fields --format tsv --ini C:\\x.ini " + plugin + L" " + file);
    EXPECT_EQ(r.exitCode, 3u);
    EXPECT_EQ(r.err, "Exception in ContentGetValue: B\nException in ContentPluginUnloading\n");
    EXPECT_EQ(SplitLines(r.out).size(), 2u);

    r = Vexlorc(L"fields " + Q(FixturePath(L"missing")) + L" " + file);
    EXPECT_EQ(r.exitCode, 2u);
    EXPECT_NE(r.err.find("cannot load the plugin library"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(Utf8(sys::FullPath(FixturePath(L"missing")))), std::string::npos) << r.err;
    r = Vexlorc(L"fields " + Q(FixturePath(L"notalib")) + L" " + file);
    EXPECT_EQ(r.exitCode, 2u);
    // the system's message comes with its insert filled: the library's path, once more
    const std::string notalib = Utf8(sys::FullPath(FixturePath(L"notalib")));
    EXPECT_EQ(r.err.find("%1"), std::string::npos) << r.err;
    const size_t named = r.err.find(notalib);
    ASSERT_NE(named, std::string::npos) << r.err;
    EXPECT_NE(r.err.find(notalib, named + 1), std::string::npos) << r.err;
    r = Vexlorc(L"fields " + Q(FixturePath(L"nosupported")) + L" " + file);
    EXPECT_EQ(r.exitCode, 2u);
    EXPECT_NE(r.err.find("does not export ContentGetSupportedField"), std::string::npos) << r.err;

    for (const wchar_t* bad : {L"", L"fields", L"fields onlyone", L"fields --float-mode 3 a b",
                               L"fields --field x a b", L"fields --field 200 a b", L"fields --format xml a b",
                               L"fields --bogus a b", L"fields --timeout x a b", L"launch", L"--bogus",
                               L"fields a b --version"}) {
        SCOPED_TRACE(Utf8(bad));
        r = Vexlorc(bad);
        EXPECT_EQ(r.exitCode, 64u);
        EXPECT_NE(r.err.find("usage: vexlorc"), std::string::npos);
        EXPECT_TRUE(r.out.empty());
    }
}

// --version, --help and each command's --help print to stdout and exit with 0; a command's
// help shows its own lines of the usage text and its options, no other command's.
TEST_F(Console, VersionAndHelp) {
    struct Case {
        const wchar_t* args;
        std::string starts;                 // the start of the first line that is no description
        std::vector<std::string> has, lacks;  // in stdout
    } const cases[] = {
        {L"--version", "vexlorc " VX_VERSION "\n", {}, {"usage"}},
        {L"--help", "usage: vexlorc fields ", {"\n       vexlorc check --rules\n", "\nexit codes: "}, {"-h,--help"}},
        {L"help", "usage: vexlorc fields ", {"\n       vexlorc info PLUGIN\n"}, {}},
        {L"fields --help", "usage: vexlorc fields [--fulltext] ",
         {"PLUGIN (TESTFILE|FOLDER)...\n", "\n  --float-mode 0|1|2 ", "\n  --ignore FIELD "},
         {"vexlorc plugins", "exit codes"}},
        {L"plugins --help",
         "usage: vexlorc plugins [",
         {"[--all] [--format table|tsv]\n", "\n  --all ", "\n  --format table|tsv ",
          FixtureSystem == OnWindows ? "\n  --tc-exe PATH " : "\n  --dc-exe PATH ",
          FixtureSystem == OnWindows ? "\n  --tc-ini PATH " : "\n  --config FILE "},
         {"vexlorc fields"}},
        {L"info --help", "usage: vexlorc info PLUGIN\n", {"\n  -h,--help "}, {"vexlorc exports"}},
        {L"exports --help", "usage: vexlorc exports [--ini PATH] [--errors-workaround] PLUGIN\n",
         {"\n  --errors-workaround "}, {"vexlorc soak"}},
        {L"soak --help", "usage: vexlorc soak [--cycles N] ", {"\n  --cycles N "}, {"vexlorc check"}},
        {L"check --help", "usage: vexlorc check [--format text|json] ",
         {"[--in-process] PLUGIN FILE\n       vexlorc check --rules\n", "\n  --only RULE,... "}, {"vexlorc soak"}},
        // help wins over the arguments around it, which are not looked at
        {L"soak a b c --help", "usage: vexlorc soak ", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.args));
        const Result r = Vexlorc(c.args);
        EXPECT_EQ(r.exitCode, 0u) << r.err;
        EXPECT_EQ(r.err, "");
        const size_t usage = r.out.find(c.starts);
        ASSERT_NE(usage, std::string::npos) << r.out;
        // before it at most the command's description, one line
        EXPECT_EQ(r.out.substr(0, usage).find('\n'), usage ? usage - 1 : std::string::npos) << r.out;
        for (const std::string& part : c.has) EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
        for (const std::string& part : c.lacks) EXPECT_EQ(r.out.find(part), std::string::npos) << part << "\n" << r.out;
    }
}

#if !defined(_WIN32)
// vexlorc plugins on Linux: Double Commander's list, read through the command line as every
// other command's: its options, its output, and each usage problem worded as it always was
// (exit 64, the problem then the usage text on stderr; the first problem in the line wins).
TEST(DcPlugins, OptionsOutputAndUsageProblems) {
    TempDir dir;
    const std::wstring config = dir / L"doublecmd.xml";
    WriteFileBytes(config,
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<doublecmd DCVersion=\"1.0.10\">\n<Plugins><WdxPlugins>\n"
                   "<WdxPlugin><Name>deb_wdx</Name><Path>/p/deb.wdx</Path><DetectString>EXT=\"DEB\"</DetectString>"
                   "</WdxPlugin>\n<WdxPlugin><Name>script</Name><Path>/p/s.lua</Path><DetectString></DetectString>"
                   "</WdxPlugin>\n</WdxPlugins></Plugins>\n</doublecmd>\n");
    Result r = Vexlorc(L"plugins --config " + Q(config));
    EXPECT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_EQ(r.out, "Plugin   fn\n-------  --\ndeb_wdx  /p/deb.wdx\n");
    EXPECT_EQ(r.err, "");
    r = Vexlorc(L"plugins --format tsv --config " + Q(config) + L" --all --dc-exe /usr/lib/doublecmd/doublecmd");
    EXPECT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_EQ(r.out, "1\twdx\tdeb_wdx\t/p/deb.wdx\t/p/deb.wdx\tEXT=\"DEB\"\n2\tlua\tscript\t/p/s.lua\t/p/s.lua\t\n");
    r = Vexlorc(L"plugins --format=tsv --config=" + Q(config));  // as the other commands take a value
    EXPECT_EQ(r.out, "deb_wdx\t/p/deb.wdx\n") << r.err;
    const std::wstring none = dir / L"none.xml";
    r = Vexlorc(L"plugins --config " + Q(none));
    EXPECT_EQ(r.exitCode, 2u);
    EXPECT_EQ(r.err, "vexlorc: no Double Commander configuration \"" + Utf8(none) + "\"\n");
    EXPECT_EQ(r.out, "");
    const struct {
        const wchar_t* args;
        std::string problem;
    } bad[] = {
        {L"plugins --format json", "--format takes table or tsv"},
        {L"plugins --format", "--format takes table or tsv"},
        {L"plugins --config", "--config takes a path"},
        {L"plugins --config \"\"", "--config takes a path"},
        {L"plugins --dc-exe \"\" --all", "--dc-exe takes a path"},
        {L"plugins --tc-ini x", "unknown argument --tc-ini"},
        {L"plugins extra", "unknown argument extra"},
        {L"plugins --all --bogus --format json", "unknown argument --bogus"},
        {L"plugins --format xml --bogus", "--format takes table or tsv"},
        {L"plugins --dc-exe=", "--dc-exe takes a path"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(Utf8(c.args));
        r = Vexlorc(c.args);
        EXPECT_EQ(r.exitCode, 64u);
        EXPECT_EQ(r.err.rfind("vexlorc: " + c.problem + "\nusage: vexlorc fields ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("\n       vexlorc plugins [--dc-exe PATH] [--config FILE] [--all] [--format table|tsv]\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.out, "");
    }
}
#endif

// A plugin that crashes outside the guard, hangs or ends the process in a call: exit 4, the
// reason on stderr, and the evaluation goes on with the next field in a new evaluation
// process (--no-resume: it stops there, with the rows before it printed). What the guard
// takes (abort(), a stack overflow, an overrun) is an exception like any other (exit 3).
// In this process (--in-process) a mere exception is the same as in the separate one.
TEST_F(Console, MisbehavingPluginsCutTheEvaluationShort) {
    const std::string head = "field\tA\t1\nfield\tStuck\t1\nfield\tC\t1\nvalue\t*\t*\t1\ti32\t5\n";
    const std::string goesOn = "; the evaluation goes on in a new evaluation process\n";
    const std::string stopped = "; the evaluation was stopped\n";
    struct Case {
        const char* fault;
        unsigned long exitCode;
        size_t rows;
        std::string err;  // the start of stderr
        bool fatal;       // the process ended: the end of the reason tells how it went on
    } const cases[] = {
        {"hang", 4, 2, "No answer from ContentGetValue: Stuck within 1 s", true},
        {"exit:0", 4, 2, std::string("Process ended in ContentGetValue: Stuck\n") + kHost.exitCall + "0)", true},
        {"abort", 3, 3, "Exception in ContentGetValue: Stuck\nabort()\n", false},
        {"stackoverflow", 3, 3, "Exception in ContentGetValue: Stuck\nstack overflow\n", false},
        {"overrun", 3, 3, "Exception in ContentGetValue: Stuck\nwrote past the end of the 4096-byte buffer\n",
         false},
        {"thread", 4, 2, std::string("Exception in ContentGetValue: Stuck\n") + kHost.crashCause, true},
        {"leftthread", 5, 3, std::string("Warning: Exception after ") + kHost.freeCall + "\n", false},
        {"av", 3, 3, "Exception in ContentGetValue: Stuck\n", false},
    };
    for (const bool resume : {true, false}) {
        for (const Case& c : cases) {
            if (!resume && !c.fatal) continue;
            SCOPED_TRACE(std::string(c.fault) + (resume ? "" : " --no-resume"));
            ScriptedPlugin p(head + "fault\tvalue:1:0\t" + c.fault + "\n");
            Result r = Vexlorc(std::wstring(L"fields --format tsv --timeout 1 ") + (resume ? L"" : L"--no-resume ") +
                               plugin + L" " + file);
            EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
            auto lines = SplitLines(r.out);
            ASSERT_EQ(lines.size(), resume ? c.rows : 1u) << r.out;
            EXPECT_EQ(lines[0], "A\t\tft_numeric_32\t5\t");
            if (lines.size() == 2) {
                EXPECT_EQ(lines[1], "C\t\tft_numeric_32\t5\t");
            }
            EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
            if (c.fatal) {
                const std::string end = resume ? goesOn : stopped;
                ASSERT_GE(r.err.size(), end.size());
                EXPECT_EQ(r.err.substr(r.err.size() - end.size()), end) << r.err;
            }
        }
    }
    ScriptedPlugin p(head + "fault\tvalue:1:0\tav\n");
    Result r = Vexlorc(L"fields --format tsv --in-process " + plugin + L" " + file);
    EXPECT_EQ(r.exitCode, 3u);
    EXPECT_EQ(r.err, "Exception in ContentGetValue: Stuck\n");
    EXPECT_EQ(SplitLines(r.out).size(), 3u);
    // the one-value mode prints no value when its call ended the process; the table keeps
    // the rows before and after it
    ScriptedPlugin q(head + "fault\tvalue:1:0\texit:7\n");
    r = Vexlorc(L"fields --field 1 " + plugin + L" " + file);
    EXPECT_EQ(r.exitCode, 4u);
    EXPECT_TRUE(r.out.empty()) << r.out;
    r = Vexlorc(L"fields " + plugin + L" " + file);
    EXPECT_EQ(r.exitCode, 4u);
    EXPECT_EQ(SplitLines(r.out).size(), 4u) << r.out;
    r = Vexlorc(L"fields --format json " + plugin + L" " + file);
    EXPECT_EQ(r.exitCode, 4u);
    EXPECT_NE(r.out.find("\"outcome\":\"resumed\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(std::string("\"fatal\":[\"Process ended in ContentGetValue: Stuck\\n") + kHost.exitCall + "7)"),
              std::string::npos)
        << r.out;
    for (const wchar_t* bad : {L"fields --timeout a b", L"fields --timeout -1 a b", L"fields --timeout x a b",
                               L"fields --timeout"}) {
        SCOPED_TRACE(Utf8(bad));
        EXPECT_EQ(Vexlorc(bad).exitCode, 64u);
    }
}

// vexlorc exports asks the plugin in the evaluation process: a call that crashes or ends the
// process there leaves the report so far on stdout and the reason on stderr, exit 4 as with
// fields. The plugin's exceptions come first on stderr, then its own lines, as when the
// report ran in vexlorc's own process.
TEST_F(Console, ExportsSurviveAPluginThatEndsTheProcess) {
    const std::wstring hostcalls = Q(FixturePath(L"hostcalls"));
    const std::string head = "field\tA\t1\nfield\tB\t8\nfield\tC\t1\nfault\tsupported:0\tstdout:said\\n\n";
    struct Case {
        const char* fault;
        std::string reason;  // the start of stderr after the plugin's line
        const char* fields;  // the report's count
        bool flagsAsked;     // the exception in the flags of A came before the end
    } const cases[] = {
        {"supported:1\tthread", std::string("Exception in ContentGetSupportedField\n") + kHost.crashCause + " at ",
         "Fields: 1\n", false},
        {"supported:1\texit:7", std::string("Process ended in ContentGetSupportedField\n") + kHost.exitCall + "7)",
         "Fields: 1\n", false},
        {"sortorder:2\texit:3", std::string("Process ended in ContentGetDefaultSortOrder: C\n") + kHost.exitCall + "3)",
         "Fields: 3\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        ScriptedPlugin p(head + "fault\tflags:0\tav\nfault\t" + c.fault + "\n");
        const Result r = Vexlorc(L"exports " + hostcalls);
        EXPECT_EQ(r.exitCode, 4u) << r.err;
        const std::string said =
            std::string(c.flagsAsked ? "Exception in ContentGetSupportedFieldFlags: A\n" : "") + "plugin: said\n";
        EXPECT_EQ(r.err.rfind(said + c.reason, 0), 0u) << r.err;
        EXPECT_EQ(r.err.back(), '\n');
        EXPECT_EQ(r.out.rfind(Utf8(sys::FullPath(FixturePath(L"hostcalls"))), 0), 0u) << r.out;
        EXPECT_NE(r.out.find(std::string("\n") + c.fields), std::string::npos) << r.out;
    }
    // a plugin that behaves: the report, its exception and its line, exit 3
    ScriptedPlugin p(head + "fault\tflags:0\tav\n");
    const Result r = Vexlorc(L"exports " + hostcalls);
    EXPECT_EQ(r.exitCode, 3u) << r.err;
    EXPECT_EQ(r.err, "Exception in ContentGetSupportedFieldFlags: A\nplugin: said\n");
    EXPECT_NE(r.out.find("\nFields: 3\n"), std::string::npos) << r.out;
}

// What the plugin writes to stdout or stderr or passes to OutputDebugString goes to stderr as
// "plugin: " lines, in the evaluation process and in this one: stdout carries our rows only.
TEST_F(Console, ThePluginsOwnOutputGoesToStderr) {
    ScriptedPlugin p(
        "field\tA\t1\nfield\tB\t1\nvalue\t*\t*\t1\ti32\t5\n"
        "fault\tvalue:*:*\tstdout:to stdout\\n\n"
        "fault\tvalue:*:*\tprintf:by printf\\n\n"
        "fault\tvalue:1:0\tstderr:to stderr\\n\n" +
        std::string(FixtureHas("debug:") ? "fault\tvalue:1:0\tdebug:to the debugger\n" : ""));
    const std::string debugged = FixtureHas("debug:") ? "plugin: to the debugger\n" : "";
    for (const wchar_t* mode : {L"", L"--in-process "}) {
        SCOPED_TRACE(Utf8(mode));
        Result r = Vexlorc(L"fields --format tsv " + std::wstring(mode) + plugin + L" " + file);
        EXPECT_EQ(r.exitCode, 0u) << r.err;
        EXPECT_EQ(r.out, "A\t\tft_numeric_32\t5\t\nB\t\tft_numeric_32\t5\t\n");
        // in the order the plugin did it: B's own faults come before those of every call
        EXPECT_EQ(r.err,
                  "plugin: to stdout\nplugin: by printf\nplugin: to stderr\n" + debugged +
                      "plugin: to stdout\nplugin: by printf\n");
        r = Vexlorc(L"fields --format json " + std::wstring(mode) + plugin + L" " + file);
        ASSERT_EQ(SplitLines(r.out).size(), 1u) << r.out;
        EXPECT_EQ(r.out.front(), '{');
        EXPECT_EQ(r.out.find("plugin: "), std::string::npos) << r.out;
    }
}

// The members of an evaluation's JSON line and of its rows: one table for every system, so
// that a script reading a Windows run reads a Linux run the same way.
const std::set<std::string> kRunMembers = {"plugin",   "file",   "outcome", "rows",    "exceptions",
                                           "fatal",    "totalMs", "pluginMs", "pauseMs"};
const std::set<std::string> kRowMembers = {"field", "fieldIndex", "unit",  "unitIndex",     "type",
                                           "result", "value",      "ms",    "fullTextIndex"};

TEST_F(Console, JsonMembersAreTheSameOnEverySystem) {
    // an exception, a full text, timings; in the evaluation process also a process the plugin
    // ended (resumed): in this process that would end vexlorc on Windows
    const std::string script =
        "field\tA\t1\tu|v\nfield\tB\t1\nfield\tC\t12\nvalue\t*\t*\t1\ti32\t5\n"
        "fulltext\t2\t12\t3\tabcdef\nfault\tvalue:1:0\tav\n";
    for (const wchar_t* mode : {L"", L"--in-process "}) {
        SCOPED_TRACE(Utf8(mode));
        ScriptedPlugin p(script + (*mode ? "" : "fault\tvalue:0:1\texit:7\n"));
        const Result r = Vexlorc(L"fields --format json --timing --fulltext " + std::wstring(mode) + plugin + L" " + file);
        ASSERT_EQ(SplitLines(r.out).size(), 1u) << r.out;
        const auto run = nlohmann::json::parse(r.out);
        std::set<std::string> members, rowMembers;
        for (const auto& [key, value] : run.items()) members.insert(key);
        for (const auto& row : run.at("rows"))
            for (const auto& [key, value] : row.items()) rowMembers.insert(key);
        std::set<std::string> want = kRunMembers;
        if (*mode) want.erase("fatal");
        EXPECT_EQ(members, want) << r.out;
        EXPECT_EQ(rowMembers, kRowMembers) << r.out;
    }
}

// Copied alone, vexlorc starts itself as the evaluation process: a plugin that ends the
// process still cuts only the evaluation short.
TEST_F(Console, CopiedAloneItIsItsOwnEvaluationProcess) {
    TempDir dir;
    const std::wstring exe = dir / (L"vexlorc" VX_EXE_SUFFIX);
    ASSERT_TRUE(sys::CopyFileTo(ProgramFile(L"vexlorc"), exe));
    ScriptedPlugin p("field\tA\t1\nfield\tStuck\t1\nvalue\t*\t*\t1\ti32\t5\nfault\tvalue:1:0\texit:7\n");
    Result r = RunProgram(Q(exe) + L" fields --format tsv " + plugin + L" " + file);
    EXPECT_EQ(r.exitCode, 4u) << r.err;
    EXPECT_EQ(r.out, "A\t\tft_numeric_32\t5\t\n");
    EXPECT_EQ(r.err.rfind(std::string("Process ended in ContentGetValue: Stuck\n") + kHost.exitCall + "7)", 0), 0u)
        << r.err;
    // and in the exports report's role
    ScriptedPlugin q("field\tA\t1\nfield\tB\t1\nfault\tsupported:1\texit:7\n");
    r = RunProgram(Q(exe) + L" exports " + plugin);
    EXPECT_EQ(r.exitCode, 4u) << r.err;
    EXPECT_NE(r.out.find("\nFields: 1\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.rfind(std::string("Process ended in ContentGetSupportedField\n") + kHost.exitCall + "7)", 0), 0u)
        << r.err;
}

// A run saved with --format json is the expected rows: --compare prints only what differs
// ("+" new, "-" gone, "~" changed with the old unit, type and value) and exits with 7 when
// anything does, 0 when nothing; --ignore leaves fields out; other codes come first.
TEST_F(Console, CompareWithASavedRun) {
    TempDir dir;
    const std::string before =
        "field\tA\t1\nfield\tB\t1\tx|y\nfield\tC\t8\nvalue\t*\t*\t1\ti32\t5\nvalue\t2\t0\t8\ta\tsame\n";
    ScriptedPlugin p(before);
    Result saved = Vexlorc(L"fields --format json " + plugin + L" " + file);
    ASSERT_EQ(saved.exitCode, 0u) << saved.err;
    const std::wstring baseline = dir / L"expected.jsonl";
    WriteFileBytes(baseline, saved.out);
    const std::wstring compare = L"fields --compare " + Q(baseline) + L" ";

    Result r = Vexlorc(compare + L"--format tsv " + plugin + L" " + file);
    EXPECT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_EQ(r.out, "");
    r = Vexlorc(compare + L"--format json " + plugin + L" " + file);
    EXPECT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_NE(r.out.find("\"changes\":0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"rows\":[]"), std::string::npos) << r.out;

    // A's value, B's unit y gone, C's type and value, D new
    WriteFileBytes(p.scriptPath(),
                   "field\tA\t1\nfield\tB\t1\tx\nfield\tC\t11\nfield\tD\t1\nvalue\t*\t*\t1\ti32\t5\n"
                   "value\t0\t0\t1\ti32\t6\nvalue\t2\t0\t11\tw\tother\n");
    r = Vexlorc(compare + L"--format tsv " + plugin + L" " + file);
    EXPECT_EQ(r.exitCode, 7u) << r.err;
    EXPECT_EQ(r.out,
              "~\tA\t\tft_numeric_32\t6\t\t\tft_numeric_32\t5\n"
              "~\tB\t\tft_numeric_32\t5\t\tx\tft_numeric_32\t5\n"
              "-\tB\ty\tft_numeric_32\t5\t\n"
              "~\tC\t\tft_stringw\tother\t\t\tft_string\tsame\n"
              "+\tD\t\tft_numeric_32\t5\t\n");
    r = Vexlorc(compare + L"--ignore A --ignore C " + plugin + L" " + file);  // the table
    EXPECT_EQ(r.exitCode, 7u) << r.err;
    auto lines = SplitLines(r.out);
    ASSERT_EQ(lines.size(), 5u) << r.out;
    EXPECT_EQ(lines[2].rfind("~  B ", 0), 0u) << lines[2];
    EXPECT_NE(lines[2].find(" x -> "), std::string::npos) << lines[2];  // one unit now: no unit name
    r = Vexlorc(compare + L"--format json --ignore B " + plugin + L" " + file);
    EXPECT_EQ(r.exitCode, 7u) << r.err;
    EXPECT_NE(r.out.find("\"change\":\"~\",\"field\":\"A\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"old\":{\"type\":\"ft_numeric_32\",\"unit\":\"\",\"value\":\"5\"}"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"changes\":3"), std::string::npos) << r.out;

    // a baseline made in another folder still fits by the file's name; an exception's code wins
    WriteFileBytes(p.scriptPath(), before + "fault\tvalue:0:0\tav\n");
    std::string moved = saved.out;
    const std::string from = "\"file\":\"" + JsonText(kHost.testFile) + "\"";
    ASSERT_NE(moved.find(from), std::string::npos) << moved;
    moved.replace(moved.find(from), from.size(), "\"file\":\"" + JsonText(kHost.otherFile) + "\"");
    WriteFileBytes(baseline, moved);
    r = Vexlorc(compare + L"--format tsv " + plugin + L" " + file);
    EXPECT_EQ(r.exitCode, 3u) << r.err;
    EXPECT_EQ(r.out, "~\tA\t\tft_numeric_32\tft_fileerror\t\t\tft_numeric_32\t5\n");

    WriteFileBytes(baseline, "not json\n");
    r = Vexlorc(compare + plugin + L" " + file);
    EXPECT_EQ(r.exitCode, 2u);
    EXPECT_NE(r.err.find("cannot read the baseline"), std::string::npos) << r.err;
    for (const wchar_t* bad : {L"fields --compare", L"fields --ignore A a b", L"fields --watch --compare x a b",
                               L"fields --compare x --field 1 a b", L"fields --ignore a b"}) {
        SCOPED_TRACE(Utf8(bad));
        EXPECT_EQ(Vexlorc(bad).exitCode, 64u);
    }
}

// --watch prints the first run, then at each change of the plugin or the test file (once the
// writes have settled) only what changed against the run before; Ctrl+C or Ctrl+Break ends it
// with 0.
TEST_F(Console, WatchPrintsWhatChangesUntilInterrupted) {
    TempDir dir;
    const std::wstring copy = dir / (std::wstring(L"watched") + VX_PLUGIN_SUFFIX);
    const std::string build = ReadFileBytes(FixturePath(L"scriptable"));
    WriteFileBytes(copy, build);
    const std::wstring test = dir / L"t.txt";
    WriteFileBytes(test, "one");
    ScriptedPlugin p("field\tA\t1\nfield\tB\t1\nvalue\t*\t*\t1\ti32\t5\n");
    RunningProgram w(Q(ProgramFile(L"vexlorc")) + L" fields --watch --format tsv " + Q(copy) + L" " + Q(test));
    ASSERT_TRUE(w.Started());
    ASSERT_TRUE(w.WaitForOut("A\t\tft_numeric_32\t5\t\nB\t\tft_numeric_32\t5\t\n", 30000)) << w.out() << w.err();

    // a rebuild: other fields and values, the library written anew
    size_t mark = w.out().size();
    WriteFileBytes(p.scriptPath(), "field\tA\t1\nfield\tC\t1\nvalue\t*\t*\t1\ti32\t5\nvalue\t0\t0\t1\ti32\t6\n");
    ASSERT_TRUE(RelinkFile(copy, build));  // once the evaluation process has let go of it (Windows)
    ASSERT_TRUE(w.WaitForOut("+\tC", 30000, mark)) << w.out() << w.err();
    EXPECT_EQ(w.out().substr(mark),
              "~\tA\t\tft_numeric_32\t6\t\t\tft_numeric_32\t5\n"
              "-\tB\t\tft_numeric_32\t5\t\n"
              "+\tC\t\tft_numeric_32\t5\t\n");
    // the test file changes, the rows do not
    mark = w.out().size();
    const size_t errMark = w.err().size();
    WriteFileBytes(test, "two");
    EXPECT_TRUE(w.WaitForErr("a test file changed: 0 rows changed", 30000, errMark)) << w.err();
    EXPECT_EQ(w.out().size(), mark) << w.out();
    // a plugin that writes the file it is asked about is asked once per change, not again by its own write
    WriteFileBytes(p.scriptPath(), "field\tA\t1\nfield\tC\t1\nvalue\t*\t*\t1\ti32\t5\nvalue\t0\t0\t1\ti32\t6\n"
                                   "fault\tvalue:0:0\tappendfile\n");
    const size_t errMark2 = w.err().size();
    WriteFileBytes(test, "three");
    EXPECT_TRUE(w.WaitForErr("a test file changed: 0 rows changed", 30000, errMark2)) << w.err();
    sys::SleepMs(1500);  // longer than the plugin's write takes to settle
    const std::string after = w.err().substr(errMark2);
    size_t passes = 0;
    for (size_t at = after.find("changed:"); at != std::string::npos; at = after.find("changed:", at + 1)) ++passes;
    EXPECT_EQ(passes, 1u) << after;
    EXPECT_EQ(ReadFileBytes(test), "three+");
    EXPECT_EQ(w.Interrupt(15000), 0u) << w.err();
}

TEST_F(Console, WorkaroundOption) {
    ScriptedPlugin p("fields\t2\t1\nafter\t-1\n");
    EXPECT_EQ(SplitLines(Vexlorc(L"fields --format tsv " + plugin + L" " + file).out).size(), 200u);
    EXPECT_EQ(
        SplitLines(Vexlorc(L"fields --format tsv --errors-workaround " + plugin + L" " + file).out).size(),
        2u);
}

}  // namespace
