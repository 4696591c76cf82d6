#include "host/SProc.h"

#include <windows.h>

#include <cstring>

int CountChar(const std::wstring& Text, wchar_t C) {
    int n = 0;
    for (wchar_t ch : Text) n += ch == C;
    return n;
}

std::wstring CutToken(std::wstring& Text) {
    const size_t bar = Text.find(L'|');
    std::wstring head;
    if (bar == std::wstring::npos) {
        head.swap(Text);
    } else {
        head = Text.substr(0, bar);
        Text.erase(0, bar + 1);
    }
    return head;
}

static std::wstring MultiToWide(UINT cp, const char* text, int len) {
    if (len <= 0) return {};
    const int n = MultiByteToWideChar(cp, 0, text, len, nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(cp, 0, text, len, out.data(), n);
    return out;
}

static std::string WideToMulti(UINT cp, const std::wstring& text) {
    if (text.empty()) return {};
    const int len = static_cast<int>(text.size());
    const int n = WideCharToMultiByte(cp, 0, text.data(), len, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(cp, 0, text.data(), len, out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring AnsiToWide(const char* text, size_t maxBytes) {
    return MultiToWide(CP_ACP, text, static_cast<int>(strnlen(text, maxBytes)));
}
std::string WideToAnsi(const std::wstring& text) { return WideToMulti(CP_ACP, text); }
std::wstring Utf8ToWide(const std::string& text) {
    return MultiToWide(CP_UTF8, text.data(), static_cast<int>(text.size()));
}
std::string WideToUtf8(const std::wstring& text) { return WideToMulti(CP_UTF8, text); }
