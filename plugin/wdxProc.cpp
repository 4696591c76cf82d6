#include "plugin/wdxProc.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#include "base/SProc.h"
#include "plugin/Builds.h"
#include "plugin/ContPlug.h"
#include "plugin/PluginBuffers.h"
#include "sys/CallWorker.h"
#include "sys/Clock.h"
#include "sys/Guard.h"
#include "sys/Library.h"
#include "sys/Locale.h"
#include "sys/OutputCapture.h"
#include "sys/Text.h"

namespace {

constexpr int MaxFullText = 65535;

const wchar_t* const kTypeNames[] = {
    L"ft_ondemand",   L"ft_fieldempty",     L"ft_fileerror",        L"ft_nosuchfield", L"ft_delayed",
    L"ft_numeric_32", L"ft_numeric_64",     L"ft_numeric_floating", L"ft_date",        L"ft_time",
    L"ft_boolean",    L"ft_multiplechoice", L"ft_string",           L"ft_fulltext",    L"ft_datetime",
    L"ft_stringw",    L"ft_fulltextw",
};

bool IsFullText(int type) { return type == ft_fulltext || type == ft_fulltextw; }
bool IsFieldType(int result) { return (result >= 1 && result <= 8) || result == 10 || result == 11; }

// UTF-16 text from a plugin buffer: up to the first NUL, never past the buffer's end.
// `units`: how many UTF-16 units it was (the interface counts full-text offsets in them).
std::wstring WideFromBuffer(const unsigned char* p, size_t bytes, size_t* units = nullptr) {
    std::u16string text(bytes / sizeof(char16_t), u'\0');
    std::memcpy(text.data(), p, text.size() * sizeof(char16_t));
    text.resize(std::min(text.find(u'\0'), text.size()));
    if (units) *units = text.size();
    return sys::FromUtf16(text);
}
std::wstring AnsiFromBuffer(const unsigned char* p, size_t bytes) {
    return AnsiToWide(reinterpret_cast<const char*>(p), bytes);
}

template <class T>
T Read(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

std::wstring Format(const wchar_t* fmt, int a, int b, int c) {
    wchar_t out[64];
    swprintf(out, 64, fmt, a, b, c);
    return out;
}

// A string answer ends within the buffer (the host reads on past its end otherwise).
bool Terminated(int result, const unsigned char* buffer) {
    if (result == ft_string || result == ft_multiplechoice)
        return std::memchr(buffer, 0, PluginBufferSize) != nullptr;
    if (result == ft_stringw)
        for (size_t i = 0; i + 1 < static_cast<size_t>(PluginBufferSize); i += 2)
            if (buffer[i] == 0 && buffer[i + 1] == 0) return true;
    return result != ft_stringw;
}

// One evaluation's rows, on a plugin already set up.
class Evaluation {
  public:
    Evaluation(ContentPlugin& plugin, const std::wstring& file)
        : p_(plugin), wideName_(sys::ToUtf16(file)), ansiName_(PluginAnsiName(file)) {}

    std::wstring EvaluateFields(TargetList* list, bool readFullText, int filter, int floatMode,
                                const EvalSteps* steps) {
        std::wstring result;
        for (int i = 0; i < p_.FieldCount; ++i) {
            if (filter >= 0 && filter != i) continue;
            TFieldData& f = p_.Fields[i];
            const int unitCount = f.fType == ft_multiplechoice ? 1 : CountChar(f.fUnits, L'|') + 1;
            std::wstring rest = f.fUnits;
            for (int j = 0; j < unitCount; ++j) {
                const std::wstring unit = unitCount == 1 ? std::wstring() : CutToken(rest);
                if (steps) {
                    if (i < steps->afterField || (i == steps->afterField && j <= steps->afterUnit)) continue;
                    if (steps->row) steps->row(i, j);
                }
                std::wstring value;
                RowInfo info;
                info.field = i;
                info.unit = j;
                info.declared = f.fDeclaredType;
                const int64_t ticks0 = p_.pluginTicks;
                if (IsFullText(f.fType)) {
                    if (readFullText) {
                        value = ReadFullText(i, info.result);
                        info.called = true;
                    } else {
                        value = L"(Dbl Click)";
                    }
                } else {
                    unsigned char* buffer = p_.buffers().Zeroed(PluginBuffers::Value);
                    int r = CallValue(i, j, buffer);
                    if (IsFieldType(r)) f.fType = r;
                    value = FormatFieldValue(r, buffer, p_.UsesValueW(), floatMode);
                    f.fReturnedType = r;
                    info.result = r;
                    info.unterminated = !Terminated(r, buffer);
                    info.called = true;
                }
                info.ticks = p_.pluginTicks - ticks0;
                if (list)
                    list->AppendRowInfo(f.fName,
                                        {unit, FieldTypeName(f.fType), value,
                                         IsFullText(f.fType) ? std::to_wstring(i) : std::wstring()},
                                        info);
                else
                    result = value;
            }
        }
        if (steps && steps->row) steps->row(-1, -1);
        return result;
    }

  private:
    int CallValue(int field, int unit, unsigned char* buffer) {
        return p_.CallValue(wideName_.data(), ansiName_.data(), field, unit, buffer);
    }

    // Pieces arrive with the count received so far as unit index; -1 closes the reading.
    std::wstring ReadFullText(int field, int& last) {
        TFieldData& f = p_.Fields[field];
        std::wstring value;
        int offset = 0;
        last = 0;
        PluginBuffers& buffers = p_.buffers();
        unsigned char* buffer = buffers[PluginBuffers::Value];
        do {
            buffer = buffers.Zeroed(PluginBuffers::Value);
            last = CallValue(field, offset, buffer);
            if (!IsFullText(last)) break;
            f.fReturnedType = last;
            size_t length;
            if (last == ft_fulltextw) {
                value += WideFromBuffer(buffer, PluginBufferSize, &length);
            } else {
                length = strnlen(reinterpret_cast<char*>(buffer), PluginBufferSize);
                value += AnsiFromBuffer(buffer, length);
            }
            if (length == 0) break;
            offset += static_cast<int>(length);
        } while (offset < MaxFullText);
        CallValue(field, -1, buffer);
        return last == ft_fileerror ? L"ft_fileerror" : value;
    }

    ContentPlugin& p_;
    std::u16string wideName_;
    std::string ansiName_;
};

}  // namespace

std::wstring LoadErrorText(unsigned long code, const std::wstring& message, const std::wstring& path) {
    const std::wstring text = message.empty() ? SystemMessage(code, path) : message;
    const std::wstring width = OtherWidth(path);
    return width.empty() ? text : text + L" (" + width + L")";
}

// A '?' put in by the conversion is a wildcard that may match another file, so where the
// encoding cannot hold the name the short (8.3) form, which is ASCII, is handed over.
std::string PluginAnsiName(const std::wstring& file) {
    std::string ansi, shortAnsi;
    if (sys::WideToAnsi(file, ansi)) return ansi;
    const std::wstring shortName = sys::ShortPath(file);
    if (!shortName.empty() && sys::WideToAnsi(shortName, shortAnsi)) return shortAnsi;
    return ansi;
}

std::wstring FieldTypeName(int code) {
    if (code < ft_ondemand || code > ft_fulltextw) return L"?";
    return kTypeNames[code - ft_ondemand];
}

std::wstring FormatFloat(double value) {
    if (std::isnan(value)) return L"NAN";
    if (std::isinf(value)) return value < 0 ? L"-INF" : L"INF";
    char digits[64];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::general, 15);
    std::string s(digits, ec == std::errc() ? end : digits);
    // "1.5e+20" -> "1.5E20", "1e-05" -> "1E-5"
    if (size_t e = s.find('e'); e != std::string::npos) {
        std::string exp = s.substr(e + 1);
        const bool negative = exp[0] == '-';
        exp.erase(0, exp.find_first_not_of("+-"));
        exp.erase(0, std::min(exp.find_first_not_of('0'), exp.size() - 1));
        s = s.substr(0, e) + "E" + (negative ? "-" : "") + exp;
    }
    const std::wstring sep = sys::DecimalSeparator();
    std::wstring out;
    for (char c : s) {
        if (c == '.')
            out += sep;
        else
            out += static_cast<wchar_t>(c);
    }
    return out;
}

