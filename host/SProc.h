// Text routines shared by the headless units.
#pragma once
#include <string>

// How many characters of Text equal C, compared exactly.
int CountChar(const std::wstring& Text, wchar_t C);
// Returns the part of Text before its first '|' and removes it, with the '|', from Text;
// without a '|' the whole text is returned and Text is left empty.
std::wstring CutToken(std::wstring& Text);

// Conversions with the system ANSI code page.
std::wstring AnsiToWide(const char* text, size_t maxBytes);
std::string WideToAnsi(const std::wstring& text);
std::wstring Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::wstring& text);
