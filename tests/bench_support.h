// What the benchmarks share: a clock in milliseconds, medians, files, UTF-8.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "sys/Clock.h"
#include "sys/Files.h"
#include "sys/Text.h"

namespace bench {

// Milliseconds per sys::Ticks tick (a QueryPerformanceCounter tick on Windows).
inline double TickMs() {
    static const double ms = sys::TicksToMs(1);
    return ms;
}

inline double Now() { return sys::NowMs(); }

inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

inline void WriteBytes(const std::wstring& path, const std::string& bytes) { sys::WriteWholeFile(path, bytes); }

// The running benchmark's folder, with its separator.
inline std::wstring BinDir() {
    std::wstring bin = sys::ProgramPath();
    while (!bin.empty() && !sys::IsSeparator(bin.back())) bin.pop_back();
    return bin;
}

// A folder of this run's own under the temp folder, made now (no separator at its end).
inline std::wstring TempFolder(const std::wstring& name) {
    std::wstring dir = sys::MakeTempFolder(name + L"_");
    if (!dir.empty()) dir.pop_back();
    return dir;
}

inline std::string Utf8(const std::wstring& s) { return sys::WideToUtf8(s); }

}  // namespace bench