std::wstring FormatFieldValue(int result, const unsigned char* buffer, bool wideText, int FloatMode) {
    switch (result) {
        case ft_numeric_32:
            return std::to_wstring(Read<int32_t>(buffer));
        case ft_numeric_64:
            return std::to_wstring(Read<int64_t>(buffer));
        case ft_numeric_floating: {
            const std::wstring number = FormatFloat(Read<double>(buffer));
            const std::wstring text = wideText ? WideFromBuffer(buffer + 8, PluginBufferSize - 8)
                                               : AnsiFromBuffer(buffer + 8, PluginBufferSize - 8);
            if (text.empty()) return number;
            if (FloatMode == 1) return text;
            if (FloatMode == 2) return text + L" (" + number + L")";
            return number;
        }
        case ft_date:
            return Format(L"%2.2d.%2.2d.%4.4d", Read<uint16_t>(buffer + 4), Read<uint16_t>(buffer + 2),
                          Read<uint16_t>(buffer));
        case ft_time:
            return Format(L"%2.2d:%2.2d:%2.2d", Read<uint16_t>(buffer), Read<uint16_t>(buffer + 2),
                          Read<uint16_t>(buffer + 4));
        case ft_boolean:
            return Read<int32_t>(buffer) ? L"True" : L"False";
        case ft_multiplechoice:
        case ft_string:
            return AnsiFromBuffer(buffer, PluginBufferSize);
        case ft_datetime: {
            sys::LocalTime t;
            if (!sys::ToLocalTime(Read<uint64_t>(buffer), t)) return L"ft_fileerror";
            return Format(L"%2.2d.%2.2d.%4.4d", t.day, t.month, t.year) +
                   Format(L" %2.2d:%2.2d:%2.2d", t.hour, t.minute, t.second);
        }
        case ft_stringw:
            return WideFromBuffer(buffer, PluginBufferSize);
        case ft_fieldempty:
            return {};
        default:
            return FieldTypeName(result);
    }
}

