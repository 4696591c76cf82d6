// The content-plugin interface as Total Commander calls it on Windows: stdcall for the
// 32-bit build (on x64 the attribute is ignored: one convention), the 272-byte
// default-parameters record with a 260-byte path, interface version 2.11.
#pragma once
#include <cstdint>

#define WDX_CALL __stdcall

namespace pluginabi {
constexpr int IniPathSize = 260;
constexpr uint32_t VersionLow = 11;
constexpr uint32_t VersionHigh = 2;
}  // namespace pluginabi
