// The settings file on Wine's real profile functions.
#include <gtest/gtest.h>
#include <windows.h>

#include <regex>

#include "base/SProc.h"
#include "host/tcProc.h"
#include "settings/IniFile.h"
#include "tests/host_env.h"
#include "tests/test_support.h"

namespace {

// The length is given because the text is full of zero bytes, at which a plain C string would end.
// It is the 2-byte mark and 9 characters of 2 bytes each, 20 in all.
const std::string kCreated("\xFF\xFE[\0P\0a\0t\0h\0s\0]\0\r\0\n\0", 20);

// The raw bytes of the characters, without a mark, so that a piece of text can be searched for in
// the bytes of a UTF-16 file.
std::string Utf16(const std::wstring& s) {
    return std::string(reinterpret_cast<const char*>(s.data()), s.size() * sizeof(wchar_t));
}

// SettingsFile is a global and the default file lies in the program's folder, not in a temp
// folder, so both outlive a test unless they are reset here. Tests that need another file point
// SettingsFile into dir.
class Settings : public ::testing::Test {
  protected:
    void SetUp() override {
        def = DefaultSettingsFile();
        // A file left by a run that broke off would otherwise be taken as an existing one, and the
        // creation would go untested.
        DeleteFileW(def.c_str());
    }
    void TearDown() override {
        DeleteFileW(def.c_str());
        SettingsFile.clear();
    }
    std::wstring def;
    TempDir dir;
};

TEST_F(Settings, DefaultLocationAndCreation) {
    EXPECT_EQ(def, ModuleDir() + L"settings_test.ini");
    LocateSettingsFile();
    EXPECT_EQ(SettingsFile, def);
    // ReadFileBytes gives an empty string for a missing file, so this also proves that the file
    // was made.
    EXPECT_EQ(ReadFileBytes(def), kCreated);
    // every setting takes its default
    EXPECT_EQ(IniReadString(L"Paths", L"TestFile", L"dflt"), L"dflt");
    EXPECT_EQ(IniReadInt(L"Opt", L"ShowText", 7), 7);
    // an existing file is used as it is
    WriteFileBytes(def, "[Paths]\r\nTestFile=C:\\ansi.txt\r\n");
    // Located a second time over an 8-bit file: the bytes compared below show that locating and
    // reading neither convert it nor add to it.
    LocateSettingsFile();
    EXPECT_EQ(IniReadString(L"Paths", L"TestFile", L""), L"C:\\ansi.txt");
    EXPECT_EQ(ReadFileBytes(def), "[Paths]\r\nTestFile=C:\\ansi.txt\r\n");
}

// A folder holds the name, so no file can be created there; reads still have to give the default.
TEST_F(Settings, FolderOfThatNameIsNoFile) {
    SettingsFile = dir / L"folder.ini";
    CreateDirectoryW(SettingsFile.c_str(), nullptr);
    EXPECT_FALSE(EnsureSettingsFile());
    EXPECT_EQ(IniReadInt(L"Opt", L"ShowText", 3), 3);
}

// A relative target counts from the program's folder, environment variables are expanded, a
// missing folder is not created, and an empty entry leaves the default file in use.
TEST_F(Settings, Redirection) {
    TempDir elsewhere;
    const std::wstring prog = ModuleDir();
    struct Case {
        std::string redirect;
        std::wstring expected;
        bool created;
    } cases[] = {
        {"vxsub\\my.ini", prog + L"vxsub\\my.ini", true},
        {"%VXT_SET%\\x.ini", dir / L"x.ini", true},
        {"vxnofolder\\x.ini", prog + L"vxnofolder\\x.ini", false},
        {"", def, true},
    };
    CreateDirectoryW((prog + L"vxsub").c_str(), nullptr);
    EnvVar v(L"VXT_SET", dir.path().substr(0, dir.path().size() - 1).c_str());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.redirect);
        DeleteFileW(def.c_str());
        WriteFileBytes(def, "[Paths]\r\nRedirectIni=" + c.redirect + "\r\nTestFile=from default\r\n");
        // A relative target resolved against the current directory would land in this folder and
        // fail the comparison of SettingsFile.
        SetCurrentDirectoryW(elsewhere.path().c_str());  // whatever the current directory was
        LocateSettingsFile();
        EXPECT_EQ(SettingsFile, c.expected);
        // Without a redirection the default file itself is read, and it holds "from default", so
        // the checks for "none" below would not fit.
        if (c.expected == def) continue;
        EXPECT_EQ(FileExists(c.expected), c.created);
        if (c.created) {
            EXPECT_EQ(ReadFileBytes(c.expected), kCreated);
        }
        // The default file has this key, so "none" shows that nothing falls back to it once the
        // redirection is taken.
        EXPECT_EQ(IniReadString(L"Paths", L"TestFile", L"none"), L"none");
        IniWriteInt(L"Opt", L"ShowText", 1);
        EXPECT_EQ(IniReadInt(L"Opt", L"ShowText", 0), c.created ? 1 : 0);  // lost without the folder
        EXPECT_EQ(FileExists(c.expected), c.created);
        // The file has to go before RemoveDirectoryW below, which removes only an empty folder.
        DeleteFileW(c.expected.c_str());
    }
    RemoveDirectoryW((prog + L"vxsub").c_str());

    // the redirected file's own RedirectIni is never read: one level
    WriteFileBytes(def, "[Paths]\r\nRedirectIni=" + Utf8(dir / L"first.ini") + "\r\n");
    WriteFileBytes(dir / L"first.ini", "[Paths]\r\nRedirectIni=" + Utf8(dir / L"second.ini") + "\r\n");
    LocateSettingsFile();
    EXPECT_EQ(SettingsFile, dir / L"first.ini");
    // Its folder exists, so a second redirection, if followed, would have created the file, as in
    // the cases above.
    EXPECT_FALSE(FileExists(dir / L"second.ini"));
}

