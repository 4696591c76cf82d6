// Files, folders, paths and the environment, as the core needs them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace sys {

// The separator this system writes between folders: '\' on Windows, '/' on Unix (both
// read either on Windows).
wchar_t PathSeparator();
bool IsSeparator(wchar_t c);
bool IsAbsolutePath(const std::wstring& path);
// The folder part of a path with its last separator ("" when it has none), and the name
// after it (the whole path when it has none).
std::wstring FolderOf(const std::wstring& path);
std::wstring FileNameOf(const std::wstring& path);
// Absolute, with "." and ".." resolved, relative to the current folder.
std::wstring FullPath(const std::wstring& path);
std::wstring CurrentFolder();
// The running program's own file.
std::wstring ProgramPath();

struct FileInfo {
    bool exists = false;
    bool folder = false;
    int64_t size = 0;
    uint64_t writeTime = 0;   // the last write, in 100 ns since 1601-01-01 UTC (FILETIME)
    uint32_t attributes = 0;  // the system's attribute bits (Windows) or st_mode (Unix)
};
FileInfo StatFile(const std::wstring& path);
bool FileExists(const std::wstring& path);  // a file, not a folder
bool IsFolder(const std::wstring& path);

struct FolderEntry {
    std::wstring name;
    bool folder = false;
};
// Without "." and ".."; empty when the folder cannot be read.
std::vector<FolderEntry> ListFolder(const std::wstring& folder);

// The whole file (or its first `limit` bytes); false with the system's error code when it
// cannot be read.
bool ReadWholeFile(const std::wstring& path, std::string& out, size_t limit = SIZE_MAX,
                   unsigned long* error = nullptr);
bool WriteWholeFile(const std::wstring& path, const std::string& bytes);
bool CopyFileTo(const std::wstring& from, const std::wstring& to);
bool RemoveFile(const std::wstring& path);
// Sets the last write time (100 ns since 1601-01-01 UTC, as FileInfo::writeTime).
bool SetWriteTime(const std::wstring& path, uint64_t writeTime);
// Creates the folder and those above it; whether it exists then.
bool MakeFolder(const std::wstring& folder);
// A new empty folder in the system's temporary folder, ending with its separator.
std::wstring MakeTempFolder(const std::wstring& prefix);
// The folder with everything in it (symbolic links and junctions are removed, not followed).
void RemoveTree(const std::wstring& folder);

// Names compared ordinally with letter case folded: negative, 0 or positive.
int CompareNamesFolded(const std::wstring& a, const std::wstring& b);

// The environment.
bool GetEnv(const std::wstring& name, std::wstring& value);
void SetEnv(const std::wstring& name, const wchar_t* value);  // null: removed
// Every variable, as a text that differs when any of them differs.
std::wstring EnvironmentBlock();
// Each %NAME% of a defined variable replaced by its value, as the system's expansion does
// (Windows: ExpandEnvironmentStrings); false when that fails.
bool ExpandPercentVars(const std::wstring& text, std::wstring& out);

}  // namespace sys
