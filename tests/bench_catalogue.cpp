// Prints what LoadTcPlugins costs on a generated host ini with 300 registered plugins of all
// four kinds (~100 KB), beside the time of reading that file once, and its parts: the same load
// without the existence checks of the content libraries' companions, reading the ini into the
// structure that answers the look-ups, and the checks alone.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "host/ProfileFile.h"
#include "base/SProc.h"
#include "host/tcProc.h"
#include "tests/bench_support.h"

namespace {

size_t ReadAll(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    std::string out;
    char chunk[65536];
    DWORD n;
    while (ReadFile(h, chunk, sizeof chunk, &n, nullptr) && n) out.append(chunk, n);
    CloseHandle(h);
    return out.size();
}

}  // namespace

int wmain() {
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    const std::wstring dir = std::wstring(tmp) + L"vx_bench_catalogue\\";
    CreateDirectoryW(dir.c_str(), nullptr);
    const std::wstring ini = dir + L"wincmd.ini";
    const std::string pad(84, 'x');

    // 75 packer libraries with 4 extensions each (merged by path), 75 lister, 75 content (each
    // with a detect string) and 75 file-system plugins: 300 entries.
    std::string text = "[Configuration]\r\nInstallDir=" + bench::Utf8(dir) + "\r\n";
    text += "[PackerPlugins]\r\n";
    for (int i = 0; i < 300; ++i)
        text += "ext" + std::to_string(i) + "=279,%COMMANDER_PATH%\\plugins\\wcx\\packer" + pad +
                std::to_string(i / 4) + ".wcx\r\n";
    const std::string detect =
        "EXT=\"JPG\" | EXT=\"PNG\" | EXT=\"GIF\" | EXT=\"BMP\" | EXT=\"TIF\" | EXT=\"WEBP\" | "
        "(EXT=\"TXT\" & SIZE<1000000) | FORCE | MULTIMEDIA | ([0]=\"P\" & [1]=\"K\") | EXT=\"DOCX\"";
    for (const char* section : {"ListerPlugins", "ContentPlugins"}) {
        text += std::string("[") + section + "]\r\n";
        for (int i = 0; i < 75; ++i) {
            const std::string lib = bench::Utf8(dir) + section + pad + std::to_string(i) + ".wxx";
            text += std::to_string(i) + "=" + lib + "\r\n";
            text += std::to_string(i) + "_detect=" + detect + " | EXT=\"E" + std::to_string(i) + "\"\r\n";
            if (section[0] == 'C') bench::WriteBytes(std::wstring(lib.begin(), lib.end()) + L"64", "x");
        }
    }
    text += "[FileSystemPlugins]\r\n";
    for (int i = 0; i < 75; ++i)
        text += "Network place " + std::to_string(i) + "=%COMMANDER_PATH%\\plugins\\wfx\\fs" + pad +
                std::to_string(i) + ".wfx\r\n";
    bench::WriteBytes(ini, text);

    SetTcPaths(dir + L"Totalcmd.exe", ini);
    LARGE_INTEGER freq;
    QueryPerformanceFrequency(&freq);
    const double ms = 1000.0 / static_cast<double>(freq.QuadPart);
    auto time = [&](auto&& fn) {
        LARGE_INTEGER t0, t1;
        QueryPerformanceCounter(&t0);
        fn();
        QueryPerformanceCounter(&t1);
        return static_cast<double>(t1.QuadPart - t0.QuadPart) * ms;
    };
    // The content libraries' 64-bit companions the x64 build tests for existence: a file
    // system question per plugin, beside the reading of the ini.
    std::vector<std::wstring> companions;
    for (int i = 0; i < 75; ++i)
        companions.push_back(dir + L"ContentPlugins" + std::wstring(pad.begin(), pad.end()) + std::to_wstring(i) +
                             L".wxx64");
    const int runs = 101;
    std::vector<double> load, read, checks, ratio, parse, bare, bareRatio;
    size_t bytes = 0;
    const bool companions64 = ContentCompanion64;
    for (int i = 0; i < runs; ++i) {
        read.push_back(time([&] { bytes = ReadAll(ini); }));
        load.push_back(time([] { LoadTcPlugins(); }));
        ContentCompanion64 = false;
        bare.push_back(time([] { LoadTcPlugins(); }));
        ContentCompanion64 = companions64;
        parse.push_back(time([&] { ProfileFile f(ini); }));
        checks.push_back(time([&] {
            for (const std::wstring& c : companions) FileExists(c);
        }));
        // pairwise: robust to a machine that changes pace
        ratio.push_back(load.back() / read.back());
        bareRatio.push_back(bare.back() / read.back());
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    auto fastest = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
    int kinds[4] = {};
    for (int i = 1; i <= PluginCount; ++i) ++kinds[Plugins[i].fType];
    std::printf(
        "catalogue of a %zu-byte host ini, %d entries (%d packer, %d lister, %d content, %d file-system),\n"
        "median of %d runs (fastest in parentheses):\n",
        bytes, PluginCount, kinds[fPacker], kinds[fLister], kinds[fContent], kinds[fFS], runs);
    std::printf("  LoadTcPlugins       %8.3f ms  (%.3f ms)\n", median(load), fastest(load));
    std::printf("  reading file once   %8.3f ms  (%.3f ms)\n", median(read), fastest(read));
    std::printf("  load / read         %8.2f x   (the ini is read once per load, its 679 look-ups answered from that)\n",
                median(ratio));
    std::printf("  without the companion checks %.3f ms  (%.3f ms), %.2f x the read\n", median(bare), fastest(bare),
                median(bareRatio));
    std::printf("  of it, reading the ini into its look-up structure %.3f ms  (%.3f ms)\n", median(parse),
                fastest(parse));
    if (ContentCompanion64)
        std::printf("  75 companion checks %.3f ms  (%.3f ms; whether each content library + \"64\" exists)\n",
                    median(checks), fastest(checks));

    // clean up
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((dir + L"*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do DeleteFileW((dir + fd.cFileName).c_str());
        while (FindNextFileW(h, &fd));
        FindClose(h);
    }
    RemoveDirectoryW(dir.c_str());
    const bool ok = PluginCount == 300 && kinds[fPacker] == 75 && kinds[fLister] == 75 && kinds[fFS] == 75 &&
                    kinds[fContent] == (ContentCompanion64 ? 75 : 75);
    return ok ? 0 : 1;
}
