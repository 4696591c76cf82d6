/*
 * Answers questions of existence from StatFile and creates chains of folders from the top down, on
 * top of the platform's own file functions.
 */
#include "sys/Files.h"

#if defined(_WIN32)
#include "sys/Windows/Files.inc"
#else
#include "sys/Unix/Files.inc"
#endif

namespace sys {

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
    size_t slash = path.size();
    while (slash > 0 && !IsSeparator(path[slash - 1])) --slash;
    // C:\a\b first makes C:\a\; the recursion ends at a path that exists or at a root such as /.
    if (slash > 1) MakeFolder(path.substr(0, slash));
    return MakeOneFolder(path);
}

}  // namespace sys
