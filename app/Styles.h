// The visual styles: the style manager over the theming layer of ui/Theme.
// The list holds the system look "Windows" first, then the program's own styles, among
// them the dark "Windows10 SlateGray"; each is a palette of named colour roles.
#pragma once
#include <string>
#include <vector>

#include "ui/Theme.h"

namespace styles {

struct Style {
    const wchar_t* name;
    const ui::Palette* palette;  // nullptr: the system look
};

// The style list, the system style first (StyleServices' names).
std::vector<std::wstring> Names();
// Sets the style of that name (ASCII letters without regard to case). With `errorDialog`
// a name that matches nothing is reported through the message-box seam. True when found.
bool SetStyle(const std::wstring& name, bool errorDialog);
// The name of the style in force ("Windows" until another is set).
std::wstring ActiveName();

// Test seams: restrict the list (empty: all styles), and reset to the system look.
void LimitNamesForTest(const std::vector<std::wstring>& names);
void ResetForTest();

}  // namespace styles

// IsDarkThemePreferred: Windows 10 build 17763 or later and
// HKCU\...\Themes\Personalize "AppsUseLightTheme" = 0. A value that is not an integer
// raises std::runtime_error.
bool IsDarkThemePreferred();
