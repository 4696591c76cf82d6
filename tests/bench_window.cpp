// Prints what the main window's real path costs: the real TForm1, shown, a click in the
// plugin list selects a plugin of 200 fields x 3 units, and the time runs until all 600
// rows are in the field list and painted. Split into the time inside plugin calls, the
// fixed pause before the library is freed, and our own share (the rest), median of runs;
// beside it the time the window's thread was busy rather than waiting. Picks are half a
// second apart, as a user reads the rows in between; in the evaluation process the same
// pick is also timed at once after the previous evaluation ("picked at once").
//   bench_window [--runs N] [--mode in-process|process]
// Needs a display (Xvfb). Without --mode both ways are measured: in this process, and in the
// evaluation process started ahead as the window keeps it (the window's default).
#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "app/UFormMain.h"
#include "settings/IniFile.h"
#include "tests/bench_support.h"

namespace {

constexpr DWORD PickMs = 500;  // between two picks, as a user reads the rows

enum class EvalMode { InProcess, Process };

struct Options {
    std::vector<EvalMode> modes{EvalMode::InProcess, EvalMode::Process};
    int runs = 15;
};

bool ParseOptions(int argc, wchar_t** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::wstring a = argv[i];
        if (a == L"--runs" && i + 1 < argc) {
            o.runs = std::max(1, _wtoi(argv[++i]));
        } else if (a == L"--mode" && i + 1 < argc) {
            const std::wstring m = argv[++i];
            if (m == L"in-process")
                o.modes = {EvalMode::InProcess};
            else if (m == L"process")
                o.modes = {EvalMode::Process};
            else
                return false;
        } else {
            return false;
        }
    }
    return true;
}

const wchar_t* ModeName(EvalMode m) {
    switch (m) {
        case EvalMode::InProcess:
            return L"in-process";
        case EvalMode::Process:
            return L"evaluation process";
    }
    return L"?";
}

using bench::Median;

// "median (fastest)": on a shared machine the fastest run shows what the path itself costs.
void Print(const char* what, const std::vector<double>& v) {
    std::printf("  %-16s %8.2f ms  (fastest %.2f ms)\n", what, Median(v),
                *std::min_element(v.begin(), v.end()));
}

// A click in the plugin list: the selection and its notification.
void Select(TForm1& form, int i) {
    SendMessageW(form.ListBox1->hwnd, LB_SETCURSEL, static_cast<WPARAM>(i), 0);
    SendMessageW(GetParent(form.ListBox1->hwnd), WM_COMMAND, MAKEWPARAM(idListBox1, LBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(form.ListBox1->hwnd));
}

LONGLONG Ticks() {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t.QuadPart;
}

// Pumps messages until the field list holds `rows` rows (the time then in *filled), then
// paints it; false on timeout. *busy adds the ticks the window's thread spent handling
// messages (rows, list, paint) rather than waiting for them.
bool WaitForRows(TForm1& form, int rows, DWORD timeoutMs, LARGE_INTEGER* filled, LONGLONG* busy) {
    const DWORD start = GetTickCount();
    while (form.RowCount() != rows) {
        if (GetTickCount() - start > timeoutMs) return false;
        const LONGLONG t = Ticks();
        ui::ProcessMessages();
        *busy += Ticks() - t;
        // wait for the next message rather than spin: the evaluation needs the processor
        if (form.RowCount() != rows) MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
    }
    QueryPerformanceCounter(filled);
    UpdateWindow(form.ListView1->hwnd);
    *busy += Ticks() - filled->QuadPart;
    return true;
}

// Pumps messages for a while, as the window does while its user reads.
void PumpFor(DWORD ms) {
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < ms) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        ui::ProcessMessages();
    }
}

