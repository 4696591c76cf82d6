// Host location discovery and the plugin catalogue, against Wine's real
// registry, environment and profile functions.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <memory>

#include "host/ProfileFile.h"
#include "host/RegProc.h"
#include "base/SProc.h"
#include "host/tcProc.h"
#include "tests/host_env.h"
#include "tests/test_support.h"

namespace {

// An unset variable, an empty one and one too long for the buffer all come back as the empty text.
// When the buffer is too small the call returns the size it needs, which is at least 32768, so the
// upper bound must be tested before buf is read.
std::wstring Env(const wchar_t* name) {
    wchar_t buf[32768];
    const DWORD n = GetEnvironmentVariableW(name, buf, 32768);
    return n && n < 32768 ? std::wstring(buf, n) : std::wstring();
}

std::wstring CurrentDir() {
    wchar_t buf[MAX_PATH * 2];
    const DWORD n = GetCurrentDirectoryW(MAX_PATH * 2, buf);
    return std::wstring(buf, n);
}

// ---------------------------------------------------------------- text routines

TEST(Text, ReplaceFirst) {
    // In the first row the leading dot becomes the folder while the dot before "ini" stays, which
    // is why the search stops after one match.
    struct Case {
        std::wstring s, find, repl, expected;
    } cases[] = {
        {L".\\wincmd.ini", L".", L"C:\\TC", L"C:\\TC\\wincmd.ini"},
        {L"a.b.c", L".", L"X", L"aXb.c"},
        {L"ABC", L"b", L"x", L"ABC"},  // compared exactly
        {L"abc", L"z", L"x", L"abc"},
        {L"", L"a", L"x", L""},
        {L"aaa", L"a", L"", L"aa"},
    };
    for (const Case& c : cases) {
        // ReplaceFirst changes its argument in place, so it works on a copy and the row keeps its
        // input for the failure message.
        std::wstring s = c.s;
        ReplaceFirst(s, c.find, c.repl);
        EXPECT_EQ(s, c.expected) << Utf8(c.s);
    }
}

TEST(Text, ReplaceAllTextFoldsAsciiAndEnds) {
    // The rows pin down where the search goes on after a match: behind the inserted text. In
    // "abab" with "bab" to "b", the match at index 1 leaves "ab" and nothing more to look at.
    struct Case {
        std::wstring s, find, repl, expected;
    } cases[] = {
        {L"%COMMANDER_PATH%\\a;%commander_path%\\b", L"%Commander_path%", L"C:\\TC", L"C:\\TC\\a;C:\\TC\\b"},
        {L"abAB", L"ab", L"Xy", L"XyXy"},  // the replacement keeps its case
        {L"QabQ", L"AB", L"", L"QQ"},      // the rest keeps its case
        {L"aXa", L"a", L"aa", L"aaXaa"},   // Repl contains Find: still ends
        {L"aaa", L"a", L"AA", L"AAAAAA"},  // inserted text is not searched again
        {L"abab", L"bab", L"b", L"ab"},
        {L"\u00c4\u00e4", L"\u00e4", L"x", L"\u00c4x"},  // only A-Z fold
        {L"nothing", L"%x%", L"y", L"nothing"},
        {L"keep", L"", L"y", L"keep"},
    };
    for (const Case& c : cases) {
        std::wstring s = c.s;
        ReplaceAllText(s, c.find, c.repl);
        EXPECT_EQ(s, c.expected) << Utf8(c.s);
    }
}

TEST(Text, CopyAfterAndSameText) {
    // The cut is made at the first separator, so later commas stay in the result, and a text
    // without a separator comes back whole. Plugin values such as "279,path" and a plain path can
    // therefore go through the same call.
    EXPECT_EQ(CopyAfter(L"279,C:\\p\\zip.wcx", L","), L"C:\\p\\zip.wcx");
    EXPECT_EQ(CopyAfter(L"C:\\p\\a.wlx", L","), L"C:\\p\\a.wlx");
    EXPECT_EQ(CopyAfter(L"1,a,b", L","), L"a,b");
    EXPECT_EQ(CopyAfter(L"x,", L","), L"");
    EXPECT_EQ(CopyAfter(L"", L","), L"");
    EXPECT_TRUE(SameTextAscii(L"C:\\P\\ZIP.wcx", L"c:\\p\\zip.WCX"));
    // Capital and small umlaut differ here although Windows would treat them as equal: the folding
    // covers ASCII letters and nothing else.
    EXPECT_FALSE(SameTextAscii(L"\u00c4", L"\u00e4"));
    EXPECT_FALSE(SameTextAscii(L"ab", L"abc"));
}

TEST(Text, ExpandEnvVars) {
    // The null value removes VXT_UNDEF for the test, so the undefined case does not depend on the
    // environment the tests are started in. An unknown reference stays in the text as it was
    // written.
    EnvVar a(L"VXT_A", L"alpha"), b(L"VXT_UNDEF", nullptr);
    EXPECT_EQ(ExpandEnvVars(L"%VXT_A%\\x"), L"alpha\\x");
    EXPECT_EQ(ExpandEnvVars(L"%vxt_a%"), L"alpha");  // names without case
    EXPECT_EQ(ExpandEnvVars(L"%VXT_UNDEF%\\x"), L"%VXT_UNDEF%\\x");
    EXPECT_EQ(ExpandEnvVars(L""), L"");
    // The longest result is 800 characters. One more gives the empty text rather than a shortened
    // one, so a caller cannot end up with half a path.
    const std::wstring s800(800, L'a');
    EXPECT_EQ(ExpandEnvVars(s800), s800);
    EXPECT_EQ(ExpandEnvVars(s800 + L"a"), L"");  // without a reference the same limit holds
    // The limit counts the expanded text, not the input: the 19 characters passed in grow to 790 +
    // 10 = 800 and still fit.
    EnvVar big(L"VXT_BIG", std::wstring(790, L'b').c_str());
    EXPECT_EQ(ExpandEnvVars(L"%VXT_BIG%0123456789"), std::wstring(790, L'b') + L"0123456789");
    EXPECT_EQ(ExpandEnvVars(L"%VXT_BIG%0123456789X"), L"");  // 801 characters: the empty text
}

// The system's texts with their inserts filled: "Bad EXE format for %1." must not reach
// the user with the hole in it.
TEST(Text, SystemMessageFillsTheInsert) {
    const std::wstring path = L"C:\\plugins\\x.wdx64";
    struct Case {
        unsigned long code;
        bool hasInsert;
    };
    // Of the three codes, the bad EXE format text is the one with a place for the path. For the
    // other two the path must not turn up in the message, and hasInsert decides which way the
    // search is checked.
    for (const Case& c : {Case{ERROR_BAD_EXE_FORMAT, true}, Case{ERROR_FILE_NOT_FOUND, false},
                          Case{ERROR_SHARING_VIOLATION, false}}) {
        SCOPED_TRACE(c.code);
        const std::wstring m = SystemMessage(c.code, path);
        EXPECT_EQ(m.find(L"%1"), std::wstring::npos) << Utf8(m);
        EXPECT_EQ(m.find(path) != std::wstring::npos, c.hasInsert) << Utf8(m);
        // The closing bracket of the error number must be the last character. Together with the
        // check for line feeds this catches a system text whose own line ending was left in.
        EXPECT_EQ(m.substr(m.size() - 1), L")");
        EXPECT_NE(m.find(L"(error " + std::to_wstring(c.code) + L")"), std::wstring::npos);
        EXPECT_EQ(m.find(L'\n'), std::wstring::npos);
    }
    // 0x2000FFFF has bit 29 set, which Windows keeps for codes defined by applications, so the
    // system has no text for it. The message then consists of the number in decimal.
    EXPECT_EQ(SystemMessage(0x2000FFFFu), L"error 536936447");  // no text for the code
}

// Leading blanks and a sign are accepted, trailing characters of any sort are not. Hexadecimal
// input may fill all 32 bits, so $FFFFFFFF wraps to -1, while decimal 2147483648 is out of range.
// "1_detect" has to fail because such keys stand next to the numbered plugins in the host ini and
// are not plugins themselves.
TEST(Text, TryStrToInt) {
    struct Case {
        const wchar_t* text;
        bool ok;
        int value;
    } cases[] = {
        {L"0", true, 0},
        {L"42", true, 42},
        {L"  7", true, 7},
        {L"+7", true, 7},
        {L"-5", true, -5},
        {L"$10", true, 16},
        {L"0x10", true, 16},
        {L"0X1f", true, 31},
        {L"x10", true, 16},
        {L"X10", true, 16},
        {L"-$10", true, -16},
        {L"$FFFFFFFF", true, -1},
        {L"2147483647", true, 2147483647},
        {L"-2147483648", true, INT32_MIN},
        {L"2147483648", false, 0},
        {L"$100000000", false, 0},
        {L"", false, 0},
        {L"-", false, 0},
        {L"$", false, 0},
        {L"abc", false, 0},
        {L"1 2", false, 0},
        {L"7 ", false, 0},
        {L"1_detect", false, 0},
        {L"0x", false, 0},
        {L"1.5", false, 0},
    };
    for (const Case& c : cases) {
        // The odd start value shows a conversion that reports success without storing a result,
        // which a start value of 0 would hide in the row for "0". What v holds after a failure is
        // left open.
        int v = 12345;
        EXPECT_EQ(TryStrToInt(c.text, v), c.ok) << Utf8(c.text);
        if (c.ok) {
            EXPECT_EQ(v, c.value) << Utf8(c.text);
        }
    }
}

// ---------------------------------------------------------------- registry and environment

class Host : public ::testing::Test {
  protected:
    // The look-ups fall back from one source to the next, so a value left in either hive would
    // change the expected defaults. TcDir and TcIniPath are globals and would otherwise carry over
    // from an earlier test.
    void SetUp() override {
        for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
            RegValue::Remove(root, kTcKey, L"InstallDir");
            RegValue::Remove(root, kTcKey, L"IniFileName");
        }
        TcDir.clear();
        TcIniPath.clear();
    }
    void TearDown() override {
        TcDir.clear();
        TcIniPath.clear();
    }
    // As members these are set before SetUp runs and restored after TearDown, so each test starts
    // without the two variables. A test that sets one again nests inside them, and its own EnvVar
    // removes it at the end of its scope.
    EnvVar noPath{L"Commander_path", nullptr};
    EnvVar noExe{L"COMMANDER_EXE", nullptr};
};

