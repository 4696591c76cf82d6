// The plugin's own output during an evaluation: what it writes to stdout and stderr (through
// the process's standard handles or the C runtime's streams) and what it passes to
// OutputDebugString, as lines in the order they came. The process's standard output and
// error lead into a pipe of the capture's own while it lives, so that our own output (rows,
// messages) keeps the original handles (OriginalStdHandle) and carries nothing of the plugin.
//
// The system's side is in plugin/Windows/OutputCapture.inc.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "host/Handles.h"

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
    OutputCapture(Sink sink, bool atOnce, void* pipeRead = nullptr, void* pipeWrite = nullptr);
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

// The process's standard handle as it was before any capture (STD_OUTPUT_HANDLE,
// STD_ERROR_HANDLE): where our own output goes.
void* OriginalStdHandle(unsigned long which);
