// vexlorc fuzz run as its own process: the fixture's planted faults found once each, their
// shrunk inputs replayed, the same inputs for the same seed, the interface's faults, the
// usage and the exit codes.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <nlohmann/json.hpp>

#include "plugin/Fuzz.h"
#include "sys/Files.h"
#include "tests/fixtures/fixture_kinds.h"
#include "tests/test_support.h"

namespace {

std::wstring Q(const std::wstring& s) { return L"\"" + s + L"\""; }

std::wstring FixtureFile(const std::wstring& name) { return sys::FolderOf(FixturePath(L"fuzzme")) + name; }

struct FuzzResult {
    ProgramResult program;
    nlohmann::json faults, summary;
    // each signature's object by its kind and field ("crash Count")
    std::map<std::string, nlohmann::json> byKindField;
};

FuzzResult Fuzz(const std::wstring& options, const std::wstring& plugin, const std::wstring& seed,
                const TempDir& out) {
    FuzzResult r;
    r.program = RunVexlorc(L"fuzz " + options + L" --out " + Q(out.path() + L"out") + L" " + Q(plugin) + L" " + Q(seed));
    const std::string faults = ReadFileBytes(out / L"out" + sys::PathSeparator() + L"faults.json");
    const std::string summary = ReadFileBytes(out / L"out" + sys::PathSeparator() + L"summary.json");
    r.faults = nlohmann::json::parse(faults.empty() ? "[]" : faults, nullptr, false);
    r.summary = nlohmann::json::parse(summary.empty() ? "{}" : summary, nullptr, false);
    if (r.faults.is_array())
        for (const nlohmann::json& f : r.faults)
            r.byKindField[f.value("kind", "") + " " + f.value("field", "")] = f;
    return r;
}

std::string Describe(const FuzzResult& r) {
    return "exit " + std::to_string(r.program.exitCode) + "\nstdout:\n" + r.program.out + "\nstderr:\n" + r.program.err +
           "\nfaults.json:\n" + r.faults.dump(1);
}

// The planted faults of the fixture, each found once with a shrunk input that replays it.
// Seed 7 reaches the hang within its first 300 inputs (the mutations are the same on every
// system).
TEST(Fuzz, FindsThePlantedFaultsOnceEachAndTheirShrunkInputsReplay) {
    TempDir dir;
    const std::wstring plugin = FixturePath(L"fuzzme");
    const FuzzResult r =
        Fuzz(L"--runs 300 --jobs 1 --seed 7 --timeout 1", plugin, FixtureFile(L"fuzzme.vxf"), dir);
    ASSERT_EQ(r.program.exitCode, 8u) << Describe(r);
    ASSERT_TRUE(r.faults.is_array()) << Describe(r);
    EXPECT_EQ(r.faults.size(), 3u) << Describe(r);
    EXPECT_EQ(r.summary.value("runs", 0), 300) << r.summary.dump();
    EXPECT_EQ(r.summary.value("faults", 0), 3) << r.summary.dump();
    EXPECT_GT(r.summary.value("runs_per_second", 0.0), 0.0) << r.summary.dump();

    struct Planted {
        const char* key;          // kind and field
        const char* replayError;  // what `fields` says of the shrunk input
    } planted[] = {
        {"crash Count", "Exception in ContentGetValue: Count"},
        {"hang Checksum", "No answer from ContentGetValue: Checksum"},
        {"abort Title", "abort()"},
    };
    for (const Planted& p : planted) {
        SCOPED_TRACE(p.key);
        auto it = r.byKindField.find(p.key);
        ASSERT_NE(it, r.byKindField.end()) << Describe(r);
        const nlohmann::json& f = it->second;
        EXPECT_EQ(f.value("call", ""), "ContentGetValue");
        EXPECT_GE(f.value("count", 0), 1);
        EXPECT_FALSE(f.value("signature", "").empty());
        if (f.value("kind", "") == "crash") {
            // the module and the offset in it
            EXPECT_NE(f.value("where", "").find("fuzzme"), std::string::npos) << f.dump();
            EXPECT_NE(f.value("where", "").find("+0x"), std::string::npos) << f.dump();
        }
        const std::wstring input = Wide(f.value("input", "")), minimized = Wide(f.value("minimized", ""));
        ASSERT_TRUE(sys::FileExists(input)) << f.dump();
        ASSERT_TRUE(sys::FileExists(minimized)) << f.dump();
        EXPECT_LE(ReadFileBytes(minimized).size(), ReadFileBytes(input).size());
        EXPECT_EQ(f.value("minimized_bytes", 0u), ReadFileBytes(minimized).size());
        EXPECT_NE(f.value("replay", "").find("fields"), std::string::npos) << f.dump();
        EXPECT_NE(f.value("replay", "").find(f.value("minimized", "")), std::string::npos) << f.dump();
        // the shrunk input alone faults the same way in `fields`
        const ProgramResult replay = RunVexlorc(L"fields --fulltext --timeout 1 " + Q(plugin) + L" " + Q(minimized));
        EXPECT_TRUE(replay.exitCode == 3 || replay.exitCode == 4) << replay.exitCode << "\n" << replay.err;
        EXPECT_NE(replay.err.find(p.replayError), std::string::npos) << replay.err;
    }
    // the end's table names each fault once
    EXPECT_NE(r.program.out.find("Kind"), std::string::npos) << r.program.out;
    EXPECT_NE(r.program.out.find("300 runs"), std::string::npos) << r.program.out;
}

// The same seed makes the same inputs in the same order, and the same faults first hit at the
// same runs; another seed makes others.
TEST(Fuzz, TheSameSeedRepeatsARun) {
    TempDir a, b, c;
    const std::wstring plugin = FixturePath(L"fuzzme"), seed = FixtureFile(L"fuzzme.vxf");
    const std::wstring options = L"--runs 200 --jobs 1 --timeout 1 --seed ";
    const FuzzResult first = Fuzz(options + L"3", plugin, seed, a);
    const FuzzResult again = Fuzz(options + L"3", plugin, seed, b);
    const FuzzResult other = Fuzz(options + L"4", plugin, seed, c);
    ASSERT_EQ(first.program.exitCode, 8u) << Describe(first);
    const std::string digest = first.summary.value("inputs_digest", "");
    EXPECT_FALSE(digest.empty());
    EXPECT_EQ(again.summary.value("inputs_digest", ""), digest);
    EXPECT_NE(other.summary.value("inputs_digest", ""), digest);
    ASSERT_EQ(first.faults.size(), again.faults.size()) << Describe(again);
    for (size_t i = 0; i < first.faults.size(); ++i) {
        EXPECT_EQ(first.faults[i].value("signature", ""), again.faults[i].value("signature", ""));
        EXPECT_EQ(first.faults[i].value("first_run", 0), again.faults[i].value("first_run", 0));
        EXPECT_EQ(first.faults[i].value("count", 0), again.faults[i].value("count", 0));
        EXPECT_EQ(ReadFileBytes(Wide(first.faults[i].value("minimized", ""))),
                  ReadFileBytes(Wide(again.faults[i].value("minimized", ""))));
    }
}

// Answers that break the interface, each a signature of kind "interface" named by what broke;
// a plugin that faults in no way exits with 0.
TEST(Fuzz, AnswersThatBreakTheInterface) {
    TempDir dir;
    const std::wstring script = dir / L"script.txt";
    WriteFileBytes(script,
                   "field\tCode\t1\nfield\tTyped\t1\nfield\tOpen\t8\nfield\tLater\t8\nfield\tFine\t8\n"
                   "value\t0\t*\t99\ti32\t1\n"
                   "value\t1\t*\t8\ta\ttext\n"
                   "value\t2\t*\t8\tfill\t41\n"
                   "value\t3\t*\t0\n"
                   "value\t4\t*\t8\ta\tfine\n");
    sys::SetEnv(L"VXFX_SCRIPT", script.c_str());
    sys::SetEnv(L"VXFX_LOG", (dir / L"calls.log").c_str());
    const FuzzResult r = Fuzz(L"--runs 30 --jobs 2", FixturePath(L"scriptable"), FixtureFile(L"fuzzme.vxf"), dir);
    ASSERT_EQ(r.program.exitCode, 8u) << Describe(r);
    const std::map<std::string, std::string> expected = {
        {"interface Code", "result code 99"},
        {"interface Typed", "ft_string for a ft_numeric_32 field"},
        {"interface Open", "a string without its terminating 0 within maxlen"},
        {"interface Later", "ft_delayed without CONTENT_DELAYIFSLOW"},
    };
    EXPECT_EQ(r.faults.size(), expected.size()) << Describe(r);
    for (const auto& [key, where] : expected) {
        auto it = r.byKindField.find(key);
        ASSERT_NE(it, r.byKindField.end()) << key << "\n" << Describe(r);
        EXPECT_EQ(it->second.value("where", ""), where);
        EXPECT_EQ(it->second.value("count", 0), 30) << it->second.dump();
    }

    WriteFileBytes(script, "field\tFine\t8\nvalue\t0\t*\t8\ta\tfine\n");
    TempDir clean;
    const FuzzResult none = Fuzz(L"--runs 20", FixturePath(L"scriptable"), FixtureFile(L"fuzzme.vxf"), clean);
    EXPECT_EQ(none.program.exitCode, 0u) << Describe(none);
    EXPECT_TRUE(none.faults.is_array() && none.faults.empty()) << Describe(none);
    EXPECT_EQ(none.summary.value("runs", 0), 20);
    sys::SetEnv(L"VXFX_SCRIPT", nullptr);
    sys::SetEnv(L"VXFX_LOG", nullptr);
}

// Each input keeps the extension of the seed it was made from, so that a detect string (and
// a plugin that looks at the name) still takes it: the plugin faults only for ".txt" files,
// the seed of that extension coming second.
TEST(Fuzz, EveryInputKeepsItsSeedsExtension) {
    TempDir dir;
    const std::wstring script = dir / L"script.txt", seeds = dir / L"seeds";
    WriteFileBytes(script, "field\tName\t8\nvalue\t0\t*\t8\ta\tfine\nfault\tvalue:0:0\tav\t.txt\n");
    sys::MakeFolder(seeds);
    WriteFileBytes(seeds + sys::PathSeparator() + L"a.vxf", "first seed");
    WriteFileBytes(seeds + sys::PathSeparator() + L"b.txt", "second seed");
    sys::SetEnv(L"VXFX_SCRIPT", script.c_str());
    sys::SetEnv(L"VXFX_LOG", (dir / L"calls.log").c_str());
    const FuzzResult r = Fuzz(L"--runs 60 --jobs 1", FixturePath(L"scriptable"), seeds, dir);
    sys::SetEnv(L"VXFX_SCRIPT", nullptr);
    sys::SetEnv(L"VXFX_LOG", nullptr);
    ASSERT_EQ(r.program.exitCode, 8u) << Describe(r);
    ASSERT_EQ(r.faults.size(), 1u) << Describe(r);
    const nlohmann::json& f = r.faults[0];
    EXPECT_EQ(f.value("kind", ""), "crash") << f.dump();
    // about half the mutations are of the second seed; the awkward name is one input
    EXPECT_GE(f.value("count", 0), 10) << f.dump();
    for (const char* key : {"input", "minimized"}) {
        const std::string path = f.value(key, "");
        EXPECT_EQ(path.substr(path.size() - std::min<size_t>(path.size(), 4)), ".txt") << f.dump();
    }
}

// A Lua script's error is named by the script's file and line; the Windows builds refuse a
// script as every command of theirs does.
TEST(Fuzz, ALuaErrorIsNamedByTheScriptsLine) {
    TempDir dir;
    const FuzzResult r = Fuzz(L"--runs 20 --jobs 1", FixtureFile(L"lua_error.lua"), FixtureFile(L"fuzzme.vxf"), dir);
    if (FixtureSystem == OnWindows) {
        EXPECT_EQ(r.program.exitCode, 2u) << Describe(r);
        EXPECT_NE(r.program.err.find("Lua scripts are tested with the Linux build"), std::string::npos) << r.program.err;
        return;
    }
    ASSERT_EQ(r.program.exitCode, 8u) << Describe(r);
    EXPECT_EQ(r.faults.size(), 2u) << Describe(r);
    const std::pair<const char*, const char*> expected[] = {{"lua-error Broken", "lua_error.lua:15"},
                                                            {"lua-error BrokenNumber", "lua_error.lua:17"}};
    for (const auto& [key, line] : expected) {
        auto it = r.byKindField.find(key);
        ASSERT_NE(it, r.byKindField.end()) << key << "\n" << Describe(r);
        const std::string where = it->second.value("where", "");
        EXPECT_EQ(where.substr(where.size() - std::min(where.size(), strlen(line))), line) << where;
    }
}

TEST(Fuzz, UsageAndPluginsThatCannotBeFuzzed) {
    TempDir dir;
    const std::wstring plugin = Q(FixturePath(L"fuzzme")), seed = Q(FixtureFile(L"fuzzme.vxf"));
    const std::wstring out = L" --out " + Q(dir / L"out") + L" ";
    struct Case {
        std::wstring args;
        unsigned long code;
        const char* err;
    } cases[] = {
        {L"fuzz " + plugin, 64, "fuzz needs PLUGIN and at least one SEED"},
        {L"fuzz --time 5 --runs 5" + out + plugin + L" " + seed, 64, "--time and --runs do not go together"},
        {L"fuzz --runs 0" + out + plugin + L" " + seed, 64, "--runs takes a number above 0"},
        {L"fuzz --timeout 0" + out + plugin + L" " + seed, 64, "--timeout takes seconds from 1"},
        {L"fuzz --runs 5" + out + Q(FixturePath(L"missing")) + L" " + seed, 2, "no such file"},
        {L"fuzz --runs 5" + out + Q(FixturePath(L"notalib")) + L" " + seed, 2, "cannot load the plugin library"},
        {L"fuzz --runs 5" + out + plugin + L" " + Q(dir / L"no seed here"), 2, "cannot read the seed"},
    };
    for (const Case& c : cases) {
        const ProgramResult r = RunVexlorc(c.args);
        EXPECT_EQ(r.exitCode, c.code) << Utf8(c.args) << "\n" << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << Utf8(c.args) << "\n" << r.err;
    }
}

// What the evaluation's messages come to as signatures: the kinds apart, the parts that vary
// from input to input (addresses, how the evaluation went on) left out.
TEST(Fuzz, SignaturesOfMessages) {
    struct Case {
        const wchar_t* message;
        bool script;
        const wchar_t* signature;  // nullptr: no fault
    } cases[] = {
        {L"Exception in ContentGetValue: Count\nfault: SIGSEGV (address not mapped, address 0x0) at fuzzme.wdx+0x1718",
         false, L"crash in ContentGetValue: Count at fuzzme.wdx+0x1718 (SIGSEGV)"},
        {L"Exception in ContentGetValue: Count\nfault: access violation (write) at fuzzme.wdx+0x1718", false,
         L"crash in ContentGetValue: Count at fuzzme.wdx+0x1718 (access violation)"},
        {L"Exception in ContentGetValue: Count\nfault: exception 0xC0000094 at fuzzme.wdx+0x1718", false,
         L"crash in ContentGetValue: Count at fuzzme.wdx+0x1718 (exception 0xC0000094)"},
        {L"Exception in ContentGetValue: Count\nfault: exception 0xE0001234 at fuzzme.wdx+0x1718", false,
         L"exception in ContentGetValue: Count at fuzzme.wdx+0x1718 (exception 0xE0001234)"},
        {L"Exception in ContentGetValue: Count\nfault: exit(3) at fuzzme.wdx+0x1718", false,
         L"exit in ContentGetValue: Count at fuzzme.wdx+0x1718 (exit(3))"},
        {L"Exception in ContentGetValue: Size\nfault: C++ exception at p.wdx+0x20", false,
         L"exception in ContentGetValue: Size at p.wdx+0x20 (C++ exception)"},
        {L"Exception in ContentGetValue: Title\nabort()", false, L"abort in ContentGetValue: Title at abort()"},
        {L"No answer from ContentGetValue: Checksum within 5 s; the evaluation goes on in a new evaluation process",
         false, L"hang in ContentGetValue: Checksum"},
        {L"Process ended in ContentGetValue: Size\nexit(3) called at liblua5.1.so.0+0x1234; the evaluation goes on",
         true, L"exit in ContentGetValue: Size at liblua5.1.so.0+0x1234 (exit(3) called)"},
        {L"Exception in ContentGetValue: Broken\n/x/lua_error.lua:15: attempt to index local 't' (a nil value)", true,
         L"lua-error in ContentGetValue: Broken at /x/lua_error.lua:15"},
        {L"plugin: hello", false, nullptr},
    };
    for (const Case& c : cases) {
        FaultSignature s;
        const bool found = FaultSignatureOf(c.message, c.script, s);
        EXPECT_EQ(found, c.signature != nullptr) << Utf8(c.message);
        if (found && c.signature) {
            EXPECT_EQ(Utf8(s.Text()), Utf8(c.signature)) << Utf8(c.message);
        }
    }
}

}  // namespace
