#include "plugin/Exports.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/SProc.h"
#include "plugin/ContPlug.h"
#include "plugin/ContentPlugin.h"
#include "plugin/wdxProc.h"
#include "sys/Clock.h"
#include "sys/Guard.h"

namespace {

std::wstring Pad(const std::wstring& s, size_t width) {
    return s.size() >= width ? s : s + std::wstring(width - s.size(), L' ');
}

}  // namespace

std::wstring FieldFlagsText(int flags, bool allFields) {
    std::wstring out;
    auto add = [&](const wchar_t* name) { out += (out.empty() ? L"" : L" | ") + std::wstring(name); };
    if (flags & contflags_edit) add(L"contflags_edit");
    switch (flags & contflags_substmask) {
        case contflags_substsize:
            add(L"contflags_substsize");
            break;
        case contflags_substdatetime:
            add(L"contflags_substdatetime");
            break;
        case contflags_substdate:
            add(L"contflags_substdate");
            break;
        case contflags_substtime:
            add(L"contflags_substtime");
            break;
        case contflags_substattributes:
            add(L"contflags_substattributes");
            break;
        case contflags_substattributestr:
            add(L"contflags_substattributestr");
            break;
        case contflags_passthrough_size_float:
            add(allFields ? L"contflags_substmask" : L"contflags_passthrough_size_float");
            break;
        default:
            break;
    }
    if (flags & contflags_fieldedit) add(L"contflags_fieldedit");
    if (flags & contflags_fieldsearch) add(L"contflags_fieldsearch");
    if (flags & contflags_searchpageonly) add(L"contflags_searchpageonly");
    if (const unsigned rest = static_cast<unsigned>(flags) & ~static_cast<unsigned>(contflags_known)) {
        wchar_t hex[16];
        swprintf(hex, 16, L"0x%X", rest);
        add(hex);
    }
    return out.empty() ? L"0" : out;
}

std::wstring SortOrderText(int order) {
    return order == 1 ? L"ascending" : order == -1 ? L"descending" : std::to_wstring(order);
}

PluginCapabilities QueryPluginCapabilities(const std::wstring& pluginPath, const std::wstring& iniPath,
                                           bool errorsWorkaround, const ExceptionReporter& report) {
    return QueryPluginCapabilities(pluginPath, iniPath, errorsWorkaround, report, {});
}

PluginCapabilities QueryPluginCapabilities(const std::wstring& pluginPath, const std::wstring& iniPath,
                                           bool errorsWorkaround, const ExceptionReporter& report,
                                           const CapabilitiesProgress& progress) {
    PluginCapabilities caps;
    caps.path = pluginPath;
    // Before each call, what the report holds so far: the fields enumerated up to it too.
    const ContentPlugin* asked = nullptr;
    auto takeFields = [&](const ContentPlugin& p) {
        for (int i = static_cast<int>(caps.fields.size()); i < p.FieldCount; ++i)
            caps.fields.push_back({p.Fields[i].fName, p.Fields[i].fType});
    };
    auto calling = [&](const wchar_t* call, int field, int, const std::wstring&) {
        if (!progress) return;
        if (asked) {
            caps.hasDetect = asked->hasDetect;
            caps.detect = asked->detectString;
            caps.exceptions = asked->exceptions;
            takeFields(*asked);
        }
        progress(call, field, caps);
    };
    ContentPlugin plugin({calling, report, nullptr});
    asked = &plugin;
    plugin.PluginErrorsWorkaround = errorsWorkaround;
    if (!plugin.Load(pluginPath)) {
        caps.loadError = plugin.loadError.code;
        caps.loadMessage = plugin.loadError.message;
        return caps;
    }
    caps.loaded = true;
    for (int i = 0; i < kExportCount; ++i)
        caps.exports.push_back({kExportTable[i].name, kExportTable[i].required, kExportTable[i].present(plugin.ex)});
    // A plugin that faults while being set up is not asked further (nor told it unloads), as
    // in the evaluation; one without the required exports is asked what it has.
    const auto setup = plugin.SetUp(iniPath);
    caps.exceptions = plugin.exceptions;
    if (setup == ContentPlugin::Setup::Faulted) return caps;
    caps.hasDetect = plugin.hasDetect;
    caps.detect = plugin.detectString;
    plugin.Enumerate();
    takeFields(plugin);
    asked = nullptr;  // the fields are in
    const auto getFlags = plugin.ex.GetSupportedFieldFlags;
    const auto getSortOrder = plugin.ex.GetDefaultSortOrder;
    if (getFlags) {
        int flags = 0;
        caps.allFlagsKnown = plugin.Call([&] { flags = getFlags(-1); }, L"ContentGetSupportedFieldFlags", -1, 0,
                                         L"Exception in ContentGetSupportedFieldFlags");
        caps.allFlags = flags;
    }
    for (size_t i = 0; i < caps.fields.size(); ++i) {
        FieldCapabilities& f = caps.fields[i];
        const int index = static_cast<int>(i);
        int value = 0;
        if (getFlags) {
            f.flagsKnown = plugin.Call([&] { value = getFlags(index); }, L"ContentGetSupportedFieldFlags", index, 0,
                                       L"Exception in ContentGetSupportedFieldFlags: ", &f.name);
            f.flags = value;
        }
        if (getSortOrder) {
            value = 0;
            f.sortKnown = plugin.Call([&] { value = getSortOrder(index); }, L"ContentGetDefaultSortOrder", index, 0,
                                      L"Exception in ContentGetDefaultSortOrder: ", &f.name);
            f.sortOrder = value;
        }
    }
    caps.exceptions = plugin.exceptions;
    plugin.Unload();
    caps.exceptions = plugin.exceptions;
    return caps;
}

