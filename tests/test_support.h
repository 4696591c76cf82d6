// Helpers shared by the tests: fixture paths, temp folders, files, the scriptable plugin.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "plugin/wdxProc.h"

std::wstring ModuleDir();                            // folder of the running test program, with '\'
std::wstring FixturePath(const std::wstring& name);  // fixtures/<name><plugin suffix>
std::wstring BinPath(const std::wstring& exe);       // bin/<exe>

void WriteFileBytes(const std::wstring& path, const std::string& bytes);
std::string ReadFileBytes(const std::wstring& path);
std::vector<std::string> SplitLines(const std::string& text);
std::vector<std::string> SplitTabs(const std::string& line);
std::string Utf8(const std::wstring& s);
std::wstring Wide(const std::string& utf8);

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::wstring& path() const { return path_; }  // ends with '\'
    std::wstring operator/(const std::wstring& name) const { return path_ + name; }

  private:
    std::wstring path_;
};

// Exception texts reported by the evaluation while a test runs.
std::vector<std::wstring>& Reported();

// One evaluation of a fixture plugin driven by a script (see tests/fixtures/scriptable.cpp).
struct EvalRun {
    MemoryList list;
    std::wstring result;
    EvalStatus status;
    std::vector<std::wstring> reported;
    std::vector<std::string> log;
    // log lines that start with `call` (a whole word)
    std::vector<std::vector<std::string>> Calls(const std::string& call) const;
};

struct EvalOptions {
    std::wstring plugin = L"scriptable";
    bool fullText = false;
    int filter = -1;
    int floatMode = 0;
    bool useList = true;
    bool workaround = false;
    std::wstring file = L"C:\\data\\test file.txt";
    std::wstring ini = L"C:\\vx\\ContPlug.ini";
    TargetList* target = nullptr;  // instead of the run's own list
};

class ScriptedPlugin {
  public:
    explicit ScriptedPlugin(const std::string& script);
    ~ScriptedPlugin();
    EvalRun Run(const EvalOptions& options = {}) const;
    std::wstring logPath() const { return dir_ / L"calls.log"; }

  private:
    TempDir dir_;
};

// A program run to its end with its output captured (stdin inherited).
struct ProgramResult {
    DWORD exitCode = 0;
    std::string out, err;
};
ProgramResult RunProgram(const std::wstring& commandLine);
// vexlorc.exe of this build with these arguments.
ProgramResult RunVexlorc(const std::wstring& args);
std::wstring Quoted(const std::wstring& s);