TEST_F(Host, RegReadString) {
    const std::wstring key = L"Software\\VexlorTest";
    EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, key, L"missing", L"def"), L"def");
    {
        // A value that exists but is empty is returned as empty; the default is for values that
        // cannot be read as a string.
        RegValue sz(HKEY_CURRENT_USER, key, L"sz", L"C:\\x"), empty(HKEY_CURRENT_USER, key, L"empty", L"");
        // REG_EXPAND_SZ counts as a wrong type: the answer is the default, neither the raw nor the
        // expanded text.
        RegValue ex(HKEY_CURRENT_USER, key, L"ex", L"%TEMP%", REG_EXPAND_SZ);
        // The registry stores strings as they are handed in, so a value may lack its NUL. Here 6
        // bytes are stored and the reader has to take the length from the byte count.
        RegValue nonul(HKEY_CURRENT_USER, key, L"nonul", L"abc", REG_SZ, false);
        EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, key, L"sz", L"def"), L"C:\\x");
        EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, key, L"empty", L"def"), L"");
        EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, key, L"ex", L"def"), L"def");
        EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, key, L"nonul", L"def"), L"abc");
        EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, key, L"missing", L"def"), L"def");
        EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, key + L"\\none", L"sz", L"def"), L"def");
    }
    HKEY h;
    // RegValue takes back its value but not the key it created, so the test key itself is deleted
    // here, once the values are gone.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_ALL_ACCESS, &h) == 0) {
        RegDeleteKeyW(h, L"VexlorTest");
        RegCloseKey(h);
    }
}

