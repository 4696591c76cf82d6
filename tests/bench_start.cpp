// Prints what the window's start costs the user: from the process start, as a user starts
// it, until the main window is visible with the saved plugin's rows in its field list
// (a plugin of 200 fields x 3 units, and one of a single field), with the small evaluation
// program beside the window and with the window copied alone; beside it the same start of
// a bare Win32 window with one list view showing as many rows (bare_window.exe), and the
// peak resident memory (working set) of each. Starts alternate, so that a machine that
// changes pace meets all of them alike; medians of the runs.
//   bench_start [--runs N]
// Needs a display (Xvfb).
#include <windows.h>
#include <commctrl.h>
#include <psapi.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "plugin/wdxProc.h"
#include "tests/bench_support.h"

namespace {

using bench::Median;
using bench::Now;

struct Found {
    DWORD pid;
    HWND list;
};

BOOL CALLBACK FindList(HWND h, LPARAM lp) {
    auto* f = reinterpret_cast<Found*>(lp);
    wchar_t cls[64];
    GetClassNameW(h, cls, 64);
    if (wcscmp(cls, WC_LISTVIEWW) != 0) return TRUE;
    f->list = h;
    return FALSE;
}

// The visible top-level window of the process that holds a list view: that list view.
BOOL CALLBACK FindMain(HWND h, LPARAM lp) {
    auto* f = reinterpret_cast<Found*>(lp);
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    if (pid != f->pid || !IsWindowVisible(h)) return TRUE;
    EnumChildWindows(h, FindList, lp);
    return f->list == nullptr;
}

struct Start {
    double ms = 0;           // process start -> shown with the rows
    double peakMb = 0;       // the process's peak working set meanwhile
    bool ok = false;
    std::string why;  // when not ok: how the wait ended
};

// Starts the program as a user does (its folder current) and waits until its window shows
// `rows` rows; then closes it.
Start Run(const std::wstring& exe, const std::wstring& args, int rows) {
    Start s;
    std::wstring cmd = L"\"" + exe + L"\"" + (args.empty() ? L"" : L" " + args);
    const std::wstring folder = exe.substr(0, exe.find_last_of(L'\\'));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    const double t0 = Now();
    if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &si, &pi))
        return s;
    HWND main = nullptr;
    for (;;) {
        Found f{pi.dwProcessId, nullptr};
        EnumWindows(FindMain, reinterpret_cast<LPARAM>(&f));
        if (f.list && ListView_GetItemCount(f.list) == rows) {
            s.ms = Now() - t0;
            s.ok = true;
            main = GetAncestor(f.list, GA_ROOT);
            break;
        }
        if (WaitForSingleObject(pi.hProcess, 2) == WAIT_OBJECT_0) {
            DWORD code = 0;
            GetExitCodeProcess(pi.hProcess, &code);
            char buf[96];
            std::snprintf(buf, sizeof buf, "the process ended with 0x%08lX after %.0f ms",
                          static_cast<unsigned long>(code), Now() - t0);
            s.why = buf;
            break;
        }
        if (Now() - t0 > 60000) {
            Found f{pi.dwProcessId, nullptr};
            EnumWindows(FindMain, reinterpret_cast<LPARAM>(&f));
            s.why = f.list ? "60 s passed; its list showed " + std::to_string(ListView_GetItemCount(f.list)) + " rows"
                           : "60 s passed without its window";
            break;
        }
    }
    PROCESS_MEMORY_COUNTERS pmc{};
    pmc.cb = sizeof pmc;
    if (GetProcessMemoryInfo(pi.hProcess, &pmc, sizeof pmc))
        s.peakMb = static_cast<double>(pmc.PeakWorkingSetSize) / (1024.0 * 1024.0);
    if (main) PostMessageW(main, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(pi.hProcess, 20000) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return s;
}

