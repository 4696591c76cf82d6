// RegProc: registry reading.
#pragma once
#include <windows.h>

#include <string>

// REG_SZ value ValueName under Root\SubKey, opened with KEY_QUERY_VALUE in the registry view
// of the build's own bitness; Default when the key or value is missing or of another type
// (REG_EXPAND_SZ included). An existing empty value gives the empty text.
std::wstring RegReadString(HKEY Root, const std::wstring& SubKey, const std::wstring& ValueName,
                           const std::wstring& Default);
