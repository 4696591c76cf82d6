#include "plugin/Evaluate.h"

#include <cwchar>
#include <utility>

namespace {

class SinkList : public TargetList {
  public:
    explicit SinkList(EvalSink& sink) : sink_(sink) {}
    void Clear() override {}
    void AppendRow(const std::wstring& caption, const std::array<std::wstring, 4>& subItems) override {
        AppendRowInfo(caption, subItems, RowInfo{});
    }
    void AppendRowInfo(const std::wstring& caption, const std::array<std::wstring, 4>& subItems,
                       const RowInfo& info) override {
        sink_.Row(FieldRow{caption, subItems}, info);
    }

  private:
    EvalSink& sink_;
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

EvalResult EvaluateInProcess(const EvalRequest& request, EvalSink& sink) {
    EvalResult result;
    SinkList list(sink);
    Restore<bool> workaround(PluginErrorsWorkaround, request.ErrorsWorkaround);
    struct Reset {
        ExceptionReporter reporter;
        CallObserver observer;
        ~Reset() {
            SetExceptionReporter(std::move(reporter));
            SetCallObserver(std::move(observer));
        }
    } reset{SetExceptionReporter([&sink](const std::wstring& message) { sink.Exception(message); }),
            SetCallObserver([&sink](const wchar_t* call, int field, int unit) {
                const bool named =
                    field >= 0 && field < FieldCount && wcscmp(call, L"ContentGetSupportedField") != 0;
                sink.Calling(call, field, unit, named ? Fields[field].fName : std::wstring());
            })};
    result.value = GetPluginFields(request.PluginPath, request.TestFileName, request.IniPath,
                                   request.FieldFilter < 0 ? &list : nullptr, request.ReadFullText,
                                   request.FieldFilter, request.FloatMode, &result.status);
    return result;
}
