#include "host/RegProc.h"

#include <vector>

#include "sys/Handles.h"

std::wstring RegReadString(HKEY Root, const std::wstring& SubKey, const std::wstring& ValueName,
                           const std::wstring& Default) {
    std::wstring result = Default;
    RegKey key;
    if (RegOpenKeyExW(Root, SubKey.c_str(), 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS) key.reset();
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key.get(), ValueName.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return result;
    std::vector<BYTE> buf(size + sizeof(wchar_t));
    if (RegQueryValueExW(key.get(), ValueName.c_str(), nullptr, &type, buf.data(), &size) == ERROR_SUCCESS &&
        type == REG_SZ) {
        const wchar_t* text = reinterpret_cast<const wchar_t*>(buf.data());
        const size_t chars = size / sizeof(wchar_t);
        size_t len = 0;
        while (len < chars && text[len]) ++len;
        result.assign(text, len);
    }
    return result;
}
