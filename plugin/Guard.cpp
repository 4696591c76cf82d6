#include "plugin/Guard.h"

#include <windows.h>

#include <cwchar>

void FillGuardFault(const vx_fault& raw, GuardFault& fault) {
    fault = GuardFault{};
    fault.code = raw.code;
    fault.address = raw.address;
    if (raw.code == GuardAccessViolationCode && raw.params >= 2) {
        fault.access = static_cast<int>(raw.info[0]);
        fault.target = raw.info[1];
    }
    HMODULE module = nullptr;
    if (raw.address && GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                          static_cast<LPCWSTR>(raw.address), &module)) {
        wchar_t path[MAX_PATH];
        const DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
        std::wstring p(path, n < MAX_PATH ? n : 0);
        fault.module = p.substr(p.find_last_of(L"\\/") + 1);
        fault.offset = reinterpret_cast<uintptr_t>(raw.address) - reinterpret_cast<uintptr_t>(module);
    }
}

std::wstring GuardFault::Where() const {
    wchar_t out[64];
    if (!module.empty()) {
        swprintf(out, 64, L"+0x%llx", static_cast<unsigned long long>(offset));
        return module + out;
    }
    swprintf(out, 64, L"0x%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(address)));
    return out;
}

std::wstring GuardFault::Describe() const {
    switch (code) {
        case GuardAccessViolationCode:
            return access == 1   ? L"access violation (write)"
                   : access == 8 ? L"access violation (execute)"
                                 : L"access violation (read)";
        case GuardStackOverflowCode:
            return L"stack overflow";
        case GuardAbortCode:
            return L"abort()";
        case GuardCxxExceptionCode:
            return L"C++ exception";
        case MsvcExceptionCode:
            return L"C++ exception (MSVC)";
        case DelphiExceptionCode:
            return L"Delphi exception";
        case GuardThreadEndedCode: {
            wchar_t out[64];
            swprintf(out, 64, L"thread ended (exit code %lu)", exitCode);
            return out;
        }
        default: {
            wchar_t out[32];
            swprintf(out, 32, L"exception 0x%08lX", code);
            return out;
        }
    }
}
