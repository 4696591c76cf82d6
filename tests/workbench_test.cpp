// The console as a plugin author's workbench: the capability report, the leak soak and the
// name an ANSI-only plugin is given.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <nlohmann/json.hpp>

#include "plugin/Exports.h"
#include "sys/Files.h"
#include "sys/Text.h"
#include "tests/fixtures/fixture_kinds.h"
#include "tests/test_support.h"

namespace {

std::wstring FullFixture(const std::wstring& name) { return sys::FullPath(FixturePath(name)); }

// A folder's file in a path of this system's separators.
std::wstring Sub(const std::wstring& folder, const std::wstring& name) { return folder + sys::PathSeparator() + name; }

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(Exports, EveryOptionalFunctionFlagsAndSortOrders) {
    ProgramResult r = RunVexlorc(L"exports " + Quoted(FixturePath(L"caps")));
    EXPECT_EQ(r.exitCode, 3u);  // two calls fault
    EXPECT_EQ(r.err,
              "Exception in ContentGetSupportedFieldFlags: Faulty\n"
              "Exception in ContentGetDefaultSortOrder: Faulty\n");
    auto lines = SplitLines(r.out);
    ASSERT_GE(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[0], Utf8(FullFixture(L"caps")));
    EXPECT_EQ(lines[1], "");
    for (const char* name :
         {"ContentGetSupportedField  (required)", "ContentGetValue  (required, or ContentGetValueW)",
          "ContentGetValueW  (required, or ContentGetValue)", "ContentStopGetValue", "ContentStopGetValueW",
          "ContentSetValue", "ContentSetValueW", "ContentEditValue", "ContentCompareFiles",
          "ContentCompareFilesW", "ContentSendStateInformation", "ContentSendStateInformationW",
          "ContentGetDetectString", "ContentSetDefaultParams", "ContentPluginUnloading",
          "ContentGetSupportedFieldFlags", "ContentGetDefaultSortOrder", "ContentGetDefaultView",
          "ContentFindValue", "ContentFindValueW", "ContentGetSupportedOperators"})
        EXPECT_TRUE(Has(r.out, std::string("\n  present  ") + name + "\n")) << name << "\n" << r.out;
    EXPECT_FALSE(Has(r.out, "absent"));
    EXPECT_TRUE(Has(r.out, "\nDetect string: EXT=\"CAPS\" | EXT=\"\xC3\x84\xC3\x96\"\n")) << r.out;
    EXPECT_TRUE(Has(
        r.out, "\nFlags of all fields: 31 = contflags_edit | contflags_substmask | contflags_fieldedit\n"))
        << r.out;
    // the substitute kinds are values under the mask, not single bits
    const char* const rows[] = {
        "  0      Size        ft_numeric_64        descending  3 = contflags_edit | contflags_substsize",
        "  1      Written     ft_datetime          ascending   20 = contflags_substdatetime | "
        "contflags_fieldedit",
        "  2      Attr        ft_string            ascending   12 = contflags_substattributestr",
        "  3      Float size  ft_numeric_floating  descending  14 = contflags_passthrough_size_float",
        "  4      Date        ft_date              ascending   6 = contflags_substdate",
        "  5      Plain       ft_string            ascending   0",
        "  6      Odd         ft_string            7           320 = contflags_searchpageonly | 0x100",
        "  7      Faulty      ft_string            -           -",
    };
    for (const char* row : rows)
        EXPECT_TRUE(Has(r.out, std::string("\n") + row + "\n")) << row << "\n" << r.out;
}

TEST(Exports, RequiredOnlyAndFailures) {
    ProgramResult r = RunVexlorc(L"exports " + Quoted(FixturePath(L"bare")));
    EXPECT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_TRUE(Has(r.out, "\n  present  ContentGetValue  (required, or ContentGetValueW)\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "\n  absent   ContentGetValueW  (required, or ContentGetValue)\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "\n  absent   ContentGetSupportedFieldFlags\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "\nDetect string: (none)\nFlags of all fields: (none)\nFields: 8\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "\n  0      Size        ft_numeric_64        -           -\n")) << r.out;

    r = RunVexlorc(L"exports " + Quoted(FixturePath(L"missing")));
    EXPECT_EQ(r.exitCode, 2u);
    EXPECT_TRUE(Has(r.err, "cannot load the plugin library")) << r.err;
    EXPECT_TRUE(r.out.empty());
    for (const wchar_t* bad : {L"exports", L"exports a b", L"exports --bogus a", L"exports --ini"}) {
        r = RunVexlorc(bad);
        EXPECT_EQ(r.exitCode, 64u) << Utf8(bad);
        EXPECT_TRUE(Has(r.err, "vexlorc exports [--ini PATH]")) << r.err;
    }
}

TEST(Exports, FlagNames) {
    struct Case {
        int flags;
        bool all;
        const wchar_t* text;
    };
    for (const Case& c :
         {Case{0, false, L"0"}, Case{1, false, L"contflags_edit"}, Case{8, false, L"contflags_substtime"},
          Case{10, false, L"contflags_substattributes"}, Case{14, false, L"contflags_passthrough_size_float"},
          Case{14, true, L"contflags_substmask"}, Case{16 | 32, false, L"contflags_fieldedit | contflags_fieldsearch"},
          Case{16 | 0x120, false, L"contflags_fieldedit | contflags_fieldsearch | 0x100"}})
        EXPECT_EQ(FieldFlagsText(c.flags, c.all), c.text) << c.flags;
}

TEST(Soak, LeakingAndCleanPlugin) {
    TempDir dir;
    const std::wstring file = dir / L"sample.txt";
    WriteFileBytes(file, "x");
    ProgramResult r = RunVexlorc(L"soak --cycles 20 " + Quoted(FixturePath(L"leaky")) + L" " + Quoted(file));
    EXPECT_EQ(r.exitCode, 5u) << r.out << r.err;
    auto verdict = [&](const std::string& measure) {
        for (const auto& line : SplitLines(r.out))
            if (line.rfind(measure + " ", 0) == 0) return line;
        return std::string();
    };
    // 64 KB and one handle per load, each a leak with its growth per cycle. The process's own
    // memory may take a few pages more in the cycles just after the warm-up (natively, under
    // load: the threads' stacks of an evaluation come from the C library's cache in another
    // order, 4 and 8 KB seen): up to four pages over the 18 cycles, 910 bytes a cycle.
    {
        std::istringstream cells(verdict("Private bytes"));
        std::string name, bytes;
        double before = 0, warm = 0, after = 0, perCycle = 0;
        cells >> name >> bytes >> before >> warm >> after >> perCycle;
        EXPECT_GE(perCycle, 65536.0) << r.out;
        EXPECT_LE(perCycle, 65536.0 + 4 * 4096.0 / 18 + 0.05) << r.out;
    }
    EXPECT_TRUE(Has(verdict("Private bytes"), "LEAK")) << r.out;
    EXPECT_TRUE(Has(verdict("Handles"), "1.0")) << r.out;
    EXPECT_TRUE(Has(verdict("Handles"), "LEAK")) << r.out;
    EXPECT_TRUE(Has(verdict("Threads"), "clean")) << r.out;
    EXPECT_TRUE(Has(r.out, "Leak found over 20 cycles (warm-up: 2).")) << r.out;
    // before, every tenth and after: 11 sample rows under the header
    EXPECT_EQ(SplitLines(r.out).at(11).rfind("20 ", 0), 0u) << r.out;

    r = RunVexlorc(L"soak --cycles 20 " + Quoted(FixturePath(L"tidy")) + L" " + Quoted(file));
    EXPECT_EQ(r.exitCode, 0u) << r.out << r.err;
    EXPECT_FALSE(Has(r.out, "LEAK")) << r.out;
    EXPECT_TRUE(Has(r.out, "No leak found over 20 cycles")) << r.out;

    r = RunVexlorc(L"soak --cycles 5 " + Quoted(FixturePath(L"missing")) + L" " + Quoted(file));
    EXPECT_EQ(r.exitCode, 2u);
    for (const wchar_t* bad :
         {L"soak", L"soak a", L"soak --cycles 1 a b", L"soak --cycles x a b", L"soak a b c"}) {
        r = RunVexlorc(bad);
        EXPECT_EQ(r.exitCode, 64u) << Utf8(bad);
    }
}

// The conversion puts '?' where the code page has no character; an ANSI-only plugin would
// then open nothing, or another file the wildcard matches.
TEST(AnsiName, ShortFormWhereTheCodePageCannotHoldTheName) {
    if (!FixtureHas("ansiopen")) GTEST_SKIP() << "short names and code pages are Windows' (Unix: UTF-8 holds every name)";
    TempDir dir;
    const std::wstring name = dir / L"\u540D\u524D_\u00FC.txt";  // 名前_ü.txt
    WriteFileBytes(name, "right\r\n");
    WriteFileBytes(dir / L"xy_\u00FC.txt", "wrong\r\n");  // what "??_ü.txt" also matches
    ProgramResult r =
        RunVexlorc(L"fields --format tsv " + Quoted(FixturePath(L"ansiopen")) + L" " + Quoted(name));
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    auto lines = SplitLines(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[1], "Content\t\tft_string\tright\t");
    EXPECT_EQ(lines[2], "Matches\t\tft_numeric_32\t1\t");
    EXPECT_EQ(lines[0].find('?'), std::string::npos) << lines[0];

    // a name the code page holds goes as it is, also with a letter beyond ASCII (code page
    // 1252 here); with no file there is no short form and the lossy name is all there is
    const std::string plain = PluginAnsiName(dir / L"xy_\u00FC.txt");
    EXPECT_EQ(plain.substr(plain.size() - 8), "xy_\xFC.txt");
    EXPECT_EQ(PluginAnsiName(L"C:\\no\\such.txt"), "C:\\no\\such.txt");
    EXPECT_EQ(PluginAnsiName(L"C:\\no\\\u540D.txt"), "C:\\no\\?.txt");
    const std::string shortName = PluginAnsiName(name);
    for (char c : shortName) EXPECT_TRUE(c > 0 && c != '?') << shortName;
}

}  // namespace