// The folder, the file name and the values mix Latin, Cyrillic, Greek and CJK letters, which no
// single 8-bit code page holds together, so a conversion on the way would show.
TEST_F(Settings, StaysUtf16AndNonAsciiRoundTrips) {
    const std::wstring folder = dir / L"\u00dcn\u00efc\u00f8d\u00e9 \u65e5\u672c";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    SettingsFile = folder + L"\\\u0444\u0430\u0439\u043b.ini";
    ASSERT_TRUE(EnsureSettingsFile());
    const std::wstring value = L"C:\\\u0414\u0430\u043d\u043d\u044b\u0435\\\u6e2c\u8a66 \u00e9\u00e8.txt";
    IniWriteString(L"Paths", L"TestFile", value);
    IniWriteString(L"Window", L"TabS", L"\u03a9mega");
    IniWriteInt(L"Opt", L"FloatFieldShowText", 2);
    IniWriteString(L"Paths", L"TestFile", value + L"2");  // replaces
    EXPECT_EQ(IniReadString(L"Paths", L"TestFile", L""), value + L"2");
    EXPECT_EQ(IniReadString(L"window", L"tabs", L""), L"\u03a9mega");  // names without case
    EXPECT_EQ(IniReadInt(L"Opt", L"FloatFieldShowText", 0), 2);
    const std::string bytes = ReadFileBytes(SettingsFile);
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
    EXPECT_NE(bytes.find(Utf16(L"TestFile=" + value + L"2")), std::string::npos);
    // The section keeps the spelling it was written with, although the read above found it as
    // "window".
    EXPECT_NE(bytes.find(Utf16(L"[Window]")), std::string::npos);
    EXPECT_EQ(IniReadStringFrom(L"Paths", L"TestFile", L"", SettingsFile), value + L"2");
    // an empty string is written as a key with an empty value
    IniWriteString(L"Paths", L"TestFile", L"");
    // A key with an empty value differs from a missing key: only the missing one gives the
    // default.
    EXPECT_EQ(IniReadString(L"Paths", L"TestFile", L"dflt"), L"");
    EXPECT_NE(ReadFileBytes(SettingsFile).find(Utf16(L"TestFile=\r\n")), std::string::npos);
}

