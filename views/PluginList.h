// Plugin list helpers that need no window.
#pragma once
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "host/tcProc.h"

// The list text of a library path: file name without directory and last extension.
std::wstring PluginShortName(const std::wstring& fn);
// A text list whose objects are catalogue entries.
using PluginTextList = std::vector<std::pair<std::wstring, TPluginData*>>;
// Order of two entries of the list by their catalogue Index: -1, 0 or 1.
int ComparePluginOrder(const PluginTextList& list, int index1, int index2);
