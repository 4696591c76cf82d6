// One evaluation as both fronts ask for it, whether it runs in this process or in a
// separate evaluation process: the request, what the caller is told as it goes, and how
// it ended.
#pragma once
#include <windows.h>

#include <string>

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
};

// What the evaluation tells its caller as it goes, on the thread that called it.
class EvalSink {
  public:
    virtual ~EvalSink() = default;
    virtual void Row(const FieldRow& row, const RowInfo& info) = 0;
    // A plugin exception, or the reason the evaluation was cut short; may hold line breaks.
    virtual void Exception(const std::wstring& message) = 0;
    // Before every plugin call (see CallObserver); fieldName is empty where there is none yet.
    virtual void Calling(const wchar_t* call, int field, int unit, const std::wstring& fieldName) {
        (void)call, (void)field, (void)unit, (void)fieldName;
    }
};

struct EvalResult {
    EvalStatus status;
    std::wstring value;  // the chosen field's value in the one-value mode
    enum End {
        Finished,  // the evaluation ran to its end (exceptions may have been reported)
        CutShort,  // crash, hang or exit of the plugin: `reason` says which, in which call
        Stopped,   // stopped by the caller
    } end = Finished;
    std::wstring reason;   // for CutShort; also given to the sink's Exception
    std::wstring warning;  // trouble after the last record, e.g. a crash after the library was freed
};

// In this process, on the calling thread. Sets PluginErrorsWorkaround, the exception
// reporter and the call observer for its duration.
EvalResult EvaluateInProcess(const EvalRequest& request, EvalSink& sink);
