/*
 * Locates, creates, reads and writes the program's settings file through the Windows profile
 * functions. The global SettingsFile is the path behind the reads and writes that name no file, so
 * LocateSettingsFile, or at least FindSettingsFile, has to run before them. Integers travel as
 * text through the same functions as strings. Each write first passes FileCanHold, which may
 * rewrite an 8-bit file as UTF-16 so that the new text survives.
 */
#include "settings/IniFile.h"

#include <windows.h>

#include <cstdio>
#include <vector>

#include "sys/Handles.h"
#include "base/SProc.h"
#include "host/tcProc.h"

std::wstring SettingsFile;

std::wstring DefaultSettingsFile() {
    std::wstring path = ProgramPath();
    // Separators are searched for along with the dot, so a dot in a folder name is not taken for
    // an extension: C:\app.v2\tool becomes C:\app.v2\tool.ini, and C:\app\tool.exe becomes
    // C:\app\tool.ini.
    const size_t dot = path.find_last_of(L".\\:");
    if (dot != std::wstring::npos && path[dot] == L'.') path.resize(dot);
    return path + L".ini";
}

void FindSettingsFile() {
    // Must be set first, because IniReadString reads from SettingsFile: the redirection is looked
    // up in the default file. A redirection in the file it leads to is not followed.
    SettingsFile = DefaultSettingsFile();
    std::wstring r = IniReadString(L"Paths", L"RedirectIni", L"");
    if (!r.empty()) {
        r = ExpandAppPath(r);
        // A redirection that expands to nothing leaves the default in force.
        if (!r.empty()) SettingsFile = r;
    }
}

bool EnsureSettingsFile() {
    if (SettingsFile.empty()) return false;
    const DWORD a = GetFileAttributesW(SettingsFile.c_str());
    if (a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY)) return false;
    // CREATE_NEW fails if the file has appeared since the check above, so another program's new
    // file is not emptied.
    FileHandle f(CreateFileW(SettingsFile.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) return false;
    // The byte-order mark makes the profile functions keep the file in UTF-16. Two bytes for the
    // mark and nine characters of two bytes make 20.
    static const unsigned char content[20] = {0xFF, 0xFE, '[', 0, 'P', 0, 'a',  0, 't',  0,
                                              'h',  0,    's', 0, ']', 0, '\r', 0, '\n', 0};
    DWORD done = 0;
    return WriteFile(f.get(), content, sizeof content, &done, nullptr) && done == sizeof content;
}

std::wstring SettingsFileReadProblem() {
    if (SettingsFile.empty()) return {};
    const DWORD a = GetFileAttributesW(SettingsFile.c_str());
    if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_DIRECTORY)) return {};
    // Shares everything, so the open does not fail through a demand of its own but through another
    // program's lock or missing rights.
    FileHandle f(CreateFileW(SettingsFile.c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    if (f) return {};
    // Reads the error of the open just tried, so no other system call may come in between.
    return SystemMessage(GetLastError(), SettingsFile);
}

void LocateSettingsFile() {
    FindSettingsFile();
    EnsureSettingsFile();
}

std::wstring IniReadStringFrom(const std::wstring& Section, const std::wstring& Key,
                               const std::wstring& Default, const std::wstring& File) {
    // 5120 characters and the terminating NUL; the profile function cuts a longer value to fit.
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
    // Text that is present but does not convert gives 0, not Default.
    return TryStrToInt(buf, v) ? v : 0;
}

namespace {

bool ReadWholeFile(const std::wstring& path, std::string& bytes) {
    FileHandle f(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) return false;
    LARGE_INTEGER size;
    // The limit also keeps the size within the DWORD and int lengths used here and in
    // ConvertToUtf16.
    if (!GetFileSizeEx(f.get(), &size) || size.QuadPart > 64 * 1024 * 1024) return false;
    bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD done = 0;
    // An empty file counts as read, without a ReadFile call.
    return bytes.empty() ||
           (ReadFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) &&
            done == bytes.size());
}

bool IsUtf16File(const std::string& head) {
    return head.size() >= 2 &&
           ((head[0] == '\xFF' && head[1] == '\xFE') || (head[0] == '\xFE' && head[1] == '\xFF'));
}

// Whether the ANSI code page holds every character of text (no best-fit substitutes).
bool AnsiHolds(const std::wstring& text) {
    // Both cases must leave early: for empty text the call below returns 0, which would look like
    // a failure, and for UTF-8 it does not accept the usedDefault pointer.
    if (text.empty() || GetACP() == CP_UTF8) return true;
    BOOL usedDefault = FALSE;
    // No output buffer is given; the call just measures and reports whether a substitute character
    // was needed.
    const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(),
                                      static_cast<int>(text.size()), nullptr, 0, nullptr, &usedDefault);
    return n > 0 && !usedDefault;
}

