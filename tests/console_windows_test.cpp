// vexlorc's commands that read what only Windows has: version resources, Total Commander's
// configuration (Double Commander's: dc_config_test and real_plugins on Linux).
#include <gtest/gtest.h>
#include <windows.h>

#include "tests/host_env.h"
#include "tests/test_support.h"

namespace {

using Result = ProgramResult;
Result Vexlorc(const std::wstring& args) { return RunVexlorc(args); }

// Adds quotes so that a path with spaces stays one argument. Nothing inside is escaped, so the
// string must not hold a quote itself.
std::wstring Q(const std::wstring& s) { return L"\"" + s + L"\""; }

// The strings held here are already quoted, so tests append them to a command line as they stand;
// passing them through Q again would break the argument.
class WindowsConsole : public ::testing::Test {
  protected:
    const std::wstring plugin = Q(FixturePath(L"scriptable"));
    const std::wstring file = Q(L"C:\\data\\x.txt");
};

TEST_F(WindowsConsole, InfoPrintsTheBoxTextLineByLine) {
    // Expected output needs the absolute path, because that is what the command prints.
    // GetFullPathNameW works on the text alone, so this also serves for the missing file below.
    auto full = [](const std::wstring& name) {
        wchar_t buf[MAX_PATH * 2];
        GetFullPathNameW(FixturePath(name).c_str(), MAX_PATH * 2, buf, nullptr);
        return Utf8(buf);
    };
    Result r = Vexlorc(L"info " + Q(FixturePath(L"ver_full")));
    EXPECT_EQ(r.exitCode, 0u) << r.err;
    // The four-part version is followed by a short form without its trailing zeros: 65535.2.0.0
    // gives 65535.2.
    EXPECT_EQ(r.out, full(L"ver_full") +
                         "\n\nVersion: 65535.2.0.0  (65535.2)  [2024 edition]\npadded comment\nFull fixture\n"
                         "WDX Vexlor tests\n(c) nobody\nVX.Full.1\n");
    EXPECT_TRUE(r.err.empty()) << r.err;
    // no information: the path and the empty line
    for (const wchar_t* name : {L"ver_none", L"ver_nofixed", L"notalib"}) {
        SCOPED_TRACE(Utf8(name));
        r = Vexlorc(L"info " + Q(FixturePath(name)));
        EXPECT_EQ(r.exitCode, 0u) << r.err;
        EXPECT_EQ(r.out, full(name) + "\n\n");
    }
    // A path that cannot be used gives exit code 2 with the reason on stderr and nothing on
    // stdout, while a malformed command line further down gives 64 and the usage text.
    r = Vexlorc(L"info " + Q(FixturePath(L"missing")));
    EXPECT_EQ(r.exitCode, 2u);
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find("no such file \"" + full(L"missing") + "\""), std::string::npos) << r.err;
    r = Vexlorc(L"info " + Q(ModuleDir() + L"..\\fixtures"));  // a folder
    EXPECT_EQ(r.exitCode, 2u);
    for (const wchar_t* bad : {L"info", L"info a b", L"info --bogus a"}) {
        SCOPED_TRACE(Utf8(bad));
        r = Vexlorc(bad);
        EXPECT_EQ(r.exitCode, 64u);
        EXPECT_NE(r.err.find("usage: vexlorc"), std::string::npos);
        EXPECT_NE(r.err.find("vexlorc info PLUGIN"), std::string::npos);
        EXPECT_TRUE(r.out.empty());
    }
}

