// The style list and IsDarkThemePreferred.
#include "app/Styles.h"

#include <windows.h>

#include <algorithm>
#include <stdexcept>

#include "base/SProc.h"
#include "ui/Ui.h"

namespace styles {

namespace {

// Takes 0xRRGGBB and reorders it for COLORREF, which keeps red in the low byte: 0x2B3A46 becomes
// 0x00463A2B.
constexpr COLORREF C(unsigned rgb) { return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

// Colour roles: dark, face, text, frame, field, fieldText, button, buttonText, buttonDown,
// list, listText, select, selectText, header, headerText, disabledText, and the marked rows'
// added, changed (backgrounds) and gone (text).
const ui::Palette kSlateGray{true,        C(0x2B3A46), C(0xE6EBEF), C(0x5B6E7C), C(0x22303A), C(0xE6EBEF),
                             C(0x3A4C5A), C(0xF2F5F7), C(0x4F6A80), C(0x1E2A33), C(0xDDE4E9), C(0x4A7FA7),
                             C(0xFFFFFF), C(0x34495A), C(0xE6EBEF), C(0x8A9AA6),
                             C(0x1F4A2E), C(0x4A4020), C(0x7F8C96)};
const ui::Palette kGraphite{true,        C(0x202020), C(0xE8E8E8), C(0x4A4A4A), C(0x2B2B2B), C(0xF0F0F0),
                            C(0x333333), C(0xF0F0F0), C(0x505050), C(0x181818), C(0xE0E0E0), C(0xC77D1E),
                            C(0xFFFFFF), C(0x2D2D2D), C(0xE8E8E8), C(0x808080),
                            C(0x1E3D24), C(0x463A17), C(0x767676)};
const ui::Palette kIvory{false,       C(0xF7F3E8), C(0x2E2A22), C(0xC9BFA6), C(0xFFFDF6), C(0x2E2A22),
                         C(0xEDE5D0), C(0x2E2A22), C(0xDCCFAE), C(0xFFFDF6), C(0x2E2A22), C(0xB5893A),
                         C(0xFFFFFF), C(0xE9E1CA), C(0x2E2A22), C(0x9A927F),
                         C(0xE1F1D6), C(0xFAE7B0), C(0x9A927F)};
const ui::Palette kHighContrast{true,        C(0x000000), C(0xFFFFFF), C(0xFFFF00), C(0x000000), C(0xFFFFFF),
                                C(0x000000), C(0xFFFF00), C(0x1AEBFF), C(0x000000), C(0xFFFFFF), C(0x1AEBFF),
                                C(0x000000), C(0x000000), C(0x00FF00), C(0x3FF23F),
                                C(0x004400), C(0x4A4A00), C(0x9A9A9A)};
const ui::Palette kOcean{false,       C(0xD9ECF5), C(0x0B3550), C(0x7FB3CE), C(0xF4FAFD), C(0x0B3550),
                         C(0x2A7FAF), C(0xFFFFFF), C(0x1D5F86), C(0xF4FAFD), C(0x0B3550), C(0x1F7A8C),
                         C(0xFFFFFF), C(0xB5D8EA), C(0x0B3550), C(0x6C8FA3),
                         C(0xD6EFDA), C(0xFBEDC0), C(0x6C8FA3)};
const ui::Palette kAubergine{true,        C(0x2D1E2F), C(0xF1E4F0), C(0x6A4C6C), C(0x3A2A3C), C(0xF1E4F0),
                             C(0x54385A), C(0xFFF4FE), C(0x7A4F82), C(0x241826), C(0xEADBE9), C(0xB0558F),
                             C(0xFFFFFF), C(0x422D45), C(0xF1E4F0), C(0x9B889C),
                             C(0x22402C), C(0x4D3E1E), C(0x8C7A8E)};

// Names() lists the styles in this order. The palettes are constants that live as long as the
// program, so the pointer SetStyle hands to ui::SetPalette stays valid.
const Style kStyles[] = {
    {L"Windows", nullptr},       {L"Windows10 SlateGray", &kSlateGray},    {L"Graphite", &kGraphite},
    {L"Ivory", &kIvory},         {L"High Contrast Black", &kHighContrast}, {L"Ocean", &kOcean},
    {L"Aubergine", &kAubergine},
};

// Holds the table's spelling, not the caller's, and changes together with the palette.
std::wstring g_active = L"Windows";
std::vector<std::wstring> g_limit;

}  // namespace

std::vector<std::wstring> Names() {
    // A limit is returned as given, in its own order and unchecked; a name in it that kStyles
    // lacks is listed, yet SetStyle refuses it.
    if (!g_limit.empty()) return g_limit;
    std::vector<std::wstring> v;
    for (const Style& s : kStyles) v.emplace_back(s.name);
    return v;
}

bool SetStyle(const std::wstring& name, bool errorDialog) {
    const std::vector<std::wstring> known = Names();
    for (const Style& s : kStyles) {
        if (!SameTextAscii(s.name, name)) continue;
        // The limit is compared exactly, with the table's spelling: a request for "graphite" finds
        // Graphite, but a limit entry "graphite" does not admit it. A style outside the limit ends
        // up in the not-found path below.
        if (std::find(known.begin(), known.end(), std::wstring(s.name)) == known.end()) break;
        g_active = s.name;
        ui::SetPalette(s.palette);
        return true;
    }
    // On a miss the active name and the palette stay as they were, with or without the dialog.
    if (errorDialog)
        ui::ShowMessageBox(nullptr, L"Style '" + name + L"' not found", ui::AppTitle(), MB_OK | MB_ICONERROR);
    return false;
}

std::wstring ActiveName() { return g_active; }

// Leaves the style in force alone, even when the new limit excludes it.
void LimitNamesForTest(const std::vector<std::wstring>& names) { g_limit = names; }

void ResetForTest() {
    g_limit.clear();
    g_active = L"Windows";
    ui::SetPalette(nullptr);
}

}  // namespace styles

namespace {
// The running Windows version as the system reports it (no compatibility shims).
void RealVersion(DWORD& major, DWORD& build) {
    // The zeros remain if the lookup or the call fails, so the caller takes an unknown version for
    // one that is too old.
    major = build = 0;
    using Fn = LONG(WINAPI*)(OSVERSIONINFOW*);
    if (HMODULE nt = GetModuleHandleW(L"ntdll.dll"))
        if (auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(nt, "RtlGetVersion")))) {
            OSVERSIONINFOW vi{};
            // RtlGetVersion expects the structure's size to be filled in before the call.
            vi.dwOSVersionInfoSize = sizeof vi;
            if (fn(&vi) == 0) {
                major = vi.dwMajorVersion;
                build = vi.dwBuildNumber;
            }
        }
}
}  // namespace