// Pumps messages until the field list's evaluation has ended; false on timeout.
bool WaitIdle(TForm1& form, DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    while (form.Evaluating()) {
        if (GetTickCount() - start > timeoutMs) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        ui::ProcessMessages();
    }
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    Options opt;
    if (!ParseOptions(argc, argv, opt)) {
        std::fprintf(stderr, "usage: bench_window [--runs N] [--mode in-process|process]\n");
        return 64;
    }
    CoInitialize(nullptr);
    ui::AppTitle() = L"WDX Vexlor";

    const std::wstring bin = bench::BinDir(), dir = bench::TempFolder(L"vx_bench_window");
    const std::wstring script = dir + L"\\script.txt", hostExe = dir + L"\\Totalcmd.exe",
                       hostIni = dir + L"\\wincmd.ini", settings = dir + L"\\vx.ini",
                       sample = dir + L"\\s.txt";
    bench::WriteBytes(script, "fields\t200\t8\tbytes|KB|MB\nvalue\t*\t*\t8\ta\ta value of moderate length\n");
    SetEnvironmentVariableW(L"VXFX_SCRIPT", script.c_str());
    bench::WriteBytes(hostExe, "MZ");
    // the host registers the 32-bit names; the x64 build takes their companions
    bench::WriteBytes(hostIni, "[ContentPlugins]\r\n0=" + bench::Utf8(bin + L"..\\fixtures\\filefacts.wdx") +
                            "\r\n1=" + bench::Utf8(bin + L"..\\fixtures\\scriptable.wdx") + "\r\n");
    bench::WriteBytes(sample, "abc");
    const std::wstring redirect = DefaultSettingsFile();
    bench::WriteBytes(redirect, "[Paths]\r\nRedirectIni=" + bench::Utf8(settings) + "\r\n");

    LARGE_INTEGER freq;
    QueryPerformanceFrequency(&freq);
    const double ms = 1000.0 / static_cast<double>(freq.QuadPart);
    bool ok = true;
    for (EvalMode mode : opt.modes) {
        bench::WriteBytes(settings, "[Paths]\r\nTCExe=" + bench::Utf8(hostExe) + "\r\nTCIni=" + bench::Utf8(hostIni) +
                                 "\r\nTestFile=" + bench::Utf8(sample) +
                                 "\r\n[Opt]\r\nInProcess=" + (mode == EvalMode::InProcess ? "1" : "0") +
                                 "\r\n[Window]\r\nTabS=filefacts\r\n");
        std::vector<double> total, inside, pause, own, paint, busy, memory, atOnce;
        int rows = 0;
        {
            TForm1 form({});
            form.Show();
            ui::ProcessMessages();
            ok = WaitIdle(form, 30000);
            if (form.ListCount() != 2) {
                std::fprintf(stderr, "bench_window: the plugin list holds %d entries, not 2\n",
                             form.ListCount());
                ok = false;
            }
            for (int run = 0; ok && run < opt.runs + 1; ++run) {  // the first run warms up
                Select(form, 0);  // from the small plugin, as a user switching between plugins
                if (!WaitIdle(form, 30000)) ok = false;
                PumpFor(PickMs);  // a user reads before the next pick
                LARGE_INTEGER t0, t1, t2;
                QueryPerformanceCounter(&t0);
                Select(form, 1);
                LONGLONG handling = Ticks() - t0.QuadPart;
                ok = ok && WaitForRows(form, 600, 60000, &t1, &handling);
                QueryPerformanceCounter(&t2);
                ok = ok && WaitIdle(form, 30000);  // the status arrives with the last record
                if (!ok) break;
                rows = form.RowCount();
                const EvalStatus& st = form.LastStatus();
                if (run == 0) continue;
                const double all = static_cast<double>(t2.QuadPart - t0.QuadPart) * ms;
                total.push_back(all);
                inside.push_back(static_cast<double>(st.pluginTicks) * ms);
                pause.push_back(static_cast<double>(st.pauseTicks) * ms);
                own.push_back(all - inside.back() - pause.back());
                paint.push_back(static_cast<double>(t2.QuadPart - t1.QuadPart) * ms);
                busy.push_back(static_cast<double>(handling) * ms);
                if (mode != EvalMode::Process) continue;
                // the same pick at once after the previous evaluation: the process started
                // ahead for it may not be ready yet
                Select(form, 0);
                ok = ok && WaitIdle(form, 30000);
                QueryPerformanceCounter(&t0);
                Select(form, 1);
                LONGLONG ignored = 0;
                ok = ok && WaitForRows(form, 600, 60000, &t1, &ignored) && WaitIdle(form, 30000);
                QueryPerformanceCounter(&t2);
                atOnce.push_back(static_cast<double>(t1.QuadPart - t0.QuadPart) * ms);
            }
            // the same evaluation into memory, for comparison: what the window adds is the rest
            if (ok && memory.empty() && mode == EvalMode::InProcess) {
                const std::wstring plugin = form.GetSelectedPlugin(), ini = form.GetContPlugIni();
                for (int run = 0; run < opt.runs + 1; ++run) {
                    MemoryList list;
                    EvalStatus st;
                    LARGE_INTEGER t0, t1;
                    QueryPerformanceCounter(&t0);
                    GetPluginFields(plugin, sample, ini, &list, false, -1, 0, &st);
                    QueryPerformanceCounter(&t1);
                    if (run == 0) continue;
                    memory.push_back(
                        static_cast<double>(t1.QuadPart - t0.QuadPart - st.pluginTicks - st.pauseTicks) * ms);
                }
            }
            form.Destroy();
        }
        if (!ok || total.empty()) {
            std::fprintf(stderr, "bench_window: the field list never held the 600 rows (%ls)\n",
                         ModeName(mode));
            break;
        }
        std::printf(
            "main window, select a plugin of 200 fields x 3 units -> %d rows shown (%ls), median of %d "
            "runs:\n",
            rows, ModeName(mode), static_cast<int>(total.size()));
        Print("total", total);
        Print("inside plugin", inside);
        Print("unload pause", pause);
        Print("own time", own);
        Print("  of which paint", paint);
        Print("window thread busy", busy);  // handling the pick, the rows, the list and its paint
        if (!atOnce.empty()) Print("picked at once", atOnce);
        if (!memory.empty()) Print("own, into memory", memory);  // the same evaluation without the window
    }
    DeleteFileW(redirect.c_str());
    for (const std::wstring& f : {script, hostExe, hostIni, settings, sample}) DeleteFileW(f.c_str());
    RemoveDirectoryW(dir.c_str());
    CoUninitialize();
    return ok ? 0 : 1;
}
