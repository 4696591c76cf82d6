// Text between the core (std::wstring: UTF-16 on Windows, UTF-32 on Unix) and the outside:
// UTF-8, the UTF-16 of the plugins' W functions, the system's 8-bit encoding of their ANSI
// functions, and the system's texts for error codes.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace sys {

// Invalid sequences (and lone surrogates) become U+FFFD.
std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);
bool IsValidUtf8(std::string_view text);

// UTF-16, as the plugins' W functions take and give text.
std::u16string ToUtf16(std::wstring_view text);
std::wstring FromUtf16(std::u16string_view text);

// The 8-bit encoding of the ANSI functions: the ANSI code page on Windows; on Unix the
// encoding the locale names, taken as Double Commander takes it (LC_ALL, else LC_MESSAGES,
// else LANG: the part after the dot; UTF-8 where none names one).
std::wstring AnsiToWide(std::string_view bytes);
// False when a character could not be written exactly; `out` then holds the lossy form
// ('?' or the encoding's nearest character in its place).
bool WideToAnsi(std::wstring_view text, std::string& out);
// "UTF-8", "ISO-8859-1", "code page 1252".
std::wstring AnsiEncodingName();

// The short (8.3) form of an existing path where the file system keeps one; else empty.
std::wstring ShortPath(const std::wstring& path);

// The system's text for an error code (GetLastError, errno), without a line end; empty
// when it has none.
std::wstring ErrorText(unsigned long code);

// Upper and lower case as the system maps them (the ANSI encoding for 8-bit text).
std::wstring UpperText(const std::wstring& text);
std::wstring LowerText(const std::wstring& text);
std::string UpperAnsi(const std::string& text);

}  // namespace sys
