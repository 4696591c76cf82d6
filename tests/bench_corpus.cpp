// Prints what a run over a corpus costs: 1000 small files through a two-field plugin, as
// `vexlorc fields` runs them with one evaluation process and with one per core, beside the
// floor (one load in this process asking every file, as the host's file list does) and beside
// a load for every file (--reload-each); and how much faster every core makes a plugin whose
// calls take 1 ms each.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "plugin/ContentPlugin.h"
#include "plugin/wdxProc.h"
#include "sys/Main.h"
#include "sys/ProcessInfo.h"
#include "tests/bench_support.h"
#include "tests/test_support.h"

namespace {

using bench::Median;
using bench::Now;

constexpr int Files = 1000;
constexpr int ReloadFiles = 40;  // a load of its own costs the pause each: a share of the corpus tells it
// Every evaluation process costs a start (under Wine some 100 ms, side by side with the
// others) and ends with the pause before the freeing and a look for late crashes (some
// 200 ms): the calls of 1 ms are many enough that these are a small part of what is
// measured, as over a real corpus (one job takes some 25 s under Wine).
constexpr int SlowFiles = 12000;

const char kTwoFields[] =
    "field\tName\t8\nfield\tSize\t2\nvalue\t0\t0\t8\tname\tthis\nvalue\t1\t0\t2\ti64\t5\n";

// The floor: one load in this process, every file's two fields asked, the closing call, the
// pause and the freeing once.
double Floor(const std::wstring& plugin, const std::vector<std::wstring>& files, const std::wstring& ini) {
    const double t0 = Now();
    ContentPlugin p;
    if (!p.Load(plugin) || p.SetUp(ini) != ContentPlugin::Setup::Ready) return -1;
    p.Enumerate();
    for (const std::wstring& f : files) {
        std::u16string wide = sys::ToUtf16(f);
        std::string ansi = PluginAnsiName(f);
        for (int field = 0; field < p.FieldCount; ++field)
            p.CallValue(wide.data(), ansi.data(), field, 0, p.buffers().Zeroed(PluginBuffers::Value));
    }
    p.Unload();
    return Now() - t0;
}

// Rounds of the fixture's spin loop in 1 ms, measured once in this process on the fixture
// itself, so that every evaluation process does the same work (each measuring for itself
// while the others start varied by half).
unsigned long long SpinRoundsPerMs(const std::wstring& plugin, const std::wstring& script, const std::wstring& file,
                                   const std::wstring& ini) {
    constexpr unsigned long long Rounds = 20000000;
    bench::WriteBytes(script, std::string(kTwoFields) + "fault\tvalue:0:*\tspin:" + std::to_string(Rounds) + "\n");
    ContentPlugin p;
    if (!p.Load(plugin) || p.SetUp(ini) != ContentPlugin::Setup::Ready) return 0;
    p.Enumerate();
    std::u16string wide = sys::ToUtf16(file);
    std::string ansi = PluginAnsiName(file);
    std::vector<double> ms;
    for (int run = 0; run < 5; ++run) {
        const double t0 = Now();
        p.CallValue(wide.data(), ansi.data(), 0, 0, p.buffers().Zeroed(PluginBuffers::Value));
        ms.push_back(Now() - t0);
    }
    p.Unload();
    const double m = Median(ms);
    return static_cast<unsigned long long>(static_cast<double>(Rounds) / (m > 0 ? m : 1));
}

// The whole command, as its user waits for it; -1 when it failed.
double Command(const std::wstring& options, const std::wstring& plugin, const std::wstring& folder, size_t rows) {
    const double t0 = Now();
    const ProgramResult r =
        RunVexlorc(L"fields --format tsv " + options + L" " + Quoted(plugin) + L" " + Quoted(folder));
    const double ms = Now() - t0;
    if (r.exitCode != 0 || SplitLines(r.out).size() != rows) {
        std::printf("  (vexlorc fields %ls failed: exit %lu, %zu lines)\n%s", options.c_str(), r.exitCode,
                    SplitLines(r.out).size(), r.err.c_str());
        return -1;
    }
    return ms;
}

double MedianOf(int runs, const std::function<double()>& f) {
    std::vector<double> v;
    for (int i = 0; i < runs; ++i) {
        const double ms = f();
        if (ms < 0) return -1;
        v.push_back(ms);
    }
    return Median(v);
}

}  // namespace

