#include "plugin/Evaluate.h"

#include <exception>
#include <memory>

#include "sys/CallWorker.h"
#include "sys/OutputCapture.h"
#include "sys/ProcessInfo.h"

namespace {

// Rows go to the sink; in the one-value mode they are held back and the last one's value
// is the result (the evaluation's own one-value result arrives only after the pause).
class SinkList : public TargetList {
  public:
    SinkList(EvalSink& sink, bool rows) : sink_(sink), rows_(rows) {}
    void Clear() override {}
    void AppendRow(const std::wstring& caption, const std::array<std::wstring, 4>& subItems) override {
        AppendRowInfo(caption, subItems, RowInfo{});
    }
    void AppendRowInfo(const std::wstring& caption, const std::array<std::wstring, 4>& subItems,
                       const RowInfo& info) override {
        if (rows_)
            sink_.Row(FieldRow{caption, subItems}, info);
        else
            value = subItems[2];
    }
    std::wstring value;

  private:
    EvalSink& sink_;
    bool rows_;
};

}  // namespace

namespace {

// One load for one file (files null) or many, in this process.
EvalResult Evaluate(const EvalRequest& request, const std::vector<std::wstring>* files, EvalSink& sink,
                    FilesSink* filesSink, const EvalSteps* steps) {
    EvalResult result;
    SinkList list(sink, request.FieldFilter < 0 || files);
    bool done = false;
    const PluginObservers observers{[&sink](const wchar_t* call, int field, int unit, const std::wstring& fieldName) {
                                        sink.Calling(call, field, unit, fieldName);
                                    },
                                    [&sink](const std::wstring& message) { sink.Exception(message); },
                                    [&] {
                                        done = true;
                                        result.value = list.value;
                                        sink.Done(result);
                                    }};
    // The plugin's output, unless this process captures it already (the evaluation process).
    std::unique_ptr<OutputCapture> capture;
    if (!OutputCapture::Active())
        capture = std::make_unique<OutputCapture>([&sink](const std::wstring& line) { sink.Output(line); }, false);
    // The list mode with a field filter evaluates exactly what the one-value mode does.
    struct Run {
        const PluginObservers& observers;
        const EvalRequest& request;
        const std::vector<std::wstring>* files;
        FilesSink* filesSink;
        SinkList& list;
        EvalResult& result;
        const EvalSteps* steps;
        std::exception_ptr error;  // goes on to the caller, from whatever thread it came
        static void Main(void* p) {
            auto* r = static_cast<Run*>(p);
            const EvalRequest& q = r->request;
            try {
                // made on the thread its calls are made from (its worker belongs to it)
                ContentPlugin plugin(r->observers);
                plugin.PluginErrorsWorkaround = q.ErrorsWorkaround;
                plugin.NameFaultPlace = q.NameFaultPlace;
                if (!r->files) {
                    GetPluginFields(plugin, q.PluginPath, q.TestFileName, q.IniPath, &r->list, q.ReadFullText,
                                    q.FieldFilter, q.FloatMode, &r->result.status, r->steps);
                    return;
                }
                // each file's tally, from the plugin's counters at its beginning and end
                EvalSteps steps = r->steps ? *r->steps : EvalSteps{};
                FileTally start;
                const size_t count = r->files->size();
                steps.fileBegins = [&](size_t file) {
                    start.exceptions = plugin.exceptions;
                    start.pluginTicks = plugin.pluginTicks;
                    r->filesSink->FileBegins(file);
                };
                steps.fileEnds = [&](size_t file) {
                    FileTally t;
                    t.exceptions = plugin.exceptions - start.exceptions;
                    t.pluginTicks = plugin.pluginTicks - start.pluginTicks;
                    if (SampledAfter(file, count)) t.privateBytes = sys::PrivateBytesNow();
                    r->filesSink->FileEnds(file, t);
                };
                GetPluginFieldsOfFiles(plugin, q.PluginPath, *r->files, q.IniPath, &r->list, q.ReadFullText,
                                       q.FieldFilter, q.FloatMode, &r->result.status, &steps);
            } catch (...) {
                r->error = std::current_exception();
            }
        }
    } run{observers, request, files, filesSink, list, result, steps, nullptr};
    sys::RunOnCallingThread(Run::Main, &run);
    if (run.error) std::rethrow_exception(run.error);
    capture.reset();  // what came with the freeing of the library, and a last unended line
    result.value = list.value;
    // Without the pause (no library, a missing export, a failed set-up) Done comes last.
    if (!done) sink.Done(result);
    return result;
}

}  // namespace

EvalResult EvaluateInProcess(const EvalRequest& request, EvalSink& sink, const EvalSteps* steps) {
    return Evaluate(request, nullptr, sink, nullptr, steps);
}

EvalResult EvaluateFilesInProcess(const EvalRequest& request, const std::vector<std::wstring>& files,
                                  FilesSink& sink, const EvalSteps* steps) {
    return Evaluate(request, &files, sink, &sink, steps);
}
