#include "app/Console.h"

#include <algorithm>
#include <cwchar>

#include "base/SProc.h"
#include "sys/Files.h"

void Out(const std::wstring& text) { sys::WriteStd(sys::StdStream::Out, text); }
void Err(const std::wstring& text) { sys::WriteStd(sys::StdStream::Err, text); }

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
    Err(L"vexlorc: " + problem + L"\n" + UsageText());
    return ExitUsage;
}

bool TimeoutSeconds(const std::wstring& text, int& seconds) {
    wchar_t* end = nullptr;
    const long n = text.empty() ? -1 : wcstol(text.c_str(), &end, 10);
    if (text.empty() || *end || n < 0 || n > 86400) return false;
    seconds = static_cast<int>(n);
    return true;
}

std::wstring FullPath(const std::wstring& path) { return sys::FullPath(path); }

bool IsConsole(sys::StdStream stream) { return sys::IsTerminal(stream); }

StatusLine::StatusLine() : on_(IsConsole(sys::StdStream::Err)) {}

void StatusLine::Show(const std::wstring& text) {
    if (!on_) return;
    Clear();
    Err(L"\r" + text);
    width_ = text.size();
}

void StatusLine::Clear() {
    if (on_ && width_) Err(L"\r" + std::wstring(width_, L' ') + L"\r");
    width_ = 0;
}

std::wstring Duration(double s) {
    wchar_t t[32];
    if (s < 60)
        swprintf(t, 32, L"%.0f s", s);
    else if (s < 3600)
        swprintf(t, 32, L"%d min %02d s", static_cast<int>(s) / 60, static_cast<int>(s) % 60);
    else
        swprintf(t, 32, L"%d h %02d min", static_cast<int>(s) / 3600, static_cast<int>(s) / 60 % 60);
    return t;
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
