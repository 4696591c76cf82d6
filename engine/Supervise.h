// The caller's side of the evaluation process, for every role: starts the process (or takes
// the one started ahead), hands it the role's request, passes its records to the role's
// client as they arrive, watches the limits (the start, each plugin call, the time after the
// role's last record, a wait the role announces) and the stop event, and explains every way
// the process can end. The client decides, after each end, whether the role goes on in a new
// process.
#pragma once
#include <cstdint>
#include <string>

#include "engine/Records.h"

namespace engine {

// The program started as the evaluation process: the one set here, else the small evaluation
// program beside the running executable (vexlorhost64.exe on x64, vexlorhost.exe on x86,
// vexlorhost on Linux), and where that file is missing, the running executable itself when
// it serves as its own (ServeAsItself).
void SetEvaluationProgramPath(const std::wstring& exe);
std::wstring EvaluationProgramPath();
// The program that evaluates `library`: EvaluationProgramPath(), or where the library is
// built for 32 bits and this program for 64 (the x64 build), the 32-bit evaluation program
// beside the running executable (vexlorhost.exe, else the x86 build's vexlorc.exe or
// Vexlor.exe). Empty, with `missing` saying which file to put where, when there is none.
std::wstring EvaluationProgramFor(const std::wstring& library, std::wstring& missing);
// The running executable serves as its own evaluation process (it was not started as one):
// it is the evaluation program wherever the small one is not beside it.
void ServeAsItself();

// Keeps one process started ahead in `role` (after each run of that role, and now, on a
// thread of its own), so that the next run need not wait for a process start; a run that
// comes while it starts waits for it. It serves only a run of that role with the same
// evaluation program, environment and current folder as it was started with.
void KeepSpareProcess(const wchar_t* role, bool on);

// A plugin call the process announced.
struct Call {
    std::wstring call;  // as messages name it; empty: none
    int field = -1, unit = 0;
    std::wstring fieldName;  // empty where there is none
};

// How one process ended.
struct ProcessEnd {
    enum Kind {
        Clean,       // it said it ends on its own
        Fault,       // crash, exit, hang, damaged records: head and detail say which
        NotStarted,  // it could not be started: head
        Stopped,     // by the stop event: head ("Stopped in ...")
    } kind = Clean;
    bool started = false;  // its first record came
    bool done = false;     // the role's last record came: the fault is trouble after it
    bool hung = false;     // no answer within the limit (head says it all)
    bool freed = false;    // the library was freed before the fault
    bool crashed = false;  // an exception (not an exit) ended it
    std::wstring head, detail;
};

// What a client tells the engine of the process that runs its role.
class Progress {
  public:
    // The role's last record came: the call limit gives way to the time the pause and the
    // freeing may take, the next spare process starts, and a fault now is trouble after it.
    void Done() { done_ = true; }
    // No plugin call is in progress any more: an end now is "in the evaluation process".
    void CallOver() { callOver_ = true; }

  private:
    friend struct Watch;
    bool done_ = false, callOver_ = false;
};

// A role as its caller runs it. Everything is told on the thread that called Run.
class Client {
  public:
    virtual ~Client() = default;
    // The request of the next process.
    virtual Fields Request() = 0;
    // Before every plugin call.
    virtual void Calling(const Call& call) { (void)call; }
    // A plugin exception the guard caught.
    virtual void Exception(const std::wstring& message) { (void)message; }
    // A line the plugin wrote, in the order they came; what it left in the pipe of a process
    // that died comes before the end is told.
    virtual void Output(const std::wstring& line) { (void)line; }
    // The library was freed after a pause of `pauseTicks` (sys::Ticks).
    virtual void Freed(int64_t pauseTicks) { (void)pauseTicks; }
    // The role's own records.
    virtual void Take(const Record& record, Progress& progress) { (void)record, (void)progress; }
    // How a process ended; true: the role goes on in a new process (not after NotStarted or
    // Stopped).
    virtual bool Ended(const ProcessEnd& end) = 0;
};

struct Options {
    const wchar_t* role = nullptr;  // the argument that starts the program in its role
    std::wstring library;           // the plugin the role loads: its width picks the program
    int callTimeoutSeconds = 30;    // per plugin call; 0: no limit
    // Ends the process at once (ProcessEnd::Stopped): the window's event HANDLE on Windows,
    // sys::StopEvent of a sys::Event on either system; nullptr: none.
    void* stopEvent = nullptr;
};

// Runs the role in one evaluation process after another, as long as the client goes on.
void Run(const Options& options, Client& client);

}  // namespace engine