namespace {

// A folder of test files for the bycontent fixture, each saying what the plugin does.
class ManyFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        sys::MakeFolder(dir / L"sub");
        WriteFileBytes(dir / L"a.txt", "hello\r\n");
        WriteFileBytes(dir / L"b.txt", "crash\r\n");
        // in the system's 8-bit encoding: ü is one byte in code page 1252, two in UTF-8
        sys::WideToAnsi(L"tab\there \"q\" \u00FC\r\n", b2);
        WriteFileBytes(dir / L"B2.txt", b2);
        WriteFileBytes(dir / L"c.txt", "sleep 300\r\n");
        WriteFileBytes(Sub(dir / L"sub", L"d.txt"), "deep\r\n");
    }
    void SleepTimings(const std::wstring& where) const;
    ProgramResult Fields(const std::wstring& options, const std::wstring& paths) const {
        return RunVexlorc(L"fields " + options + L" " + plugin + L" " + paths);
    }
    // A quoted argument must not end in a backslash: it would escape the closing quote.
    std::string b2;  // B2.txt's bytes
    static std::wstring Folder(const TempDir& d) { return Quoted(d.path().substr(0, d.path().size() - 1)); }
    TempDir dir;
    const std::wstring plugin = Quoted(FixturePath(L"bycontent"));
    std::string Esc(const std::wstring& path) const {  // as tsv writes a path
        std::string out;
        for (char c : Utf8(path)) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
        return out;
    }
};

