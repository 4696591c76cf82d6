// The plugin's own output during an evaluation: what it writes to stdout and stderr (through
// the process's standard handles or the C runtime's streams) and what it passes to
// OutputDebugString, as lines in the order they came. The process's standard output and
// error lead into a pipe of the capture's own while it lives, so that our own output (rows,
// messages) keeps the original handles (WriteStd) and carries nothing of the plugin.
//
// The system's side is in sys/Windows/OutputCapture.inc and sys/Unix/OutputCapture.inc.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sys/Process.h"

// Splits a process's output into lines as they come (a line end is LF, a CR before it is
// dropped; each line is UTF-8 where it is valid UTF-8, else in the ANSI code page).
class OutputLines {
  public:
    explicit OutputLines(std::function<void(const std::wstring&)> line) : line_(std::move(line)) {}
    void Bytes(const char* data, size_t size);
    void Flush();  // a last line without its end
  private:
    std::function<void(const std::wstring&)> line_;
    std::string partial_;
};

class OutputCapture {
  public:
    using Sink = std::function<void(const std::wstring& line)>;
    // `atOnce`: each line is told as soon as it is read, on the thread that read it (the
    // sink must be thread-safe; the evaluation process sends its records so). Otherwise the
    // lines wait for Drain on the evaluating thread. One capture at a time per process.
    // `pipe`: the read and write end of a pipe to use (the evaluation process gets them from
    // its caller, who reads what is left in it when the process dies); else one of its own.
    OutputCapture(Sink sink, bool atOnce, sys::Native pipeRead = sys::NoNative, sys::Native pipeWrite = sys::NoNative);
    ~OutputCapture();  // tells a last line without its line end, puts the handles back
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    explicit operator bool() const;  // false when the redirection could not be set up

    // After each plugin call: what the plugin wrote so far is read (and, unless atOnce,
    // told here) before anything else is reported of the call. `callMicroseconds`: how long
    // the call took; one too short to have written anything leaves the pipe unasked (asking
    // costs a system call).
    void Drain(double callMicroseconds = 1e9);

    // The capture in force, or nullptr.
    static OutputCapture* Active();
    // Drains the capture in force, if any: called after every plugin call.
    static void DrainActive(double callMicroseconds = 1e9);

    struct System;  // the system's side

  private:
    friend struct System;
    void ReadPipe();  // what the pipe holds now, into lines
    // One whole message of the debug output: a line per line break in it.
    void Message(const std::wstring& text);
    void Line(const std::wstring& line);  // under lock_ unless atOnce
    void TakeLines();                     // tells the waiting lines (not atOnce)

    Sink sink_;
    bool atOnce_;
    OutputLines lines_;
    std::unique_ptr<System> system_;
};

namespace sys {

// Our own output, to the standard stream as it was before any capture: UTF-16 to a console
// (Windows), else UTF-8.
enum class StdStream { Out, Err };
void WriteStd(StdStream stream, const std::wstring& text);
// Whether that stream is a console or terminal (not a file or pipe).
bool IsTerminal(StdStream stream);
// A message nobody else takes: a modal error box with the program's title (Windows), a line
// on the original stderr (Unix).
void ShowErrorBox(const std::wstring& title, const std::wstring& message);

}  // namespace sys