bool IsDarkThemePreferred() {
    DWORD major, build;
    RealVersion(major, build);
    // Windows 11 also reports major version 10, so it passes by its higher build number;
    // 10.0.17134 is refused.
    if (major < 10 || build < 17763) return false;  // 1
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                      0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;  // 2
    // Declared only once the key is open, so it never closes a null key, and it also covers the
    // throw below.
    struct Closer {
        HKEY k;
        ~Closer() { RegCloseKey(k); }  // 4: on every way out
    } closer{key};
    DWORD type = 0, value = 0, size = sizeof value;
    // Asks without a buffer, only to tell a missing value, which means light, from one that is
    // present but unusable.
    LONG rc = RegQueryValueExW(key, L"AppsUseLightTheme", nullptr, &type, nullptr, nullptr);
    if (rc == ERROR_FILE_NOT_FOUND) return false;  // 3: missing
    // size goes in as the buffer's capacity and comes back as the bytes stored. The string "1"
    // with its terminator also takes 4 bytes, so only the type check catches it.
    rc = RegQueryValueExW(key, L"AppsUseLightTheme", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    // TForm1::StyleStep absorbs this exception, but its SetStyle call is then skipped and the
    // style stays as it was.
    if (rc != ERROR_SUCCESS || type != REG_DWORD || size != sizeof value)
        throw std::runtime_error("Invalid data type for 'AppsUseLightTheme'");  // the toolkit's ReadInteger
    return value == 0;
}
