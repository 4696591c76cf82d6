/*
 * Writes the place of a fault as text for messages, preferring module and offset to the raw
 * address, and takes in the platform's guard.
 */
#include "sys/Guard.h"

#include <cwchar>

std::wstring AddressText(uintptr_t address) {
    wchar_t out[32];
    swprintf(out, 32, L"0x%llx", static_cast<unsigned long long>(address));
    return out;
}

std::wstring PlaceText(const std::wstring& module, uintptr_t offset, uintptr_t address) {
    // Offset 0x1a2b in a.wdx gives a.wdx+0x1a2b; address is then unused.
    return module.empty() ? AddressText(address) : module + L"+" + AddressText(offset);
}

std::wstring GuardFault::Where() const { return PlaceText(module, offset, reinterpret_cast<uintptr_t>(address)); }

#if defined(_WIN32)
#include "sys/Windows/Guard.inc"
#else
#include "sys/Unix/Guard.inc"
#endif
