// The version query of SProc and the plugin file information (Part 4.4). Headless: the
// only window call is the message box of ShowPluginInfo, whose owner the caller gives.
#pragma once
#include <windows.h>

#include <string>

// One item of a file's version resource. Without a string name (empty): the fixed file
// version as "%d.%d.%d.%d". With a name: that version string, looked up in the first
// translation's table, then "040904E4", "040904B0", then thread locale + ANSI code page,
// with leading and trailing characters <= 32 removed. Empty whenever the information is
// missing. No state; any file.
std::wstring GetFileVersionString(const std::wstring& FileName, const std::wstring& StringName = {});

// The last string table GetFileVersionString tries: locale identifier and ANSI code page,
// each as upper-case hexadecimal of at least four digits ("041D04E4", "1040704E4").
std::wstring LocaleTableKey(unsigned long lcid, unsigned acp);

// The information box text for a library path fn: fn, two CRs, then, when the fixed
// version is known, "Version: a.b.c.d", "  (FileVersion)", "  [ProductVersion]" and one
// CR-started line each for Comments, FileDescription, CompanyName, LegalCopyright and
// ProgramID, each piece only when its string is not empty. Line breaks are CR alone.
std::wstring PluginInfoText(const std::wstring& fn);

// Shows PluginInfoText(fn) in a modal box owned by owner, with title (the plugin's short
// list name, Part 4.1) and MB_ICONINFORMATION; returns when the user closes it. The box
// function can be replaced, for tests.
using MessageBoxFn = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);
int ShowPluginInfo(HWND owner, const std::wstring& fn, const std::wstring& title,
                   MessageBoxFn box = MessageBoxW);