// Rewrites an 8-bit profile file as UTF-16LE with its byte-order mark, decoded as the
// profile functions read it (UTF-8 after its mark, else the ANSI code page). The new text
// goes to a file beside it that then replaces it, so a failure leaves the old file whole.
bool ConvertToUtf16(const std::wstring& path, const std::string& bytes) {
    UINT cp = CP_ACP;
    size_t skip = 0;
    // The UTF-8 mark is skipped, or it would be decoded into a second mark after the UTF-16 one. A
    // file holding nothing else becomes a bare UTF-16 mark.
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) cp = CP_UTF8, skip = 3;
    std::wstring text;
    if (bytes.size() > skip) {
        const char* src = bytes.data() + skip;
        const int len = static_cast<int>(bytes.size() - skip);
        const int n = MultiByteToWideChar(cp, 0, src, len, nullptr, 0);
        if (n <= 0) return false;
        text.resize(static_cast<size_t>(n));
        MultiByteToWideChar(cp, 0, src, len, text.data(), n);
    }
    // In the same folder, hence on the same volume, so the final move is a rename. CREATE_ALWAYS
    // overwrites one left from an earlier run.
    const std::wstring tmp = path + L".vxnew";
    {
        FileHandle f(CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                 nullptr));
        if (!f) return false;
        std::string out("\xFF\xFE", 2);
        // wchar_t is a little-endian 16-bit unit on Windows, so its bytes are already UTF-16LE.
        out.append(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
        DWORD done = 0;
        // The data is flushed before the move, so the old file is not replaced by one whose
        // contents are still unwritten.
        if (!WriteFile(f.get(), out.data(), static_cast<DWORD>(out.size()), &done, nullptr) ||
            done != out.size() || !FlushFileBuffers(f.get())) {
            // Opened without sharing, the file cannot be deleted until this handle is closed.
            f.reset();
            DeleteFileW(tmp.c_str());
            return false;
        }
    }
    // The block above has ended and closed the handle, which would otherwise block the move.
    if (!MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileW(tmp.c_str());
        return false;
    }
    return true;
}

// Makes sure the settings file can hold the text; false when it cannot and the write
// would corrupt the value.
bool FileCanHold(const std::wstring& text) {
    const DWORD a = GetFileAttributesW(SettingsFile.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) {  // gone since the start: create it as at the start
        EnsureSettingsFile();
        return true;
    }
    // Tested before the file is opened, so text that the code page holds costs no read of the
    // file.
    if (AnsiHolds(text)) return true;
    std::string bytes;
    if (!ReadWholeFile(SettingsFile, bytes)) return true;  // the write fails alike
    if (IsUtf16File(bytes)) return true;
    return ConvertToUtf16(SettingsFile, bytes);
}

}  // namespace

void IniWriteString(const std::wstring& Section, const std::wstring& Key, const std::wstring& Value) {
    // Section and key are checked along with the value, as the write may add all three to the
    // file.
    if (!FileCanHold(Section + Key + Value)) return;
    WritePrivateProfileStringW(Section.c_str(), Key.c_str(), Value.c_str(), SettingsFile.c_str());
}

void IniWriteInt(const std::wstring& Section, const std::wstring& Key, std::int32_t Value) {
    IniWriteString(Section, Key, std::to_wstring(Value));
}

std::wstring GetDisplayKey() {
    // Stays in use when no screen device context can be had. A 1920 by 1080 screen then gives
    // "1920x1080@96".
    int dpi = 96;
    if (HDC dc = GetDC(nullptr)) {
        dpi = GetDeviceCaps(dc, LOGPIXELSY);
        ReleaseDC(nullptr, dc);
    }
    wchar_t buf[64];
    swprintf(buf, 64, L"%dx%d@%d", GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), dpi);
    return buf;
}