// A value the file's encoding cannot hold: an 8-bit file is first rewritten as UTF-16 with
// every line kept, decoded as the profile functions read it; a value it can hold leaves it.
TEST_F(Settings, EightBitFileBecomesUtf16OnlyForAValueItCannotHold) {
    const std::wstring cjk = L"C:\\\u6587\u66f8\\\u8a66\u9a13.txt";
    struct Case {
        const char* name;
        std::string bytes;  // the file before the write
        std::wstring value;
        bool utf16After;
    };
    // The same é is one byte here, E9, and two in the UTF-8 text below, C3 A9. Note therefore
    // shows whether a rewrite decoded the old bytes by the right encoding.
    const std::string ansi = "[Paths]\r\nTCExe=C:\\tc\\TOTALCMD64.EXE\r\n[Custom]\r\nNote=caf\xE9\r\n";
    const std::string utf8 =
        "\xEF\xBB\xBF[Paths]\r\nTCExe=C:\\tc\\TOTALCMD64.EXE\r\n[Custom]\r\nNote=caf\xC3\xA9\r\n";
    for (const Case& c :
         {Case{"ansi, ascii value", ansi, L"C:\\plain.txt", false},
          Case{"ansi, value in the code page", ansi, L"C:\\d\u00e9j\u00e0.txt", false},
          Case{"ansi, cjk value", ansi, cjk, true}, Case{"utf-8 with mark, cjk value", utf8, cjk, true}}) {
        SCOPED_TRACE(c.name);
        SettingsFile = dir / L"eight.ini";
        // Each case starts from fresh bytes; a file already turned to UTF-16 by the case before
        // would hold any value.
        WriteFileBytes(SettingsFile, c.bytes);
        IniWriteString(L"Paths", L"TestFile", c.value);
        const std::string after = ReadFileBytes(SettingsFile);
        EXPECT_EQ(after.substr(0, 2) == "\xFF\xFE", c.utf16After);
        EXPECT_EQ(IniReadString(L"Paths", L"TestFile", L""), c.value);
        EXPECT_EQ(IniReadString(L"Paths", L"TCExe", L""), L"C:\\tc\\TOTALCMD64.EXE");
        EXPECT_EQ(IniReadString(L"Custom", L"Note", L""), L"caf\u00e9");
        // No file of this name may stay beside the settings file after the write, whether or not
        // it was converted.
        EXPECT_FALSE(FileExists(SettingsFile + L".vxnew"));
    }
    // a file gone since the start is created again as at the start, so it holds any name
    SettingsFile = dir / L"gone.ini";
    IniWriteString(L"Paths", L"TestFile", cjk);
    EXPECT_EQ(ReadFileBytes(SettingsFile).substr(0, 2), "\xFF\xFE");
    EXPECT_EQ(IniReadString(L"Paths", L"TestFile", L""), cjk);
}