std::wstring CapabilitiesText(const PluginCapabilities& caps) {
    std::wstring out = caps.path + L"\r\r";
    if (!caps.loaded)
        return out + L"The library could not be loaded (error " + std::to_wstring(caps.loadError) + L")" +
               (caps.loadMessage.empty() ? L"." : L": " + caps.loadMessage);
    out += L"Exports:";
    for (const ExportPresence& e : caps.exports) {
        out += L"\r  " + Pad(e.present ? L"present" : L"absent", 9) + Utf8ToWide(e.name);
        if (std::strcmp(e.name, "ContentGetSupportedField") == 0)
            out += L"  (required)";
        else if (std::strcmp(e.name, "ContentGetValue") == 0)
            out += L"  (required, or ContentGetValueW)";
        else if (std::strcmp(e.name, "ContentGetValueW") == 0)
            out += L"  (required, or ContentGetValue)";
    }
    out += L"\rDetect string: " + (caps.hasDetect ? caps.detect : std::wstring(L"(none)"));
    out += L"\rFlags of all fields: ";
    out += caps.allFlagsKnown ? std::to_wstring(caps.allFlags) + L" = " + FieldFlagsText(caps.allFlags, true)
                              : std::wstring(L"(none)");
    out += L"\rFields: " + std::to_wstring(caps.fields.size());
    if (caps.fields.empty()) return out;
    std::vector<std::array<std::wstring, 5>> rows = {
        {L"Index", L"Field name", L"Type", L"Sort order", L"Flags"}};
    for (size_t i = 0; i < caps.fields.size(); ++i) {
        const FieldCapabilities& f = caps.fields[i];
        rows.push_back({std::to_wstring(i), f.name, FieldTypeName(f.type),
                        f.sortKnown ? SortOrderText(f.sortOrder) : L"-",
                        !f.flagsKnown ? L"-"
                        : f.flags     ? std::to_wstring(f.flags) + L" = " + FieldFlagsText(f.flags)
                                      : L"0"});
    }
    size_t width[4] = {};
    for (const auto& r : rows)
        for (int c = 0; c < 4; ++c) width[c] = std::max(width[c], r[c].size());
    for (const auto& r : rows) {
        out += L"\r  ";
        for (int c = 0; c < 4; ++c) out += Pad(r[c], width[c] + 2);
        out += r[4];
    }
    return out;
}