TEST_F(Host, GetTcDirSources) {
    // With no source set the built-in folder is the answer. The rest of the test adds sources from
    // weakest to strongest: machine hive, user hive, environment variable.
    EXPECT_EQ(GetTcDir(), L"C:\\TotalCmd");
    EXPECT_EQ(GetTcExe(), L"C:\\TotalCmd\\Totalcmd.exe");
    {
        RegValue m(HKEY_LOCAL_MACHINE, kTcKey, L"InstallDir", L"D:\\Machine");
        EXPECT_EQ(GetTcDir(), L"D:\\Machine");
        // The machine value is still in place at this point, so the next check shows the user hive
        // winning over it and not just being read.
        RegValue u(HKEY_CURRENT_USER, kTcKey, L"InstallDir", L"E:\\User");
        EXPECT_EQ(GetTcDir(), L"E:\\User");
        EXPECT_EQ(GetTcExe(), L"E:\\User\\Totalcmd.exe");
        {
            EnvVar p(L"COMMANDER_PATH", L"D:\\TC");  // names without case
            EXPECT_EQ(GetTcDir(), L"D:\\TC");
        }
        {
            // The variable is taken only if it contains ":\", which a network path does not. The
            // look-up then goes on to the registry instead of failing.
            EnvVar p(L"Commander_path", L"\\\\server\\tc");  // no ":\": the registry
            EXPECT_EQ(GetTcDir(), L"E:\\User");
        }
        {
            // Expanded once more the text would be "F:\tc" and would pass the test for ":\". The
            // user's registry folder coming back proves that it was judged as it stands.
            EnvVar p(L"Commander_path", L"%VXT_D%\\tc");
            EnvVar d(L"VXT_D", L"F:");  // not expanded recursively: no ":\"
            EXPECT_EQ(GetTcDir(), L"E:\\User");
        }
        {
            EnvVar p(L"Commander_path", L"x:\\nowhere\\at all");  // not tested for existence
            EXPECT_EQ(GetTcDir(), L"x:\\nowhere\\at all");
        }
    }
    {
        // A value of the wrong type is treated as absent, so the search moves on: first to the
        // built-in folder, then to the machine value as soon as there is one.
        RegValue u(HKEY_CURRENT_USER, kTcKey, L"InstallDir", L"%TEMP%\\tc", REG_EXPAND_SZ);
        EXPECT_EQ(GetTcDir(), L"C:\\TotalCmd");
        RegValue m(HKEY_LOCAL_MACHINE, kTcKey, L"InstallDir", L"D:\\Machine");
        EXPECT_EQ(GetTcDir(), L"D:\\Machine");
    }
    {
        RegValue u(HKEY_CURRENT_USER, kTcKey, L"InstallDir", L"");
        // Unlike a missing value, an empty one ends the search, so the built-in folder is not
        // used.
        EXPECT_EQ(GetTcDir(), L"");  // an empty value is a value
    }
    {
        EnvVar e(L"COMMANDER_EXE", L"%TEMP%\\not\\there.exe");  // neither expanded nor tested
        EXPECT_EQ(GetTcExe(), L"%TEMP%\\not\\there.exe");
    }
}

// A bare file name belongs to the Windows folder and a leading ".\" to the host folder. Other
// relative forms, such as "..\" or a ".\" further in, are passed through unchanged.
TEST_F(Host, GetTcIni) {
    const std::wstring windir = Env(L"windir");
    ASSERT_FALSE(windir.empty());
    EXPECT_EQ(GetTcIni(), windir + L"\\wincmd.ini");
    struct Case {
        const wchar_t* machine;  // nullptr: absent
        const wchar_t* user;
        std::wstring expected;
    } cases[] = {
        {L"my.ini", nullptr, windir + L"\\my.ini"},
        {L"my.ini", L"C:\\u\\user.ini", L"C:\\u\\user.ini"},
        {nullptr, L".\\wincmd.ini", L"C:\\TotalCmd\\wincmd.ini"},
        {nullptr, L"..\\wincmd.ini", L"..\\wincmd.ini"},
        {nullptr, L"a\\.\\b.ini", L"a\\.\\b.ini"},
        {nullptr, L"%VXT_CFG%\\GHISLER\\wincmd.ini", L"C:\\cfg\\GHISLER\\wincmd.ini"},
        // choice: "%Commander_path%" stands for GetTcDir(), though TcDir is still empty
        {nullptr, L"%COMMANDER_PATH%\\wincmd.ini", L"C:\\TotalCmd\\wincmd.ini"},
        {nullptr, L"%commander_path%", windir + L"\\C:\\TotalCmd"},
    };
    EnvVar cfg(L"VXT_CFG", L"C:\\cfg");
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.expected));
        RegValue::Remove(HKEY_LOCAL_MACHINE, kTcKey, L"IniFileName");
        RegValue::Remove(HKEY_CURRENT_USER, kTcKey, L"IniFileName");
        // The pointers are declared outside the conditions so that the values exist until GetTcIni
        // has been asked, and are deleted before the next row. A null column creates nothing,
        // which is a different case from an empty value.
        std::unique_ptr<RegValue> m, u;
        if (c.machine) m = std::make_unique<RegValue>(HKEY_LOCAL_MACHINE, kTcKey, L"IniFileName", c.machine);
        if (c.user) u = std::make_unique<RegValue>(HKEY_CURRENT_USER, kTcKey, L"IniFileName", c.user);
        EXPECT_EQ(GetTcIni(), c.expected);
    }
    {
        RegValue dir(HKEY_CURRENT_USER, kTcKey, L"InstallDir", L"D:\\Tc");
        RegValue u(HKEY_CURRENT_USER, kTcKey, L"IniFileName", L".\\wincmd.ini");
        EXPECT_EQ(GetTcIni(), L"D:\\Tc\\wincmd.ini");
        // Same registry, new environment: the second answer differs, so the folder is worked out
        // anew on each call and not remembered from the first.
        EnvVar p(L"Commander_path", L"G:\\EnvTc");
        EXPECT_EQ(GetTcIni(), L"G:\\EnvTc\\wincmd.ini");
    }
    {
        RegValue u(HKEY_CURRENT_USER, kTcKey, L"IniFileName", L"%Commander_Path%\\w.ini");
        EnvVar p(L"Commander_path", L"G:\\EnvTc");
        EXPECT_EQ(GetTcIni(), L"G:\\EnvTc\\w.ini");
    }
}