// An empty text means no problem. The answer follows the file's state at the time of the call, so
// it changes when the handle is opened and again when it is closed.
TEST_F(Settings, ReadProblemOfAFileHeldOpenWithoutSharing) {
    SettingsFile = dir / L"held.ini";
    EXPECT_EQ(SettingsFileReadProblem(), L"");  // missing: it will be created
    WriteFileBytes(SettingsFile, "[Paths]\r\nTestFile=C:\\x.txt\r\n");
    EXPECT_EQ(SettingsFileReadProblem(), L"");
    // Share mode 0 makes every further open fail until the handle is closed, even one for reading
    // in the same process.
    HANDLE h = CreateFileW(SettingsFile.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const std::wstring problem = SettingsFileReadProblem();
    EXPECT_NE(problem, L"");
    EXPECT_NE(problem.find(L"(error 32)"), std::wstring::npos) << Utf8(problem);  // sharing violation
    CloseHandle(h);
    EXPECT_EQ(SettingsFileReadProblem(), L"");
    SettingsFile = dir / L"folder.ini";
    CreateDirectoryW(SettingsFile.c_str(), nullptr);
    EXPECT_EQ(SettingsFileReadProblem(), L"");  // a folder is no file; EnsureSettingsFile decides
}

// The text is cut to 10 characters before it is converted, and text that is no whole number, or
// too large, gives 0. "2147483648" has just 10 characters and overflows to 0, while "12345678901"
// loses its last digit and fits. Hexadecimal fills all 32 bits, so $FFFFFFFF is -1.
TEST_F(Settings, IntegerConversions) {
    SettingsFile = dir / L"int.ini";
    ASSERT_TRUE(EnsureSettingsFile());
    struct Case {
        const wchar_t* value;  // nullptr: key missing
        int expected;
    } cases[] = {
        {nullptr, -77},
        {L"", 0},
        {L"abc", 0},
        {L"12", 12},
        {L"-5", -5},
        {L"+9", 9},
        {L"$10", 16},
        {L"0x10", 16},
        {L"x1F", 31},
        {L"$FFFFFFFF", -1},
        {L"1 2", 0},
        {L"2147483647", 2147483647},
        {L"2147483648", 0},
        {L"12345678901", 1234567890},  // cut to 10 characters first
        {L"-2147483648", -214748364},  // likewise
        {L"0x7FFFFFFF", 0x7FFFFFFF},
        {L"12abc", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? Utf8(c.value) : "(missing)");
        // Written past IniWriteInt, which could not store such texts. A null value deletes the
        // key, so the first case reads the default, -77, a number no other case expects.
        WritePrivateProfileStringW(L"Window", L"Width", c.value, SettingsFile.c_str());
        EXPECT_EQ(IniReadInt(L"Window", L"Width", -77), c.expected);
    }
    // The smallest int has no literal of its own: 2147483648 does not fit an int before the minus
    // applies.
    IniWriteInt(L"Window", L"Left", -2147483647 - 1);
    // The write stores all 11 characters; the cut belongs to IniReadInt.
    EXPECT_EQ(IniReadString(L"Window", L"Left", L""), L"-2147483648");
    EXPECT_EQ(IniReadInt(L"Window", L"Missing", 2147483647), 2147483647);
    // the default goes through the same 10-character text: "-2147483648" reads "-214748364"
    EXPECT_EQ(IniReadInt(L"Window", L"Missing", -2147483647 - 1), -214748364);
}

// The limit holds for a stored value and for a default alike.
TEST_F(Settings, StringsCutAt5120) {
    SettingsFile = dir / L"long.ini";
    ASSERT_TRUE(EnsureSettingsFile());
    const std::wstring v6000(6000, L'v');
    IniWriteString(L"Paths", L"TestFile", v6000);
    EXPECT_EQ(IniReadString(L"Paths", L"TestFile", L""), std::wstring(5120, L'v'));
    EXPECT_EQ(IniReadString(L"Paths", L"Missing", std::wstring(6000, L'd')), std::wstring(5120, L'd'));
    // A value of just the limit comes back whole, which a buffer counting its terminator among the
    // 5120 would fail.
    IniWriteString(L"Paths", L"Exact", std::wstring(5120, L'e'));
    EXPECT_EQ(IniReadString(L"Paths", L"Exact", L""), std::wstring(5120, L'e'));
}

TEST_F(Settings, MissingFileGivesDefaults) {
    // The folder is missing, so neither EnsureSettingsFile nor a later write can make the file.
    SettingsFile = dir / L"nofolder\\x.ini";
    EXPECT_FALSE(EnsureSettingsFile());
    EXPECT_EQ(IniReadString(L"Paths", L"TestFile", L"d"), L"d");
    EXPECT_EQ(IniReadInt(L"Opt", L"ShowText", 5), 5);
    IniWriteString(L"Paths", L"TestFile", L"x");  // fails silently
    EXPECT_FALSE(FileExists(SettingsFile));
}

TEST(DisplayKey, Format) {
    const std::wstring key = GetDisplayKey();
    EXPECT_TRUE(std::regex_match(Utf8(key), std::regex("[0-9]+x[0-9]+@[0-9]+"))) << Utf8(key);
    // Width and height are compared with the system's own, but the part after '@' is taken from
    // the key itself, so only the pattern above checks it. Without an '@', npos + 1 wraps to 0,
    // the whole key is appended and the comparison fails.
    EXPECT_EQ(key, std::to_wstring(GetSystemMetrics(SM_CXSCREEN)) + L"x" +
                       std::to_wstring(GetSystemMetrics(SM_CYSCREEN)) + L"@" +
                       Utf8ToWide(Utf8(key).substr(Utf8(key).find('@') + 1)));
}

}  // namespace
