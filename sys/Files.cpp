/*
 * Splits paths and tests or makes folders alike on every system, on top of StatFile, IsSeparator
 * and MakeOneFolder.
 */
#include "sys/Files.h"

#if defined(_WIN32)
#include "sys/Windows/Files.inc"
#else
#include "sys/Unix/Files.inc"
#endif

namespace sys {

namespace {
// The index just past the last separator, or 0 when there is none: "a/b.txt" gives 2, so FolderOf
// returns "a/" and FileNameOf "b.txt".
size_t AfterLastSeparator(const std::wstring& path) {
    size_t at = path.size();
    while (at > 0 && !IsSeparator(path[at - 1])) --at;
    return at;
}
}  // namespace

std::wstring FolderOf(const std::wstring& path) { return path.substr(0, AfterLastSeparator(path)); }
std::wstring FileNameOf(const std::wstring& path) { return path.substr(AfterLastSeparator(path)); }

bool FileExists(const std::wstring& path) {
    const FileInfo info = StatFile(path);
    return info.exists && !info.folder;
}

bool IsFolder(const std::wstring& path) { return StatFile(path).folder; }

bool MakeFolder(const std::wstring& folder) {
    std::wstring path = folder;
    while (path.size() > 1 && IsSeparator(path.back())) path.pop_back();
    if (path.empty()) return false;
    const FileInfo info = StatFile(path);
    if (info.exists) return info.folder;
    const size_t slash = AfterLastSeparator(path);
    // Parents come first: "a/b" makes "a", then itself. For "/a" slash is 1, so the root is not
    // tried.
    if (slash > 1) MakeFolder(path.substr(0, slash));
    return MakeOneFolder(path);
}

}  // namespace sys