TEST_F(Host, ExpandTcVarsUsesTcDir) {
    // The variable names a different folder than SetTcPaths does, so the results show which one
    // was used: TcDir wins over the environment.
    EnvVar p(L"COMMANDER_PATH", L"D:\\other");
    EnvVar v(L"VXT_SUB", L"sub");
    SetTcPaths(L"C:\\TC\\Totalcmd.exe", L"C:\\TC\\wincmd.ini");
    EXPECT_EQ(ExpandTcVars(L"%COMMANDER_PATH%\\plugins\\x.wdx"), L"C:\\TC\\plugins\\x.wdx");
    EXPECT_EQ(ExpandTcVars(L"%commander_path%\\%VXT_SUB%\\%Commander_Path%"), L"C:\\TC\\sub\\C:\\TC");
    EXPECT_EQ(ExpandTcVars(L"%VXT_UNDEFINED%\\y"), L"%VXT_UNDEFINED%\\y");
    // The reference is found between the stray percent signs and replaced by C:\TC. What remains,
    // "%C:\TCx%", names no variable, so the environment pass leaves it alone.
    EXPECT_EQ(ExpandTcVars(L"%%COMMANDER_PATH%x%"), L"%C:\\TCx%");
    // the expansion's limit: 800 characters, with or without references
    EXPECT_EQ(ExpandTcVars(std::wstring(800, L'a')), std::wstring(800, L'a'));
    EXPECT_EQ(ExpandTcVars(std::wstring(801, L'a')), L"");
    // C:\TC has 5 characters, so 795 more make exactly 800. The input itself is 811 long, which
    // shows that the length is measured after the folder has been put in.
    EXPECT_EQ(ExpandTcVars(L"%COMMANDER_PATH%" + std::wstring(795, L'a')), L"C:\\TC" + std::wstring(795, L'a'));
    EXPECT_EQ(ExpandTcVars(L"%COMMANDER_PATH%" + std::wstring(796, L'a')), L"");
    // the host folder put in is not searched again; the environment's variable then is
    SetTcPaths(L"C:\\%Commander_path%\\Totalcmd.exe", L"");
    // The first pass gives "C:\%Commander_path%\x" and stops there. The environment pass then
    // finds the variable in that text and puts in D:\other.
    EXPECT_EQ(ExpandTcVars(L"%Commander_path%\\x"), L"C:\\D:\\other\\x");
    // An empty TcDir is still put in, as nothing. The reference is gone before the environment
    // pass, so D:\other does not appear.
    TcDir.clear();
    EXPECT_EQ(ExpandTcVars(L"%Commander_path%\\x"), L"\\x");
}

TEST_F(Host, SetTcPaths) {
    // The folder is cut before its last backslash, except for a root, where "C:\" must keep it:
    // "C:" alone would mean the current folder of that drive. A bare file name gives an empty
    // folder.
    struct Case {
        std::wstring exe, dir;
    } cases[] = {
        {L"C:\\TotalCmd\\Totalcmd.exe", L"C:\\TotalCmd"},
        {L"C:\\Totalcmd.exe", L"C:\\"},
        {L"C:Totalcmd.exe", L"C:"},
        {L"Totalcmd.exe", L""},
        {L"\\\\srv\\share\\tc\\tc.exe", L"\\\\srv\\share\\tc"},
        {L"D:\\a b\\c\\", L"D:\\a b\\c"},
    };
    for (const Case& c : cases) {
        SetTcPaths(c.exe, L"x:\\any.ini");
        EXPECT_EQ(TcDir, c.dir) << Utf8(c.exe);
        EXPECT_EQ(TcIniPath, L"x:\\any.ini");
    }
}

TEST_F(Host, ExpandAppPath) {
    // The current directory is moved away from the program folder first. Otherwise a relative name
    // would resolve to the expected path even if ExpandAppPath did nothing about the directory.
    TempDir elsewhere;
    const std::wstring prog = ModuleDir();
    ASSERT_TRUE(SetCurrentDirectoryW(elsewhere.path().c_str()));
    const std::wstring before = CurrentDir();
    EXPECT_EQ(ExpandAppPath(L""), L"");
    EXPECT_EQ(CurrentDir(), before);  // an empty text leaves the current directory alone

    EXPECT_EQ(ExpandAppPath(L"wincmd.ini"), prog + L"wincmd.ini");
    std::wstring cur = CurrentDir();
    // Windows reports the current directory without a trailing backslash, except for a root, while
    // prog ends in one. The two are brought to the same form before they are compared.
    if (cur.back() != L'\\') cur += L'\\';
    EXPECT_TRUE(SameTextAscii(cur, prog)) << Utf8(cur);  // the change outlasts the call

    // The call above left the process in the program folder, so it is moved away again for the
    // first row. The later rows start from wherever the row before them ended.
    SetCurrentDirectoryW(elsewhere.path().c_str());
    EnvVar v(L"VXT_DIR", L"C:\\vx dir");
    struct Case {
        std::wstring in, out;
    } cases[] = {
        {L"sub\\my.ini", prog + L"sub\\my.ini"},
        {L"sub\\..\\a.ini", prog + L"a.ini"},
        {L".\\a.ini", prog + L"a.ini"},
        {L"%VXT_DIR%\\x.ini", L"C:\\vx dir\\x.ini"},
        {L"C:\\x\\.\\y\\..\\z.ini", L"C:\\x\\z.ini"},
        {L"%VXT_UNDEF%", prog + L"%VXT_UNDEF%"},
    };
    for (const Case& c : cases) EXPECT_EQ(ExpandAppPath(c.in), c.out) << Utf8(c.in);
    // longer than the 3298 characters the buffer holds: our choice, the empty text
    EXPECT_EQ(ExpandAppPath(L"C:\\" + std::wstring(3295, L'a')), L"C:\\" + std::wstring(3295, L'a'));
    // The three characters of "C:\" and 3296 more make 3299, one above the limit that the line
    // before just reaches.
    EXPECT_EQ(ExpandAppPath(L"C:\\" + std::wstring(3296, L'a')), L"");
}

// ---------------------------------------------------------------- the host ini read once

