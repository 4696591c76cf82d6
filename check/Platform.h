// What the check needs of the system, in one place: text folding, file facts and copies,
// temporary folders, threads and a clock. Glue over sys/; the rules themselves call none of
// the system directly.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "check/Detect.h"
#include "sys/CallWorker.h"

namespace check {

// Upper case as the system folds it (the ANSI code page for 8-bit text).
std::wstring UpperText(const std::wstring& s);
std::string UpperAnsi(const std::string& s);

// Milliseconds from an arbitrary start, monotonic.
double NowMs();
void SleepMs(unsigned ms);

// What a detect string can ask of a file; false when it cannot be read.
bool ReadFileFacts(const std::wstring& path, detect::FileFacts& facts);

// A file's state, to see whether anything changed it.
struct FileState {
    bool exists = false;
    int64_t size = 0;
    uint64_t writeTime = 0;  // FILETIME, UTC
    uint32_t attributes = 0;
    std::string bytes;  // the content, or its first MaxCompared bytes
    static constexpr size_t MaxCompared = 64u << 20;
    bool operator==(const FileState&) const = default;
};
FileState ReadFileState(const std::wstring& path);
bool CopyFileTo(const std::wstring& from, const std::wstring& to);
bool WriteWholeFile(const std::wstring& path, const std::string& bytes);
std::vector<std::wstring> ListFolder(const std::wstring& folder);  // names, without . and ..
std::wstring FolderOf(const std::wstring& path);                     // with its trailing separator
std::wstring FileNameOf(const std::wstring& path);
// Creates the folder and those above it; whether it exists then.
bool MakeFolder(const std::wstring& folder);
// A new empty folder in the system's temporary folder, ending with its separator.
std::wstring MakeTempFolder(const std::wstring& prefix);
void RemoveTree(const std::wstring& folder);

// A thread with a large stack for plugin calls. Join waits at most `ms` (negative: for ever)
// and says whether the thread has ended; a thread that has not is left running (the process
// is then replaced, see Context::Poison).
using Thread = sys::PluginThread;

}  // namespace check
