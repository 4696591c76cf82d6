// IniFile: the program's own settings file.
#pragma once
#include <cstdint>
#include <string>

// The full path of the settings file in force; empty until LocateSettingsFile.
extern std::wstring SettingsFile;

// The program's own full path with its extension replaced by ".ini".
std::wstring DefaultSettingsFile();
// Steps 1 to 3: SettingsFile := DefaultSettingsFile(), then one level of Paths/RedirectIni
// through ExpandAppPath. Creates nothing.
void FindSettingsFile();
// Step 5: when no file exists at SettingsFile (a folder does not count), create it as UTF-16LE
// with BOM holding "[Paths]" CR LF (20 bytes). Failures are ignored. Returns whether it created.
bool EnsureSettingsFile();
// Why a settings file that exists cannot be read (held open without sharing by another
// program, no access): the system's message; empty when it can be read or does not exist.
std::wstring SettingsFileReadProblem();
// FindSettingsFile() then EnsureSettingsFile() (the main window computes its display key between).
void LocateSettingsFile();

// The value of Key in File (at most 5120 characters), or Default (cut likewise).
std::wstring IniReadStringFrom(const std::wstring& Section, const std::wstring& Key,
                               const std::wstring& Default, const std::wstring& File);
std::wstring IniReadString(const std::wstring& Section, const std::wstring& Key, const std::wstring& Default);
// At most 10 characters converted with TryStrToInt; missing key: Default; present but not a number: 0.
std::int32_t IniReadInt(const std::wstring& Section, const std::wstring& Key, std::int32_t Default);
// A file that cannot hold the text in its encoding (an ANSI file and a name outside the
// ANSI code page) is first converted to UTF-16 with its byte-order mark, every line kept;
// when that fails the key is left as it was rather than written as question marks.
void IniWriteString(const std::wstring& Section, const std::wstring& Key, const std::wstring& Value);
void IniWriteInt(const std::wstring& Section, const std::wstring& Key, std::int32_t Value);

// "%dx%d@%d": SM_CXSCREEN, SM_CYSCREEN and the system's logical pixels per inch.
std::wstring GetDisplayKey();
