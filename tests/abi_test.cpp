// The interface as Double Commander's Unix builds pass it, seen from the plugin's side (the
// scriptable fixture logs every call): the default-parameters record, UTF-16 names and text
// for the W functions, the locale's encoding for the ANSI ones.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/test_support.h"

namespace {

std::string Hex(const std::string& bytes) {
    std::string out;
    char h[3];
    for (unsigned char c : bytes) {
        std::snprintf(h, sizeof h, "%02x", c);
        out += h;
    }
    return out;
}

}  // namespace

TEST(Interface, TheDefaultParametersRecordIsDoubleCommanders) {
    ScriptedPlugin plugin("field\tName\t8\nvalue\t0\t0\t8\ta\tx\n");
    EvalOptions o;
    o.ini = L"/home/\u00fcser/.config/doublecmd/wdx.ini";
    const EvalRun run = plugin.Run(o);
    const auto params = run.Calls("SetDefaultParams").at(0);
    // size 4108, version 1.50: a 4096-byte path (Free Pascal's MAX_PATH on Linux)
    EXPECT_EQ(params[1], "4108");
    EXPECT_EQ(params[2], "50");
    EXPECT_EQ(params[3], "1");
    const std::string ini = "/home/\xC3\xBCser/.config/doublecmd/wdx.ini";  // the locale's encoding: UTF-8
    EXPECT_EQ(params[4], ini);
    std::string expected = "0c100000" "32000000" "01000000" + Hex(ini);
    expected.resize(2 * 4108, '0');
    EXPECT_EQ(params[5], expected);
}

TEST(Interface, TheWFunctionsSpeakUtf16AndTheAnsiOnesTheLocalesEncoding) {
    TempDir dir;
    const std::wstring file = dir / L"Gr\u00fc\u00dfe \u266b \U0001F3B5.wav";  // one outside the BMP: a surrogate pair
    WriteFileBytes(file, "RIFF");
    const std::string fileUtf8 = Utf8(file);
    ScriptedPlugin plugin(
        "field\tTitle\t11\nfield\tAnsi\t8\n"
        "value\t0\t0\t11\tw\tT\xC3\xADtulo \xF0\x9F\x8E\xB5\n"
        "value\t1\t0\t8\ta\t\xC3\xA9t\xC3\xA9\n"
        "ansivalue\t0\t0\t8\ta\tcaf\xC3\xA9\n");
    EvalOptions o;
    o.file = file;
    const EvalRun run = plugin.Run(o);
    ASSERT_EQ(run.Calls("GetValueW").size(), 2u);
    EXPECT_EQ(run.Calls("GetValueW")[0][1], fileUtf8);
    ASSERT_EQ(run.list.rows.size(), 2u);
    EXPECT_EQ(run.list.rows[0].value(), L"T\u00edtulo \U0001F3B5");
    EXPECT_EQ(run.list.rows[1].value(), L"\u00e9t\u00e9");

    // a plugin with the ANSI function alone gets the name in the locale's encoding
    o.plugin = L"ansionly";
    const EvalRun ansi = plugin.Run(o);
    ASSERT_EQ(ansi.Calls("GetValue").size(), 2u);
    EXPECT_EQ(ansi.Calls("GetValue")[0][1], fileUtf8);
    EXPECT_EQ(ansi.list.rows[0].value(), L"caf\u00e9");
}
