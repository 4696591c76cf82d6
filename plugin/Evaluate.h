// One evaluation as both fronts ask for it, whether it runs in this process or in a
// separate evaluation process: the request, what the caller is told as it goes, and how
// it ended.
#pragma once
#include <string>
#include <vector>

#include "plugin/wdxProc.h"

struct EvalRequest {
    std::wstring PluginPath;
    std::wstring TestFileName;
    std::wstring IniPath;
    bool ReadFullText = false;
    int FieldFilter = -1;  // negative: every field, rows; else this field's value alone
    int FloatMode = 0;
    bool ErrorsWorkaround = false;  // PluginErrorsWorkaround for this evaluation
    int CallTimeoutSeconds = 30;    // per plugin call; 0 = no limit (separate process only)
    // After a call that ends the evaluation process or hangs, go on with the next row in a
    // new one (separate process only); false: the evaluation stops there.
    bool ResumeAfterFatal = true;
    // Every exception's message ends with a line naming its cause and place ("SIGSEGV (...)
    // at plugin.wdx+0x1a2b"), for callers that tell faults apart by where they happen.
    bool NameFaultPlace = false;
};

// How many new evaluation processes one evaluation starts after faults, at most.
constexpr int MaxRestarts = 10;

// Where an evaluation in a new evaluation process picks up after a fault ended the previous
// one: after this row, provided the plugin enumerates the same fields (EvalSteps).
struct EvalResume {
    size_t file = 0;  // over many files: the file the row is in
    int afterField = -1, afterUnit = -1;
    uint64_t fieldTable = 0;
};

// What the evaluation tells its caller as it goes, on the thread that called it.
class EvalSink {
  public:
    virtual ~EvalSink() = default;
    virtual void Row(const FieldRow& row, const RowInfo& info) = 0;
    // A plugin exception; may hold line breaks.
    virtual void Exception(const std::wstring& message) = 0;
    // A call that ended the evaluation process or hung, with how the evaluation goes on;
    // or why it could not go on. Each is also in EvalResult::fatal.
    virtual void Fatal(const std::wstring& message) { Exception(message); }
    // A line the plugin wrote to stdout or stderr, or passed to OutputDebugString, without
    // its line end, in the order they came.
    virtual void Output(const std::wstring& line) { (void)line; }
    // Before every plugin call (see CallObserver); fieldName is empty where there is none yet.
    virtual void Calling(const wchar_t* call, int field, int unit, const std::wstring& fieldName) {
        (void)call, (void)field, (void)unit, (void)fieldName;
    }
    // Once the plugin's last call has returned, before the pause and the freeing of the
    // library: every row and exception has been told; `status` and `value` are final but
    // for the pause's ticks. Not told when the evaluation was cut short or stopped.
    virtual void Done(const struct EvalResult& result) { (void)result; }
};

struct EvalResult {
    EvalStatus status;
    std::wstring value;  // the chosen field's value in the one-value mode
    enum End {
        Finished,  // the evaluation ran to its end (exceptions may have been reported)
        CutShort,  // crash, hang or exit of the plugin: `reason` says which, in which call
        Stopped,   // stopped by the caller
    } end = Finished;
    std::wstring reason;   // for CutShort (also the last of `fatal`) and Stopped
    std::wstring warning;  // trouble after the last record, e.g. a crash after the library was freed
    // Each call that ended an evaluation process or hung, as the sink's Fatal was told; the
    // evaluation went on after each but a last one that cut it short.
    std::vector<std::wstring> fatal;
};

// What one file of many came to in its load.
struct FileTally {
    int exceptions = 0;
    int64_t pluginTicks = 0;
    int64_t privateBytes = -1;  // of the process after the file, where sampled (sys::ProcessCounters)
};

// What an evaluation of many files on one load tells beyond the rows: each row, exception,
// output line and call comes between the FileBegins and FileEnds of its file.
class FilesSink : public EvalSink {
  public:
    // Before a file's first row; again for a file that a new process resumes.
    virtual void FileBegins(size_t file) { (void)file; }
    virtual void FileEnds(size_t file, const FileTally& tally) { (void)file, (void)tally; }
    // A new evaluation process takes over, after a fault ended the one before.
    virtual void NewProcess() {}
    // A fault ended the file's evaluation before its last row (`reason`, also told to Fatal):
    // the evaluation goes on with the next file. No FileEnds comes for it.
    virtual void FileCutShort(size_t file, const std::wstring& reason) { (void)file, (void)reason; }
};

// Where the memory of the process is sampled over many files: after the first file (the
// warm-up), every SampleEvery files after it, and after the last.
constexpr size_t SampleEvery = 10;
inline bool SampledAfter(size_t file, size_t count) {
    return file == 0 || file % SampleEvery == 0 || file + 1 == count;
}

// In this process, on the calling thread, on a plugin object of its own whose observers tell
// the sink.
// `steps`: where to pick up and what to tell of the progress (the evaluation process).
EvalResult EvaluateInProcess(const EvalRequest& request, EvalSink& sink, const EvalSteps* steps = nullptr);
// Many files on one load (GetPluginFieldsOfFiles), in this process: request.TestFileName is
// not used. `steps` as above; its fileBegins and fileEnds are the sink's.
EvalResult EvaluateFilesInProcess(const EvalRequest& request, const std::vector<std::wstring>& files,
                                  FilesSink& sink, const EvalSteps* steps = nullptr);

// In a separate evaluation process of this build's bitness, started for this evaluation
// (engine::EvaluationProgramPath), so that nothing the plugin does can end or hang the
// caller. The sink is told everything on the calling thread, as it arrives. A plugin call
// that gives no answer within request.CallTimeoutSeconds ends the process; so does
// stopEvent (end = Stopped): the window's event HANDLE on Windows, sys::StopEvent of a
// sys::Event on either system. When a row's call ends the process or hangs, the evaluation
// goes on with the next row in a new process (request.ResumeAfterFatal, at most MaxRestarts
// times), which sets the plugin up and enumerates its fields again: other fields there stop
// it (CutShort). Returns once the last process has ended: after Done, the pause and the
// freeing of the library there, so that a crash of code the plugin left running becomes
// `warning`. (plugin/FieldsClient.cpp; the process's side: plugin/FieldsRole.cpp.)
EvalResult EvaluateInChild(const EvalRequest& request, EvalSink& sink, void* stopEvent = nullptr);
// Many files on one load in separate evaluation processes, the sink told as by
// EvaluateFilesInProcess. When a call ends the process or hangs, the file's next row goes on
// in a new process (NewProcess; at most MaxRestarts times for one file), then the files after
// it; other fields there stop it (CutShort).
EvalResult EvaluateFilesInChild(const EvalRequest& request, const std::vector<std::wstring>& files,
                                FilesSink& sink, void* stopEvent = nullptr);

// Keeps one evaluation process started ahead (after each evaluation, and now, on a thread of
// its own), so that the next evaluation need not wait for a process start; an evaluation
// that comes while it starts waits for it. It serves only an evaluation with the same
// evaluation program, environment and current folder as it was started with.
void SetEvalSpareProcess(bool on);