// A host installation in a temp folder that registers the scriptable fixture as a content plugin.
class PluginsCommand : public WindowsConsole {
  protected:
    // Runs after the members are constructed, so exe and ini already hold their paths. The ini
    // mixes cases on purpose: zip and jar name one file in different letter case, one detect
    // string holds a real tab, and one content plugin has a dot in its name and no file on disk.
    void SetUp() override {
        WriteFileBytes(exe, "MZ");
        std::wstring fx = FixturePath(L"scriptable");
#ifdef _WIN64
        registered = fx.substr(0, fx.size() - 2);  // the 64-bit companion is registered + "64"
#else
        registered = fx;
#endif
        WriteFileBytes(
            ini,
            "[PackerPlugins]\r\nzip=279,%COMMANDER_PATH%\\zip.wcx\r\njar=279,%COMMANDER_PATH%\\ZIP.wcx\r\n"
            "[ListerPlugins]\r\n0=C:\\l\\view.wlx\r\n0_detect=EXT=\"TXT\"\r\n"
            "[ContentPlugins]\r\n0=" +
                Utf8(registered) +
                "\r\n0_detect=tab\there\r\n"
                "1=C:\\nowhere\\gone.two.wdx\r\n"
                "[FileSystemPlugins]\r\nMy FS=C:\\f\\fs.wfx\r\n");
    }
    // Has no space at either end, so callers supply the separators around it.
    std::wstring Hosts() const { return L"--tc-exe " + Q(exe) + L" --tc-ini " + Q(ini); }
    // Must stay declared before exe, ini and tcDir: members are initialised in declaration order
    // and those three read it.
    TempDir dir;
    const std::wstring exe = dir / L"Totalcmd.exe";
    const std::wstring ini = dir / L"wincmd.ini";
    std::wstring registered;
    // The last character of the path is dropped so that appending "\\zip.wcx" gives a single
    // separator. It is what %COMMANDER_PATH% is expected to expand to.
    const std::string tcDir = Utf8(dir.path().substr(0, dir.path().size() - 1));
};

TEST_F(PluginsCommand, ListsContentEntriesByShortName) {
    Result r = Vexlorc(L"plugins --format tsv " + Hosts());
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    auto lines = SplitLines(r.out);
#ifdef _WIN64
    ASSERT_EQ(lines.size(), 1u) << r.out;  // gone.two.wdx64 does not exist: no entry
#else
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[1], "gone.two\tC:\\\\nowhere\\\\gone.two.wdx");
#endif
    std::string escaped;
    // The tsv output doubles backslashes, so C:\a is printed as C:\\a and the expected path must
    // be doubled too.
    for (char c : Utf8(FixturePath(L"scriptable")))
        escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    EXPECT_EQ(lines[0], "scriptable\t" + escaped);

    r = Vexlorc(L"plugins " + Hosts());
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    lines = SplitLines(r.out);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("Plugin", 0), 0u) << lines[0];
    // The first entry is the third line of the table, after the heading and one more line; the
    // trailing spaces show that the name ends there and is padded.
    EXPECT_EQ(lines[2].rfind("scriptable  ", 0), 0u) << lines[2];
}

TEST_F(PluginsCommand, AllEntriesInTableOrder) {
    Result r = Vexlorc(L"plugins --all --format tsv " + Hosts());
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    auto lines = SplitLines(r.out);
    // The two packer lines become one row listing both extensions, "zip jar", since their paths
    // differ only in case.
    std::vector<std::string> expected = {
        "1\tfPacker\t\t" + tcDir + "\\zip.wcx\tzip jar",
        "2\tfLister\t0\tC:\\l\\view.wlx\tEXT=\"TXT\"",
        "3\tfContent\t0\t" + Utf8(FixturePath(L"scriptable")) + "\ttab\\there",
    };
#ifndef _WIN64
    expected.push_back("4\tfContent\t1\tC:\\nowhere\\gone.two.wdx\t");
#endif
    // The number depends on the build: 4 when the missing content plugin is left out, 5 when it
    // has its own row.
    expected.push_back(std::to_string(expected.size() + 1) + "\tfFS\t\tC:\\f\\fs.wfx\tMy FS");
    for (auto& e : expected) {  // escape the backslashes as the output does
        std::string out;
        for (char c : e) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
        e = out;
    }
    ASSERT_EQ(lines.size(), expected.size()) << r.out;
    for (size_t i = 0; i < lines.size(); ++i) {
        // This row cannot be compared whole. Its expected text already holds the escaped tab, and
        // the loop above doubled that backslash as well. The tail is checked instead: tab, "tab",
        // backslash and "there" make 10 characters.
        if (i == 2) {
            EXPECT_EQ(lines[i].substr(lines[i].size() - 10), "\ttab\\there");  // detect string escaped
            EXPECT_EQ(lines[i].rfind("3\tfContent\t0\t", 0), 0u) << lines[i];
        } else {
            EXPECT_EQ(lines[i], expected[i]);
        }
    }
    r = Vexlorc(L"plugins --all " + Hosts());
    EXPECT_EQ(SplitLines(r.out).at(0).rfind("Index  Kind", 0), 0u) << r.out;
}

