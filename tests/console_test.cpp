// vexlorc run as its own process: output formats, escaping and exit codes.
#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace {

struct Result {
    DWORD exitCode = 0;
    std::string out, err;
};

std::string Drain(HANDLE h) {
    std::string s;
    char buf[4096];
    DWORD n;
    while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n) s.append(buf, n);
    return s;
}

Result Vexlorc(const std::wstring& args) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE outR, outW, errR, errW;
    CreatePipe(&outR, &outW, &sa, 0);
    CreatePipe(&errR, &errW, &sa, 0);
    SetHandleInformation(outR, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errR, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = outW;
    si.hStdError = errW;
    PROCESS_INFORMATION pi{};
    std::wstring cmd = L"\"" + BinPath(L"vexlorc.exe") + L"\" " + args;
    Result r;
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        r.exitCode = 0xFFFFFFFF;
        return r;
    }
    CloseHandle(outW);
    CloseHandle(errW);
    // stderr is small; read stdout first, then the rest
    r.out = Drain(outR);
    r.err = Drain(errR);
    WaitForSingleObject(pi.hProcess, INFINITE);
    GetExitCodeProcess(pi.hProcess, &r.exitCode);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    CloseHandle(outR);
    CloseHandle(errR);
    return r;
}

std::wstring Q(const std::wstring& s) { return L"\"" + s + L"\""; }

class Console : public ::testing::Test {
  protected:
    const std::wstring plugin = Q(FixturePath(L"scriptable"));
    const std::wstring file = Q(L"C:\\data\\x.txt");
};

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
    std::wstring expected = fixture.substr(0, fixture.find_last_of(L'\\') + 1) + L"ContPlug.ini";
    wchar_t full[MAX_PATH * 2];
    GetFullPathNameW(expected.c_str(), MAX_PATH * 2, full, nullptr);
    EXPECT_EQ(SplitTabs(log.at(0)).at(4), Utf8(full));
}

TEST_F(Console, ExitCodes) {
    ScriptedPlugin p("field\tA\t1\nfield\tB\t1\nfault\tvalue:1:0\traise\nfault\tunloading\tav\n");
    Result r = Vexlorc(L"fields --format tsv --ini C:\\x.ini " + plugin + L" " + file);
    EXPECT_EQ(r.exitCode, 3u);
    EXPECT_EQ(r.err, "Exception in ContentGetValue: B\nException in ContentPluginUnloading\n");
    EXPECT_EQ(SplitLines(r.out).size(), 2u);

    r = Vexlorc(L"fields " + Q(FixturePath(L"missing")) + L" " + file);
    EXPECT_EQ(r.exitCode, 2u);
    EXPECT_NE(r.err.find("cannot load the plugin library"), std::string::npos) << r.err;
    wchar_t missing[MAX_PATH * 2];
    GetFullPathNameW(FixturePath(L"missing").c_str(), MAX_PATH * 2, missing, nullptr);
    EXPECT_NE(r.err.find(Utf8(missing)), std::string::npos) << r.err;
    r = Vexlorc(L"fields " + Q(FixturePath(L"notalib")) + L" " + file);
    EXPECT_EQ(r.exitCode, 2u);
    r = Vexlorc(L"fields " + Q(FixturePath(L"nosupported")) + L" " + file);
    EXPECT_EQ(r.exitCode, 2u);
    EXPECT_NE(r.err.find("does not export ContentGetSupportedField"), std::string::npos) << r.err;

    for (const wchar_t* bad : {L"", L"fields", L"fields onlyone", L"fields --float-mode 3 a b",
                               L"fields --field x a b", L"fields --field 200 a b", L"fields --format xml a b",
                               L"fields --bogus a b", L"fields a b c", L"launch"}) {
        SCOPED_TRACE(Utf8(bad));
        r = Vexlorc(bad);
        EXPECT_EQ(r.exitCode, 64u);
        EXPECT_NE(r.err.find("usage: vexlorc"), std::string::npos);
        EXPECT_TRUE(r.out.empty());
    }
}

TEST_F(Console, InfoPrintsTheBoxTextLineByLine) {
    auto full = [](const std::wstring& name) {
        wchar_t buf[MAX_PATH * 2];
        GetFullPathNameW(FixturePath(name).c_str(), MAX_PATH * 2, buf, nullptr);
        return Utf8(buf);
    };
    Result r = Vexlorc(L"info " + Q(FixturePath(L"ver_full")));
    EXPECT_EQ(r.exitCode, 0u) << r.err;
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

TEST_F(Console, WorkaroundOption) {
    ScriptedPlugin p("fields\t2\t1\nafter\t-1\n");
    EXPECT_EQ(SplitLines(Vexlorc(L"fields --format tsv " + plugin + L" " + file).out).size(), 200u);
    EXPECT_EQ(
        SplitLines(Vexlorc(L"fields --format tsv --errors-workaround " + plugin + L" " + file).out).size(),
        2u);
}

}  // namespace