namespace {

// One load for one file or many; the last row's value (the one-value mode of one file).
std::wstring EvaluateFiles(ContentPlugin& plugin, const std::wstring& PluginPath,
                           const std::vector<std::wstring>& files, bool many, const std::wstring& IniPath,
                           TargetList* TargetList, bool ReadFullText, int FieldFilter, int FloatMode,
                           EvalStatus* status, const EvalSteps* steps) {
    EvalStatus local;
    EvalStatus& st = status ? *status : local;
    st = EvalStatus{};
    if (TargetList) TargetList->Clear();
    // what the plugin's calls came to, in the status before each point where it is told
    auto tally = [&] {
        st.exceptions = plugin.exceptions;
        st.pluginTicks = plugin.pluginTicks;
        st.lastFault = plugin.lastFault;
    };

    if (!plugin.Load(PluginPath)) {
        st.outcome = EvalStatus::NotLoaded;
        st.loadError = plugin.loadError.code;
        st.loadMessage = plugin.loadError.message;
        return {};
    }
    st.usedValueW = plugin.UsesValueW();
    switch (plugin.SetUp(IniPath)) {
        case ContentPlugin::Setup::Ready:
            break;
        case ContentPlugin::Setup::Faulted:
            st.outcome = EvalStatus::SetupException;
            tally();
            return {};
        case ContentPlugin::Setup::MissingExport:
            st.outcome = EvalStatus::MissingExport;
            st.missingExport = plugin.missingExport;
            plugin.FreeNow();
            tally();
            return {};
    }

    // From here the plugin is always given its closing call, the pause and the freeing.
    std::wstring result;
    try {
        plugin.Enumerate();
        st.fieldTable = plugin.FieldTableDigest();
        if (steps && steps->enumerated) steps->enumerated(st.fieldTable, plugin.FieldCount);
        if (steps && steps->fieldTable && steps->fieldTable != st.fieldTable) {
            st.outcome = EvalStatus::FieldTableChanged;
        } else {
            EvalSteps rest = steps ? *steps : EvalSteps{};
            for (size_t i = steps ? steps->firstFile : 0; i < files.size(); ++i) {
                if (many && rest.fileBegins) rest.fileBegins(i);
                Evaluation eval(plugin, files[i]);
                result = eval.EvaluateFields(TargetList, ReadFullText, FieldFilter, FloatMode, steps ? &rest : nullptr);
                if (many && rest.fileEnds) rest.fileEnds(i);
                rest.afterField = rest.afterUnit = -1;  // the resume point was in the first file
            }
        }
    } catch (...) {
        plugin.Unload();
        throw;
    }
    plugin.Unloading();
    tally();  // the closing call's too: the pause observer reads the status
    plugin.PauseAndFree();
    st.pauseTicks = plugin.pauseTicks;
    return result;
}

}  // namespace

std::wstring GetPluginFields(ContentPlugin& plugin, const std::wstring& PluginPath, const std::wstring& TestFileName,
                             const std::wstring& IniPath, TargetList* TargetList, bool ReadFullText,
                             int FieldFilter, int FloatMode, EvalStatus* status, const EvalSteps* steps) {
    return EvaluateFiles(plugin, PluginPath, {TestFileName}, false, IniPath, TargetList, ReadFullText, FieldFilter,
                         FloatMode, status, steps);
}

void GetPluginFieldsOfFiles(ContentPlugin& plugin, const std::wstring& PluginPath,
                            const std::vector<std::wstring>& files, const std::wstring& IniPath,
                            TargetList* TargetList, bool ReadFullText, int FieldFilter, int FloatMode,
                            EvalStatus* status, const EvalSteps* steps) {
    EvaluateFiles(plugin, PluginPath, files, true, IniPath, TargetList, ReadFullText, FieldFilter, FloatMode, status,
                  steps);
}
