#include "base/SProc.h"

#include <cstdint>
#include <cstring>

#include "sys/Files.h"
#include "sys/Text.h"

std::wstring SystemMessage(unsigned long Code, const std::wstring& Insert) {
    // Inserts are filled here rather than by the system: a text with more inserts than
    // given would make it read arguments that were never passed.
    std::wstring s = sys::ErrorText(Code);
    for (size_t at = s.find(L"%1"); at != std::wstring::npos; at = s.find(L"%1", at)) {
        if (at + 2 < s.size() && s[at + 2] >= L'0' && s[at + 2] <= L'9') {  // %10 and up
            at += 2;
            continue;
        }
        s.replace(at, 2, Insert);
        at += Insert.size();
    }
    const std::wstring code = L"error " + std::to_wstring(Code);
    return s.empty() ? code : s + L" (" + code + L")";
}

std::wstring EscapeLine(const std::wstring& Text) {
    std::wstring out;
    out.reserve(Text.size());
    for (wchar_t c : Text) {
        switch (c) {
            case L'\\':
                out += L"\\\\";
                break;
            case L'\t':
                out += L"\\t";
                break;
            case L'\r':
                out += L"\\r";
                break;
            case L'\n':
                out += L"\\n";
                break;
            default:
                out += c;
        }
    }
    return out;
}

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

std::wstring AnsiToWide(const char* text, size_t maxBytes) {
    return sys::AnsiToWide(std::string_view(text, strnlen(text, maxBytes)));
}
std::string WideToAnsi(const std::wstring& text) {
    std::string out;
    sys::WideToAnsi(text, out);
    return out;
}
std::wstring Utf8ToWide(const std::string& text) { return sys::Utf8ToWide(text); }
std::string WideToUtf8(const std::wstring& text) { return sys::WideToUtf8(text); }

// ---- Path and text routines ----

wchar_t LowerAscii(wchar_t C) { return C >= L'A' && C <= L'Z' ? static_cast<wchar_t>(C + (L'a' - L'A')) : C; }

bool SameTextAscii(std::wstring_view A, std::wstring_view B) {
    if (A.size() != B.size()) return false;
    for (size_t i = 0; i < A.size(); ++i)
        if (LowerAscii(A[i]) != LowerAscii(B[i])) return false;
    return true;
}

size_t AsciiFoldedHash::operator()(std::wstring_view S) const {
    uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (wchar_t c : S) h = (h ^ LowerAscii(c)) * 1099511628211ull;
    return static_cast<size_t>(h);
}

size_t PosTextAscii(const std::wstring& Find, const std::wstring& S, size_t From) {
    if (Find.empty() || S.size() < Find.size()) return std::wstring::npos;
    for (size_t i = From; i + Find.size() <= S.size(); ++i) {
        size_t k = 0;
        while (k < Find.size() && LowerAscii(S[i + k]) == LowerAscii(Find[k])) ++k;
        if (k == Find.size()) return i;
    }
    return std::wstring::npos;
}

void ReplaceFirst(std::wstring& S, const std::wstring& Find, const std::wstring& Repl) {
    if (Find.empty()) return;
    const size_t p = S.find(Find);
    if (p != std::wstring::npos) S.replace(p, Find.size(), Repl);
}

void ReplaceAllText(std::wstring& S, const std::wstring& Find, const std::wstring& Repl) {
    size_t from = 0;
    for (;;) {
        const size_t p = PosTextAscii(Find, S, from);
        if (p == std::wstring::npos) return;
        S.replace(p, Find.size(), Repl);
        from = p + Repl.size();  // the inserted text is not searched again
    }
}

std::wstring ExpandEnvVars(const std::wstring& S) {
    // nothing to expand: the system would hand the text back (the catalogue's paths mostly)
    if (S.find(L'%') == std::wstring::npos) return S.size() < 801 ? S : std::wstring();
    std::wstring out;
    if (!sys::ExpandPercentVars(S, out) || out.size() > 800) return {};
    return out;
}

std::wstring CopyAfter(const std::wstring& S, const std::wstring& Delim) {
    if (Delim.empty()) return S;
    const size_t p = S.find(Delim);
    return p == std::wstring::npos ? S : S.substr(p + Delim.size());
}

bool TryStrToInt(const std::wstring& Text, int& Value) {
    size_t i = 0;
    while (i < Text.size() && Text[i] == L' ') ++i;
    bool neg = false;
    if (i < Text.size() && (Text[i] == L'+' || Text[i] == L'-')) neg = Text[i++] == L'-';
    bool hex = false;
    if (i < Text.size() && (Text[i] == L'$' || Text[i] == L'x' || Text[i] == L'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < Text.size() && Text[i] == L'0' && (Text[i + 1] == L'x' || Text[i + 1] == L'X')) {
        hex = true;
        i += 2;
    }
    if (i >= Text.size()) return false;
    unsigned long long v = 0;
    for (; i < Text.size(); ++i) {
        const wchar_t c = Text[i];
        unsigned d;
        if (c >= L'0' && c <= L'9') {
            d = c - L'0';
        } else if (hex && c >= L'a' && c <= L'f') {
            d = c - L'a' + 10;
        } else if (hex && c >= L'A' && c <= L'F') {
            d = c - L'A' + 10;
        } else {
            return false;
        }
        v = v * (hex ? 16 : 10) + d;
        if (v > (hex ? 0xFFFFFFFFull : 0x80000000ull)) return false;
    }
    if (hex) {
        const int32_t s = static_cast<int32_t>(static_cast<uint32_t>(v));
        Value = neg ? static_cast<int32_t>(0u - static_cast<uint32_t>(s)) : s;
        return true;
    }
    if (!neg && v > 0x7FFFFFFFull) return false;
    Value = neg ? static_cast<int32_t>(0u - static_cast<uint32_t>(v)) : static_cast<int32_t>(v);
    return true;
}

bool FileExists(const std::wstring& Path) { return sys::FileExists(Path); }

std::wstring ProgramPath() { return sys::ProgramPath(); }