TEST_F(ManyFiles, AFolderWithACrashingFileAmongGoodOnes) {
    ProgramResult r = Fields(L"--in-process --format tsv", Folder(dir));
    EXPECT_EQ(r.exitCode, 3u) << r.err;
    // by name without regard to case, one evaluation each, a leading file column
    const std::vector<std::string> expected = {
        Esc(dir / L"a.txt") + "\tContent\t\tft_string\thello\t",
        Esc(dir / L"a.txt") + "\tSize\t\tft_numeric_64\t7\t",
        Esc(dir / L"b.txt") + "\tContent\t\tft_string\tft_fileerror\t",
        Esc(dir / L"b.txt") + "\tSize\t\tft_numeric_64\t7\t",
        Esc(dir / L"B2.txt") + "\tContent\t\tft_string\ttab\\there \"q\" \xC3\xBC\t",
        Esc(dir / L"B2.txt") + "\tSize\t\tft_numeric_64\t" + std::to_string(b2.size()) + "\t",
        Esc(dir / L"c.txt") + "\tContent\t\tft_string\tsleep 300\t",
        Esc(dir / L"c.txt") + "\tSize\t\tft_numeric_64\t11\t",
    };
    EXPECT_EQ(SplitLines(r.out), expected);
    EXPECT_TRUE(Has(r.err, Utf8(dir / L"b.txt") + ": Exception in ContentGetValue: Content\n")) << r.err;
    EXPECT_TRUE(Has(r.err, "Files: 4 evaluated, 8 rows, 1 exceptions, 0 fatal faults, 0 cut short\nSlowest fields:\n"))
        << r.err;
    // the sleeping call heads the slowest fields
    const auto err = SplitLines(r.err);
    const auto slowest = std::find(err.begin(), err.end(), "Slowest fields:");
    ASSERT_NE(slowest, err.end());
    ASSERT_EQ(err.end() - slowest, 6) << r.err;
    EXPECT_TRUE(Has(slowest[1], " ms  Content  " + Utf8(dir / L"c.txt"))) << slowest[1];

    // subfolders with --recursive; files and folders may be mixed
    r = Fields(L"--in-process --format tsv --recursive",
               Quoted(dir / L"a.txt") + L" " + Quoted(dir / L"sub"));
    EXPECT_EQ(r.exitCode, 0u) << r.err;
    auto lines = SplitLines(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_EQ(lines[2], Esc(Sub(dir / L"sub", L"d.txt")) + "\tContent\t\tft_string\tdeep\t");
    r = Fields(L"--in-process --format tsv --recursive", Folder(dir));
    EXPECT_EQ(SplitLines(r.out).size(), 10u) << r.out;

    // one file: no file column, no summary, as before
    r = Fields(L"--in-process --format tsv", Quoted(dir / L"a.txt"));
    EXPECT_EQ(r.out, "Content\t\tft_string\thello\t\nSize\t\tft_numeric_64\t7\t\n");
    EXPECT_TRUE(r.err.empty()) << r.err;

    // the table has the file column too; --field gives file and value
    r = Fields(L"--in-process", Quoted(dir / L"a.txt") + L" " + Quoted(dir / L"sub"));
    lines = SplitLines(r.out);
    ASSERT_EQ(lines.size(), 6u) << r.out;
    EXPECT_EQ(lines[0].rfind("File", 0), 0u) << lines[0];
    EXPECT_TRUE(Has(lines[0], "  Field name  Unit  Type           Value")) << lines[0];
    r = Fields(L"--in-process --format tsv --field 0", Quoted(dir / L"a.txt") + L" " + Quoted(dir / L"sub"));
    EXPECT_EQ(r.out, Esc(dir / L"a.txt") + "\thello\n" + Esc(Sub(dir / L"sub", L"d.txt")) + "\tdeep\n");
}

// Each file in its own evaluation process: a plugin that ends the process on one file and
// hangs on another leaves the run over the rest going; each of those files goes on with its
// next field in a new evaluation process (with --no-resume it is cut short).
TEST_F(ManyFiles, ExitAndHangCutShortOnlyTheirFiles) {
    WriteFileBytes(dir / L"b.txt", "exit\r\n");
    WriteFileBytes(dir / L"c.txt", "hang\r\n");
    WriteFileBytes(dir / L"d.txt", "last\r\n");
    for (const bool resume : {true, false}) {
        SCOPED_TRACE(resume ? "resumed" : "--no-resume");
        const std::wstring options = resume ? L"--timeout 2" : L"--timeout 2 --no-resume";
        ProgramResult r = Fields(L"--format tsv " + options, Folder(dir));
        EXPECT_EQ(r.exitCode, 4u) << r.err;
        auto lines = SplitLines(r.out);
        std::vector<std::string> contents;
        for (const auto& line : lines)
            if (SplitTabs(line).at(1) == "Content") contents.push_back(SplitTabs(line).at(4));
        // a and B2 whole, b and c without the field whose call ended them, d whole
        EXPECT_EQ(contents, (std::vector<std::string>{"hello", "tab\\there \"q\" \xC3\xBC", "last"})) << r.out;
        EXPECT_TRUE(Has(r.err, resume ? "Files: 5 evaluated, 8 rows, 0 exceptions, 2 fatal faults, 0 cut short\n"
                                      : "Files: 5 evaluated, 6 rows, 0 exceptions, 2 fatal faults, 2 cut short\n"))
            << r.err;
        EXPECT_TRUE(Has(r.err, Utf8(dir / L"b.txt") + ": ")) << r.err;
        EXPECT_TRUE(Has(r.err, Utf8(dir / L"c.txt") + ": ")) << r.err;

        r = Fields(L"--format json " + options, Folder(dir));
        EXPECT_EQ(r.exitCode, 4u) << r.err;
        lines = SplitLines(r.out);
        ASSERT_EQ(lines.size(), 5u) << r.out;
        const char* const bad = resume ? "resumed" : "cut_short";
        const char* const outcomes[] = {"evaluated", bad, "evaluated", bad, "evaluated"};
        for (size_t i = 0; i < lines.size(); ++i) {
            const auto d = nlohmann::json::parse(lines[i]);
            EXPECT_EQ(d.at("outcome"), outcomes[i]) << lines[i];
            EXPECT_EQ(d.contains("reason"), !resume && (i == 1 || i == 3)) << lines[i];
            EXPECT_EQ(d.contains("fatal"), i == 1 || i == 3) << lines[i];
            EXPECT_EQ(d.at("rows").size(), i == 1 || i == 3 ? (resume ? 1u : 0u) : 2u) << lines[i];
        }
    }
}

TEST_F(ManyFiles, NothingToDoOrNoPlugin) {
    TempDir empty;
    ProgramResult r = Fields(L"--in-process", Folder(empty));
    EXPECT_EQ(r.exitCode, 2u);
    EXPECT_TRUE(Has(r.err, "no test file")) << r.err;
    // a library that cannot be loaded stops the run at the first file
    r = RunVexlorc(L"fields --in-process " + Quoted(FixturePath(L"missing")) + L" " + Folder(dir));
    EXPECT_EQ(r.exitCode, 2u);
    EXPECT_EQ(SplitLines(r.err).size(), 1u) << r.err;
}

TEST_F(ManyFiles, JsonLinesParseBack) {
    ProgramResult r = Fields(L"--in-process --format json", Folder(dir));
    EXPECT_EQ(r.exitCode, 3u) << r.err;
    const auto lines = SplitLines(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    std::vector<nlohmann::json> docs;
    for (const auto& line : lines) docs.push_back(nlohmann::json::parse(line));  // throws on bad JSON
    const std::wstring plugin = sys::FullPath(FixturePath(L"bycontent"));
    for (const auto& d : docs) {
        EXPECT_EQ(d.at("plugin"), Utf8(plugin));
        EXPECT_EQ(d.at("outcome"), "evaluated");
        EXPECT_EQ(d.at("rows").size(), 2u);
        EXPECT_FALSE(d.contains("totalMs"));  // only with --timing
    }
    EXPECT_EQ(docs[0].at("file"), Utf8(dir / L"a.txt"));
    const auto& row = docs[0].at("rows")[1];
    EXPECT_EQ(row.at("field"), "Size");
    EXPECT_EQ(row.at("fieldIndex"), 1);
    EXPECT_EQ(row.at("unit"), "");
    EXPECT_EQ(row.at("unitIndex"), 0);
    EXPECT_EQ(row.at("type"), "ft_numeric_64");
    EXPECT_EQ(row.at("result"), 2);
    EXPECT_EQ(row.at("value"), "7");
    EXPECT_TRUE(row.at("fullTextIndex").is_null());
    EXPECT_FALSE(row.contains("ms"));
    // the crash: the raw result the evaluation counts, and the exception text
    EXPECT_EQ(docs[1].at("rows")[0].at("result"), -2);
    EXPECT_EQ(docs[1].at("rows")[0].at("value"), "ft_fileerror");
    EXPECT_EQ(docs[1].at("exceptions"), nlohmann::json::array({"Exception in ContentGetValue: Content"}));
    // values unescaped: the text itself, tab, quotes and ü as UTF-8
    EXPECT_EQ(docs[2].at("rows")[0].at("value"), "tab\there \"q\" \xC3\xBC");
}

TEST_F(ManyFiles, TimingOfASleepingCall) {
    for (const wchar_t* where : {L"--in-process", L"--timeout 30"}) {  // this process, then a separate one
        SCOPED_TRACE(Utf8(where));
        SleepTimings(where);
    }
    ProgramResult r = Fields(L"--in-process --timing", Quoted(dir / L"c.txt"));
    EXPECT_TRUE(Has(SplitLines(r.out).at(0), "  Time (ms)  Value")) << r.out;
}

void ManyFiles::SleepTimings(const std::wstring& where) const {
    ProgramResult r = Fields(where + L" --format tsv --timing", Quoted(dir / L"c.txt"));
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    auto lines = SplitLines(r.out);
    ASSERT_EQ(lines.size(), 2u);
    auto cells = SplitTabs(lines[0]);
    ASSERT_EQ(cells.size(), 6u) << lines[0];
    EXPECT_GE(std::stod(cells[5]), 250.0) << lines[0];  // slept 300 ms; a generous lower bound only
    EXPECT_EQ(cells[5].size() - cells[5].find('.'), 4u) << cells[5];  // three decimals
    // total, inside the plugin and the unload pause on stderr
    double total = 0, inside = 0, pause = 0;
    ASSERT_EQ(sscanf(r.err.c_str(), "total %lf ms, in the plugin %lf ms, unload pause %lf ms", &total,
                     &inside, &pause),
              3)
        << r.err;
    EXPECT_GE(inside, 250.0);
    EXPECT_GE(pause, 50.0);
    EXPECT_GE(total, inside + pause - 1.0);

    r = Fields(where + L" --format json --timing", Quoted(dir / L"c.txt"));
    const auto d = nlohmann::json::parse(SplitLines(r.out).at(0));
    EXPECT_GE(d.at("rows")[0].at("ms").get<double>(), 250.0);
    EXPECT_GE(d.at("pluginMs").get<double>(), 250.0);
    EXPECT_GE(d.at("pauseMs").get<double>(), 50.0);
    EXPECT_GE(d.at("totalMs").get<double>(), d.at("pluginMs").get<double>());
}


// A corpus at the host's pace: one load serves many files, several evaluation processes side by
// side, the output in the files' order whatever finished first, and a fault costs one file.
class Corpus : public ::testing::Test {
  protected:
    TempDir dir;
    void Files(int n) {
        for (int i = 0; i < n; ++i) {
            wchar_t name[16];
            swprintf(name, 16, L"f%02d.txt", i);
            WriteFileBytes(dir / name, "file " + std::to_string(i) + "\r\n");
        }
    }
    ProgramResult Fields(const std::wstring& options) const {
        return RunVexlorc(L"fields --format tsv " + options + L" " + Quoted(FixturePath(L"scriptable")) + L" " +
                          Quoted(dir.path().substr(0, dir.path().size() - 1)));
    }
    static size_t Count(const std::string& log, const std::string& call) {
        size_t n = 0;
        for (const std::string& line : SplitLines(log)) n += line.rfind(call + "\t", 0) == 0 || line == call;
        return n;
    }
};

TEST_F(Corpus, OneLoadServesManyFilesInTheirOrder) {
    Files(12);
    ScriptedPlugin p("field\tName\t8\nfield\tSize\t2\nvalue\t0\t0\t8\tname\tthis\nvalue\t1\t0\t2\ti64\t5\n");
    struct Case {
        const wchar_t* options;
        size_t loads;
    } const cases[] = {{L"--jobs 1", 1}, {L"--jobs 3", 3}, {L"--jobs 1 --reload-each", 12}, {L"--in-process", 1}};
    std::string first;
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.options));
        sys::RemoveFile(p.logPath());
        const ProgramResult r = Fields(c.options);
        EXPECT_EQ(r.exitCode, 0u) << r.err;
        const std::string log = ReadFileBytes(p.logPath());
        EXPECT_EQ(Count(log, "SetDefaultParams"), c.loads);
        EXPECT_EQ(Count(log, "GetDetectString"), c.loads);
        EXPECT_EQ(Count(log, "PluginUnloading"), c.loads);
        EXPECT_EQ(Count(log, "GetValueW"), 24u);
        EXPECT_EQ(SplitLines(r.out).size(), 24u) << r.out;
        // the same rows in the same order, however many loads and processes
        if (first.empty()) first = r.out;
        EXPECT_EQ(r.out, first);
        EXPECT_TRUE(Has(r.err, "Files: 12 evaluated, 24 rows, 0 exceptions, 0 fatal faults, 0 cut short\n")) << r.err;
    }
    EXPECT_TRUE(Has(first, "f00.txt\tName\t\tft_string\tf00.txt\t")) << first;
    EXPECT_TRUE(Has(first, "f11.txt\tName\t\tft_string\tf11.txt\t")) << first;
}

