#include "plugin/Exports.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/SProc.h"
#include "plugin/ContPlug.h"
#include "plugin/wdxProc.h"
#include "sys/Clock.h"
#include "sys/Guard.h"

namespace {

// The content-plugin interface in the order the report lists it: the required functions,
// then each optional one with its UTF-16 variant where the interface has one.
const struct {
    const char* name;
    bool required;
} kInterface[] = {
    {"ContentGetSupportedField", true},
    {"ContentGetValue", true},
    {"ContentGetValueW", true},
    {"ContentGetDetectString", false},
    {"ContentSetDefaultParams", false},
    {"ContentPluginUnloading", false},
    {"ContentStopGetValue", false},
    {"ContentStopGetValueW", false},
    {"ContentGetSupportedFieldFlags", false},
    {"ContentGetDefaultSortOrder", false},
    {"ContentSetValue", false},
    {"ContentSetValueW", false},
    {"ContentEditValue", false},
    {"ContentCompareFiles", false},
    {"ContentCompareFilesW", false},
    {"ContentSendStateInformation", false},
    {"ContentSendStateInformationW", false},
    {"ContentGetDefaultView", false},
    {"ContentFindValue", false},
    {"ContentFindValueW", false},
    {"ContentGetSupportedOperators", false},
};

constexpr unsigned UnloadPause = 100;  // as the evaluation: plugin threads finish first

using Reporter = std::function<void(const std::wstring&)>;

template <class F>
bool Guarded(PluginCapabilities& caps, const Reporter& report, F&& f, const std::wstring& message) {
    if (GuardedCall(f)) return true;
    ++caps.exceptions;
    if (report) report(message);
    return false;
}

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
                                           bool errorsWorkaround, const Reporter& report) {
    return QueryPluginCapabilities(pluginPath, iniPath, errorsWorkaround, report, {});
}

PluginCapabilities QueryPluginCapabilities(const std::wstring& pluginPath, const std::wstring& iniPath,
                                           bool errorsWorkaround, const Reporter& report,
                                           const CapabilitiesProgress& progress) {
    PluginCapabilities caps;
    caps.path = pluginPath;
    auto calling = [&](const wchar_t* call, int field = -1) {
        if (progress) progress(call, field, caps);
    };
    sys::LoadError error;
    calling(sys::LoadCallName());
    sys::Library lib = LoadPluginLibrary(pluginPath, &error);
    if (!lib) {
        caps.loadError = error.code;
        caps.loadMessage = error.message;
        return caps;
    }
    sys::RestoreGuard();
    caps.loaded = true;
    for (const auto& e : kInterface) caps.exports.push_back({e.name, e.required, lib.Symbol(e.name) != nullptr});

    auto setDefaultParams = lib.Get<TContentSetDefaultParams>("ContentSetDefaultParams");
    auto getDetectString = lib.Get<TContentGetDetectString>("ContentGetDetectString");
    auto getSupportedField = lib.Get<TContentGetSupportedField>("ContentGetSupportedField");
    auto getFlags = lib.Get<TContentGetSupportedFieldFlags>("ContentGetSupportedFieldFlags");
    auto getSortOrder = lib.Get<TContentGetDefaultSortOrder>("ContentGetDefaultSortOrder");
    auto unloading = lib.Get<TContentPluginUnloading>("ContentPluginUnloading");

    // A plugin that faults while being set up is not asked further (nor told it unloads),
    // as in the evaluation.
    if (setDefaultParams) {
        TPluginDefaultParams params;
        std::memset(&params, 0, sizeof params);
        params.size = sizeof params;
        params.versionLow = PluginInterfaceVersionLow;
        params.versionHigh = PluginInterfaceVersionHigh;
        const std::string ini = WideToAnsi(iniPath);
        std::memcpy(params.iniPath, ini.data(), std::min(ini.size(), sizeof params.iniPath - 1));
        calling(L"ContentSetDefaultParams");
        if (!Guarded(
                caps, report, [&] { setDefaultParams(&params); }, L"Exception in ContentSetDefaultParams"))
            return caps;
    }
    if (getDetectString) {
        char detect[PluginBufferSize] = {};
        calling(L"ContentGetDetectString");
        if (!Guarded(
                caps, report, [&] { getDetectString(detect, PluginBufferSize); },
                L"Exception in ContentGetDetectString"))
            return caps;
        caps.hasDetect = true;
        caps.detect = AnsiToWide(detect, sizeof detect);
    }
    if (getSupportedField) {
        for (int index = 0; index < MaxFields; ++index) {
            char name[PluginBufferSize] = {};
            char units[PluginBufferSize] = {};
            int result = 0;
            calling(L"ContentGetSupportedField", index);
            if (!Guarded(
                    caps, report, [&] { result = getSupportedField(index, name, units, PluginBufferSize); },
                    L"Exception in ContentGetSupportedField"))
                result = 0;
            if (result == ft_delayed || (result == ft_nosuchfield && errorsWorkaround)) break;
            FieldCapabilities f;
            f.name = AnsiToWide(name, sizeof name);
            f.type = result;
            caps.fields.push_back(std::move(f));
        }
    }
    if (getFlags) {
        int flags = 0;
        calling(L"ContentGetSupportedFieldFlags");
        caps.allFlagsKnown = Guarded(
            caps, report, [&] { flags = getFlags(-1); }, L"Exception in ContentGetSupportedFieldFlags");
        caps.allFlags = flags;
    }
    for (size_t i = 0; i < caps.fields.size(); ++i) {
        FieldCapabilities& f = caps.fields[i];
        const int index = static_cast<int>(i);
        int value = 0;
        if (getFlags) {
            calling(L"ContentGetSupportedFieldFlags", index);
            f.flagsKnown = Guarded(
                caps, report, [&] { value = getFlags(index); },
                L"Exception in ContentGetSupportedFieldFlags: " + f.name);
            f.flags = value;
        }
        if (getSortOrder) {
            value = 0;
            calling(L"ContentGetDefaultSortOrder", index);
            f.sortKnown = Guarded(
                caps, report, [&] { value = getSortOrder(index); },
                L"Exception in ContentGetDefaultSortOrder: " + f.name);
            f.sortOrder = value;
        }
    }
    if (unloading) {
        calling(L"ContentPluginUnloading");
        Guarded(
            caps, report, [&] { unloading(); }, L"Exception in ContentPluginUnloading");
    }
    sys::SleepMs(UnloadPause);
    calling(sys::FreeCallName());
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
