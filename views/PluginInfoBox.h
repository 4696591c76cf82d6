// The plugin's information box: the library's version information (sys/LibraryInfo) in a
// modal message box whose owner the caller gives.
#pragma once
#include <windows.h>

#include <string>

#include "sys/LibraryInfo.h"

// Shows PluginInfoText(fn) in a modal box owned by owner, with title (the plugin's short
// list name) and MB_ICONINFORMATION; returns when the user closes it. The box
// function can be replaced, for tests.
using MessageBoxFn = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);
int ShowPluginInfo(HWND owner, const std::wstring& fn, const std::wstring& title,
                   MessageBoxFn box = MessageBoxW);
