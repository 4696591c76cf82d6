// Scoped changes of the real (Wine) registry and environment for the host tests.
#pragma once
#include <windows.h>

#include <string>

// Sets a registry value for the scope and deletes it afterwards.
class RegValue {
  public:
    RegValue(HKEY root, const std::wstring& key, const std::wstring& name, const std::wstring& value,
             DWORD type = REG_SZ, bool withNul = true)
        : root_(root), key_(key), name_(name) {
        HKEY h;
        if (RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &h, nullptr) == 0) {
            const DWORD bytes = static_cast<DWORD>((value.size() + (withNul ? 1 : 0)) * sizeof(wchar_t));
            RegSetValueExW(h, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(value.c_str()), bytes);
            RegCloseKey(h);
        }
    }
    ~RegValue() { Remove(root_, key_, name_); }
    RegValue(const RegValue&) = delete;
    RegValue& operator=(const RegValue&) = delete;
    static void Remove(HKEY root, const std::wstring& key, const std::wstring& name) {
        HKEY h;
        if (RegOpenKeyExW(root, key.c_str(), 0, KEY_SET_VALUE, &h) == 0) {
            RegDeleteValueW(h, name.c_str());
            RegCloseKey(h);
        }
    }

  private:
    HKEY root_;
    std::wstring key_, name_;
};

// Sets (or, with a null value, removes) an environment variable for the scope; restores it after.
class EnvVar {
  public:
    EnvVar(const std::wstring& name, const wchar_t* value) : name_(name) {
        wchar_t buf[32768];
        const DWORD n = GetEnvironmentVariableW(name.c_str(), buf, 32768);
        had_ = n > 0 && n < 32768;
        if (had_) old_.assign(buf, n);
        SetEnvironmentVariableW(name.c_str(), value);
    }
    ~EnvVar() { SetEnvironmentVariableW(name_.c_str(), had_ ? old_.c_str() : nullptr); }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

  private:
    std::wstring name_, old_;
    bool had_ = false;
};

inline const wchar_t kTcKey[] = L"Software\\Ghisler\\Total Commander";
