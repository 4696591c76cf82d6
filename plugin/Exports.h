// What a content plugin offers the host: which functions of the interface it exports, its
// detect string, and each field's flags and default sort order. Every plugin call is
// guarded as the evaluation's are; exceptions go to the exception reporter.
#pragma once
#include <functional>
#include <string>
#include <vector>

struct ExportPresence {
    const char* name;
    bool required;  // ContentGetValue and ContentGetValueW: one of the two is required
    bool present;
};

struct FieldCapabilities {
    std::wstring name;
    int type = 0;
    bool flagsKnown = false;  // ContentGetSupportedFieldFlags exported and did not fault
    int flags = 0;
    bool sortKnown = false;  // ContentGetDefaultSortOrder exported and did not fault
    int sortOrder = 0;
};

struct PluginCapabilities {
    std::wstring path;
    bool loaded = false;
    unsigned long loadError = 0;
    std::wstring loadMessage;  // where the system says more than the code (Unix)
    std::vector<ExportPresence> exports;  // in the interface's order
    bool hasDetect = false;
    std::wstring detect;
    bool allFlagsKnown = false;
    int allFlags = 0;  // ContentGetSupportedFieldFlags(-1)
    std::vector<FieldCapabilities> fields;
    int exceptions = 0;
};

// Loads the plugin, hands it the default parameters (iniPath) and asks what it offers;
// frees it again as an evaluation does. `errorsWorkaround`: the field list ends at the first
// "no such field" answer. Each plugin exception is told to `exception` as it happens.
PluginCapabilities QueryPluginCapabilities(const std::wstring& pluginPath, const std::wstring& iniPath,
                                           bool errorsWorkaround,
                                           const std::function<void(const std::wstring&)>& exception);

// "contflags_edit | contflags_substsize", "0" for none; unknown bits in hex. For the
// FieldIndex -1 answer the substitute bits all set read contflags_substmask.
std::wstring FieldFlagsText(int flags, bool allFields = false);
std::wstring SortOrderText(int order);  // "ascending", "descending", else the number

// The report as lines separated by a carriage return (display text), as the window's box
// and the console show it.
std::wstring CapabilitiesText(const PluginCapabilities& caps);
