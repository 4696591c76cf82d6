#include "settings/IniFile.h"

#include <windows.h>

#include <cstdio>
#include <vector>

#include "host/Handles.h"
#include "host/SProc.h"
#include "host/tcProc.h"

std::wstring SettingsFile;

std::wstring DefaultSettingsFile() {
    std::wstring path = ProgramPath();
    const size_t dot = path.find_last_of(L".\\:");
    if (dot != std::wstring::npos && path[dot] == L'.') path.resize(dot);
    return path + L".ini";
}

void FindSettingsFile() {
    SettingsFile = DefaultSettingsFile();
    std::wstring r = IniReadString(L"Paths", L"RedirectIni", L"");
    if (!r.empty()) {
        r = ExpandAppPath(r);
        if (!r.empty()) SettingsFile = r;
    }
}

bool EnsureSettingsFile() {
    if (SettingsFile.empty()) return false;
    const DWORD a = GetFileAttributesW(SettingsFile.c_str());
    if (a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY)) return false;
    FileHandle f(CreateFileW(SettingsFile.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) return false;
    static const unsigned char content[20] = {0xFF, 0xFE, '[', 0, 'P', 0, 'a',  0, 't',  0,
                                              'h',  0,    's', 0, ']', 0, '\r', 0, '\n', 0};
    DWORD done = 0;
    return WriteFile(f.get(), content, sizeof content, &done, nullptr) && done == sizeof content;
}

void LocateSettingsFile() {
    FindSettingsFile();
    EnsureSettingsFile();
}

std::wstring IniReadStringFrom(const std::wstring& Section, const std::wstring& Key,
                               const std::wstring& Default, const std::wstring& File) {
    std::vector<wchar_t> buf(5121, L'\0');
    GetPrivateProfileStringW(Section.c_str(), Key.c_str(), Default.c_str(), buf.data(), 5121, File.c_str());
    buf[5120] = L'\0';
    return buf.data();
}

std::wstring IniReadString(const std::wstring& Section, const std::wstring& Key,
                           const std::wstring& Default) {
    return IniReadStringFrom(Section, Key, Default, SettingsFile);
}

std::int32_t IniReadInt(const std::wstring& Section, const std::wstring& Key, std::int32_t Default) {
    const std::wstring def = std::to_wstring(Default);
    wchar_t buf[11] = {};
    GetPrivateProfileStringW(Section.c_str(), Key.c_str(), def.c_str(), buf, 11, SettingsFile.c_str());
    buf[10] = L'\0';
    int v;
    return TryStrToInt(buf, v) ? v : 0;
}

void IniWriteString(const std::wstring& Section, const std::wstring& Key, const std::wstring& Value) {
    WritePrivateProfileStringW(Section.c_str(), Key.c_str(), Value.c_str(), SettingsFile.c_str());
}

void IniWriteInt(const std::wstring& Section, const std::wstring& Key, std::int32_t Value) {
    IniWriteString(Section, Key, std::to_wstring(Value));
}

std::wstring GetDisplayKey() {
    int dpi = 96;
    if (HDC dc = GetDC(nullptr)) {
        dpi = GetDeviceCaps(dc, LOGPIXELSY);
        ReleaseDC(nullptr, dc);
    }
    wchar_t buf[64];
    swprintf(buf, 64, L"%dx%d@%d", GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), dpi);
    return buf;
}
