// vexlorc info on Windows: the text of the window's "Info..." box (the version resource).
#include "app/ConsoleHost.h"
#include "views/VersionInfo.h"

std::wstring LibraryInfoText(const std::wstring& path) { return PluginInfoText(path); }
