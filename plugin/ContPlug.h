// The content-plugin interface as the host calls it: the default-parameters record,
// the field type and result codes, and the signatures of the exports. What differs between
// the hosts of the two systems (the calling convention, the record's path size, the
// version) is in PluginAbi.h of the system's folder (sys/Windows, sys/Unix). Text of the W
// functions is UTF-16 on both (WdxChar).
#pragma once
#include <cstdint>

#include "PluginAbi.h"

using WdxChar = char16_t;

constexpr int PluginBufferSize = 4096;  // every buffer handed to a plugin, and its stated maximum
constexpr int PluginIniPathSize = pluginabi::IniPathSize;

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
    int32_t size;                     // its own size: 272 (Windows), 4108 (Unix)
    uint32_t versionLow;              // 11 (Windows), 50 (Unix)
    uint32_t versionHigh;             // 2 (Windows), 1 (Unix)
    char iniPath[PluginIniPathSize];  // ANSI, NUL-terminated
};
#pragma pack(pop)
static_assert(sizeof(TPluginDefaultParams) == 12 + PluginIniPathSize, "three integers and the path");

constexpr uint32_t PluginInterfaceVersionLow = pluginabi::VersionLow;
constexpr uint32_t PluginInterfaceVersionHigh = pluginabi::VersionHigh;

using TContentSetDefaultParams = void(WDX_CALL*)(TPluginDefaultParams* params);
using TContentGetDetectString = void(WDX_CALL*)(char* detect, int maxLen);
using TContentGetSupportedField = int(WDX_CALL*)(int fieldIndex, char* name, char* units, int maxLen);
using TContentGetValue = int(WDX_CALL*)(char* fileName, int fieldIndex, int unitIndex, void* value,
                                        int maxLen, int flags);
using TContentGetValueW = int(WDX_CALL*)(WdxChar* fileName, int fieldIndex, int unitIndex, void* value,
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

// Search only through ContentFindValue; shown only in the search dialog.
constexpr int contflags_fieldsearch = 32;
constexpr int contflags_searchpageonly = 64;
// Every bit the interface defines.
constexpr int contflags_known = contflags_edit | contflags_substmask | contflags_fieldedit |
                                contflags_fieldsearch | contflags_searchpageonly;

// FieldIndex -1 asks for the OR of every field's flags.
using TContentGetSupportedFieldFlags = int(WDX_CALL*)(int fieldIndex);
// 1 ascending, -1 descending.
using TContentGetDefaultSortOrder = int(WDX_CALL*)(int fieldIndex);

// ---- What the host does beyond one plain evaluation ----

// The `flags` of ContentGetValue: asked in the foreground, where ft_delayed and ft_ondemand
// may answer; and, for fields flagged contflags_passthrough_size_float, the file size handed
// in as the double at the start of the value buffer.
constexpr int CONTENT_DELAYIFSLOW = 1;
constexpr int CONTENT_PASSTHROUGH = 2;

// The enumeration ends with this answer.
constexpr int ft_nomorefields = 0;
// Compare functions of "Synchronize dirs": asked from this index on, answered with this type.
constexpr int CompareFieldBase = 10000;
constexpr int ft_comparecontent = 100;

// Called from another thread while a value call runs in the background: it should end soon.
using TContentStopGetValue = void(WDX_CALL*)(char* fileName);
using TContentStopGetValueW = void(WDX_CALL*)(WdxChar* fileName);

// ContentSendStateInformation: F2 sends refreshpressed, then readnewdir with the folder.
constexpr int contst_readnewdir = 1;
constexpr int contst_refreshpressed = 2;
constexpr int contst_showhint = 4;
using TContentSendStateInformation = void(WDX_CALL*)(int state, char* path);
using TContentSendStateInformationW = void(WDX_CALL*)(int state, WdxChar* path);

// ContentSetValue: one call per edited field of a file, the first and the last flagged, then
// one closing call with no file name and the field -1.
constexpr int ft_setsuccess = 0;
constexpr int setflags_first_attribute = 1;
constexpr int setflags_last_attribute = 2;
constexpr int setflags_only_date = 4;  // ft_datetime: the time is to stay as it is
using TContentSetValue = int(WDX_CALL*)(char* fileName, int fieldIndex, int unitIndex, int fieldType,
                                        void* fieldValue, int flags);
using TContentSetValueW = int(WDX_CALL*)(WdxChar* fileName, int fieldIndex, int unitIndex, int fieldType,
                                         void* fieldValue, int flags);

// ContentCompareFiles: the progress callback answers non-zero to cancel, after which the
// compare must end with CompareAborted.
using TProgressCallback = int(WDX_CALL*)(int nextBlockData);
// A time as FILETIME holds it: 100 ns since 1601-01-01 UTC, in two 32-bit halves.
struct WdxFileTime {
    uint32_t low, high;
};
struct TFileDetails {
    int64_t fileSize1;
    int64_t fileSize2;
    WdxFileTime fileTime1;
    WdxFileTime fileTime2;
    uint32_t attr1;
    uint32_t attr2;
};
static_assert(sizeof(TFileDetails) == 40, "two sizes, two times, two attribute sets");
constexpr int CompareDifferent = 0;
constexpr int CompareEqual = 1;
constexpr int CompareEqualText = 2;
constexpr int CompareOpenError = -1;
constexpr int CompareAborted = -2;
constexpr int CompareNotApplicable = -3;
constexpr int CompareFirstIcon = 100;  // and above: equal, shown with the plugin's icon of this id
using TContentCompareFiles = int(WDX_CALL*)(TProgressCallback progress, int compareIndex, char* fileName1,
                                            char* fileName2, TFileDetails* details);
using TContentCompareFilesW = int(WDX_CALL*)(TProgressCallback progress, int compareIndex,
                                             WdxChar* fileName1, WdxChar* fileName2, TFileDetails* details);

// ContentFindValue, for fields flagged contflags_fieldsearch. The value is laid out by type:
// numbers, dates, times, booleans and FILETIMEs as ContentGetValue fills them; ft_string a
// pointer to the string's pointer; ft_multiplechoice the string itself; ft_stringw and the full
// texts a TFindText.
constexpr int ft_found = 1;
constexpr int ft_notfound = 0;
struct TFindText {
    char* ansi;
    WdxChar* wide;
    int32_t lossy;  // the wide text holds characters the ANSI one cannot (a 32-bit BOOL)
};
using TContentFindValue = int(WDX_CALL*)(char* fileName, int fieldIndex, int unitIndex, int operationIndex,
                                         int fieldType, int flags, void* fieldValue);
using TContentFindValueW = int(WDX_CALL*)(WdxChar* fileName, int fieldIndex, int unitIndex,
                                          int operationIndex, int fieldType, int flags, void* fieldValue);
// The operators, in English, separated by spaces; answers their count, 0 for the defaults.
using TContentGetSupportedOperators = int(WDX_CALL*)(int fieldIndex, char* operators, int maxLen);
