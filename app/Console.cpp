#include "app/Console.h"

#include <algorithm>

#include "host/SProc.h"
#include "host/tcProc.h"
#include "plugin/OutputCapture.h"

// The handles as they were at start: while the plugin's output is captured, ours stays ours.
void Write(DWORD which, const std::wstring& text) {
    HANDLE h = OriginalStdHandle(which);
    DWORD mode, done;
    if (GetConsoleMode(h, &mode)) {
        WriteConsoleW(h, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
    } else {
        const std::string utf8 = WideToUtf8(text);
        WriteFile(h, utf8.data(), static_cast<DWORD>(utf8.size()), &done, nullptr);
    }
}
void Out(const std::wstring& text) { Write(STD_OUTPUT_HANDLE, text); }
void Err(const std::wstring& text) { Write(STD_ERROR_HANDLE, text); }

// Aligned columns with a dashed rule under the header; the last column is not padded.
std::wstring Columns(const std::vector<std::wstring>& head,
                     const std::vector<std::vector<std::wstring>>& rows) {
    std::vector<size_t> width(head.size());
    for (size_t c = 0; c < head.size(); ++c) width[c] = head[c].size();
    for (const auto& r : rows)
        for (size_t c = 0; c < r.size(); ++c) width[c] = std::max(width[c], r[c].size());
    auto line = [&](const std::vector<std::wstring>& row) {
        std::wstring s;
        for (size_t c = 0; c + 1 < row.size(); ++c)
            s += row[c] + std::wstring(width[c] - row[c].size() + 2, L' ');
        return s + row.back() + L"\n";
    };
    std::vector<std::wstring> rule;
    for (size_t c = 0; c < head.size(); ++c)
        rule.push_back(std::wstring(c + 1 < head.size() ? width[c] : head[c].size(), L'-'));
    std::wstring out = line(head) + line(rule);
    for (const auto& r : rows) out += line(r);
    return out;
}

int Usage(const std::wstring& problem) {
    Err(L"vexlorc: " + problem + L"\n" + kUsage);
    return ExitUsage;
}

bool TimeoutSeconds(const std::wstring& text, int& seconds) {
    wchar_t* end = nullptr;
    const long n = text.empty() ? -1 : wcstol(text.c_str(), &end, 10);
    if (text.empty() || *end || n < 0 || n > 86400) return false;
    seconds = static_cast<int>(n);
    return true;
}

std::wstring FullPath(const std::wstring& path) {
    wchar_t buf[MAX_PATH * 4];
    DWORD n = GetFullPathNameW(path.c_str(), MAX_PATH * 4, buf, nullptr);
    return n && n < MAX_PATH * 4 ? std::wstring(buf, n) : path;
}

std::wstring Folder(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

bool IsConsole(DWORD which) {
    DWORD mode;
    return GetConsoleMode(OriginalStdHandle(which), &mode) != 0;
}

std::wstring DisplayToLines(const std::wstring& text) {
    std::wstring out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') continue;
        out += text[i] == L'\r' ? L'\n' : text[i];
    }
    if (out.empty() || out.back() != L'\n') out += L'\n';
    return out;
}

// The plugin list's short name: the file name of fn without its directory (the part
// after the last '\\' or ':') and without its last extension (from the last dot on).
std::wstring ShortName(const std::wstring& fn) {
    const size_t slash = fn.find_last_of(L"\\:");
    std::wstring name = slash == std::wstring::npos ? fn : fn.substr(slash + 1);
    const size_t dot = name.rfind(L'.');
    if (dot != std::wstring::npos) name.resize(dot);
    return name;
}

// Resolves the host paths as the window does (defaults from GetTcExe/GetTcIni, both through
// ExpandAppPath, both must name existing files), then SetTcPaths and LoadTcPlugins.
// Returns ExitOk, or ExitNoPlugin after a message.
int LoadHost(const std::wstring& exeArg, const std::wstring& iniArg, bool haveExe, bool haveIni,
             std::wstring& iniOut) {
    const std::wstring exe = ExpandAppPath(haveExe ? exeArg : GetTcExe());
    const std::wstring ini = ExpandAppPath(haveIni ? iniArg : GetTcIni());
    if (!FileExists(exe)) {
        Err(L"vexlorc: the host executable \"" + exe + L"\" does not exist (give --tc-exe)\n");
        return ExitNoPlugin;
    }
    if (!FileExists(ini)) {
        Err(L"vexlorc: the host ini \"" + ini + L"\" does not exist (give --tc-ini)\n");
        return ExitNoPlugin;
    }
    SetTcPaths(exe, ini);
    LoadTcPlugins();
    iniOut = ini;
    return ExitOk;
}
