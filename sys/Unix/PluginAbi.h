// The content-plugin interface as Double Commander's Unix builds call it (its sdk/calling.inc,
// sdk/wdxplugin.pas, src/uwdxmodule.pas): the C calling convention (cdecl, which on x86-64
// is the one convention), the default-parameters record of Free Pascal's MAX_PATH = 4096
// (4108 bytes), interface version 1.50.
#pragma once
#include <cstdint>

#define WDX_CALL

namespace pluginabi {
constexpr int IniPathSize = 4096;
constexpr uint32_t VersionLow = 50;
constexpr uint32_t VersionHigh = 1;
}  // namespace pluginabi
