/*
 * Tells a library's word width from the first bytes of its file, trying ELF first, then PE.
 */
#include "sys/LibraryInfo.h"

#include <cstdint>
#include <string>

#include "sys/Files.h"

int LibraryBits(const std::wstring& path) {
    constexpr size_t HeadBytes = 4096;  // where a linker puts the PE header (e_lfanew)
    std::string head;
    if (!sys::ReadWholeFile(path, head, HeadBytes)) return 0;
    // Little-endian and without a bounds check: at + 1 must lie inside head.
    auto u16 = [&head](size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(head[at])) |
               static_cast<unsigned>(static_cast<unsigned char>(head[at + 1])) << 8;
    };
    if (head.size() >= 5 && head.compare(0, 4, "\x7F" "ELF") == 0)
        return head[4] == 1 ? 32 : head[4] == 2 ? 64 : 0;
    if (head.size() < 64 || head.compare(0, 2, "MZ") != 0) return 0;
    const size_t pe = u16(60) | static_cast<size_t>(u16(62)) << 16;
    // A PE header beyond the first 4096 bytes needs a longer read: offset 5000 reads 5006 bytes.
    // Offsets above 1 MiB give 0 instead of a huge read.
    if (pe + 6 > head.size() && (pe > (1u << 20) || !sys::ReadWholeFile(path, head, pe + 6))) return 0;
    // Checked again because the file may end before pe + 6.
    if (pe + 6 > head.size() || head.compare(pe, 4, std::string("PE\0\0", 4)) != 0) return 0;
    switch (u16(pe + 4)) {
        case 0x014C: return 32;  // i386
        case 0x8664: return 64;  // x86-64
        default: return 0;
    }
}

#if defined(_WIN32)
#include "sys/Windows/LibraryInfo.inc"
#else
#include "sys/Unix/LibraryInfo.inc"
#endif
