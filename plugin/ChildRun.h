// Work done in evaluation processes, step by step. The caller's side starts an evaluation
// process, hands it a request, passes its records on as they arrive, watches for a plugin
// call without an answer and explains every way the process can end. When a process dies
// or hangs inside a step (a field's row, a rule of a check), the work goes on after that
// step in a new process, up to MaxRestarts times; a fault outside any step (setting up,
// unloading) ends the work.
//
// The process's side (EvalHostMain) runs a job named by the request's first field; the
// job's records travel as the protocol of plugin/EvalProtocol.h says.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

constexpr int MaxRestarts = 10;

// What one kind of work tells the runner and is told by it. Everything is called on the
// thread that called RunInChildProcesses.
class ChildJob {
  public:
    virtual ~ChildJob() = default;
    // The request of a process that begins after the step `after` (the fields of the S record
    // of the step a fault ended, without the tag; empty: from the first step). Its first
    // field names the job (EvalHostMain's table).
    virtual std::vector<std::wstring> Request(const std::vector<std::wstring>& after) = 0;
    // Each record the runner does not handle itself, in order: the job's own. The final
    // record "F" comes here too (the runner knows from it that only the unloading follows).
    virtual void Record(const std::vector<std::wstring>& fields) = 0;
    // Before each plugin call in a process; name is the field's name where there is one.
    virtual void Calling(const std::wstring& call, int field, int unit, const std::wstring& name) {
        (void)call, (void)field, (void)unit, (void)name;
    }
    // A fault that ended a process, with how the work goes on ("...; the evaluation goes on in
    // a new evaluation process") or that it ends here ("...; the evaluation was stopped").
    virtual void Fatal(const std::wstring& text) = 0;
};

struct ChildRunOptions {
    int callTimeoutSeconds = 30;  // per plugin call; 0: no limit
    bool resume = true;           // false: a fault in a step ends the work too
    HANDLE stop = nullptr;        // set: the running process is ended, end = Stopped
};

struct ChildRunResult {
    enum End {
        Finished,  // the last process ran to its end (earlier ones may have died: `fatal`)
        CutShort,  // a fault ended the work: `reason`
        Stopped,   // by options.stop
    } end = Finished;
    std::wstring reason;             // CutShort, Stopped: where and why
    std::wstring warning;            // trouble after the last process's final record
    std::vector<std::wstring> fatal; // each fault that ended a process, as told to Fatal
    int64_t pauseTicks = 0;          // the last process's pause before it freed the library
};

ChildRunResult RunInChildProcesses(ChildJob& job, const ChildRunOptions& options);

// The evaluation process's side of a job: a function of the request (its first field is
// the job's name, EvalHostMain's table) that runs on a thread of its own and tells the
// caller everything through SendChildRecord: "S" before each step (a fault after it is
// resumed after that step) and "S" alone once the steps are over, "C" before each plugin
// call, its own records, and "F" as its final one before the library is freed.
struct ChildJobEnd {
    int64_t pauseTicks = 0;  // the pause before the library was freed ("L")
    bool loaded = false;     // a library was loaded and freed: code it left running may show itself
};
using ChildJobMain = bool (*)(const std::vector<std::wstring>& request, ChildJobEnd& end);  // false: bad request
// One record to the caller; thread-safe.
void SendChildRecord(const std::vector<std::wstring>& record);
