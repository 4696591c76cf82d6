// "Check...": the check of one plugin on the test file, run by views/CheckRunner in the
// evaluation process, its report shown as it comes in the check's window (views/CheckWindow),
// which stays responsive meanwhile and whose Stop ends the check.
#pragma once
#include <windows.h>

#include <string>

#include "check/Check.h"

// Runs the check modally over `owner`; `plugin` is the plugin's list text. Returns when the
// window is closed (a check still running then is stopped).
void ShowCheck(HWND owner, const std::wstring& plugin, const check::CheckRequest& request);
