#include "views/PluginInfoBox.h"

int ShowPluginInfo(HWND owner, const std::wstring& fn, const std::wstring& title, MessageBoxFn box) {
    const std::wstring text = PluginInfoText(fn);
    return box(owner, text.c_str(), title.c_str(), MB_ICONINFORMATION);
}