TEST_F(PluginsCommand, HostFilesMustExist) {
    Result r = Vexlorc(L"plugins --tc-exe " + Q(exe) + L" --tc-ini " + Q(dir / L"none.ini"));
    EXPECT_EQ(r.exitCode, 2u);
    EXPECT_NE(r.err.find("host ini"), std::string::npos) << r.err;
    r = Vexlorc(L"plugins --tc-exe " + Q(dir / L"none.exe") + L" --tc-ini " + Q(ini));
    EXPECT_EQ(r.exitCode, 2u);
    EXPECT_NE(r.err.find("host executable"), std::string::npos) << r.err;
    r = Vexlorc(L"fields --tc-exe " + Q(dir / L"none.exe") + L" --tc-ini " + Q(ini) + L" scriptable x");
    EXPECT_EQ(r.exitCode, 2u);
    // These fail as usage errors before a missing file matters: "a" does not exist either, yet the
    // result is 64 and not 2.
    for (const wchar_t* bad :
         {L"plugins --format xml", L"plugins --tc-ini", L"plugins extra", L"fields --tc-exe a b c"}) {
        r = Vexlorc(bad);
        EXPECT_EQ(r.exitCode, 64u) << Utf8(bad);
    }
}

TEST_F(PluginsCommand, DefaultsFromEnvironmentAndRegistry) {
    // With no host switches given, the executable comes from the environment and the ini from the
    // registry value. These are named locals so that they last until the command has run.
    EnvVar e(L"COMMANDER_EXE", exe.c_str());
    EnvVar p(L"Commander_path", nullptr);
    RegValue u(HKEY_CURRENT_USER, kTcKey, L"IniFileName", ini);
    Result r = Vexlorc(L"plugins --format tsv");
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_EQ(SplitLines(r.out).at(0).rfind("scriptable\t", 0), 0u) << r.out;
}

TEST_F(PluginsCommand, FieldsTakesAShortName) {
    ScriptedPlugin p("field\tA\t1\nvalue\t0\t0\t1\ti32\t7\n");
    // The name is given in capitals to show that short names match regardless of case.
    Result r = Vexlorc(L"fields --format tsv " + Hosts() + L" SCRIPTABLE " + file);
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_EQ(r.out, "A\t\tft_numeric_32\t7\t\n");
    // the plugins' settings file is ContPlug.ini beside the host ini
    auto log = SplitLines(ReadFileBytes(p.logPath()));
    EXPECT_EQ(SplitTabs(log.at(0)).at(4), Utf8(dir / L"ContPlug.ini"));
    // --tc-ini alone takes the host executable's default; --ini still wins
    EnvVar e(L"COMMANDER_EXE", exe.c_str());
    r = Vexlorc(L"fields --format tsv --ini C:\\own.ini --tc-ini " + Q(ini) + L" scriptable " + file);
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    log = SplitLines(ReadFileBytes(p.logPath()));
    std::string lastIni;
    for (const auto& line : log)
        if (line.rfind("SetDefaultParams\t", 0) == 0) lastIni = SplitTabs(line).at(4);
    EXPECT_EQ(lastIni, "C:\\own.ini");
}

}  // namespace

// Scripts run with the Linux build only: every command that loads a plugin refuses one here
// with that said, as a library that cannot be loaded.
TEST(WindowsConsoleScripts, RefuseLuaScripts) {
    std::wstring script = FixturePath(L"lua_error");
    script = script.substr(0, script.rfind(L'.')) + L".lua";
    // A missing script would also end in exit code 2, so its presence is established first.
    ASSERT_FALSE(ReadFileBytes(script).empty()) << Utf8(script);
    for (const std::wstring command : {L"fields", L"check", L"exports"}) {
        // exports takes the plugin alone; the other two also need a file argument, and the script
        // itself fills that place.
        const std::wstring file = command == std::wstring(L"exports") ? L"" : L" " + Q(script);
        Result r = Vexlorc(command + L" " + Q(script) + file);
        EXPECT_EQ(r.exitCode, 2u) << Utf8(command) << ": " << r.err;
        EXPECT_NE(r.err.find("Lua scripts are tested with the Linux build"), std::string::npos)
            << Utf8(command) << ": " << r.err;
    }
}
