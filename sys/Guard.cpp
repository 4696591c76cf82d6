#include "sys/Guard.h"

#include <cwchar>

std::wstring GuardFault::Where() const {
    wchar_t out[64];
    if (!module.empty()) {
        swprintf(out, 64, L"+0x%llx", static_cast<unsigned long long>(offset));
        return module + out;
    }
    swprintf(out, 64, L"0x%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(address)));
    return out;
}

#if defined(_WIN32)
#include "sys/Windows/Guard.inc"
#else
#include "sys/Unix/Guard.inc"
#endif
