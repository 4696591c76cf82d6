#include "sys/Text.h"

#include <cstdint>

namespace sys {

namespace {

constexpr char32_t Replacement = 0xFFFD;

// One code point from UTF-8 at `i` (advanced past it); Replacement for an invalid sequence,
// which is skipped by its longest valid-looking prefix.
char32_t DecodeUtf8(std::string_view s, size_t& i, bool& valid) {
    const auto b0 = static_cast<unsigned char>(s[i++]);
    if (b0 < 0x80) return b0;
    int more;
    char32_t cp, min;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        more = 1, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        more = 2, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        more = 3, cp = b0 & 0x07, min = 0x10000;
    } else {
        valid = false;
        return Replacement;
    }
    for (int k = 0; k < more; ++k) {
        if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            valid = false;
            return Replacement;
        }
        cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        valid = false;
        return Replacement;
    }
    return cp;
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

template <class Unit, class Out>
void AppendUtf16(Out& out, char32_t cp) {
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out += static_cast<Unit>(0xD800 + (cp >> 10));
        out += static_cast<Unit>(0xDC00 + (cp & 0x3FF));
    } else {
        out += static_cast<Unit>(cp);
    }
}

// Code points of UTF-16 units (a wide string on Windows, the W functions' text).
template <class Unit, class F>
void EachUtf16(std::basic_string_view<Unit> s, F&& f) {
    for (size_t i = 0; i < s.size(); ++i) {
        const auto u = static_cast<char32_t>(static_cast<uint16_t>(s[i]));
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size()) {
            const auto v = static_cast<char32_t>(static_cast<uint16_t>(s[i + 1]));
            if (v >= 0xDC00 && v <= 0xDFFF) {
                f(0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
                ++i;
                continue;
            }
        }
        f(u >= 0xD800 && u <= 0xDFFF ? Replacement : u);
    }
}

// Code points of the core's text.
template <class F>
void EachWide(std::wstring_view s, F&& f) {
    if constexpr (sizeof(wchar_t) == 2) {
        EachUtf16<wchar_t>(s, f);
    } else {
        for (wchar_t c : s) {
            const auto cp = static_cast<char32_t>(c);
            f(cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) ? Replacement : cp);
        }
    }
}

void AppendWide(std::wstring& out, char32_t cp) {
    if constexpr (sizeof(wchar_t) == 2)
        AppendUtf16<wchar_t>(out, cp);
    else
        out += static_cast<wchar_t>(cp);
}

}  // namespace

std::wstring Utf8ToWide(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    bool valid = true;
    for (size_t i = 0; i < text.size();) AppendWide(out, DecodeUtf8(text, i, valid));
    return out;
}

std::string WideToUtf8(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    EachWide(text, [&](char32_t cp) { AppendUtf8(out, cp); });
    return out;
}

bool IsValidUtf8(std::string_view text) {
    bool valid = true;
    for (size_t i = 0; i < text.size() && valid;) DecodeUtf8(text, i, valid);
    return valid;
}

// On Windows the core's text is UTF-16 already: units pass as they are, unpaired ones too.
std::u16string ToUtf16(std::wstring_view text) {
    if constexpr (sizeof(wchar_t) == 2) return std::u16string(text.begin(), text.end());
    std::u16string out;
    out.reserve(text.size());
    EachWide(text, [&](char32_t cp) { AppendUtf16<char16_t>(out, cp); });
    return out;
}

std::wstring FromUtf16(std::u16string_view text) {
    if constexpr (sizeof(wchar_t) == 2) return std::wstring(text.begin(), text.end());
    std::wstring out;
    out.reserve(text.size());
    EachUtf16<char16_t>(text, [&](char32_t cp) { AppendWide(out, cp); });
    return out;
}

}  // namespace sys

#if defined(_WIN32)
#include "sys/Windows/Text.inc"
#else
#include "sys/Unix/Text.inc"
#endif
