// Helpers shared by the tests: fixture paths, temp folders, files, the scriptable plugin.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "plugin/wdxProc.h"

std::wstring ModuleDir();                            // folder of the running test program, with its separator
std::wstring FixturePath(const std::wstring& name);  // fixtures/<name><plugin suffix>
std::wstring BinPath(const std::wstring& exe);       // bin/<exe>

void WriteFileBytes(const std::wstring& path, const std::string& bytes);
// As a build writes a library: tries again while a process still holds it (at most ms); false
// when it never could.
bool RewriteFile(const std::wstring& path, const std::string& bytes, unsigned ms = 10000);
// As a linker writes its output: the old file removed and a new one made, so that a process
// that still maps the old one keeps it whole (Windows refuses while one holds it: tried again
// as RewriteFile does).
bool RelinkFile(const std::wstring& path, const std::string& bytes, unsigned ms = 10000);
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
    const std::wstring& path() const { return path_; }  // ends with its separator
    std::wstring operator/(const std::wstring& name) const { return path_ + name; }

  private:
    std::wstring path_;
};

// One evaluation of a fixture plugin driven by a script (see tests/fixtures/scriptable.cpp).
struct EvalRun {
    MemoryList list;
    std::wstring result;
    EvalStatus status;
    // the field table as the evaluation left it
    std::vector<TFieldData> Fields;
    int FieldCount = 0;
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
    std::wstring scriptPath() const { return dir_ / L"script.txt"; }

  private:
    TempDir dir_;
};

// A program run to its end with its output captured (stdin inherited). The command line is
// split as Windows splits it (double quotes around an argument with spaces).
struct ProgramResult {
    unsigned long exitCode = 0;  // on Unix 128 + the signal that ended it
    std::string out, err;
};
ProgramResult RunProgram(const std::wstring& commandLine);

// A program that runs until it is told to end (vexlorc fields --watch), its output read as it
// comes. With a console of its own (Windows), so that Interrupt can press Ctrl+C there; on
// Unix Interrupt sends SIGINT, as Ctrl+C in a terminal does.
class RunningProgram {
  public:
    explicit RunningProgram(const std::wstring& commandLine);
    ~RunningProgram();  // ends it when it still runs
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;
    bool Started() const;
    // Waits (at most ms) until stdout holds `text` after `from` bytes; false on timeout.
    bool WaitForOut(const std::string& text, unsigned ms, size_t from = 0);
    bool WaitForErr(const std::string& text, unsigned ms, size_t from = 0);
    std::string out() const;
    std::string err() const;
    // Ctrl+C on its console, then waits for its end (at most ms); its exit code, or
    // 0xFFFFFFFF when it did not end (it is then ended).
    unsigned long Interrupt(unsigned ms);

    struct System;

  private:
    bool WaitFor(const std::string& which, const std::string& text, unsigned ms, size_t from);
    std::unique_ptr<System> system_;
};
// vexlorc of this build with these arguments.
ProgramResult RunVexlorc(const std::wstring& args);
std::wstring Quoted(const std::wstring& s);
// A command line split into its arguments as Windows' programs split it.
std::vector<std::wstring> SplitCommandLine(const std::wstring& commandLine);
// A program of this build: bin/<name>, with ".exe" on Windows.
std::wstring ProgramFile(const std::wstring& name);
// Whether the library at `path` is loaded in this process now.
bool LibraryLoaded(const std::wstring& path);
