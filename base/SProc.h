// Text routines shared by the headless units.
#pragma once
#include <string>
#include <string_view>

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

// The system's text for an error code, without its trailing line break, followed by
// " (error N)"; "error N" alone when the system has none. Each "%1" in the text is
// replaced by Insert (the system leaves it for the caller: "Bad EXE format for %1.").
std::wstring SystemMessage(unsigned long Code, const std::wstring& Insert = L"");
// Backslash, tab, CR and LF written as \\ \t \r \n, so that a text stays on one line and
// between tabs.
std::wstring EscapeLine(const std::wstring& Text);

// ---- Path and text routines ----

// The ASCII letters 'A'..'Z' folded to lower case; every other character unchanged.
wchar_t LowerAscii(wchar_t C);
// Equal with only the ASCII letters compared without regard to case.
bool SameTextAscii(std::wstring_view A, std::wstring_view B);
// Hash and equality for containers keyed by text compared as SameTextAscii does.
struct AsciiFoldedHash {
    size_t operator()(std::wstring_view S) const;
};
struct AsciiFoldedEqual {
    bool operator()(std::wstring_view A, std::wstring_view B) const { return SameTextAscii(A, B); }
};
// Position of the first occurrence of Find in S at or after From, ASCII letters folded; npos if none.
size_t PosTextAscii(const std::wstring& Find, const std::wstring& S, size_t From = 0);

// The first occurrence of Find in S (compared exactly) is replaced by Repl; S unchanged without one.
void ReplaceFirst(std::wstring& S, const std::wstring& Find, const std::wstring& Repl);
// Every occurrence of Find in S (ASCII letters folded) is replaced by Repl. The search goes on
// after the inserted text, so text produced by a replacement is not searched again and a Repl
// that contains Find still ends. An empty Find changes nothing.
void ReplaceAllText(std::wstring& S, const std::wstring& Find, const std::wstring& Repl);
// ExpandEnvironmentStringsW into 801 characters; undefined references stay; a failed call
// (an expansion longer than 800 characters included) gives the empty text.
std::wstring ExpandEnvVars(const std::wstring& S);
// The text after the first occurrence of Delim in S (compared exactly); S itself without one.
std::wstring CopyAfter(const std::wstring& S, const std::wstring& Delim);

// Delphi's StrToInt rules: leading blanks, one '+' or '-', a "$", "x"/"X" or "0x"/"0X" prefix
// for hexadecimal digits (up to 8, wrapping into the signed range as Delphi does); anything
// else, an empty text or an overflow fails. Returns whether Text converted.
bool TryStrToInt(const std::wstring& Text, int& Value);

// Whether Path names an existing file (a directory does not count).
bool FileExists(const std::wstring& Path);
// The program's own module path (GetModuleFileNameW, any length).
std::wstring ProgramPath();
