// Shared pieces of the console front's commands: output, escaping, usage and exit codes.
#pragma once
#include <string>
#include <vector>

#include "sys/OutputCapture.h"

enum Exit {
    ExitOk = 0,
    ExitNoPlugin = 2,
    ExitPluginException = 3,
    ExitCutShort = 4,
    ExitLateCrash = 5,  // fields: trouble after the library was freed
    ExitLeak = 5,       // soak
    ExitCheckFailed = 6,  // check: a rule failed
    ExitDifferences = 7,  // fields --compare: rows differ from the baseline
    ExitFaultFound = 8,   // fuzz: an input made the plugin fail
    ExitUsage = 64,
};

// The usage text of every command.
std::wstring UsageText();

// Our own output, never the plugin's (sys::WriteStd): UTF-16 to a console, UTF-8 to a file
// or pipe.
void Out(const std::wstring& text);
void Err(const std::wstring& text);
bool IsConsole(sys::StdStream stream);

// Aligned columns with a dashed rule under the header; the last column is not padded.
std::wstring Columns(const std::vector<std::wstring>& head,
                     const std::vector<std::vector<std::wstring>>& rows);
// The problem and the usage text on stderr; returns ExitUsage.
int Usage(const std::wstring& problem);

// The value of --timeout: seconds from 0 (no limit) to 86400. False when it is none.
bool TimeoutSeconds(const std::wstring& text, int& seconds);
constexpr const wchar_t* kTimeoutUsage = L"--timeout takes seconds from 0 (no limit) to 86400";

std::wstring FullPath(const std::wstring& path);

// One line on a console's stderr, kept up to date (a progress line); nothing of it when stderr
// is not a console, so redirected output stays clean.
class StatusLine {
  public:
    StatusLine();
    void Show(const std::wstring& text);
    void Clear();

  private:
    bool on_;
    size_t width_ = 0;
};
// "12 s", "3 min 04 s", "2 h 05 min": a time left.
std::wstring Duration(double seconds);

// CR alone or CR LF as a line break; ends with one.
std::wstring DisplayToLines(const std::wstring& text);

// The commands kept in their own files, each put on the command line with its options.
class CommandLine;
void AddFieldsCommand(CommandLine& line);
void AddExportsCommand(CommandLine& line);
void AddSoakCommand(CommandLine& line);
void AddCheckCommand(CommandLine& line);
void AddFuzzCommand(CommandLine& line);
