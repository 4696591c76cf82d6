#include "plugin/Builds.h"

#include "sys/LibraryInfo.h"

namespace {

constexpr wchar_t Companion[] = L"64";

bool EndsWithCompanion(const std::wstring& path) {
    return path.size() > 2 && path.compare(path.size() - 2, 2, Companion) == 0;
}

class RowCollector : public EvalSink {
  public:
    void Row(const FieldRow& row, const RowInfo& info) override { rows.push_back({row, info}); }
    void Exception(const std::wstring& message) override { exceptions.push_back(message); }
    std::vector<RowRecord> rows;
    std::vector<std::wstring> exceptions;
};

}  // namespace

PluginBuilds BuildsOf(const std::wstring& plugin) {
    if (EndsWithCompanion(plugin)) return {plugin.substr(0, plugin.size() - 2), plugin};
    return {plugin, plugin + Companion};
}

constexpr int ProgramBits = static_cast<int>(sizeof(void*) * 8);

std::wstring OtherWidth(const std::wstring& library) {
    const int bits = LibraryBits(library);
    if (bits == 0 || bits == ProgramBits) return L"";
    return L"a " + std::to_wstring(bits) + L"-bit library: a " + std::to_wstring(ProgramBits) +
           L"-bit process cannot load it";
}

std::wstring CannotEvaluate(const std::wstring& library) {
    if (LibraryBits(library) > ProgramBits)
        return L"this 32-bit program cannot load the 64-bit library \"" + library +
               L"\": the x64 build evaluates both builds";
    return L"";
}

BuildsRun EvaluateBuilds(const EvalRequest& request, void* stopEvent) {
    const PluginBuilds builds = BuildsOf(request.PluginPath);
    BuildsRun run;
    auto evaluate = [&](const std::wstring& plugin, EvalResult& result, std::vector<RowRecord>& rows,
                        std::vector<std::wstring>& exceptions) {
        EvalRequest r = request;
        r.PluginPath = plugin;
        r.FieldFilter = -1;
        RowCollector sink;
        result = EvaluateInChild(r, sink, stopEvent);
        rows = std::move(sink.rows);
        exceptions = std::move(sink.exceptions);
    };
    evaluate(builds.x86, run.x86, run.x86Rows, run.x86Exceptions);
    evaluate(builds.x64, run.x64, run.x64Rows, run.x64Exceptions);
    run.diff = DiffRows(run.x86Rows, run.x64Rows);
    return run;
}