TEST_F(Corpus, AFaultCostsOneFileAndTooManyStopTheRun) {
    Files(8);
    // the process ends in f02's first field and in f05's; every other row is there
    ScriptedPlugin p("field\tName\t8\nfield\tSize\t2\nvalue\t0\t0\t8\tname\tthis\nvalue\t1\t0\t2\ti64\t5\n"
                     "fault\tvalue:0:0\texit:3\tf02.txt\nfault\tvalue:0:0\texit:3\tf05.txt\n");
    for (const wchar_t* jobs : {L"--jobs 1", L"--jobs 2"}) {
        SCOPED_TRACE(Utf8(jobs));
        ProgramResult r = Fields(jobs);
        EXPECT_EQ(r.exitCode, 4u) << r.err;
        const auto lines = SplitLines(r.out);
        EXPECT_EQ(lines.size(), 14u) << r.out;  // 16 rows but the two whose call ended the process
        EXPECT_TRUE(Has(r.out, "f02.txt\tSize\t\tft_numeric_64\t5\t")) << r.out;  // the file goes on after its fault
        EXPECT_TRUE(Has(r.out, "f07.txt\tName\t")) << r.out;
        EXPECT_TRUE(Has(r.err, "Files: 8 evaluated, 14 rows, 0 exceptions, 2 fatal faults, 0 cut short\n")) << r.err;
        EXPECT_TRUE(Has(r.err, "Files with fatal faults:\n  " + Utf8(dir / L"f02.txt") + "\n  " +
                                   Utf8(dir / L"f05.txt") + "\n"))
            << r.err;
        EXPECT_TRUE(Has(r.err, Utf8(dir / L"f02.txt") + ": Process ended in ContentGetValue: Name")) << r.err;
    }
    ProgramResult r = Fields(L"--jobs 1 --max-faults 1");
    EXPECT_EQ(r.exitCode, 4u) << r.err;
    EXPECT_TRUE(Has(r.err, "vexlorc: stopped after 1 fatal faults (--max-faults 1); 5 files were not evaluated\n"))
        << r.err;
    EXPECT_FALSE(Has(r.out, "f03.txt")) << r.out;
}

TEST_F(Corpus, AGrowingProcessShowsInTheSummary) {
    Files(31);
    const char* script = "field\tName\t8\nvalue\t0\t0\t8\ta\tx\n";
    for (const bool leaks : {false, true}) {
        SCOPED_TRACE(leaks ? "leaks" : "keeps nothing");
        ScriptedPlugin p(std::string(script) + (leaks ? "fault\tvalue:0:0\tleak:102400\n" : ""));
        const ProgramResult r = Fields(L"--jobs 1");
        EXPECT_EQ(r.exitCode, 0u) << r.err;
        const size_t at = r.err.find("  job 1: ");
        ASSERT_NE(at, std::string::npos) << r.err;
        double mb = 0, kb = 0;
        ASSERT_EQ(sscanf(r.err.c_str() + at, "  job 1: %lf MB, %lf KB per 100 files over 30 files", &mb, &kb), 2)
            << r.err;
        // 100 KB a file is about 10000 KB per 100 files; a plugin that keeps nothing stays near 0
        if (leaks)
            EXPECT_GT(kb, 5000.0) << r.err;
        else
            EXPECT_LT(kb, 2000.0) << r.err;
    }
}

}  // namespace
