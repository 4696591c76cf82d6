// Field evaluation against the scriptable fixture plugins.
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "base/SProc.h"
#include "plugin/Evaluate.h"
#include "sys/Files.h"
#include "sys/Guard.h"
#include "sys/Locale.h"
#include "sys/Text.h"
#include "plugin/RowDiff.h"
#include "plugin/wdxProc.h"
#include "tests/fixtures/fixture_kinds.h"
#include "tests/host_facts.h"
#include "tests/test_support.h"

namespace {

// Narrow form for comparisons, so expectations can be written as UTF-8 literals.
std::string S(const std::wstring& w) { return Utf8(w); }

// One column of the result list from top to bottom. A negative sub takes the caption; of the sub
// items, 0 is the unit, 1 the type and 2 the value.
std::vector<std::string> Column(const EvalRun& run, int sub) {
    std::vector<std::string> out;
    for (const FieldRow& r : run.list.rows) out.push_back(S(sub < 0 ? r.caption : r.subItems[sub]));
    return out;
}

std::vector<std::string> Texts(const std::vector<std::wstring>& w) {
    std::vector<std::string> out;
    for (auto& s : w) out.push_back(S(s));
    return out;
}

// Asked after a run, when the library must be gone again; a fault that made the host skip the
// release would show here.
bool PluginLoaded(const std::wstring& name) { return LibraryLoaded(FixturePath(name)); }

// Writes the lowest byte first, as the record lies in memory: 0x1234 becomes "34120000". The array
// holds eight digits and the terminator.
std::string HexLE32(unsigned v) {
    char hex[9];
    snprintf(hex, sizeof hex, "%02x%02x%02x%02x", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, v >> 24);
    return hex;
}

TEST(Evaluation, CallsTheExportsInOrderWithTheirArguments) {
    // In the script, a field line gives name, type code and units. A value line gives field, unit
    // (* for any), the result code and what goes into the buffer.
    ScriptedPlugin plugin(
        "field\tSize\t2\tbytes|KB\n"
        "field\tName\t8\n"
        "value\t0\t*\t2\ti64\t1234\n"
        "value\t1\t0\t8\ta\thello\n");
    EvalRun run = plugin.Run();

    std::vector<std::string> names;
    for (const auto& line : run.log) names.push_back(SplitTabs(line)[0]);
    // Three field calls for two fields, since the enumeration goes on until the plugin answers
    // that there are no more. Size has two units and so gets two value calls, Name gets one.
    EXPECT_EQ(names, (std::vector<std::string>{"SetDefaultParams", "GetDetectString", "GetSupportedField",
                                               "GetSupportedField", "GetSupportedField", "GetValueW",
                                               "GetValueW", "GetValueW", "PluginUnloading"}));
    auto params = run.Calls("SetDefaultParams").at(0);
    EXPECT_EQ(params[1], std::to_string(kHost.recordSize));
    EXPECT_EQ(params[2], std::to_string(kHost.versionLow));
    EXPECT_EQ(params[3], std::to_string(kHost.versionHigh));
    EXPECT_EQ(params[4], "C:\\vx\\ContPlug.ini");
    // size, the version's low and high part little-endian, the ANSI path, then zeros to the record's end
    std::string expected = HexLE32(kHost.recordSize) + HexLE32(kHost.versionLow) + HexLE32(kHost.versionHigh);
    // The cast matters where char is signed: a byte above 0x7F would be sign-extended and give
    // more than two digits.
    for (char c : std::string("C:\\vx\\ContPlug.ini")) {
        char hex[3];
        snprintf(hex, sizeof hex, "%02x", (unsigned char)c);
        expected += hex;
    }
    // Each byte takes two digits, so the record's full length is twice its size; what the path
    // does not fill must be zero.
    expected.resize(kHost.recordSize * 2, '0');
    EXPECT_EQ(params[5], expected);
    EXPECT_EQ(run.Calls("GetDetectString").at(0)[1], "4096");

    auto fieldCalls = run.Calls("GetSupportedField");
    for (size_t i = 0; i < fieldCalls.size(); ++i) {
        EXPECT_EQ(fieldCalls[i][1], std::to_string(i));
        EXPECT_EQ(fieldCalls[i][2], "4096");
    }
    auto values = run.Calls("GetValueW");
    const std::vector<std::vector<std::string>> expectedValues = {
        {"GetValueW", "C:\\data\\test file.txt", "0", "0", "4096", "0"},
        {"GetValueW", "C:\\data\\test file.txt", "0", "1", "4096", "0"},
        {"GetValueW", "C:\\data\\test file.txt", "1", "0", "4096", "0"}};
    EXPECT_EQ(values, expectedValues);

    // A field with several units gives one row per unit under the same caption.
    EXPECT_EQ(Column(run, -1), (std::vector<std::string>{"Size", "Size", "Name"}));
    EXPECT_EQ(Column(run, 0), (std::vector<std::string>{"bytes", "KB", ""}));
    EXPECT_EQ(Column(run, 1), (std::vector<std::string>{"ft_numeric_64", "ft_numeric_64", "ft_string"}));
    EXPECT_EQ(Column(run, 2), (std::vector<std::string>{"1234", "1234", "hello"}));
    EXPECT_EQ(Column(run, 3), (std::vector<std::string>{"", "", ""}));
    EXPECT_EQ(run.FieldCount, 2);
    EXPECT_EQ(S(run.Fields[0].fUnits), "bytes|KB");
    EXPECT_EQ(run.Fields[0].fReturnedType, 2);
    EXPECT_EQ(run.result, L"");
    EXPECT_TRUE(run.reported.empty());
    EXPECT_FALSE(PluginLoaded(L"scriptable"));
}

// One answer of the plugin and what the row must show for it. The leading number of ops is the
// result code, the rest are pairs of a kind and a value written into the buffer; a code alone
// writes nothing.
struct ValueCase {
    const char* ops;  // result and buffer ops as in a script's value line
    const char* value;
    const char* type;  // type column; the field is enumerated as ft_string
};

// The right text depends on the time zone of the machine, so it is worked out from the UTC value
// at run time instead of being written down.
std::string LocalDateTime(uint64_t ft) {
    sys::LocalTime local;
    sys::ToLocalTime(ft, local);
    char out[64];
    snprintf(out, sizeof out, "%02d.%02d.%04d %02d:%02d:%02d", local.day, local.month, local.year, local.hour,
             local.minute, local.second);
    return out;
}

TEST(Evaluation, FormatsEveryResultCode) {
    const uint64_t march7 = 133542900000000000ull;  // 2024-03-07 12:00:00 UTC
    // Kept in a variable because the table below stores its c_str() pointer, which must stay valid
    // while the cases are compared.
    const std::string march7Local = LocalDateTime(march7);
    // Codes that carry a value show it under their own type; codes that are mere answers show
    // their name and leave the type at ft_string, and unknown ones such as 13 show "?". Code -3
    // gives a blank even with text in the buffer. A date and time with all bits set shows
    // ft_fileerror but keeps the type ft_datetime. A boolean is true for any number but 0, hence
    // the case with -7.
    const ValueCase cases[] = {
        {"1\ti32\t-42", "-42", "ft_numeric_32"},
        {"1\ti32\t2147483647", "2147483647", "ft_numeric_32"},
        {"2\ti64\t-9000000000", "-9000000000", "ft_numeric_64"},
        {"4\tu16\t2024\tu16\t3\tu16\t7", "07.03.2024", "ft_date"},
        {"4\tu16\t12345\tu16\t12\tu16\t31", "31.12.12345", "ft_date"},
        {"5\tu16\t9\tu16\t5\tu16\t0", "09:05:00", "ft_time"},
        {"6\ti32\t0", "False", "ft_boolean"},
        {"6\ti32\t-7", "True", "ft_boolean"},
        {"7\ta\tsecond", "second", "ft_multiplechoice"},
        {"8\ta\tcaf\xC3\xA9 au lait", "caf\xC3\xA9 au lait", "ft_string"},
        {"10\tft\t133542900000000000", march7Local.c_str(), "ft_datetime"},
        {"10\tft\t0xFFFFFFFFFFFFFFFF", "ft_fileerror", "ft_datetime"},
        {"11\tw\t\xCE\xA9 \xE2\x82\xAC wide", "\xCE\xA9 \xE2\x82\xAC wide", "ft_stringw"},
        {"8\ta\tline one\\r\\nline two", "line one\r\nline two", "ft_string"},
        {"-3\ta\tignored", "", "ft_string"},
        {"0", "ft_delayed", "ft_string"},
        {"-1", "ft_nosuchfield", "ft_string"},
        {"-2", "ft_fileerror", "ft_string"},
        {"-4", "ft_ondemand", "ft_string"},
        {"9\ta\tnot read", "ft_fulltext", "ft_string"},
        {"12\tw\tnot read", "ft_fulltextw", "ft_string"},
        {"13", "?", "ft_string"},
        {"-5", "?", "ft_string"},
    };
    std::string script;
    // Each case becomes a field of its own, so row i belongs to case i and a single run covers the
    // whole table.
    for (size_t i = 0; i < std::size(cases); ++i) {
        script += "field\tcase" + std::to_string(i) + "\t8\n";
        script += "value\t" + std::to_string(i) + "\t0\t" + cases[i].ops + "\n";
    }
    ScriptedPlugin plugin(script);
    EvalRun run = plugin.Run();
    ASSERT_EQ(run.list.rows.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].ops);
        EXPECT_EQ(S(run.list.rows[i].value()), cases[i].value);
        EXPECT_EQ(S(run.list.rows[i].type()), cases[i].type);
        // atoi stops at the tab and so yields the result code: the ops beginning with "10", a tab
        // and "ft" give 10.
        EXPECT_EQ(run.Fields[i].fReturnedType, std::atoi(cases[i].ops));
    }
}

