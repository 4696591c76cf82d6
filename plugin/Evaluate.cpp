#include "plugin/Evaluate.h"

#include <cwchar>
#include <exception>
#include <memory>
#include <utility>

#include "sys/CallWorker.h"
#include "sys/OutputCapture.h"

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

// Puts a global back as it was on every way out.
template <class T>
class Restore {
  public:
    Restore(T& var, T value) : var_(var), old_(std::exchange(var, std::move(value))) {}
    ~Restore() { var_ = std::move(old_); }
    Restore(const Restore&) = delete;
    Restore& operator=(const Restore&) = delete;

  private:
    T& var_;
    T old_;
};

}  // namespace

EvalResult EvaluateInProcess(const EvalRequest& request, EvalSink& sink, const EvalSteps* steps) {
    EvalResult result;
    SinkList list(sink, request.FieldFilter < 0);
    bool done = false;
    Restore<bool> workaround(PluginErrorsWorkaround, request.ErrorsWorkaround);
    struct Reset {
        ExceptionReporter reporter;
        CallObserver observer;
        PauseObserver pause;
        ~Reset() {
            SetExceptionReporter(std::move(reporter));
            SetCallObserver(std::move(observer));
            SetPauseObserver(std::move(pause));
        }
    } reset{SetExceptionReporter([&sink](const std::wstring& message) { sink.Exception(message); }),
            SetCallObserver([&sink](const wchar_t* call, int field, int unit) {
                const bool named =
                    field >= 0 && field < FieldCount && wcscmp(call, L"ContentGetSupportedField") != 0;
                sink.Calling(call, field, unit, named ? Fields[field].fName : std::wstring());
            }),
            SetPauseObserver([&] {
                done = true;
                result.value = list.value;
                sink.Done(result);
            })};
    // The plugin's output, unless this process captures it already (the evaluation process).
    std::unique_ptr<OutputCapture> capture;
    if (!OutputCapture::Active())
        capture = std::make_unique<OutputCapture>([&sink](const std::wstring& line) { sink.Output(line); }, false);
    // The list mode with a field filter evaluates exactly what the one-value mode does.
    struct Run {
        const EvalRequest& request;
        SinkList& list;
        EvalResult& result;
        const EvalSteps* steps;
        std::exception_ptr error;  // goes on to the caller, from whatever thread it came
        static void Main(void* p) {
            auto* r = static_cast<Run*>(p);
            const EvalRequest& q = r->request;
            try {
                GetPluginFields(q.PluginPath, q.TestFileName, q.IniPath, &r->list, q.ReadFullText, q.FieldFilter,
                                q.FloatMode, &r->result.status, r->steps);
            } catch (...) {
                r->error = std::current_exception();
            }
        }
    } run{request, list, result, steps, nullptr};
    sys::RunOnCallingThread(Run::Main, &run);
    if (run.error) std::rethrow_exception(run.error);
    capture.reset();  // what came with the freeing of the library, and a last unended line
    result.value = list.value;
    // Without the pause (no library, a missing export, a failed set-up) Done comes last.
    if (!done) sink.Done(result);
    return result;
}
