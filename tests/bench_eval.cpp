// Prints what one evaluation of a 200-field x 3-unit plugin costs, split into the time
// inside plugin calls, the fixed pause before the library is freed, and our own share;
// the same evaluation in the separate evaluation process (until every row is there, and
// until that process has ended); and our own share beside a slow plugin there.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/Supervise.h"
#include "plugin/Evaluate.h"
#include "plugin/FieldsRole.h"
#include "plugin/wdxProc.h"
#include "sys/Library.h"
#include "sys/Main.h"
#include "sys/Process.h"
#include "tests/bench_support.h"

namespace {

using bench::Median;
using bench::Now;

// Counts rows and notes when the last plugin call returned.
struct TimingSink : EvalSink {
    size_t rows = 0;
    double doneAt = 0;
    void Row(const FieldRow&, const RowInfo&) override { ++rows; }
    void Exception(const std::wstring&) override {}
    void Calling(const wchar_t*, int, int, const std::wstring&) override {}
    void Done(const EvalResult&) override { doneAt = Now(); }
};

}  // namespace

int ProgramMain(int, wchar_t**) {
    const double tickMs = bench::TickMs();

    const std::wstring tmp = bench::TempFolder(L"vx_bench_eval"), sep(1, sys::PathSeparator());
    const std::wstring script = tmp + sep + L"script.txt", testFile = tmp + sep + L"bench.txt",
                       ini = tmp + sep + L"ContPlug.ini";
    bench::WriteBytes(script, "fields\t200\t8\tbytes|KB|MB\nvalue\t*\t*\t8\ta\ta value of moderate length\n");
    sys::SetEnv(L"VXFX_SCRIPT", script.c_str());

    const std::wstring dir = bench::BinDir();
    const std::wstring plugin = dir + L".." + sep + L"fixtures" + sep + L"scriptable" VX_PLUGIN_SUFFIX;

    const int runs = 20;
    std::vector<double> total, inside, pause, own;
    MemoryList list;
    for (int i = 0; i < runs; ++i) {
        EvalStatus st;
        const double t0 = Now();
        {
            ContentPlugin evaluated;
            GetPluginFields(evaluated, plugin, testFile, ini, &list, false, -1, 0, &st);
        }
        const double all = Now() - t0;
        total.push_back(all);
        inside.push_back(static_cast<double>(st.pluginTicks) * tickMs);
        pause.push_back(static_cast<double>(st.pauseTicks) * tickMs);
        own.push_back(all - inside.back() - pause.back());
    }
    std::printf("evaluation of 200 fields x 3 units (%zu rows), median of %d runs:\n", list.rows.size(),
                runs);
    std::printf("  total            %8.2f ms\n", Median(total));
    std::printf("  inside plugin    %8.2f ms\n", Median(inside));
    std::printf("  unload pause     %8.2f ms\n", Median(pause));
    std::printf("  own overhead     %8.2f ms\n", Median(own));
    bool ok = list.rows.size() == 600;

    EvalRequest request;
    request.PluginPath = plugin;
    request.TestFileName = testFile;
    request.IniPath = ini;
    std::vector<double> toDone, toEnd;
    for (int i = 0; i < runs; ++i) {
        TimingSink sink;
        const double t0 = Now();
        const EvalResult r = EvaluateInChild(request, sink);
        toEnd.push_back(Now() - t0);
        toDone.push_back(sink.doneAt - t0);
        ok = ok && r.end == EvalResult::Finished && sink.rows == 600;
    }
    std::printf("the same in the evaluation process, median of %d runs:\n", runs);
    std::printf("  every row there  %8.2f ms   (in this process: %.2f ms with the pause)\n", Median(toDone),
                Median(total));
    std::printf("  process ended    %8.2f ms   (pause, freeing and a look for late crashes)\n",
                Median(toEnd));
    SetEvalSpareProcess(true);
    std::vector<double> warm;
    for (int i = 0; i < runs; ++i) {
        sys::SleepMs(300);  // as between two picks in the window: the spare process has started meanwhile
        TimingSink sink;
        const double t0 = Now();
        const EvalResult r = EvaluateInChild(request, sink);
        warm.push_back(sink.doneAt - t0);
        ok = ok && r.end == EvalResult::Finished && sink.rows == 600;
    }
    SetEvalSpareProcess(false);
    std::printf("  every row there  %8.2f ms   with a process started ahead (the window's way)\n",
                Median(warm));
    // The load alone, in this process: the records' arrival in this process does not tell it
    // (natively the child's records of the load and of the next call come in one wake-up).
    std::vector<double> loading;
    for (int i = 0; i < runs; ++i) {
        const double t0 = Now();
        sys::Library lib = sys::Library::Load(plugin);
        loading.push_back(Now() - t0);
        ok = ok && lib;
    }
    std::printf("    of it, loading the library about %.2f ms (loaded alone in this process)\n", Median(loading));
    // A bare start and end of each program that can serve as the evaluation process (with
    // no request it ends at once): the small one beside the window, the window itself (its
    // role when copied alone), the console front.
    const struct {
        const wchar_t* what;
        std::wstring exe;
    } programs[] = {
        {L"the evaluation program", engine::EvaluationProgramPath()},
        {L"the window", VX_GUI_EXE[0] ? dir + VX_GUI_EXE : std::wstring()},  // Windows only
        {L"vexlorc", dir + L"vexlorc" VX_EXE_SUFFIX},
    };
    std::printf("  a bare start and end as the evaluation process:");
    bool first = true;
    for (const auto& p : programs) {
        if (p.exe.empty() || !sys::FileExists(p.exe)) continue;
        std::vector<double> start;
        for (int i = 0; i < runs; ++i) {
            sys::ChildProcess child;
            unsigned long error = 0;
            const double t0 = Now();
            if (!child.Start(p.exe, FieldsRoleArg, {}, error)) break;
            child.End(~0u);
            start.push_back(Now() - t0);
        }
        if (!start.empty()) std::printf("%s %ls %.2f ms", first ? "" : ",", p.what, Median(start));
        first = false;
    }
    std::printf("\n");

    // A slow plugin: 200 value calls of 50 ms each.
    std::string slow = "fields\t200\t1\nvalue\t*\t*\t1\ti32\t7\n";
    for (int f = 0; f < 200; ++f) slow += "fault\tvalue:" + std::to_string(f) + ":*\tsleep:50\n";
    bench::WriteBytes(script, slow);
    const int slowRuns = 3;
    std::vector<double> slowTotal, slowInside, slowOwn;
    for (int i = 0; i < slowRuns; ++i) {
        struct : TimingSink {
            double ticks = 0;
            void Row(const FieldRow&, const RowInfo& info) override {
                ++rows;
                ticks += static_cast<double>(info.ticks);
            }
        } sink;
        const double t0 = Now();
        const EvalResult r = EvaluateInChild(request, sink);
        const double all = sink.doneAt - t0;
        slowTotal.push_back(all);
        slowInside.push_back(sink.ticks * tickMs);
        slowOwn.push_back(all - sink.ticks * tickMs);
        ok = ok && r.end == EvalResult::Finished && sink.rows == 200;
    }
    std::printf("slow plugin, 200 value calls x 50 ms, evaluation process, median of %d runs:\n", slowRuns);
    std::printf("  every row there  %8.2f ms\n", Median(slowTotal));
    std::printf("  inside the calls %8.2f ms\n", Median(slowInside));
    std::printf("  own overhead     %8.2f ms   (%.2f %% of the plugin's time; process start included)\n",
                Median(slowOwn), 100.0 * Median(slowOwn) / Median(slowInside));
    sys::SetEnv(L"VXFX_SCRIPT", nullptr);
    sys::RemoveTree(tmp + sep);
    return ok ? 0 : 1;
}
