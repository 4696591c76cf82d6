// The console as a plugin author's workbench: the capability report, the leak soak and the
// name an ANSI-only plugin is given.
#include <gtest/gtest.h>

#include "plugin/Exports.h"
#include "tests/test_support.h"

namespace {

std::wstring FullFixture(const std::wstring& name) {
    wchar_t buf[MAX_PATH * 2];
    GetFullPathNameW(FixturePath(name).c_str(), MAX_PATH * 2, buf, nullptr);
    return buf;
}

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
          "ContentGetSupportedFieldFlags", "ContentGetDefaultSortOrder", "ContentGetDefaultView"})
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
        "  6      Odd         ft_string            7           64 = 0x40",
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
          Case{14, true, L"contflags_substmask"}, Case{16 | 0x120, false, L"contflags_fieldedit | 0x120"}})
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
    // 64 KB and one handle per load, each a leak with its growth per cycle
    EXPECT_TRUE(Has(verdict("Private bytes"), "65536.0")) << r.out;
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
