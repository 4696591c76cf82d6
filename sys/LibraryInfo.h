// What a library file keeps about itself, for the plugin's information: on Windows its
// version resource, on Unix the entries of its dynamic section (an ELF library keeps no
// version; its soname, the libraries it needs and where it looks for them are what an
// author looks for when it will not load).
#pragma once
#include <string>

// The library's information: its path, an empty line, then what the system keeps in the
// library of its version; line breaks are CR alone (the window's box text on Windows).
std::wstring LibraryInfoText(const std::wstring& path);

// The word width a library (or program) is built for, read from its header: a PE file's
// machine (i386 32, x86-64 64), an ELF file's class. 0 when it is neither or cannot be read.
// The x64 programs evaluate a 32-bit plugin through the 32-bit evaluation program by it.
int LibraryBits(const std::wstring& path);

#if defined(_WIN32)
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
#endif
