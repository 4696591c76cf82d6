// The evaluation process, from both sides: its start with the handles it is given, the
// wake-ups, shared memory and pipes between the two, and its end.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sys {

// A handle as it crosses to a child process on its command line: a HANDLE's value
// (Windows) or a file descriptor (Unix).
using Native = intptr_t;
constexpr Native NoNative = -1;
Native ParseNative(const wchar_t* arg);

// A wake-up between threads or processes; taken back by the wait that sees it (auto-reset).
class Event {
  public:
    Event() = default;
    ~Event() { Close(); }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    bool Create();
    void Adopt(Native handle);  // one the parent passed
    void Set();
    bool Wait(unsigned ms);
    Native native() const { return handle_; }
    explicit operator bool() const { return handle_ != NoNative; }

  private:
    void Close();
    Native handle_ = NoNative;
};

// Memory shared with the child: made by the parent, mapped by both.
class SharedMemory {
  public:
    SharedMemory() = default;
    ~SharedMemory() { Close(); }
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;
    bool Create(size_t bytes);
    bool Map(Native handle, size_t bytes);  // one the parent passed
    void* data() const { return data_; }
    Native native() const { return handle_; }

  private:
    void Close();
    Native handle_ = NoNative;
    void* data_ = nullptr;
    size_t bytes_ = 0;
};

// One end of a pipe.
class PipeEnd {
  public:
    PipeEnd() = default;
    explicit PipeEnd(Native handle) : handle_(handle) {}
    ~PipeEnd() { Close(); }
    PipeEnd(PipeEnd&& o) noexcept : handle_(std::exchange(o.handle_, NoNative)) {}
    PipeEnd& operator=(PipeEnd&& o) noexcept {
        if (this != &o) {
            Close();
            handle_ = std::exchange(o.handle_, NoNative);
        }
        return *this;
    }
    PipeEnd(const PipeEnd&) = delete;
    PipeEnd& operator=(const PipeEnd&) = delete;

    bool Write(const std::string& bytes);
    // Appends what the pipe holds now, without waiting for more; false when it held nothing.
    bool ReadAvailable(std::string& out);
    // Appends what arrives until a line end has come (or the writers closed it).
    bool ReadLine(std::string& out);
    void Close();
    Native native() const { return handle_; }
    Native release() { return std::exchange(handle_, NoNative); }
    explicit operator bool() const { return handle_ != NoNative; }

  private:
    Native handle_ = NoNative;
};
// A pipe with room for `bytes` before a writer waits (0: the system's default).
bool MakePipe(PipeEnd& read, PipeEnd& write, size_t bytes = 0);

// How a process ended: Running while it has not; Exited with its exit code (on Windows
// also an exception code that ended it); Signaled with the signal (Unix).
struct ExitStatus {
    enum Kind { Running, Exited, Signaled } kind = Running;
    unsigned long code = 0;
};

// What an end without a record of its cause says: lost (it did not end), a crash (an
// exception or a signal ended it), or an exit, with the text of it ("ExitProcess(7)",
// "exit code 217 (Free Pascal: unhandled exception)", "SIGKILL").
struct EndCause {
    enum Kind { Lost, Crash, Exit } kind = Lost;
    std::wstring text;
};
EndCause DescribeExit(const ExitStatus& status);

class ChildProcess {
  public:
    ChildProcess() = default;
    ~ChildProcess();  // a child still running is ended
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts `exe role H...` with the handles `pass`, in this order, as its only inherited
    // ones, their values in the child on its command line; its standard streams lead
    // nowhere. It dies with this process (a job object; the request pipe, see
    // ExitWhenClosed). False with the system's error code.
    bool Start(const std::wstring& exe, const std::wstring& role, const std::vector<Native>& pass,
               unsigned long& error);

    enum class Woke { Ended, Stop, Data, Timeout };
    // Waits at most `ms` for the child's end, `stop` (see StopEvent) or `data`.
    Woke Wait(const Event* data, void* stop, unsigned ms);
    bool Running();
    void Kill();
    // Waits at most `ms` for its end.
    ExitStatus End(unsigned ms);

  private:
    Native process_ = NoNative;  // HANDLE (Windows), pidfd (Unix)
    Native job_ = NoNative;      // Windows
    long pid_ = 0;
    bool reaped_ = false;
    ExitStatus status_;
};

// The event the caller of an evaluation stops it with, as it passes it (a HANDLE on
// Windows, where the window makes its own; an Event* on Unix).
void* StopEvent(Event& event);

long ProcessId();
// Ends this process at once: no handlers, no destructors, nothing flushed.
[[noreturn]] void EndProcess(unsigned long code);

// The child's side, first thing: no system dialog for a crash or a missing file.
void QuietErrors(bool crashes);
// The child ends itself when the caller's end of this pipe closes, as it does when the
// caller ends (Unix; on Windows the job object does it). Takes the handle.
void ExitWhenClosed(PipeEnd request);

}  // namespace sys