// VX_EXPECT_DECIMAL, when set, decides over what the system layer reports, so a run with it also
// checks the separator the program picked.
std::string Decimal() {
    if (const char* d = std::getenv("VX_EXPECT_DECIMAL")) return d;
    return S(sys::DecimalSeparator());
}

std::string WithDecimal(std::string s) {
    const std::string sep = Decimal();
    // The search resumes behind the text just put in. From the old position, a separator that is
    // itself a dot would be found again and the loop would not end.
    for (size_t at = s.find('.'); at != std::string::npos; at = s.find('.', at + sep.size()))
        s.replace(at, 1, sep);
    return s;
}

TEST(Evaluation, FloatGeneralFormat) {
    // Fifteen significant digits are kept: 1/3 stops after fifteen threes, and 1234567890123456 is
    // rounded to 1.23456789012346E15. Fifteen digits before the point still print plainly, while
    // 1e15 already takes the exponent form; among small numbers 0.0001 is still plain. The product
    // 1e300 * 1e300 overflows to infinity and shows as INF.
    const std::pair<double, const char*> cases[] = {
        {2.5, "2.5"},
        {0.1, "0.1"},
        {1.0 / 3, "0.333333333333333"},
        {-2.0 / 3, "-0.666666666666667"},
        {123456789012345.0, "123456789012345"},
        {1234567890123456.0, "1.23456789012346E15"},
        {1e15, "1E15"},
        {0.0001, "0.0001"},
        {-2.5e-7, "-2.5E-7"},
        {1e100, "1E100"},
        {0.0, "0"},
        {1e300 * 1e300, "INF"},
    };
    for (auto [value, text] : cases) EXPECT_EQ(S(FormatFloat(value)), WithDecimal(text)) << text;
}