struct Case {
    const char* what;
    std::wstring exe, args, script;
    int rows;
    int yardstick;  // index of the bare window's case it is compared with; -1 for those
    std::vector<double> ms, peak, ratio;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    int runs = 9;
    for (int i = 1; i < argc; ++i) {
        if (wcscmp(argv[i], L"--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, _wtoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: bench_start [--runs N]\n");
            return 64;
        }
    }
    const std::wstring bin = bench::BinDir(), root = bench::TempFolder(L"vx_bench_start");
    const std::wstring helper = root + L"\\helper", alone = root + L"\\alone", host = root + L"\\host";
    for (const std::wstring& d : {helper, alone, host}) CreateDirectoryW(d.c_str(), nullptr);
    const std::wstring plugin = bin + L"..\\fixtures\\scriptable" VX_PLUGIN_SUFFIX;
    CopyFileW((bin + VX_GUI_EXE).c_str(), (helper + L"\\" VX_GUI_EXE).c_str(), FALSE);
    CopyFileW((bin + VX_EVALUATION_PROGRAM_EXE).c_str(), (helper + L"\\" VX_EVALUATION_PROGRAM_EXE).c_str(), FALSE);
    CopyFileW((bin + VX_GUI_EXE).c_str(), (alone + L"\\" VX_GUI_EXE).c_str(), FALSE);
    const std::wstring hostExe = host + L"\\Totalcmd.exe", hostIni = host + L"\\wincmd.ini",
                       sample = host + L"\\s.txt", big = host + L"\\big.txt", one = host + L"\\one.txt";
    bench::WriteBytes(hostExe, "MZ");
    // the host registers the 32-bit name; the x64 build takes its companion
    std::wstring registered = plugin;
    if (registered.size() > 2 && registered.compare(registered.size() - 2, 2, L"64") == 0)
        registered.resize(registered.size() - 2);
    bench::WriteBytes(hostIni, "[ContentPlugins]\r\n0=" + bench::Utf8(registered) + "\r\n");
    bench::WriteBytes(sample, "abc");
    bench::WriteBytes(big, "fields\t200\t8\tbytes|KB|MB\nvalue\t*\t*\t8\ta\ta value of moderate length\n");
    bench::WriteBytes(one, "field\tSize\t2\nvalue\t*\t*\t2\ti64\t1234\n");
    const std::string settings = "[Paths]\r\nTCExe=" + bench::Utf8(hostExe) + "\r\nTCIni=" + bench::Utf8(hostIni) +
                                 "\r\nTestFile=" + bench::Utf8(sample) + "\r\n[Window]\r\nTabS=scriptable\r\n";
    const std::wstring settingsName = std::wstring(VX_GUI_EXE).substr(0, wcslen(VX_GUI_EXE) - 4) + L".ini";

    std::vector<Case> cases = {
        {"a bare window, 600 rows", bin + L"bare_window.exe", L"600", L"", 600, -1, {}, {}, {}},
        {"the window, 200 x 3 plugin, evaluation program beside", helper + L"\\" VX_GUI_EXE, L"", big, 600, 0, {},
         {}, {}},
        {"the window, 200 x 3 plugin, copied alone", alone + L"\\" VX_GUI_EXE, L"", big, 600, 0, {}, {}, {}},
        {"a bare window, 1 row", bin + L"bare_window.exe", L"1", L"", 1, -1, {}, {}, {}},
        {"the window, one-field plugin, evaluation program beside", helper + L"\\" VX_GUI_EXE, L"", one, 1, 3, {},
         {}, {}},
        {"the window, one-field plugin, copied alone", alone + L"\\" VX_GUI_EXE, L"", one, 1, 3, {}, {}, {}},
    };
    bool ok = true;
    for (int run = 0; ok && run <= runs; ++run) {  // the first round warms up
        for (Case& c : cases) {
            if (!c.script.empty()) {
                SetEnvironmentVariableW(L"VXFX_SCRIPT", c.script.c_str());
                bench::WriteBytes(c.exe.substr(0, c.exe.find_last_of(L'\\') + 1) + settingsName, settings);
            }
            const Start s = Run(c.exe, c.args, c.rows);
            if (!s.ok) {
                std::fprintf(stderr, "bench_start: %s never showed %d rows (run %d: %s)\n", c.what, c.rows, run,
                             s.why.c_str());
                ok = false;
                break;
            }
            if (run == 0) continue;
            c.ms.push_back(s.ms);
            c.peak.push_back(s.peakMb);
            if (c.yardstick >= 0) c.ratio.push_back(s.ms / cases[static_cast<size_t>(c.yardstick)].ms.back());
        }
    }
    if (ok) {
        std::printf("start-up: process start -> main window shown with the saved plugin's rows, median of %d runs:\n",
                    runs);
        for (const Case& c : cases) {
            std::printf("  %-56s %7.1f ms  peak memory %5.1f MB", c.what, Median(c.ms), Median(c.peak));
            if (!c.ratio.empty()) std::printf("  %.2f x the bare window", Median(c.ratio));
            std::printf("\n");
        }
        // the plugin's own time in each case, measured here: its calls, as the window makes them
        for (const Case* c : {&cases[1], &cases[4]}) {
            SetEnvironmentVariableW(L"VXFX_SCRIPT", c->script.c_str());
            std::vector<double> inside;
            for (int i = 0; i < 5; ++i) {
                MemoryList list;
                EvalStatus st;
                {
                    ContentPlugin evaluated;
                    GetPluginFields(evaluated, plugin, sample, L"C:\\ContPlug.ini", &list, false, -1, 0, &st);
                }
                inside.push_back(static_cast<double>(st.pluginTicks) * bench::TickMs());
            }
            std::printf("  the plugin's own time, %d row%s: %.2f ms\n", c->rows, c->rows == 1 ? "" : "s",
                        Median(inside));
        }
    }
    for (const std::wstring& d : {helper, alone, host}) {
        WIN32_FIND_DATAW fd;
        HANDLE h = FindFirstFileW((d + L"\\*").c_str(), &fd);
        if (h != INVALID_HANDLE_VALUE) {
            do DeleteFileW((d + L"\\" + fd.cFileName).c_str());
            while (FindNextFileW(h, &fd));
            FindClose(h);
        }
        RemoveDirectoryW(d.c_str());
    }
    RemoveDirectoryW(root.c_str());
    return ok ? 0 : 1;
}
