// Prints what one evaluation of a 200-field x 3-unit plugin costs, split into the time
// inside plugin calls, the fixed pause before the library is freed, and our own share.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "plugin/wdxProc.h"

int wmain() {
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    const std::wstring script = std::wstring(tmp) + L"vx_bench_script.txt";
    const char text[] = "fields\t200\t8\tbytes|KB|MB\nvalue\t*\t*\t8\ta\ta value of moderate length\n";
    HANDLE h = CreateFileW(script.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD done;
    WriteFile(h, text, sizeof text - 1, &done, nullptr);
    CloseHandle(h);
    SetEnvironmentVariableW(L"VXFX_SCRIPT", script.c_str());

    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring dir(exe);
    dir.resize(dir.find_last_of(L'\\') + 1);
    const std::wstring plugin = dir + L"..\\fixtures\\scriptable" VX_PLUGIN_SUFFIX;

    LARGE_INTEGER freq;
    QueryPerformanceFrequency(&freq);
    const double ms = 1000.0 / static_cast<double>(freq.QuadPart);
    const int runs = 20;
    std::vector<double> total, inside, pause, own;
    MemoryList list;
    for (int i = 0; i < runs; ++i) {
        EvalStatus st;
        LARGE_INTEGER t0, t1;
        QueryPerformanceCounter(&t0);
        GetPluginFields(plugin, L"C:\\bench.txt", L"C:\\ContPlug.ini", &list, false, -1, 0, &st);
        QueryPerformanceCounter(&t1);
        const double all = static_cast<double>(t1.QuadPart - t0.QuadPart) * ms;
        total.push_back(all);
        inside.push_back(static_cast<double>(st.pluginTicks) * ms);
        pause.push_back(static_cast<double>(st.pauseTicks) * ms);
        own.push_back(all - inside.back() - pause.back());
    }
    DeleteFileW(script.c_str());
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("evaluation of 200 fields x 3 units (%zu rows), median of %d runs:\n", list.rows.size(),
                runs);
    std::printf("  total            %8.2f ms\n", median(total));
    std::printf("  inside plugin    %8.2f ms\n", median(inside));
    std::printf("  unload pause     %8.2f ms\n", median(pause));
    std::printf("  own overhead     %8.2f ms\n", median(own));
    return list.rows.size() == 600 ? 0 : 1;
}