TEST(Evaluation, FloatTextModes) {
    // A number with a text: mode 0 the number, 1 the text, 2 both. Without a text: the number.
    struct Case {
        const char* plugin;
        int mode;
        const char* text;
        const char* shown;
    } cases[] = {
        {"scriptable", 0, "2,5 MB", "2.5"},
        {"scriptable", 1, "2,5 MB", "2,5 MB"},
        {"scriptable", 2, "2,5 MB", "2,5 MB (2.5)"},
        {"scriptable", 0, "", "2.5"},
        {"scriptable", 1, "", "2.5"},
        {"scriptable", 2, "", "2.5"},
        {"scriptable", 7, "2,5 MB", "2.5"},
        {"ansionly", 1, "2,5 \xC2\xB5m", "2,5 \xC2\xB5m"},
        {"ansionly", 2, "2,5 MB", "2,5 MB (2.5)"},
        {"ansionly", 0, "", "2.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.plugin) + " mode " + std::to_string(c.mode) + " " + c.text);
        ScriptedPlugin plugin(std::string("field\tSize\t3\nvalue\t0\t0\t3\tf64\t2.5\tt\t") + c.text + "\n");
        EvalOptions o;
        o.plugin = Wide(c.plugin);
        o.floatMode = c.mode;
        EvalRun run = plugin.Run(o);
        ASSERT_EQ(run.list.rows.size(), 1u);
        // With a decimal comma, "2,5 MB (2.5)" becomes "2,5 MB (2,5)". The plugin's texts in the
        // table are written with a comma, so a search for "2.5" finds the number and not the text.
        std::string shown = c.shown;
        // only the number takes the locale's separator, never the plugin's text
        if (size_t num = shown.find("2.5"); num != std::string::npos)
            shown.replace(num, 3, WithDecimal("2.5"));
        EXPECT_EQ(S(run.list.rows[0].value()), shown);
    }
}

TEST(Evaluation, UnitsAndMultipleChoice) {
    // For multiple choice the last column lists the choices, not units, so Choice gives one row
    // with a blank unit. A single unit name, as in One, is not shown either, and the empty part of
    // "a||b" still counts as a unit, with index 1. The line for field 2 wins over the wildcard
    // line before it.
    ScriptedPlugin plugin(
        "field\tThree\t1\ta|b|c\n"
        "field\tOne\t1\tbytes\n"
        "field\tChoice\t7\tx|y|z\n"
        "field\tGap\t1\ta||b\n"
        "field\tNone\t1\n"
        "value\t*\t*\t1\ti32\t5\n"
        "value\t2\t0\t7\ta\ty\n");
    EvalRun run = plugin.Run();
    EXPECT_EQ(Column(run, -1), (std::vector<std::string>{"Three", "Three", "Three", "One", "Choice", "Gap",
                                                         "Gap", "Gap", "None"}));
    EXPECT_EQ(Column(run, 0), (std::vector<std::string>{"a", "b", "c", "", "", "a", "", "b", ""}));
    EXPECT_EQ(S(run.list.rows[4].value()), "y");
    EXPECT_EQ(S(run.list.rows[4].type()), "ft_multiplechoice");
    std::vector<std::string> units;
    for (auto& c : run.Calls("GetValueW")) units.push_back(c[2] + ":" + c[3]);
    EXPECT_EQ(units,
              (std::vector<std::string>{"0:0", "0:1", "0:2", "1:0", "2:0", "3:0", "3:1", "3:2", "4:0"}));
    EXPECT_EQ(S(run.Fields[2].fUnits), "x|y|z");
}

TEST(Evaluation, ValueResultReplacesTheEnumeratedType) {
    // enumerated as ft_string, the call answers ft_stringw: read as UTF-16 and shown as such
    ScriptedPlugin plugin(
        "field\tText\t8\ta|b\n"
        "value\t0\t0\t11\tw\twide\n"
        "value\t0\t1\t-3\n");
    EvalRun run = plugin.Run();
    ASSERT_EQ(run.list.rows.size(), 2u);
    EXPECT_EQ(S(run.list.rows[0].value()), "wide");
    EXPECT_EQ(S(run.list.rows[0].type()), "ft_stringw");
    EXPECT_EQ(S(run.list.rows[1].value()), "");
    EXPECT_EQ(S(run.list.rows[1].type()), "ft_stringw");  // -3 leaves the type as it was
    // fType holds the type from the answer that carried one, here 11, while fReturnedType holds
    // the latest answer whatever it is, here -3.
    EXPECT_EQ(run.Fields[0].fType, 11);
    EXPECT_EQ(run.Fields[0].fReturnedType, -3);
}

// Runs each test for both full-text types: 9 with 8-bit text and 12 with UTF-16. The expectations
// are the same apart from offsets that count bytes and the piece sizes that fit the buffer.
class FullText : public ::testing::TestWithParam<int> {
  protected:
    int type() const { return GetParam(); }
    std::string typeName() const { return type() == 9 ? "ft_fulltext" : "ft_fulltextw"; }
    // Field 0 is a plain number, so the full-text field has index 1. piece is the number of
    // characters the plugin hands over per call; end, when given, is the result code it answers
    // with once the text is used up.
    std::string Script(const std::string& text, int piece, const std::string& end = "") const {
        std::string s =
            "field\tBefore\t1\nfield\tBody\t" + std::to_string(type()) + "\nvalue\t0\t0\t1\ti32\t1\n";
        s += "fulltext\t1\t" + std::to_string(type()) + "\t" + std::to_string(piece) + "\t" + text;
        if (!end.empty()) s += "\t" + end;
        return s + "\n";
    }
    // For a full-text field the unit argument carries the offset to read from, and -1 is the
    // closing call. The list keeps the order of the calls.
    static std::vector<int> Units(const EvalRun& run, int field) {
        std::vector<int> units;
        for (auto& c : run.Calls("GetValueW"))
            if (std::stoi(c[2]) == field) units.push_back(std::stoi(c[3]));
        return units;
    }
};

TEST_P(FullText, WithoutReadingShowsDoubleClickAndMakesNoCall) {
    ScriptedPlugin plugin(Script("body text", 100));
    EvalRun run = plugin.Run();
    ASSERT_EQ(run.list.rows.size(), 2u);
    EXPECT_EQ(S(run.list.rows[1].value()), "(Dbl Click)");
    EXPECT_EQ(S(run.list.rows[1].type()), typeName());
    EXPECT_EQ(S(run.list.rows[1].fullTextIndex()), "1");
    EXPECT_EQ(S(run.list.rows[0].fullTextIndex()), "");
    EXPECT_TRUE(Units(run, 1).empty());
    // No value call was made for this field, so this is not an answer of the plugin; the largest
    // int lies outside the result codes.
    EXPECT_EQ(run.Fields[1].fReturnedType, 2147483647);
}

TEST_P(FullText, ReadsPiecesByOffsetThenCloses) {
    // 2500 characters with a non-ASCII one: offsets count characters, bytes of the system's
    // 8-bit encoding for ANSI pieces (2500 in code page 1252, 2501 in UTF-8)
    std::string text(2499, 'x');
    text = "\xC3\xA9" + text;
    std::string ansi;
    sys::WideToAnsi(Wide(text), ansi);
    ScriptedPlugin plugin(Script(text, 1000));
    EvalOptions o;
    o.fullText = true;
    EvalRun run = plugin.Run(o);
    EXPECT_EQ(S(run.list.rows[1].value()), text);
    // The call after the last piece asks at the offset where the text ends and gets nothing, then
    // the close follows. For 8-bit text that offset counts bytes, 2501 when the é takes two, so it
    // comes from the converted text.
    const int end = type() == 9 ? static_cast<int>(ansi.size()) : 2500;
    EXPECT_EQ(Units(run, 1), (std::vector<int>{0, 1000, 2000, end, -1}));
    EXPECT_EQ(run.Fields[1].fType, type());
    EXPECT_EQ(run.Fields[1].fReturnedType, type());
    EXPECT_EQ(S(run.list.rows[1].type()), typeName());
}

TEST_P(FullText, StopsAtTheLimit) {
    // Both sizes come to 4000 bytes, which fits the 4096-byte buffer.
    const int piece = type() == 9 ? 4000 : 2000;
    ScriptedPlugin plugin(Script("repeat:70000:z", piece));
    EvalOptions o;
    o.fullText = true;
    EvalRun run = plugin.Run(o);
    std::vector<int> expected;
    // The limit is tested before a call and the last piece is not cut, so the text may end up
    // longer. With pieces of 4000 the offsets run from 0 to 64000, which is 17 calls and 68000
    // characters; with 2000 it is 33 calls and 66000. The plugin has 70000 to give, so it is the
    // limit that ends the reading.
    for (int at = 0; at < 65535; at += piece) expected.push_back(at);
    expected.push_back(-1);
    EXPECT_EQ(Units(run, 1), expected);
    // One piece is subtracted for the closing -1, which is in the list but delivers no text.
    EXPECT_EQ(run.list.rows[1].value(), std::wstring(expected.size() * piece - piece, L'z'));
}

TEST_P(FullText, EmptyFirstPiece) {
    ScriptedPlugin plugin(Script("", 100));
    EvalOptions o;
    o.fullText = true;
    EvalRun run = plugin.Run(o);
    EXPECT_EQ(S(run.list.rows[1].value()), "");
    // An empty answer at offset 0 already ends the text, yet the closing call is still due.
    EXPECT_EQ(Units(run, 1), (std::vector<int>{0, -1}));
}

TEST_P(FullText, EndingsDecideWhatIsKept) {
    const std::pair<const char*, const char*> cases[] = {
        {"-2", "ft_fileerror"},  // a file error drops the text read before
        {"-3", "abc"},           // any other ending keeps it
        {"0", "abc"},
        {"8", "abc"},
    };
    for (auto [end, shown] : cases) {
        SCOPED_TRACE(end);
        ScriptedPlugin plugin(Script("abc", 2, end));
        EvalOptions o;
        o.fullText = true;
        EvalRun run = plugin.Run(o);
        EXPECT_EQ(S(run.list.rows[1].value()), shown);
        // "ab" comes from offset 0 and "c" from 2; the call at 3 gets the ending code. The close
        // follows whichever code that was, and the field keeps its full-text type even when the
        // code is 8, a type of its own.
        EXPECT_EQ(Units(run, 1), (std::vector<int>{0, 2, 3, -1}));
        EXPECT_EQ(run.Fields[1].fType, type());
    }
}

TEST_P(FullText, OneValueModeReturnsTheWholeText) {
    ScriptedPlugin plugin(Script("the whole text", 4));
    EvalOptions o;
    o.fullText = true;
    // Without the list, the value of the field chosen by filter comes back in result, here joined
    // from pieces of 4. Field 0 is enumerated but gets no value call.
    o.useList = false;
    o.filter = 1;
    EvalRun run = plugin.Run(o);
    EXPECT_EQ(S(run.result), "the whole text");
    EXPECT_TRUE(Units(run, 0).empty());
}

// The suffix replaces gtest's running number in the test names; it must be unique for each
// parameter.
INSTANTIATE_TEST_SUITE_P(AnsiAndWide, FullText, ::testing::Values(9, 12),
                         [](const auto& info) { return info.param == 9 ? "Ansi" : "Wide"; });

TEST(Evaluation, NoSuchFieldAnswersAndTheWorkaround) {
    // The plugin has three fields of type 1 and answers -1 for the indexes after them, instead of
    // the answer that ends the enumeration. Taken literally, those are more fields, of type
    // ft_nosuchfield, and the asking runs on to the 200th. With the workaround the first -1 ends
    // it: three rows after four calls.
    const char* script = "fields\t3\t1\nafter\t-1\n";
    {
        ScriptedPlugin plugin(script);
        EvalRun run = plugin.Run();
        EXPECT_EQ(run.FieldCount, 200);
        ASSERT_EQ(run.list.rows.size(), 200u);
        EXPECT_EQ(S(run.list.rows[2].type()), "ft_numeric_32");
        EXPECT_EQ(S(run.list.rows[3].type()), "ft_nosuchfield");
        EXPECT_EQ(S(run.list.rows[199].type()), "ft_nosuchfield");
        EXPECT_EQ(run.Calls("GetSupportedField").size(), 200u);
    }
    {
        ScriptedPlugin plugin(script);
        EvalOptions o;
        o.workaround = true;
        EvalRun run = plugin.Run(o);
        EXPECT_EQ(run.FieldCount, 3);
        EXPECT_EQ(run.list.rows.size(), 3u);
        EXPECT_EQ(run.Calls("GetSupportedField").size(), 4u);
    }
}

// Indexes 0 to 199 are asked for although the plugin has 250 fields, and no further call is made
// to learn whether there are more. Two units per field make 400 rows.
TEST(Evaluation, AsksForTwoHundredFieldsAtMost) {
    ScriptedPlugin plugin("fields\t250\t1\tu|v\nvalue\t*\t*\t1\ti32\t3\n");
    EvalRun run = plugin.Run();
    auto asked = run.Calls("GetSupportedField");
    ASSERT_EQ(asked.size(), 200u);
    EXPECT_EQ(asked.back()[1], "199");
    EXPECT_EQ(run.FieldCount, 200);
    EXPECT_EQ(run.list.rows.size(), 400u);
    EXPECT_EQ(S(run.list.rows.back().caption), "f199");
    EXPECT_EQ(S(run.list.rows.back().unit()), "v");
}

// One faulting call and what must remain of the run. A value call is written as value:field:unit,
// an enumeration call as supported:index.
struct FaultCase {
    const char* call;
    std::vector<std::string> messages;
    std::vector<std::string> values;  // value column afterwards
    bool enumerated;                  // the plugin got as far as the field calls
};

TEST(Evaluation, GuardedCallsReportAndGoOn) {
    const char* script =
        "field\tAlpha\t1\tu|v\n"
        "field\tBody\t12\n"
        "field\tGamma\t1\n"
        "value\t*\t*\t1\ti32\t9\n"
        "fulltext\t1\t12\t3\tfull text\n";
    // What a fault costs depends on the call. In the enumeration, the fields found before it are
    // still read, so supported:2 leaves Alpha and Body. In a value call it costs that one row. In
    // the closing call of a full text the text is kept, but at offset 3 the piece already read is
    // dropped. After a fault in setdefault or detect there is no enumeration, and the unloading
    // call is left out as well.
    const FaultCase cases[] = {
        {"supported:2", {"Exception in ContentGetSupportedField"}, {"9", "9", "full text"}, true},
        {"supported:0", {"Exception in ContentGetSupportedField"}, {}, true},
        {"value:0:1", {"Exception in ContentGetValue: Alpha"}, {"9", "ft_fileerror", "full text", "9"}, true},
        {"value:0:*",
         {"Exception in ContentGetValue: Alpha", "Exception in ContentGetValue: Alpha"},
         {"ft_fileerror", "ft_fileerror", "full text", "9"},
         true},
        {"value:1:3", {"Exception in ContentGetValue: Body"}, {"9", "9", "ft_fileerror", "9"}, true},
        {"value:1:-1", {"Exception in ContentGetValue: Body"}, {"9", "9", "full text", "9"}, true},
        {"unloading", {"Exception in ContentPluginUnloading"}, {"9", "9", "full text", "9"}, true},
        {"setdefault", {"Exception in ContentSetDefaultParams"}, {}, false},
        {"detect", {"Exception in ContentGetDetectString"}, {}, false},
    };
    // Each kind with the line of detail its messages carry. A C++ exception leaves a gcc-built
    // 64-bit plugin as a structured exception; out of a 32-bit one (DWARF unwinding, which
    // cannot cross into our runtime) it ends in the plugin's std::terminate, i.e. abort().
    const struct {
        const char* kind;
        const char* detail;
    } kinds[] = {
        {"av", ""},
        {"raise", ""},
        {"msvc", ""},
        {"delphi", ""},
        {"cpp", sizeof(void*) == 8 ? "" : "\nabort()"},
        {"abort", "\nabort()"},
    };
    for (const auto& [kind, detail] : kinds) {
        if (!FixtureHas(kind)) continue;  // raised only by Windows' compilers
        for (const FaultCase& c : cases) {
            SCOPED_TRACE(std::string(c.call) + " " + kind);
            ScriptedPlugin plugin(std::string(script) + "fault\t" + c.call + "\t" + kind + "\n");
            EvalOptions o;
            o.fullText = true;
            EvalRun run = plugin.Run(o);
            std::vector<std::string> messages;
            // The first part of a message depends on the call and the detail line on the kind of
            // fault, so the expectation is put together from the two.
            for (const std::string& m : c.messages) messages.push_back(m + detail);
            EXPECT_EQ(Texts(run.reported), messages);
            EXPECT_EQ(run.status.exceptions, static_cast<int>(c.messages.size()));
            EXPECT_EQ(Column(run, 2), c.values);
            // The plugin logs the unloading call before it faults there, so the count is 1 in that
            // case too.
            EXPECT_EQ(run.Calls("PluginUnloading").size(), c.enumerated ? 1u : 0u);
            EXPECT_EQ(!run.Calls("GetSupportedField").empty(), c.enumerated);
            EXPECT_FALSE(PluginLoaded(L"scriptable"));
        }
    }
    // the full-text piece that faults ends the reading; the closing call still follows
    ScriptedPlugin plugin(std::string(script) + "fault\tvalue:1:3\tav\n");
    EvalOptions o;
    o.fullText = true;
    EvalRun run = plugin.Run(o);
    std::vector<std::string> units;
    for (auto& c : run.Calls("GetValueW"))
        if (c[2] == "1") units.push_back(c[3]);
    // Pieces are 3 characters long: "ful" is read at 0, the call at 3 faults, and no further
    // offset is asked for.
    EXPECT_EQ(units, (std::vector<std::string>{"0", "3", "-1"}));
}

// The codes as the plugins' compilers raise them reach the guard unchanged, with where.
TEST(Evaluation, FaultCodesAndWhereTheyWereRaised) {
    // Codes that differ between the hosts come from kHost. In a 32-bit build the cpp case expects
    // the abort code, because the exception does not get out of the plugin there.
    const struct {
        const char* kind;
        unsigned long code;
    } cases[] = {
        {"av", kHost.accessCode},
        {"raise", 0xE0564658},
        {"msvc", MsvcExceptionCode},
        {"delphi", DelphiExceptionCode},
        {"abort", kHost.abortCode},
        {"cpp", sizeof(void*) == 8 ? GuardCxxExceptionCode : GuardAbortCode},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        if (!FixtureHas(c.kind)) continue;
        ScriptedPlugin plugin(std::string("field\tAlpha\t1\nfault\tvalue:0:0\t") + c.kind + "\n");
        EvalRun run = plugin.Run();
        EXPECT_EQ(run.status.exceptions, 1);
        EXPECT_EQ(run.status.lastFault.code, c.code);
    }
    ScriptedPlugin plugin("field\tAlpha\t1\nfault\tvalue:0:0\tav\n");
    const GuardFault fault = plugin.Run().status.lastFault;
    EXPECT_EQ(fault.access, 1);  // the fixture writes to address 0
    EXPECT_EQ(fault.target, 0u);
    EXPECT_EQ(S(fault.module), "scriptable" + S(VX_PLUGIN_SUFFIX));
    // rfind with position 0 tests for a prefix. The offset behind "+0x" changes with the build of
    // the fixture, so it is not compared.
    EXPECT_EQ(S(fault.Where()).rfind("scriptable" + S(VX_PLUGIN_SUFFIX) + "+0x", 0), 0u) << S(fault.Where());
    EXPECT_EQ(S(fault.Describe()), kHost.accessWrite);
}

// Each overflow ends only its own call, and the next one is caught the same way.
TEST(Evaluation, StackOverflowsEndOnlyTheirCall) {
    ScriptedPlugin plugin(
        "field\tAlpha\t1\n"
        "field\tBeta\t1\n"
        "field\tGamma\t1\n"
        "value\t*\t*\t1\ti32\t5\n"
        "fault\tvalue:0:0\tstackoverflow\n"
        "fault\tvalue:2:0\tstackoverflow\n"
        "fault\tunloading\tstackoverflow\n");
    // Beta is read between the two overflowing value calls and must still give 5. The third
    // overflow, in the unloading call, must not keep the library from being released.
    EvalRun run = plugin.Run();
    EXPECT_EQ(Texts(run.reported),
              (std::vector<std::string>{"Exception in ContentGetValue: Alpha\nstack overflow",
                                        "Exception in ContentGetValue: Gamma\nstack overflow",
                                        "Exception in ContentPluginUnloading\nstack overflow"}));
    EXPECT_EQ(Column(run, 2), (std::vector<std::string>{"ft_fileerror", "5", "ft_fileerror"}));
    EXPECT_EQ(run.status.lastFault.code, kHost.stackOverflowCode);
    EXPECT_FALSE(PluginLoaded(L"scriptable"));
}

// A call that ends its thread is reported as such; the next call gets a new one.
TEST(Evaluation, ACallThatEndsItsThread) {
    ScriptedPlugin plugin(
        "field\tAlpha\t1\n"
        "field\tBeta\t1\n"
        "value\t*\t*\t1\ti32\t5\n"
        "fault\tvalue:0:0\tendthread\n");
    EvalRun run = plugin.Run();
    EXPECT_EQ(Texts(run.reported),
              std::vector<std::string>{std::string("Exception in ContentGetValue: Alpha\n") + kHost.threadEnded});
    // The kind tells this apart from an exception, although the message begins with the same
    // words.
    EXPECT_EQ(run.status.lastFault.kind, FaultKind::ThreadEnded);
    EXPECT_EQ(Column(run, 2), (std::vector<std::string>{"ft_fileerror", "5"}));
    EXPECT_EQ(run.Calls("PluginUnloading").size(), 1u);
    EXPECT_FALSE(PluginLoaded(L"scriptable"));
}

// A write past the end of a buffer (or the record) we hand over faults at once instead of
// corrupting us.
TEST(Evaluation, WritesPastTheBufferAreCaught) {
    // Starts with a line break because it is appended to the first line of the message, which
    // names the call.
    const char* past = "\nwrote past the end of the 4096-byte buffer";
    // The outcomes match those of other faults in the same calls: an overrun while asking for
    // field 1 leaves Alpha to be read, and one in the closing call keeps "text". The value of a
    // call that overran is not used: value:0:0 gives ft_fileerror, not 7.
    const struct {
        const char* call;
        std::string message;
        std::vector<std::string> values;
    } cases[] = {
        {"supported:1", std::string("Exception in ContentGetSupportedField") + past, {"7"}},
        {"value:0:0", std::string("Exception in ContentGetValue: Alpha") + past, {"ft_fileerror", "text"}},
        {"value:1:-1", std::string("Exception in ContentGetValue: Body") + past, {"7", "text"}},
        {"detect", std::string("Exception in ContentGetDetectString") + past, {}},
        {"setdefault",
         "Exception in ContentSetDefaultParams\nwrote past the end of the " + std::to_string(kHost.recordSize) +
             "-byte record",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        ScriptedPlugin plugin(std::string("field\tAlpha\t1\nfield\tBody\t9\nvalue\t0\t0\t1\ti32\t7\n") +
                              "fulltext\t1\t9\t100\ttext\nfault\t" + c.call + "\toverrun\n");
        EvalOptions o;
        o.fullText = true;
        EvalRun run = plugin.Run(o);
        EXPECT_EQ(Texts(run.reported), std::vector<std::string>{c.message});
        EXPECT_EQ(Column(run, 2), c.values);
        EXPECT_FALSE(PluginLoaded(L"scriptable"));
    }
}

// The plugin raises a C++ exception in each of the four calls and catches it itself. The guard
// must act on exceptions that leave a call, not on those merely raised, or the value 4 would be
// lost.
TEST(Evaluation, ExceptionsThePluginHandlesItselfAreNotReported) {
    ScriptedPlugin plugin(
        "field\tAlpha\t1\n"
        "value\t0\t0\t1\ti32\t4\n"
        "fault\tsetdefault\tcppcaught\n"
        "fault\tsupported:0\tcppcaught\n"
        "fault\tvalue:0:0\tcppcaught\n"
        "fault\tunloading\tcppcaught\n");
    EvalRun run = plugin.Run();
    EXPECT_TRUE(run.reported.empty());
    EXPECT_EQ(Column(run, 2), (std::vector<std::string>{"4"}));
}

TEST(Evaluation, LibrariesThatCannotBeEvaluated) {
    // There are two ways to fail. A library that does not load gets no call at all. One that lacks
    // a needed function does load and receives its default parameters and the detect string call,
    // but the run ends before the enumeration, so no unloading call is due.
    struct Case {
        std::wstring plugin;
        EvalStatus::Outcome outcome;
        bool configured;  // default params and detect string were handed over
    } cases[] = {
        {L"missing", EvalStatus::NotLoaded, false},
        {L"notalib", EvalStatus::NotLoaded, false},
        {L"nosupported", EvalStatus::MissingExport, true},
        {L"novalue", EvalStatus::MissingExport, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(S(c.plugin));
        ScriptedPlugin plugin("field\tAlpha\t1\n");
        MemoryList stale;
        // The list starts with a row from before. It has to be emptied even when the plugin gives
        // no rows, or old values would pass for the new plugin's.
        stale.AppendRow(L"old", {L"", L"", L"", L""});
        EvalOptions o;
        o.plugin = c.plugin;
        o.target = &stale;
        EvalRun run = plugin.Run(o);
        EXPECT_TRUE(stale.rows.empty());
        EXPECT_EQ(run.result, L"");
        EXPECT_TRUE(run.reported.empty());
        EXPECT_EQ(run.status.outcome, c.outcome);
        EXPECT_EQ(run.Calls("SetDefaultParams").size(), c.configured ? 1u : 0u);
        EXPECT_EQ(run.Calls("GetDetectString").size(), c.configured ? 1u : 0u);
        EXPECT_TRUE(run.Calls("PluginUnloading").empty());
        EXPECT_FALSE(PluginLoaded(c.plugin));
    }
}

TEST(Evaluation, AnsiOnlyPluginGetsTheAnsiFileName) {
    ScriptedPlugin plugin("field\tAlpha\t8\nvalue\t0\t0\t8\ta\tx\n");
    EvalOptions o;
    o.plugin = L"ansionly";
    // The accented letter shows whether the name survives the conversion for the 8-bit function.
    o.file = L"C:\\data\\caf\u00e9.txt";
    EvalRun run = plugin.Run(o);
    EXPECT_TRUE(run.Calls("GetValueW").empty());
    ASSERT_EQ(run.Calls("GetValue").size(), 1u);
    EXPECT_EQ(run.Calls("GetValue")[0][1], "C:\\data\\caf\xC3\xA9.txt");
    // a plugin with both functions only ever gets the UTF-16 one
    EvalRun both = plugin.Run();
    EXPECT_TRUE(both.Calls("GetValue").empty());
    EXPECT_EQ(both.Calls("GetValueW").size(), 1u);
}

TEST(Evaluation, PluginWithADependentLibraryBesideIt) {
    MemoryList list;
    EvalStatus status;
    ContentPlugin plugin;
    // The library lies in the folder dep, so its own dependency is found there and not among the
    // other fixtures. If the load fails, loadError is printed with the outcome.
    GetPluginFields(plugin, FixturePath(std::wstring(L"dep") + sys::PathSeparator() + L"deplugin"), L"C:\\x.txt", L"", &list,
                    false, -1, 0, &status);
    EXPECT_EQ(status.outcome, EvalStatus::Evaluated) << status.loadError;
    ASSERT_EQ(list.rows.size(), 1u);
    EXPECT_EQ(list.rows[0].caption, L"Answer");
    EXPECT_EQ(list.rows[0].value(), L"42");
}

// Many files on one load: the set-up, the enumeration and the closing call once, each file's
// value calls in turn; a resume point skips the files before it and its own rows up to it.
TEST(Evaluation, ManyFilesOnOneLoad) {
    ScriptedPlugin plugin(
        "field\tSize\t2\tbytes|KB\n"
        "field\tName\t8\n"
        "value\t0\t*\t2\ti64\t7\n"
        "value\t1\t0\t8\ta\thello\n");
    const std::vector<std::wstring> files = {L"C:\\a.txt", L"C:\\b.txt", L"C:\\c.txt"};
    struct Case {
        size_t firstFile;
        int afterField, afterUnit;
        std::vector<std::string> values;  // file, field, unit of each value call
        std::vector<std::string> told;     // the files' beginnings (b) and ends (e)
    } cases[] = {
        {0, -1, -1,
         {"a 0 0", "a 0 1", "a 1 0", "b 0 0", "b 0 1", "b 1 0", "c 0 0", "c 0 1", "c 1 0"},
         {"b0", "e0", "b1", "e1", "b2", "e2"}},
        {1, 0, 0, {"b 0 1", "b 1 0", "c 0 0", "c 0 1", "c 1 0"}, {"b1", "e1", "b2", "e2"}},
    };
    for (const Case& c : cases) {
        // The cases share one plugin and so one log file; the log of the case before is removed so
        // that the counts below start from nothing.
        sys::RemoveFile(plugin.logPath());
        std::vector<std::string> told;
        EvalSteps steps;
        // The resume point holds for the first file read and not for later ones: in the second
        // case file b goes on after field 0, unit 0, thus at unit 1, while c is read from its
        // beginning. With -1 for field and unit nothing is skipped.
        steps.firstFile = c.firstFile;
        steps.afterField = c.afterField;
        steps.afterUnit = c.afterUnit;
        steps.fileBegins = [&](size_t f) { told.push_back("b" + std::to_string(f)); };
        steps.fileEnds = [&](size_t f) { told.push_back("e" + std::to_string(f)); };
        MemoryList list;
        EvalStatus status;
        ContentPlugin loaded;
        GetPluginFieldsOfFiles(loaded, FixturePath(L"scriptable"), files, L"", &list, false, -1, 0, &status, &steps);
        EXPECT_EQ(status.outcome, EvalStatus::Evaluated);
        EXPECT_EQ(told, c.told);
        EvalRun run;
        run.log = SplitLines(ReadFileBytes(plugin.logPath()));
        EXPECT_EQ(run.Calls("SetDefaultParams").size(), 1u);
        // Two fields and the call that ends the enumeration, not repeated for the three files.
        EXPECT_EQ(run.Calls("GetSupportedField").size(), 3u);
        EXPECT_EQ(run.Calls("PluginUnloading").size(), 1u);
        std::vector<std::string> values;
        // Character 3 of "C:\a.txt" is the file's letter, so the call on it for field 0, unit 1
        // becomes "a 0 1".
        for (const auto& v : run.Calls("GetValueW")) values.push_back(v[1].substr(3, 1) + " " + v[2] + " " + v[3]);
        EXPECT_EQ(values, c.values);
        EXPECT_EQ(list.rows.size(), c.values.size());
    }
}

TEST(Evaluation, ReadsNoFurtherThanTheBuffer) {
    // fill writes one byte over the whole buffer and leaves no terminator, so the reader must stop
    // at the size it handed over. 4096 bytes give 4096 letters of 8-bit text or 2048 units of
    // UTF-16. The text behind a float starts after the 8 bytes of the double, which leaves (4096 -
    // 8) / 2 = 2044.
    ScriptedPlugin plugin(
        "field\tfill\t1\n"
        "field\tAnsi\t8\n"
        "field\tWide\t11\n"
        "field\tFloat\t3\n"
        "field\tBody\t12\n"
        "value\t0\t0\t1\ti32\t1\n"
        "value\t1\t0\t8\tfill\t41\n"
        "value\t2\t0\t11\tfill\t41\n"
        "value\t3\t0\t3\tf64\t1.5\tfill\t41\n"
        "value\t4\t0\t12\tfill\t41\n"
        "value\t4\t2048\t12\ti32\t0\n");
    EvalOptions o;
    o.floatMode = 1;
    o.fullText = true;
    EvalRun run = plugin.Run(o);
    ASSERT_EQ(run.list.rows.size(), 5u);
    EXPECT_EQ(run.list.rows[0].caption, std::wstring(4096, L'N'));
    EXPECT_EQ(run.list.rows[1].value(), std::wstring(4096, L'A'));
    EXPECT_EQ(run.list.rows[2].value(), std::wstring(2048, L'\x4141'));
    EXPECT_EQ(run.list.rows[3].value(), std::wstring(2044, L'\x4141'));
    // The full piece is followed by a call at offset 2048, which the script answers with an empty
    // text, and that ends the reading.
    EXPECT_EQ(run.list.rows[4].value(), std::wstring(2048, L'\x4141'));
}

TEST(Evaluation, OneValueModeAsksOnlyTheChosenField) {
    // The exact lines stand before the wildcard line here and after it in UnitsAndMultipleChoice;
    // the exact one answers in both places.
    const char* script =
        "field\tA\t1\n"
        "field\tB\t1\tx|y\n"
        "field\tC\t1\n"
        "value\t1\t0\t1\ti32\t10\n"
        "value\t1\t1\t1\ti32\t11\n"
        "value\t*\t*\t1\ti32\t0\n";
    ScriptedPlugin plugin(script);
    EvalOptions o;
    o.useList = false;
    o.filter = 1;
    EvalRun run = plugin.Run(o);
    EXPECT_EQ(run.result, L"11");  // the last unit's value
    // The enumeration is complete in this mode too, three fields and the call that ends it; the
    // filter limits the value calls.
    EXPECT_EQ(run.Calls("GetSupportedField").size(), 4u);
    for (auto& c : run.Calls("GetValueW")) EXPECT_EQ(c[2], "1");
    EXPECT_EQ(run.FieldCount, 3);
    // A filter past the last field chooses nothing and gives an empty result.
    o.filter = 7;
    EXPECT_EQ(plugin.Run(o).result, L"");
}

TEST(Evaluation, LongIniPathIsCutToTheRecord) {
    ScriptedPlugin plugin("field\tA\t1\n");
    EvalOptions o;
    // The path is longer than its place in the record by more than 40 characters. The first
    // pathChars - 1 are kept, which leaves room for the terminator; copied uncut, it would run
    // past the end of the record.
    o.ini = L"C:\\" + std::wstring(kHost.pathChars + 40, L'd') + L"\\ContPlug.ini";
    EvalRun run = plugin.Run(o);
    auto params = run.Calls("SetDefaultParams").at(0);
    EXPECT_EQ(params[4], S(o.ini.substr(0, kHost.pathChars - 1)));
    EXPECT_EQ(params[5].substr(kHost.recordSize * 2 - 2), "00");  // the record's last byte stays the terminator
}

TEST(Evaluation, AnExceptionOutsidePluginCallsUnloadsFirst) {
    // Throws at the first row added. That is on the host's side, outside any call into the plugin,
    // so it is not turned into a reported message.
    struct Throwing : TargetList {
        void Clear() override {}
        void AppendRow(const std::wstring&, const std::array<std::wstring, 4>&) override {
            throw std::runtime_error("list full");
        }
    } target;
    ScriptedPlugin plugin("field\tA\t1\nvalue\t0\t0\t1\ti32\t1\n");
    EvalOptions o;
    o.target = &target;
    // The exception must reach the caller, but after the unloading call and the release of the
    // library. Run returns nothing in this case, so the log is read from its file.
    EXPECT_THROW(plugin.Run(o), std::runtime_error);
    EXPECT_EQ(SplitLines(ReadFileBytes(plugin.logPath())).back(), "PluginUnloading");
    EXPECT_FALSE(PluginLoaded(L"scriptable"));
}

TEST(TextHelpers, CountCharAndCutToken) {
    // Three separators mean four parts, the empty one included; a caller that wants the number of
    // parts adds one.
    EXPECT_EQ(CountChar(L"a|b||c", L'|'), 3);
    EXPECT_EQ(CountChar(L"", L'|'), 0);
    std::wstring t = L"a||bc";
    // CutToken returns the part before the first bar and takes it, bar included, off the string.
    // "a||bc" leaves "|bc", the empty token then leaves "bc", and with no bar left the whole rest
    // is returned and the string is empty.
    EXPECT_EQ(CutToken(t), L"a");
    EXPECT_EQ(t, L"|bc");
    EXPECT_EQ(CutToken(t), L"");
    EXPECT_EQ(CutToken(t), L"bc");
    EXPECT_EQ(t, L"");
}

TEST(TextHelpers, FieldTypeNames) {
    const char* names[] = {"ft_ondemand", "ft_fieldempty", "ft_fileerror",  "ft_nosuchfield",
                           "ft_delayed",  "ft_numeric_32", "ft_numeric_64", "ft_numeric_floating",
                           "ft_date",     "ft_time",       "ft_boolean",    "ft_multiplechoice",
                           "ft_string",   "ft_fulltext",   "ft_datetime",   "ft_stringw",
                           "ft_fulltextw"};
    // The lowest code is -4, so adding 4 gives the index: -4 is at 0 and 12 at 16. The codes just
    // outside the range have no name.
    for (int code = -4; code <= 12; ++code) EXPECT_EQ(S(FieldTypeName(code)), names[code + 4]);
    EXPECT_EQ(FieldTypeName(13), L"?");
    EXPECT_EQ(FieldTypeName(-5), L"?");
}

// The details behind each row and the calls announced before they are made, as the
// separate evaluation process and the console's timings rely on them.
TEST(Evaluation, RowDetailsAndAnnouncedCalls) {
    ScriptedPlugin plugin(
        "field\tSize\t2\tbytes|KB\n"
        "field\tText\t9\n"
        "field\tGone\t8\n"
        "value\t0\t*\t2\ti64\t1234\n"
        "value\t2\t0\t-2\n"
        "fulltext\t1\t9\t4\tabcdefg\n");
    // Records what the evaluation reports, in order. Rows are stored as copies, so they can be
    // checked after the evaluation has ended.
    struct Sink : EvalSink {
        std::vector<std::pair<FieldRow, RowInfo>> rows;
        std::vector<std::wstring> exceptions, calls;
        void Row(const FieldRow& row, const RowInfo& info) override { rows.push_back({row, info}); }
        void Exception(const std::wstring& message) override { exceptions.push_back(message); }
        // Calls that concern no field come with field -1, unit 0 and an empty name, which is why
        // their expected texts end in " -1 0 " with a trailing space.
        void Calling(const wchar_t* call, int field, int unit, const std::wstring& name) override {
            calls.push_back(std::wstring(call) + L" " + std::to_wstring(field) + L" " +
                            std::to_wstring(unit) + L" " + name);
        }
    };
    for (bool fullText : {false, true}) {
        SCOPED_TRACE(fullText);
        Sink sink;
        EvalRequest request;
        request.PluginPath = FixturePath(L"scriptable");
        request.TestFileName = L"C:\\data\\x.txt";
        request.IniPath = L"C:\\vx\\ContPlug.ini";
        request.ReadFullText = fullText;
        const EvalResult result = EvaluateInProcess(request, sink);
        EXPECT_EQ(result.end, EvalResult::Finished);
        EXPECT_TRUE(result.status.usedValueW);
        ASSERT_EQ(sink.rows.size(), 4u);
        struct Want {
            int field, unit, result;
            bool called;
            const char* value;
        } const want[] = {{0, 0, 2, true, "1234"},
                          {0, 1, 2, true, "1234"},
                          {1, 0, 9, fullText, fullText ? "abcdefg" : "(Dbl Click)"},
                          {2, 0, -2, true, "ft_fileerror"}};
        for (size_t i = 0; i < 4; ++i) {
            const RowInfo& info = sink.rows[i].second;
            EXPECT_EQ(info.field, want[i].field) << i;
            EXPECT_EQ(info.unit, want[i].unit) << i;
            EXPECT_EQ(info.called, want[i].called) << i;
            // Without a call there is no result code to compare, as for the full text that is not
            // read.
            if (want[i].called) {
                EXPECT_EQ(info.result, want[i].result) << i;
            }
            EXPECT_EQ(S(sink.rows[i].first.value()), want[i].value) << i;
        }
        // Load and release are announced too, under names that depend on the host. Value calls are
        // announced as ContentGetValue although the plugin's UTF-16 function is the one used,
        // which usedValueW tells.
        std::vector<std::wstring> expected = {Wide(kHost.loadCall) + L" -1 0 ",
                                              L"ContentSetDefaultParams -1 0 ",
                                              L"ContentGetDetectString -1 0 ",
                                              L"ContentGetSupportedField 0 0 ",
                                              L"ContentGetSupportedField 1 0 ",
                                              L"ContentGetSupportedField 2 0 ",
                                              L"ContentGetSupportedField 3 0 ",
                                              L"ContentGetValue 0 0 Size",
                                              L"ContentGetValue 0 1 Size"};
        // The text has 7 characters in pieces of 4: offsets 0 and 4 deliver it, 7 finds the end
        // and -1 closes. Without reading, no value call is announced for field 1.
        if (fullText)
            for (const wchar_t* c : {L"ContentGetValue 1 0 Text", L"ContentGetValue 1 4 Text",
                                     L"ContentGetValue 1 7 Text", L"ContentGetValue 1 -1 Text"})
                expected.push_back(c);
        expected.push_back(L"ContentGetValue 2 0 Gone");
        expected.push_back(L"ContentPluginUnloading -1 0 ");
        expected.push_back(Wide(kHost.freeCall) + L" -1 0 ");
        EXPECT_EQ(sink.calls, expected);
        EXPECT_TRUE(sink.exceptions.empty());
    }
}

}  // namespace

// The one comparison of two runs' rows: what counts as the same row, where the rows gone are
// placed, what --ignore leaves out. A row is written "name[field].Nunit=value" (N the unit's
// index, type ft_x), or "name[field].Nunit:type=value"; "name[field].=value" has no unit.
TEST(RowDiffs, MatchByNameOccurrenceAndUnitIndex) {
    auto rows = [](std::vector<std::string> specs) {
        std::vector<RowRecord> out;
        for (const std::string& s : specs) {
            RowRecord r;
            // The dot is looked for behind the bracket and the equals sign behind the dot, so
            // neither character in a field's name misleads the split.
            const size_t b = s.find('['), e = s.find(']'), dot = s.find('.', e), eq = s.find('=', dot);
            r.row.caption = Wide(s.substr(0, b));
            r.info.field = std::atoi(s.substr(b + 1, e - b - 1).c_str());
            std::string unit = s.substr(dot + 1, eq - dot - 1), type = "ft_x";
            if (const size_t colon = unit.find(':'); colon != std::string::npos)
                type = unit.substr(colon + 1), unit = unit.substr(0, colon);
            // The first character is the unit's index, a single digit, and the rest its name: "1b"
            // gives index 1 and name b, "0:ft_y" gives index 0, no name and the type ft_y. With
            // nothing written the index is 0 as well, so "C[2].=3" and "C[2].0:ft_y=3" are the
            // same unit with another type.
            r.info.unit = unit.empty() ? 0 : unit[0] - '0';
            if (!unit.empty()) unit.erase(0, 1);
            r.row.subItems = {Wide(unit), Wide(type), Wide(s.substr(eq + 1)), L""};
            out.push_back(r);
        }
        return out;
    };
    auto show = [](const std::vector<RowDiff>& d) {
        std::string s;
        // An unchanged entry has no mark, and -1 stands for the side that lacks the row. So
        // "+-1>0" is a new row at 0 and "-0>-1" a row gone from 0, but in "-1>1" the minus belongs
        // to the missing old index and there is no mark.
        for (const RowDiff& x : d) s += Utf8(ChangeMark(x.change)) + std::to_string(x.before) + ">" + std::to_string(x.now) + " ";
        return s;
    };
    // A renamed unit counts as a change of its row, not as one row gone and another come, because
    // the index decides. In the case with ignored fields, the changed T gets no mark, the vanished
    // G is not listed, and the new N is listed without a plus.
    struct Case {
        std::vector<std::string> before, now, ignore;
        const char* diff;  // mark, old index > new index, for each entry in order
    } const cases[] = {
        // the same rows
        {{"A[0].=1", "B[1].0a=2", "B[1].1b=3"}, {"A[0].=1", "B[1].0a=2", "B[1].1b=3"}, {}, "0>0 1>1 2>2 "},
        // a value, a type and a unit name change; a unit more
        {{"A[0].=1", "B[1].0a=2", "C[2].=3"}, {"A[0].=9", "B[1].0x=2", "B[1].1b=2", "C[2].0:ft_y=3"}, {},
         "~0>0 ~1>1 +-1>2 ~2>3 "},
        // a field at the front moves the others' indexes, not their names
        {{"A[0].=1", "B[1].=2"}, {"N[0].=0", "A[1].=1", "B[2].=2"}, {}, "+-1>0 0>1 1>2 "},
        // rows gone stand after the row they followed, at the top when none
        {{"X[0].=0", "A[1].=1", "Y[2].=2", "B[3].=3"}, {"A[0].=1", "B[1].=3"}, {}, "-0>-1 1>0 -2>-1 3>1 "},
        // two fields of one name: the first with the first, the second with the second
        {{"D[0].=1", "D[1].=2"}, {"D[0].=1", "D[1].=3"}, {}, "0>0 ~1>1 "},
        {{"D[0].=1", "D[1].=2"}, {"D[0].=2"}, {}, "~0>0 -1>-1 "},
        // ignored fields neither change, come nor go
        {{"T[0].=1", "G[1].=1"}, {"T[0].=2", "N[1].=0"}, {"T", "G", "N"}, "0>0 -1>1 "},
    };
    for (const Case& c : cases) {
        std::vector<std::wstring> ignore;
        for (const std::string& i : c.ignore) ignore.push_back(Wide(i));
        const std::vector<RowDiff> d = DiffRows(rows(c.before), rows(c.now), ignore);
        EXPECT_EQ(show(d), c.diff) << c.before.size() << " -> " << c.now.size();
    }
}