std::string Utf16(const std::wstring& text, bool bigEndian, bool bom = true) {
    std::string out;
    // Splitting each unit by hand gives either byte order, whatever the machine's own order is.
    // The byte order mark takes the same path and so comes out as FF FE or FE FF.
    auto put = [&](wchar_t c) {
        const char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    };
    if (bom) put(0xFEFF);
    for (wchar_t c : text) put(c);
    return out;
}

std::wstring FromCp1252(const std::string& s) {
    // Code page 1252 has one byte per character and each becomes one UTF-16 unit, so the byte
    // count is enough room. An empty text converts to nothing and stays empty.
    std::wstring out(s.size(), L'\0');
    const int n = MultiByteToWideChar(1252, 0, s.data(), static_cast<int>(s.size()), out.data(),
                                      static_cast<int>(out.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// A buffer as text for a failure message: NULs as \0, untouched cells as ~.
std::string Shown(const std::vector<wchar_t>& b) {
    std::wstring out;
    // 0xBEEF is the filler that the comparison below puts into both buffers before each call.
    for (wchar_t c : b) out += c == 0 ? std::wstring(L"\\0") : c == 0xBEEF ? std::wstring(L"~") : std::wstring(1, c);
    return Utf8(out);
}

// Every look-up the catalogue (and more) makes, asked of the reader and of
// GetPrivateProfileStringW on the same awkward files: the same result and the same buffer,
// cell by cell, for buffers from too small to the catalogue's own sizes.
TEST(ProfileFile, AnswersAsTheProfileFunctions) {
    // cp1252: C4 is Ä, E4 ä, E9 é; 1A is ^Z
    const std::string awkward =
        "before=first\r\n"
        "[S]\r\n"
        "a=1\r\n"
        "  A  =  2  \r\n"
        "b\t=\t\"quoted\"\t\r\n"
        "c='single'\r\n"
        "d=\"open\r\n"
        "e=\"\"\r\n"
        "f=\"\r\n"
        "g='mixed\"\r\n"
        "h=\" spaced \"\r\n"
        "novalue\r\n"
        ";c=comment\r\n"
        "  ;x=indented comment\r\n"
        "=nameless\r\n"
        "  =  second nameless\r\n"
        "i=a=b=c\r\n"
        "j=\r\n"
        "k=trailing \x1a\r\n"
        "\r\n\r\n   \t\r\n"
        "[s]\r\n"
        "a=from the second\r\n"
        "l=only in the second\r\n"
        "[  T  ]  \r\n"
        "a=t\r\n"
        "[U] trailing text\r\n"
        "a=u\r\n"
        "[V]x]\r\n"
        "a=v\r\n"
        "[W\r\n"
        "a=w\r\n"
        "[]\r\n"
        "a=empty section name\r\n"
        "=nameless first\r\n"
        "[\xC4rger]\r\n"
        "\xE4=lower umlaut key\r\n"
        "a=\xE9t\xE9\r\n"
        "[CR]\ra=cr only\rb=cr2\n\nc=lf\n\r\nd=last line without an ending";
    // The Unicode files are built from the same text as the ANSI one, so a difference between them
    // comes from decoding and not from content.
    const std::wstring awkwardText = FromCp1252(awkward);
    // The catalogue reads values into 5121 cells, which hold 5120 characters and a NUL. Counted
    // with their quotes b, c, d and e have 5121, 5122, 5120 and 5123 characters, so it shows
    // whether quotes are removed before or after the cut.
    std::string longLines = "[S]\r\na=" + std::string(6000, 'x') + "\r\nb=\"" + std::string(5119, 'y') +
                            "\"\r\nc=\"" + std::string(5120, 'z') + "\"\r\nd=\"" + std::string(5118, 'w') +
                            "\"\r\ne='" + std::string(5121, 'v') + "'\r\n" + std::string(7000, 'k') +
                            "=long name\r\n[T]\r\n";
    // Counting a NUL after each name, the 200 names need 600 + 5490 + 6200 = 12290 cells. The list
    // of key names of [T] therefore overflows the 10240-cell buffer and its cut can be compared
    // too.
    for (int i = 0; i < 200; ++i) longLines += "key" + std::to_string(i) + std::string(55, 'n') + "=x\r\n";
    const std::string nuls("[S]\r\na=x\0y\r\nb\0c=z\r\n\0d=w\r\n=\0\r\n[T\0U]\r\na=1\r\n", 46);

    TempDir dir;
    // This path exists but cannot be read as a file, a different failure from a path that is
    // missing.
    CreateDirectoryW((dir / L"folder.ini").c_str(), nullptr);
    struct File {
        const char* name;  // what it is
        std::wstring path;
        std::string bytes;
        bool write;
    } const files[] = {
        {"ANSI", dir / L"ansi.ini", awkward, true},
        {"UTF-16LE", dir / L"le.ini", Utf16(awkwardText, false), true},
        {"UTF-16BE", dir / L"be.ini", Utf16(awkwardText, true), true},
        {"UTF-8 with BOM", dir / L"utf8.ini", "\xEF\xBB\xBF" + Utf8(awkwardText), true},
        {"UTF-16LE without BOM", dir / L"nobom.ini", Utf16(L"[S]\r\na=1\r\n", false, false), true},
        {"long lines", dir / L"long.ini", longLines, true},
        {"NULs", dir / L"nul.ini", nuls, true},
        {"empty", dir / L"empty.ini", "", true},
        {"BOM alone", dir / L"bom.ini", "\xFF\xFE", true},
        {"one byte", dir / L"one.ini", "[", true},
        {"missing", dir / L"missing.ini", "", false},
        {"in a missing folder", dir / L"no\\such.ini", "", false},
        {"a folder", dir / L"folder.ini", "", false},
    };
    const wchar_t* sections[] = {L"S",  L"s",  L" S\t", L"T",          L"U",      L"V]x",    L"V",
                                 L"W",  L"",   L" ",    L"\u00c4rger", L"\u00e4rger", L"\u00c4RGER", L"CR",
                                 L"missing"};
    // A null key asks for the list of key names of the section instead of one value.
    const wchar_t* keys[] = {nullptr, L"a",  L"A",      L" a\t", L"b",       L"c",        L"d",  L"e",
                             L"f",    L"g",  L"h",      L"i",    L"j",       L"k",        L"l",  L"novalue",
                             L";c",   L";x", L"",       L" ",    L"before",  L"\u00e4",   L"\u00c4", L"missing",
                             L"W",    L"[W", L"key0nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn"};
    const wchar_t* defaults[] = {L"", L"dflt  ", L"'q'", L"  ", L"\"\""};
    struct Question {
        const wchar_t *section, *key, *def;
    };
    // All sections are crossed with all keys, but with an empty default. The unusual defaults are
    // tried on a few look-ups that fail, succeed or list names, which keeps the number of calls
    // down.
    std::vector<Question> questions;
    for (const wchar_t* section : sections)
        for (const wchar_t* key : keys) questions.push_back({section, key, L""});
    for (const wchar_t* def : defaults)
        for (const wchar_t* key : {L"missing", L"a", static_cast<const wchar_t*>(nullptr)})
            questions.push_back({L"S", key, def});
    for (const wchar_t* def : defaults) questions.push_back({L"missing", nullptr, def});

    int asked = 0;
    for (const File& f : files) {
        // The file has to be complete before the reader is made, since the reader gets the path
        // once, in its constructor, and answers all questions after that.
        if (f.write) WriteFileBytes(f.path, f.bytes);
        const ProfileFile reader(f.path);
        for (const Question& q : questions) {
            // These are the sizes the catalogue uses: 5120 characters and a NUL for one value,
            // 10240 cells for a list of names.
            const DWORD catalogueSize = q.key ? 5121 : 10240;
            for (DWORD size : {DWORD{2}, DWORD{3}, DWORD{6}, DWORD{12}, catalogueSize}) {
                // The filler makes cells that were not written visible. Comparing the whole
                // buffers then finds a missing or additional NUL behind the result, even when the
                // returned lengths agree.
                std::vector<wchar_t> want(size, 0xBEEF), got(size, 0xBEEF);
                const DWORD w = GetPrivateProfileStringW(q.section, q.key, q.def, want.data(), size, f.path.c_str());
                const DWORD g = reader.GetString(q.section, q.key, q.def, got.data(), size);
                ++asked;
                if (w == g && want == got) continue;
                // A mismatch is recorded and the loop goes on, so one run shows the whole pattern.
                // The texts are shortened because a buffer can hold thousands of characters.
                ADD_FAILURE() << f.name << ": [" << Utf8(q.section) << "] "
                              << (q.key ? Utf8(q.key).substr(0, 20) : std::string("(key names)")) << " default \""
                              << Utf8(q.def) << "\" size " << size << "\n  profile function: " << w << " "
                              << Shown(want).substr(0, 200) << "\n  reader:           " << g << " "
                              << Shown(got).substr(0, 200);
            }
        }
    }
    // Guards against tables that have shrunk so far that the loops compare next to nothing. As
    // they stand, 425 questions on 13 files at 5 sizes make 27625 look-ups.
    EXPECT_GT(asked, 10000);
}

// ---------------------------------------------------------------- catalogue

class Catalogue : public ::testing::Test {
  protected:
    // ContentCompanion64 is a global that some tests change. The value found here is put back in
    // TearDown, and BitnessRules also reads it as the default of the build.
    void SetUp() override { saved = ContentCompanion64; }
    void TearDown() override {
        ContentCompanion64 = saved;
        ClearPlugins();
        TcDir.clear();
        TcIniPath.clear();
    }
    // Writes the host ini (UTF-8 text without BOM is read as ANSI; keep it ASCII) and loads.
    void Load(const std::string& ini) {
        // LoadTcPlugins takes no arguments and works from the globals, so the file and the paths
        // must be in place before it is called. Totalcmd.exe need not exist: its path just makes
        // the temporary folder the value of %COMMANDER_PATH%.
        WriteFileBytes(dir / L"wincmd.ini", ini);
        SetTcPaths(dir / L"Totalcmd.exe", dir / L"wincmd.ini");
        LoadTcPlugins();
    }
    std::wstring D(const std::wstring& name) const { return dir / name; }
    // The same path as D gives, but as bytes for building ini text.
    std::string A(const std::wstring& name) const { return Utf8(dir / name); }
    TempDir dir;
    bool saved = false;
};

TEST_F(Catalogue, TablesAndNames) {
    // A TLibType value is also the index into PluginSections, so the numbers and the section names
    // have to change together.
    EXPECT_EQ(sizeof(TLibType), 1u);
    EXPECT_EQ(fLister, 0);
    EXPECT_EQ(fPacker, 1);
    EXPECT_EQ(fFS, 2);
    EXPECT_EQ(fContent, 3);
    EXPECT_STREQ(PluginSections[fLister], L"ListerPlugins");
    EXPECT_STREQ(PluginSections[fPacker], L"PackerPlugins");
    EXPECT_STREQ(PluginSections[fFS], L"FileSystemPlugins");
    EXPECT_STREQ(PluginSections[fContent], L"ContentPlugins");
}

TEST_F(Catalogue, AllKindsInOrder) {
    // With the switch off, paths are entered as registered, so none of the libraries below has to
    // exist.
    ContentCompanion64 = false;
    EnvVar v(L"VXT_LIB", L"C:\\lib");
    // Packer keys with the same library share one entry and keep the first spelling: zip and jar
    // give "zip jar". Lister and content keys must be numbers from 0 up, so "x" and "-1" are
    // dropped while "$2" counts as 2. A file system entry stays even with an empty path.
    Load(
        "[ContentPlugins]\r\n0=%COMMANDER_PATH%\\c0.wdx\r\n0_detect=EXT=\"TXT\"\r\n1=C:\\c1.wdx\r\n"
        "[PackerPlugins]\r\nzip=279,C:\\P\\ZIP.wcx\r\nrar=2,C:\\p\\unrar.wcx\r\njar=279,c:\\p\\zip.WCX\r\n"
        "7z=C:\\p\\7z.wcx\r\n"
        "[ListerPlugins]\r\n0=x,%VXT_LIB%\\a.wlx\r\n0_detect=MULTIMEDIA\r\n1=C:\\b.wlx\r\nx=C:\\x.wlx\r\n"
        "-1=C:\\neg.wlx\r\n$2=C:\\hex.wlx\r\n"
        "[FileSystemPlugins]\r\nMy FS=C:\\fs\\my.wfx\r\nEmpty=\r\n");
    // The table is ordered by kind (packer, lister, content, file system) although the ini starts
    // with the content section. Within a kind the order of the ini is kept.
    struct Row {
        TLibType type;
        std::wstring fn, params;
        int fIndex;  // -99: not compared
    } expected[] = {
        {fPacker, L"C:\\P\\ZIP.wcx", L"zip jar", -99},
        {fPacker, L"C:\\p\\unrar.wcx", L"rar", -99},
        {fPacker, L"C:\\p\\7z.wcx", L"7z", -99},
        {fLister, L"C:\\lib\\a.wlx", L"MULTIMEDIA", 0},
        {fLister, L"C:\\b.wlx", L"", 1},
        {fLister, L"C:\\hex.wlx", L"", 2},
        {fContent, D(L"c0.wdx"), L"EXT=\"TXT\"", 0},
        {fContent, L"C:\\c1.wdx", L"", 1},
        {fFS, L"C:\\fs\\my.wfx", L"My FS", -99},
        {fFS, L"", L"Empty", -99},
    };
    ASSERT_EQ(PluginCount, static_cast<int>(std::size(expected)));
    // Plugins counts from 1, the expected rows from 0. The count is asserted first because a
    // longer table would read past the end of the rows.
    for (int i = 1; i <= PluginCount; ++i) {
        const auto& e = expected[i - 1];
        const TPluginData& p = Plugins[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(p.fType, e.type);
        EXPECT_EQ(p.fn, e.fn);
        EXPECT_EQ(p.params, e.params);
        if (e.fIndex != -99) {
            EXPECT_EQ(p.fIndex, e.fIndex);
        }
        EXPECT_EQ(p.Index, i);
        EXPECT_TRUE(p.title.empty() && p.version.empty());
        EXPECT_FALSE(p.fLoaded || p.fDeleted || p.fDisabled);
    }
    // The result is the 1-based place in the table, which leaves 0 free to mean that nothing was
    // found. Case is ignored.
    EXPECT_EQ(FindPlugin(L"c:\\p\\UNRAR.WCX"), 2);
    EXPECT_EQ(FindPlugin(L"C:\\nothere"), 0);
    // SectionKeys holds the section read last
    ASSERT_EQ(SectionKeyCount, 2);
    EXPECT_EQ(SectionKeys[1], L"My FS");
    EXPECT_EQ(SectionKeys[2], L"Empty");

    // a reload rebuilds the table wholly
    Load("[FileSystemPlugins]\r\nOnly=C:\\o.wfx\r\n");
    EXPECT_EQ(PluginCount, 1);
    // The first load filled ten entries. Entry 2 must be emptied as well, not just lie beyond the
    // new count.
    EXPECT_TRUE(Plugins[2].fn.empty());
    Load("[Other]\r\na=b\r\n");
    EXPECT_EQ(PluginCount, 0);
    // An ini that cannot be found gives an empty table without an error.
    SetTcPaths(D(L"Totalcmd.exe"), D(L"missing.ini"));
    LoadTcPlugins();
    EXPECT_EQ(PluginCount, 0);
}

TEST_F(Catalogue, EmptyPackerPathsMerge) {
    // The value "1," is empty after its comma, like the value of a. Both keys therefore name the
    // same, empty library and end up in one entry.
    Load("[PackerPlugins]\r\na=\r\nb=1,\r\n");
    ASSERT_EQ(PluginCount, 1);
    EXPECT_EQ(Plugins[1].fn, L"");
    EXPECT_EQ(Plugins[1].params, L"a b");
}

TEST_F(Catalogue, BitnessRules) {
    WriteFileBytes(D(L"both.wdx"), "x");
    WriteFileBytes(D(L"both.wdx64"), "x");
    WriteFileBytes(D(L"only32.wdx"), "x");
    // A folder with the right name must not pass for the companion file, so the check has to be
    // more than a test that the path exists.
    CreateDirectoryW(D(L"dir.wdx64").c_str(), nullptr);
    const std::string ini = "[ContentPlugins]\r\n0=" + A(L"both.wdx") + "\r\n1=" + A(L"only32.wdx") +
                            "\r\n2=" + A(L"dir.wdx") + "\r\n3=" + A(L"absent.wdx") + "\r\n";
    ContentCompanion64 = true;  // x64: P + "64" must be an existing file
    Load(ini);
    // Just both.wdx has a companion file. The others are left out entirely instead of being
    // entered with their 32-bit path.
    ASSERT_EQ(PluginCount, 1);
    EXPECT_EQ(Plugins[1].fn, D(L"both.wdx64"));
    EXPECT_EQ(Plugins[1].fIndex, 0);
    ContentCompanion64 = false;  // x86: as registered, nothing tested
    Load(ini);
    ASSERT_EQ(PluginCount, 4);
    EXPECT_EQ(Plugins[1].fn, D(L"both.wdx"));
    EXPECT_EQ(Plugins[2].fn, D(L"only32.wdx"));
    EXPECT_EQ(Plugins[4].fn, D(L"absent.wdx"));
    // fIndex is the number of the ini key, not the place in the table: entry 4 comes from key 3.
    EXPECT_EQ(Plugins[4].fIndex, 3);
#ifdef _WIN64
    // saved was read before this test touched the switch, so it still holds the default, on in a
    // 64-bit build and off in a 32-bit one.
    EXPECT_TRUE(saved);
#else
    EXPECT_FALSE(saved);
#endif
}

TEST_F(Catalogue, Cap300) {
    std::string ini = "[ListerPlugins]\r\n";
    // The 301 short names need about 1100 characters, far less than the key buffer holds, so it is
    // the limit of 300 that cuts here and not the buffer.
    for (int i = 0; i < 301; ++i) ini += std::to_string(i) + "=C:\\l\\" + std::to_string(i) + ".wlx\r\n";
    Load(ini);
    ASSERT_EQ(PluginCount, 300);
    // Loading goes through further sections after this one and leaves the keys of the last in
    // SectionKeys, so the lister section is read again before its keys are checked.
    ReadTcSectionKeys(L"ListerPlugins");
    EXPECT_EQ(SectionKeyCount, 300);  // a section yields its first 300 keys
    EXPECT_EQ(SectionKeys[300], L"299");
    EXPECT_EQ(Plugins[300].fn, L"C:\\l\\299.wlx");

    // 301 plugins over two sections: the 301st is not taken, entry 300 unchanged
    ini = "[ListerPlugins]\r\n";
    for (int i = 0; i < 200; ++i) ini += std::to_string(i) + "=C:\\l\\" + std::to_string(i) + ".wlx\r\n";
    ini += "[FileSystemPlugins]\r\n";
    for (int i = 0; i < 101; ++i)
        ini += "fs" + std::to_string(i) + "=C:\\f\\" + std::to_string(i) + ".wfx\r\n";
    Load(ini);
    ASSERT_EQ(PluginCount, 300);
    // 200 listers and the first 100 file system plugins fill the table, so entry 300 is number 99
    // of the second section.
    EXPECT_EQ(Plugins[300].fn, L"C:\\f\\99.wfx");
    EXPECT_EQ(Plugins[300].params, L"fs99");
    EXPECT_EQ(FindPlugin(L"C:\\f\\100.wfx"), 0);

    // packer extensions of one library merge (ASCII case folded); lister entries follow
    ini = "[PackerPlugins]\r\n";
    for (int i = 0; i < 298; ++i)
        ini += "e" + std::to_string(i) + "=1,C:\\p\\" + std::to_string(i) + ".wcx\r\n";
    // The 298 libraries and new.wcx make 299 entries. The key "more" joins the last of them
    // through its differently cased path, so one place is left for the lister plugin.
    ini += "new=1,C:\\p\\new.wcx\r\nmore=1,C:\\p\\NEW.wcx\r\n[ListerPlugins]\r\n0=C:\\over.wlx\r\n";
    Load(ini);
    ASSERT_EQ(PluginCount, 300);
    EXPECT_EQ(Plugins[299].params, L"new more");
    EXPECT_EQ(Plugins[299].fn, L"C:\\p\\new.wcx");
    EXPECT_EQ(Plugins[300].fn, L"C:\\over.wlx");
}

TEST_F(Catalogue, CapReachedInALaterSection) {
    std::string ini = "[PackerPlugins]\r\n";
    for (int i = 0; i < 299; ++i)
        ini += "e" + std::to_string(i) + "=1,C:\\p\\" + std::to_string(i) + ".wcx\r\n";
    // With 299 entries taken, the limit is reached in the middle of this section: l0 gets the last
    // place and l1 is dropped.
    ini += "[ListerPlugins]\r\n0=C:\\l0.wlx\r\n1=C:\\l1.wlx\r\n";
    Load(ini);
    ASSERT_EQ(PluginCount, 300);
    EXPECT_EQ(Plugins[300].fn, L"C:\\l0.wlx");
    EXPECT_EQ(Plugins[300].fType, fLister);
}

TEST_F(Catalogue, KeyBufferOverflowKeepsCompleteNames) {
    // 200 names of 60 characters (61 with their NUL) fill more than 10240 characters: the
    // platform cuts the list; every complete name before the cut is taken, the cut one dropped.
    std::string ini = "[FileSystemPlugins]\r\n";
    std::vector<std::wstring> names;
    for (int i = 0; i < 200; ++i) {
        char name[64];
        // "fs", three digits and 55 letters make 60 characters, so name has room for them and the
        // NUL.
        std::snprintf(name, sizeof name, "fs%03d%s", i, std::string(55, 'n').c_str());
        names.push_back(Wide(name));
        ini += std::string(name) + "=C:\\f" + std::to_string(i) + ".wfx\r\n";
    }
    Load(ini);
    // A cut list ends in two NULs, which leaves 10238 characters of the 10240. 167 names take 167
    // * 61 = 10187, and name 168 would end beyond the cut.
    const int complete = 10238 / 61;  // 167 names end before the cut
    ASSERT_EQ(SectionKeyCount, complete);
    for (int i = 1; i <= complete; ++i) EXPECT_EQ(SectionKeys[i], names[i - 1]);
    ASSERT_EQ(PluginCount, complete);
    // Entry 167 belongs to name number 166, as the table counts from 1 and the names from 0.
    EXPECT_EQ(Plugins[complete].fn, L"C:\\f166.wfx");

    // the names just fit (n well below the buffer size): all taken
    ini = "[FileSystemPlugins]\r\n";
    // 160 names take 160 * 61 = 9760 characters, so nothing is cut and no complete name may be
    // mistaken for a cut one.
    for (int i = 0; i < 160; ++i) ini += Utf8(names[i]) + "=x\r\n";
    Load(ini);
    EXPECT_EQ(SectionKeyCount, 160);
}

TEST_F(Catalogue, ValueCutAt5120) {
    const std::string longPath = "C:\\" + std::string(6000, 'p');
    Load("[ListerPlugins]\r\n0=" + longPath + "\r\n0_detect=" + std::string(5200, 'd') + "\r\n");
    ASSERT_EQ(PluginCount, 1);
    // The 5200 characters of the detect text are cut to what the value buffer holds, 5120. This
    // text is not subject to the 800-character limit of the path.
    EXPECT_EQ(Plugins[1].params, std::wstring(5120, L'd'));
    // Read directly, the path is cut but not empty. The empty fn further down thus comes from the
    // expansion and not from reading the ini.
    EXPECT_EQ(ReadTcIniString(L"ListerPlugins", L"0"), Wide(longPath.substr(0, 5120)));
    EXPECT_EQ(ReadTcIniString(L"ListerPlugins", L"missing"), L"");
    // the path goes through ExpandEnvVars, whose result holds at most 800 characters: longer
    // gives the empty text
    EXPECT_EQ(Plugins[1].fn, L"");
    // The value has 802 characters, but "1," is taken off before the expansion, so the path is
    // exactly 800 long and is kept.
    Load("[ListerPlugins]\r\n0=1," + std::string(800, 'q') + "\r\n");
    EXPECT_EQ(Plugins[1].fn, std::wstring(800, L'q'));
}

}  // namespace