int ProgramMain(int, wchar_t**) {
    const std::wstring sep(1, sys::PathSeparator());
    const std::wstring tmp = bench::TempFolder(L"vx_bench_corpus");
    const std::wstring folder = tmp + sep + L"corpus", few = tmp + sep + L"few", many = tmp + sep + L"many";
    sys::MakeFolder(folder);
    sys::MakeFolder(few);
    sys::MakeFolder(many);
    const int cores = sys::UsableProcessors();
    std::vector<std::wstring> shares;  // the slow files in one folder per core, for the peer
    for (int k = 0; k < cores; ++k) {
        shares.push_back(tmp + sep + L"share" + std::to_wstring(k));
        sys::MakeFolder(shares.back());
    }
    std::vector<std::wstring> files;
    for (int i = 0; i < SlowFiles; ++i) {
        wchar_t name[32];
        swprintf(name, 32, L"file%05d.txt", i);
        const std::string bytes = "a small test file, number " + std::to_string(i) + "\r\n";
        if (i < Files) {
            files.push_back(folder + sep + name);
            bench::WriteBytes(files.back(), bytes);
        }
        if (i < ReloadFiles) bench::WriteBytes(few + sep + name, bytes);
        bench::WriteBytes(many + sep + name, bytes);
        bench::WriteBytes(shares[static_cast<size_t>(i % cores)] + sep + name, bytes);
    }
    const std::wstring script = tmp + sep + L"script.txt", ini = tmp + sep + L"ContPlug.ini";
    bench::WriteBytes(script, kTwoFields);
    sys::SetEnv(L"VXFX_SCRIPT", script.c_str());
    const std::wstring plugin = FixturePath(L"scriptable");
    bool ok = true;

    const unsigned long long spinPerMs = SpinRoundsPerMs(plugin, script, files[0], ini);
    bench::WriteBytes(script, kTwoFields);
    const double floor = MedianOf(3, [&] { return Floor(plugin, files, ini); });
    const double one = MedianOf(3, [&] { return Command(L"--jobs 1", plugin, folder, 2 * Files); });
    const double all = MedianOf(3, [&] { return Command(L"", plugin, folder, 2 * Files); });
    const double reload =
        MedianOf(1, [&] { return Command(L"--jobs 1 --reload-each", plugin, few, 2 * ReloadFiles); });
    ok = floor > 0 && one > 0 && all > 0 && reload > 0;
    std::printf("%d files x 2 fields, median of 3 runs (vexlorc: the whole command):\n", Files);
    std::printf("  one load in this process (the floor)  %9.1f ms  %6.3f ms a file\n", floor, floor / Files);
    std::printf("  vexlorc fields --jobs 1               %9.1f ms  %6.3f ms a file; our own %6.3f ms a file\n", one,
                one / Files, (one - floor) / Files);
    std::printf("  vexlorc fields (%2d jobs)              %9.1f ms  %6.3f ms a file\n", cores, all, all / Files);
    std::printf("  vexlorc fields --reload-each, %d files %8.1f ms  %6.1f ms a file\n", ReloadFiles, reload,
                reload / ReloadFiles);

    // calls of 1 ms of the processor's work (as parsing a file is): what every core gives
    bench::WriteBytes(script, std::string(kTwoFields) + "fault\tvalue:*:*\tspin:" + std::to_string(spinPerMs) + "\n");
    const double slowOne = MedianOf(1, [&] { return Command(L"--jobs 1", plugin, many, 2 * SlowFiles); });
    const double slowAll = MedianOf(1, [&] { return Command(L"", plugin, many, 2 * SlowFiles); });
    // the peer of every core: one whole command per core at once, each over its share
    const double t0 = Now();
    std::vector<std::thread> peers;
    std::vector<double> peerMs(static_cast<size_t>(cores));
    for (int k = 0; k < cores; ++k)
        peers.emplace_back([&, k] {
            const size_t rows = 2 * static_cast<size_t>(SlowFiles / cores + (k < SlowFiles % cores ? 1 : 0));
            peerMs[static_cast<size_t>(k)] = Command(L"--jobs 1", plugin, shares[static_cast<size_t>(k)], rows);
        });
    for (std::thread& t : peers) t.join();
    const double slowPeer = Now() - t0;
    ok = ok && spinPerMs > 0 && slowOne > 0 && slowAll > 0 &&
         std::all_of(peerMs.begin(), peerMs.end(), [](double ms) { return ms > 0; });
    std::printf("%d files x 2 fields, calls of 1 ms of work each (%llu rounds of the fixture's loop):\n", SlowFiles,
                spinPerMs);
    std::printf("  vexlorc fields --jobs 1               %9.1f ms\n", slowOne);
    std::printf("  vexlorc fields (%2d jobs)              %9.1f ms  %.1f x one job (goal: %.1f x)\n", cores, slowAll,
                slowOne / slowAll, 0.7 * cores);
    std::printf("  %2d whole commands at once, a share each %7.1f ms  %.1f x one job (the peer)\n", cores, slowPeer,
                slowOne / slowPeer);

    sys::SetEnv(L"VXFX_SCRIPT", nullptr);
    sys::RemoveTree(tmp + sep);
    return ok ? 0 : 1;
}
