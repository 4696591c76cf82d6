#include "check/Platform.h"

#include "sys/Clock.h"
#include "sys/Files.h"
#include "sys/Text.h"

namespace check {

std::wstring UpperText(const std::wstring& s) { return sys::UpperText(s); }
std::string UpperAnsi(const std::string& s) { return sys::UpperAnsi(s); }

double NowMs() { return sys::NowMs(); }
void SleepMs(unsigned ms) { sys::SleepMs(ms); }

bool ReadFileFacts(const std::wstring& path, detect::FileFacts& facts) {
    facts = detect::FileFacts{};
    const std::wstring name = FileNameOf(path);
    const size_t dot = name.rfind(L'.');
    if (dot != std::wstring::npos) facts.extension = UpperText(name.substr(dot + 1));
    const sys::FileInfo info = sys::StatFile(path);
    if (!info.exists || !sys::ReadWholeFile(path, facts.head, detect::HeadBytes)) return false;
    facts.size = info.size;
    return true;
}

FileState ReadFileState(const std::wstring& path) {
    FileState s;
    const sys::FileInfo info = sys::StatFile(path);
    if (!info.exists) return s;
    s.exists = true;
    s.size = info.size;
    s.writeTime = info.writeTime;
    s.attributes = info.attributes;
    if (!info.folder) sys::ReadWholeFile(path, s.bytes, FileState::MaxCompared);
    return s;
}

bool CopyFileTo(const std::wstring& from, const std::wstring& to) { return sys::CopyFileTo(from, to); }
bool WriteWholeFile(const std::wstring& path, const std::string& bytes) { return sys::WriteWholeFile(path, bytes); }

std::vector<std::wstring> ListFolder(const std::wstring& folder) {
    std::vector<std::wstring> names;
    for (const sys::FolderEntry& e : sys::ListFolder(folder)) names.push_back(e.name);
    return names;
}

std::wstring FolderOf(const std::wstring& path) {
    size_t n = path.size();
    while (n > 0 && !sys::IsSeparator(path[n - 1])) --n;
    return path.substr(0, n);
}

std::wstring FileNameOf(const std::wstring& path) { return path.substr(FolderOf(path).size()); }

bool MakeFolder(const std::wstring& folder) { return sys::MakeFolder(folder); }
std::wstring MakeTempFolder(const std::wstring& prefix) { return sys::MakeTempFolder(prefix); }
void RemoveTree(const std::wstring& folder) { sys::RemoveTree(folder); }

}  // namespace check
