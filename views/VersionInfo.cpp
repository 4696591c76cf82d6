#include "views/VersionInfo.h"

#include <cwchar>
#include <vector>

namespace {

// The whole version information of a file, read in one query and released with it.
struct VersionData {
    std::vector<unsigned char> buf;

    explicit VersionData(const std::wstring& file) {
        DWORD handle = 0;
        const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &handle);
        if (size == 0) return;
        buf.resize(size);
        if (!GetFileVersionInfoW(file.c_str(), 0, size, buf.data())) buf.clear();
    }
    bool empty() const { return buf.empty(); }

    // VerQueryValueW of a sub-block; false when it is not there.
    bool Query(const std::wstring& block, void** value, UINT* len) {
        *value = nullptr;
        *len = 0;
        return VerQueryValueW(buf.data(), block.c_str(), value, len) && *value;
    }

    // A found string value read as NUL-terminated UTF-16, never past the buffer's end.
    std::wstring Text(const void* value) const {
        const auto* p = static_cast<const unsigned char*>(value);
        const unsigned char* end = buf.data() + buf.size();
        if (p < buf.data() || p >= end) return {};
        const auto* s = static_cast<const wchar_t*>(value);
        return std::wstring(s, wcsnlen(s, static_cast<size_t>(end - p) / sizeof(wchar_t)));
    }
};

std::wstring Hex(unsigned long n, int digits) {
    wchar_t text[16];
    swprintf(text, 16, L"%.*lX", digits, n);
    return text;
}

std::wstring Trim(const std::wstring& s) {
    size_t first = 0, last = s.size();
    while (first < last && s[first] <= 32) ++first;
    while (last > first && s[last - 1] <= 32) --last;
    return s.substr(first, last - first);
}

}  // namespace

std::wstring LocaleTableKey(unsigned long lcid, unsigned acp) { return Hex(lcid, 4) + Hex(acp, 4); }

std::wstring GetFileVersionString(const std::wstring& FileName, const std::wstring& StringName) {
    VersionData data(FileName);
    if (data.empty()) return {};
    void* value;
    UINT len;

    if (StringName.empty()) {
        // A root block too short for the fixed part counts as no fixed part.
        if (!data.Query(L"\\", &value, &len) || len < sizeof(VS_FIXEDFILEINFO)) return {};
        const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
        wchar_t text[64];
        swprintf(text, 64, L"%d.%d.%d.%d", static_cast<int>(HIWORD(fixed->dwFileVersionMS)),
                 static_cast<int>(LOWORD(fixed->dwFileVersionMS)),
                 static_cast<int>(HIWORD(fixed->dwFileVersionLS)),
                 static_cast<int>(LOWORD(fixed->dwFileVersionLS)));
        return text;
    }

    std::vector<std::wstring> blocks;
    if (data.Query(L"\\VarFileInfo\\Translation", &value, &len) && len >= 2 * sizeof(WORD)) {
        const auto* pair = static_cast<const WORD*>(value);
        blocks.push_back(L"\\StringFileInfo\\" + Hex(MAKELONG(pair[1], pair[0]), 8) + L"\\" + StringName);
    }
    blocks.push_back(L"\\StringFileInfo\\040904E4\\" + StringName);
    blocks.push_back(L"\\StringFileInfo\\040904B0\\" + StringName);
    blocks.push_back(L"\\StringFileInfo\\" + LocaleTableKey(GetThreadLocale(), GetACP()) + L"\\" +
                     StringName);
    for (const std::wstring& block : blocks)
        if (data.Query(block, &value, &len)) return Trim(data.Text(value));
    return {};
}

std::wstring PluginInfoText(const std::wstring& fn) {
    std::wstring info;
    const std::wstring version = GetFileVersionString(fn);
    if (!version.empty()) {
        info = L"Version: " + version;
        std::wstring s;
        if (!(s = GetFileVersionString(fn, L"FileVersion")).empty()) info += L"  (" + s + L")";
        if (!(s = GetFileVersionString(fn, L"ProductVersion")).empty()) info += L"  [" + s + L"]";
        for (const wchar_t* name :
             {L"Comments", L"FileDescription", L"CompanyName", L"LegalCopyright", L"ProgramID"})
            if (!(s = GetFileVersionString(fn, name)).empty()) info += L"\r" + s;
    }
    return fn + L"\r\r" + info;
}

int ShowPluginInfo(HWND owner, const std::wstring& fn, const std::wstring& title, MessageBoxFn box) {
    const std::wstring text = PluginInfoText(fn);
    return box(owner, text.c_str(), title.c_str(), MB_ICONINFORMATION);
}
