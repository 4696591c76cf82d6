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

// The same, telling `progress` before each plugin call (sys::LoadCallName first,
// sys::FreeCallName last) the call, its field index (-1: none) and what the report holds so
// far: the evaluation process sends both on, so that a call that ends it is named and what
// came before stays.
using CapabilitiesProgress = std::function<void(const wchar_t* call, int field, const PluginCapabilities& sofar)>;
PluginCapabilities QueryPluginCapabilities(const std::wstring& pluginPath, const std::wstring& iniPath,
                                           bool errorsWorkaround,
                                           const std::function<void(const std::wstring&)>& exception,
                                           const CapabilitiesProgress& progress);

// What the report in the evaluation process tells as it goes, on the calling thread.
struct ExportsEvents {
    std::function<void(const std::wstring& message)> exception;  // a plugin exception the guard caught
    std::function<void(const std::wstring& line)> output;        // a line the plugin wrote, in order
};

struct ExportsRun {
    PluginCapabilities caps;  // what the report found; where `fatal` says a fault, up to it
    // The call that ended the evaluation process or hung, and the cause ("Exception in
    // ContentGetSupportedField\n..."), or why the process could not be started; empty: none.
    std::wstring fatal;
    std::wstring warning;  // trouble after the report was whole, before the process ended
    bool stopped = false;  // by stopEvent
};

// The report in an evaluation process of this build's bitness, so that a plugin that
// crashes, hangs or ends the process takes only that one down: the same capabilities and
// exceptions as QueryPluginCapabilities; a call without an answer within callTimeoutSeconds
// (0: no limit) ends it. No new process after a fault: `caps` holds what came before it.
// `stopEvent` as for EvaluateInChild.
ExportsRun QueryPluginCapabilitiesInChild(const std::wstring& pluginPath, const std::wstring& iniPath,
                                          bool errorsWorkaround, const ExportsEvents& events = {},
                                          void* stopEvent = nullptr, int callTimeoutSeconds = 30);

// "contflags_edit | contflags_substsize", "0" for none; unknown bits in hex. For the
// FieldIndex -1 answer the substitute bits all set read contflags_substmask.
std::wstring FieldFlagsText(int flags, bool allFields = false);
std::wstring SortOrderText(int order);  // "ascending", "descending", else the number

// The report as lines separated by a carriage return (display text), as the window's box
// and the console show it.
std::wstring CapabilitiesText(const PluginCapabilities& caps);
