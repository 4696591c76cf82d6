// Prints what the main window's real path costs: the real TForm1, shown, a click in the
// plugin list selects a plugin of 200 fields x 3 units, and the time runs until all 600
// rows are in the field list and painted. Split into the time inside plugin calls, the
// fixed pause before the library is freed, and our own share (the rest), median of runs;
// beside it the time the window's thread was busy rather than waiting. Picks are half a
// second apart, as a user reads the rows in between; in the evaluation process the same
// pick is also timed at once after the previous evaluation ("picked at once"). And, in the
// evaluation process: a rebuilt plugin of the same size written over the selected one's
// library, until its 600 rows are shown marked, timed from the end of the write; split into
// the wait for the writes to settle and the rest (the evaluation and the window's share).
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
#include "views/ReevalWatch.h"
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

// Pumps messages until `done` holds; false on timeout.
template <class F>
bool PumpUntil(F done, DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start > timeoutMs) return false;
        ui::ProcessMessages();
        if (!done()) MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
    }
    return true;
}

// Writes a file as a build writes a library: again while a process still holds it.
bool Rewrite(const std::wstring& path, const std::string& bytes) {
    for (int i = 0; i < 500; ++i) {
        HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            DWORD done;
            const bool ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
            CloseHandle(h);
            return ok;
        }
        Sleep(10);
    }
    return false;
}

std::string ReadBytes(const std::wstring& path) {
    std::string out;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    char buf[65536];
    DWORD n;
    while (h != INVALID_HANDLE_VALUE && ReadFile(h, buf, sizeof buf, &n, nullptr) && n) out.append(buf, n);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return out;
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
                       sample = dir + L"\\s.txt", rebuilt = dir + L"\\rebuilt" + VX_PLUGIN_SUFFIX;
    const std::string build = ReadBytes(bin + L"..\\fixtures\\scriptable" + VX_PLUGIN_SUFFIX);
    Rewrite(rebuilt, build);
    bench::WriteBytes(script, "fields\t200\t8\tbytes|KB|MB\nvalue\t*\t*\t8\ta\ta value of moderate length\n");
    SetEnvironmentVariableW(L"VXFX_SCRIPT", script.c_str());
    bench::WriteBytes(hostExe, "MZ");
    // the host registers the 32-bit names; the x64 build takes their companions
    bench::WriteBytes(hostIni, "[ContentPlugins]\r\n0=" + bench::Utf8(bin + L"..\\fixtures\\filefacts.wdx") +
                            "\r\n1=" + bench::Utf8(bin + L"..\\fixtures\\scriptable.wdx") +
                            "\r\n2=" + bench::Utf8(dir + L"\\rebuilt.wdx") + "\r\n");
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
        std::vector<double> total, inside, pause, own, paint, busy, memory, atOnce, rebuildTotal, settle, afterSettle;
        int rows = 0;
        {
            TForm1 form({});
            form.Show();
            ui::ProcessMessages();
            ok = WaitIdle(form, 30000);
            if (form.ListCount() != 3) {
                std::fprintf(stderr, "bench_window: the plugin list holds %d entries, not 3\n",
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
            // a rebuild written over the selected plugin's library under the open window: the
            // values change (the script says so), so each run marks all 600 rows
            if (ok && mode == EvalMode::Process) {
                Select(form, 2);
                ok = WaitIdle(form, 30000) && form.RowCount() == 600;
                for (int run = 0; ok && run < opt.runs + 1; ++run) {
                    PumpFor(PickMs);  // no process holds the library now
                    const std::string value = "a value of moderate length, build " + std::to_string(run);
                    bench::WriteBytes(script, "fields\t200\t8\tbytes|KB|MB\nvalue\t*\t*\t8\ta\t" + value + "\n");
                    const std::wstring shown(value.begin(), value.end());  // ASCII
                    ok = Rewrite(rebuilt, build);
                    LARGE_INTEGER t0, t1;
                    QueryPerformanceCounter(&t0);  // the end of the last write
                    ok = ok && PumpUntil(
                                   [&] {
                                       return !form.Evaluating() && form.RowCount() == 600 &&
                                              form.RowText(599, 3) == shown && form.RowMark(599) == RowChange::Changed;
                                   },
                                   30000);
                    if (!ok) break;
                    UpdateWindow(form.ListView1->hwnd);
                    QueryPerformanceCounter(&t1);
                    if (run == 0) continue;
                    const LONGLONG settled = form.Reeval().SettledAt();
                    rebuildTotal.push_back(static_cast<double>(t1.QuadPart - t0.QuadPart) * ms);
                    settle.push_back(static_cast<double>(settled - t0.QuadPart) * ms);
                    afterSettle.push_back(static_cast<double>(t1.QuadPart - settled) * ms);
                }
                bench::WriteBytes(script, "fields\t200\t8\tbytes|KB|MB\nvalue\t*\t*\t8\ta\ta value of moderate length\n");
            }
            // the same evaluation into memory, for comparison: what the window adds is the rest
            if (ok && memory.empty() && mode == EvalMode::InProcess) {
                const std::wstring plugin = form.GetSelectedPlugin(), ini = form.GetContPlugIni();
                for (int run = 0; run < opt.runs + 1; ++run) {
                    MemoryList list;
                    EvalStatus st;
                    LARGE_INTEGER t0, t1;
                    QueryPerformanceCounter(&t0);
                    {
                        ContentPlugin evaluated;
                        GetPluginFields(evaluated, plugin, sample, ini, &list, false, -1, 0, &st);
                    }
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
        if (!rebuildTotal.empty()) {
            std::printf(
                "main window, a rebuilt plugin of 200 fields x 3 units written over the selected one -> its 600 "
                "rows shown marked (%ls), from the last write, median of %d runs:\n",
                ModeName(mode), static_cast<int>(rebuildTotal.size()));
            Print("total", rebuildTotal);
            Print("  writes settling", settle);    // the watch's wait after the last change it saw
            Print("  after settling", afterSettle);  // the evaluation and the window: against "total" of a pick
        }
    }
    DeleteFileW(redirect.c_str());
    for (const std::wstring& f : {script, hostExe, hostIni, settings, sample, rebuilt}) DeleteFileW(f.c_str());
    RemoveDirectoryW(dir.c_str());
    CoUninitialize();
    return ok ? 0 : 1;
}
