// The content-plugin interface as the host calls it: the default-parameters record,
// the field type and result codes, and the signatures of the exports.
#pragma once
#include <windows.h>

#include <cstdint>

// 32-bit plugins use stdcall; on x64 the attribute is ignored (one platform convention).
#define WDX_CALL __stdcall

constexpr int PluginBufferSize = 4096;  // every buffer handed to a plugin, and its stated maximum
constexpr int PluginIniPathSize = 260;

// Field type and result codes. 1..12 are field types, 0 and the negatives are results.
enum FieldCode : int32_t {
    ft_ondemand = -4,
    ft_fieldempty = -3,
    ft_fileerror = -2,
    ft_nosuchfield = -1,
    ft_delayed = 0,
    ft_numeric_32 = 1,
    ft_numeric_64 = 2,
    ft_numeric_floating = 3,
    ft_date = 4,
    ft_time = 5,
    ft_boolean = 6,
    ft_multiplechoice = 7,
    ft_string = 8,
    ft_fulltext = 9,
    ft_datetime = 10,
    ft_stringw = 11,
    ft_fulltextw = 12,
};

#pragma pack(push, 1)
struct TPluginDefaultParams {
    int32_t size;                     // 272
    uint32_t versionLow;              // 11
    uint32_t versionHigh;             // 2
    char iniPath[PluginIniPathSize];  // ANSI, NUL-terminated
};
#pragma pack(pop)
static_assert(sizeof(TPluginDefaultParams) == 272, "the record is 272 bytes");

constexpr uint32_t PluginInterfaceVersionLow = 11;
constexpr uint32_t PluginInterfaceVersionHigh = 2;

using TContentSetDefaultParams = void(WDX_CALL*)(TPluginDefaultParams* params);
using TContentGetDetectString = void(WDX_CALL*)(char* detect, int maxLen);
using TContentGetSupportedField = int(WDX_CALL*)(int fieldIndex, char* name, char* units, int maxLen);
using TContentGetValue = int(WDX_CALL*)(char* fileName, int fieldIndex, int unitIndex, void* value,
                                        int maxLen, int flags);
using TContentGetValueW = int(WDX_CALL*)(wchar_t* fileName, int fieldIndex, int unitIndex, void* value,
                                         int maxLen, int flags);
using TContentPluginUnloading = void(WDX_CALL*)();

// Optional exports the capability query calls. Flags of ContentGetSupportedFieldFlags: one
// bit each for edit and field edit; the substitute kinds are values under contflags_substmask.
constexpr int contflags_edit = 1;
constexpr int contflags_substsize = 2;
constexpr int contflags_substdatetime = 4;
constexpr int contflags_substdate = 6;
constexpr int contflags_substtime = 8;
constexpr int contflags_substattributes = 10;
constexpr int contflags_substattributestr = 12;
constexpr int contflags_passthrough_size_float = 14;
constexpr int contflags_substmask = 14;
constexpr int contflags_fieldedit = 16;

// FieldIndex -1 asks for the OR of every field's flags.
using TContentGetSupportedFieldFlags = int(WDX_CALL*)(int fieldIndex);
// 1 ascending, -1 descending.
using TContentGetDefaultSortOrder = int(WDX_CALL*)(int fieldIndex);
