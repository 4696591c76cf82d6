#include "plugin/wdxProc.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#include "base/SProc.h"
#include "plugin/ContPlug.h"
#include "plugin/PluginBuffers.h"
#include "sys/CallWorker.h"
#include "sys/Clock.h"
#include "sys/Guard.h"
#include "sys/Library.h"
#include "sys/Locale.h"
#include "sys/OutputCapture.h"
#include "sys/Text.h"

TFieldData Fields[MaxFields];
int FieldCount = 0;
bool PluginErrorsWorkaround = false;

namespace {

constexpr int MaxFullText = 65535;
constexpr unsigned UnloadPause = 100;  // ms; lets plugin threads finish before the code goes away

// Set from other translation units' static initialisers too (the tests' reporter): built on
// first use, so that no initialisation order resets them.
ExceptionReporter& Reporter() {
    static ExceptionReporter reporter;
    return reporter;
}
CallObserver& Observer() {
    static CallObserver observer;
    return observer;
}
PauseObserver& PauseHook() {
    static PauseObserver pause;
    return pause;
}

void Observe(const wchar_t* call, int field = -1, int unit = 0) {
    if (Observer()) Observer()(call, field, unit);
}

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

struct PluginExports {
    TContentSetDefaultParams setDefaultParams;
    TContentGetDetectString getDetectString;
    TContentGetSupportedField getSupportedField;
    TContentGetValue getValue;
    TContentGetValueW getValueW;
    TContentPluginUnloading unloading;
};

class Evaluation {
  public:
    Evaluation(const std::wstring& file, EvalStatus& st)
        : wideName_(sys::ToUtf16(file)), ansiName_(PluginAnsiName(file)), st_(st) {}
    ~Evaluation() {
        if (lib_) FreeOnWorker();
    }

    // The loading runs on the worker, as every call into the plugin and the freeing do
    // (DllMain and thread-local state see one thread).
    bool Load(const std::wstring& path) {
        sys::PrepareGuard();  // before any plugin code runs (see sys/Guard.h)
        sys::LoadError error;
        GuardFault fault;
        sys::Library* lib = &lib_;
        if (!worker_.Call([&] { *lib = LoadPluginLibrary(path, &error); }, fault)) error.code = fault.code;
        OutputCapture::DrainActive();  // what DllMain printed comes before the first row
        sys::RestoreGuard();           // a runtime that took the handlers at its start
        st_.loadError = lib_ ? 0 : error.code;
        st_.loadMessage = lib_ ? std::wstring() : error.message;
        return static_cast<bool>(lib_);
    }
    const sys::Library& lib() const { return lib_; }

    void FreeLibraryNow() {
        Observe(sys::FreeCallName());
        FreeOnWorker();
    }

    // Runs a plugin call under the guard; an exception is reported with `message` (and the
    // field's name), and a line of detail where the cause is one the message cannot name.
    template <class F>
    bool Call(F&& f, const wchar_t* message, const std::wstring* fieldName = nullptr) {
        GuardFault fault;
        int64_t spent = 0;
        const bool ok = worker_.Call(f, fault, &spent);
        st_.pluginTicks += spent;
        rowTicks_ += spent;
        OutputCapture::DrainActive(sys::TicksToMs(spent) * 1000);  // its output before what is told of it
        if (!ok) {
            ++st_.exceptions;
            st_.lastFault = fault;
            std::wstring text = message;
            if (fieldName) text += *fieldName;
            ReportPluginException(text + FaultDetail(fault, buffers_));
        }
        return ok;
    }

    PluginExports ex_{};
    PluginBuffers buffers_;

    void Enumerate() {
        FieldCount = 0;
        for (int index = 0; index < MaxFields; ++index) {
            unsigned char* name = buffers_.Zeroed(PluginBuffers::Name);
            unsigned char* units = buffers_.Zeroed(PluginBuffers::Units);
            int result = 0;
            auto fn = ex_.getSupportedField;
            Observe(L"ContentGetSupportedField", index);
            if (!Call(
                    [&] {
                        result = fn(index, reinterpret_cast<char*>(name), reinterpret_cast<char*>(units),
                                    PluginBufferSize);
                    },
                    L"Exception in ContentGetSupportedField"))
                result = 0;
            if (result == ft_delayed || (result == ft_nosuchfield && PluginErrorsWorkaround)) break;
            TFieldData& f = Fields[index];
            f.fName = AnsiFromBuffer(name, PluginBufferSize);
            f.fUnits = AnsiFromBuffer(units, PluginBufferSize);
            f.fType = result;
            f.fReturnedType = 2147483647;
            FieldCount = index + 1;
        }
    }

    std::wstring EvaluateFields(TargetList* list, bool readFullText, int filter, int floatMode,
                                const EvalSteps* steps) {
        std::wstring result;
        for (int i = 0; i < FieldCount; ++i) {
            if (filter >= 0 && filter != i) continue;
            TFieldData& f = Fields[i];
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
                rowTicks_ = 0;
                if (IsFullText(f.fType)) {
                    if (readFullText) {
                        value = ReadFullText(i, info.result);
                        info.called = true;
                    } else {
                        value = L"(Dbl Click)";
                    }
                } else {
                    unsigned char* buffer = buffers_.Zeroed(PluginBuffers::Value);
                    int r = CallValue(i, j, buffer);
                    if (IsFieldType(r)) f.fType = r;
                    value = FormatFieldValue(r, buffer, ex_.getValueW != nullptr, floatMode);
                    f.fReturnedType = r;
                    info.result = r;
                    info.called = true;
                }
                info.ticks = rowTicks_;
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

    void UnloadPlugin() {
        if (auto fn = ex_.unloading) {
            Observe(L"ContentPluginUnloading");
            Call([&] { fn(); }, L"Exception in ContentPluginUnloading");
        }
        if (PauseHook()) PauseHook()();
        const int64_t t0 = sys::Ticks();
        sys::SleepMs(UnloadPause);
        st_.pauseTicks += sys::Ticks() - t0;
        FreeLibraryNow();
    }

  private:
    int CallValue(int field, int unit, unsigned char* buffer) {
        int r = 0;
        auto w = ex_.getValueW;
        auto a = ex_.getValue;
        WdxChar* wname = wideName_.data();
        char* aname = ansiName_.data();
        Observe(L"ContentGetValue", field, unit);
        const wchar_t* message = L"Exception in ContentGetValue: ";
        const std::wstring* name = &Fields[field].fName;
        const bool ok =
            w ? Call([&] { r = w(wname, field, unit, buffer, PluginBufferSize, 0); }, message, name)
              : Call([&] { r = a(aname, field, unit, buffer, PluginBufferSize, 0); }, message, name);
        return ok ? r : ft_fileerror;
    }

    void FreeOnWorker() {
        sys::Library lib = std::move(lib_);
        GuardFault fault;
        sys::Library* l = &lib;
        worker_.Call([l] { l->Free(); }, fault);
        OutputCapture::DrainActive();
        sys::RestoreGuard();
    }

    // Pieces arrive with the count received so far as unit index; -1 closes the reading.
    std::wstring ReadFullText(int field, int& last) {
        TFieldData& f = Fields[field];
        std::wstring value;
        int offset = 0;
        last = 0;
        unsigned char* buffer = buffers_[PluginBuffers::Value];
        do {
            buffer = buffers_.Zeroed(PluginBuffers::Value);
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

    CallWorker worker_;  // after the buffers: its thread ends before they go
    sys::Library lib_;
    std::u16string wideName_;
    std::string ansiName_;
    EvalStatus& st_;
    int64_t rowTicks_ = 0;
};

}  // namespace

sys::Library LoadPluginLibrary(const std::wstring& path, sys::LoadError* error) {
    sys::PrepareGuard();
    return sys::Library::Load(path, error);
}

std::wstring LoadErrorText(unsigned long code, const std::wstring& message, const std::wstring& path) {
    return message.empty() ? SystemMessage(code, path) : message;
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

ExceptionReporter SetExceptionReporter(ExceptionReporter reporter) {
    return std::exchange(Reporter(), std::move(reporter));
}
CallObserver SetCallObserver(CallObserver observer) { return std::exchange(Observer(), std::move(observer)); }
PauseObserver SetPauseObserver(PauseObserver observer) {
    return std::exchange(PauseHook(), std::move(observer));
}

void ReportPluginException(const std::wstring& message) {
    if (Reporter())
        Reporter()(message);
    else
        sys::ShowErrorBox(L"WDX Vexlor", message);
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

uint64_t FieldTableDigest() {
    uint64_t h = 14695981039346656037ull;  // FNV-1a
    auto mix = [&h](const void* p, size_t n) {
        for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<const unsigned char*>(p)[i]) * 1099511628211ull;
    };
    auto text = [&](const std::wstring& s) {
        const size_t n = s.size();
        mix(&n, sizeof n);
        mix(s.data(), n * sizeof(wchar_t));
    };
    mix(&FieldCount, sizeof FieldCount);
    for (int i = 0; i < FieldCount; ++i) {
        text(Fields[i].fName);
        text(Fields[i].fUnits);
        mix(&Fields[i].fType, sizeof Fields[i].fType);
    }
    return h ? h : 1;
}

std::wstring GetPluginFields(const std::wstring& PluginPath, const std::wstring& TestFileName,
                             const std::wstring& IniPath, TargetList* TargetList, bool ReadFullText,
                             int FieldFilter, int FloatMode, EvalStatus* status, const EvalSteps* steps) {
    EvalStatus local;
    EvalStatus& st = status ? *status : local;
    st = EvalStatus{};
    if (TargetList) TargetList->Clear();

    Evaluation eval(TestFileName, st);
    Observe(sys::LoadCallName());
    if (!eval.Load(PluginPath)) {
        st.outcome = EvalStatus::NotLoaded;
        return {};
    }
    const sys::Library& lib = eval.lib();
    PluginExports& ex = eval.ex_;
    ex.setDefaultParams = lib.Get<TContentSetDefaultParams>("ContentSetDefaultParams");
    ex.getDetectString = lib.Get<TContentGetDetectString>("ContentGetDetectString");
    ex.getSupportedField = lib.Get<TContentGetSupportedField>("ContentGetSupportedField");
    ex.getValue = lib.Get<TContentGetValue>("ContentGetValue");
    ex.getValueW = lib.Get<TContentGetValueW>("ContentGetValueW");
    ex.unloading = lib.Get<TContentPluginUnloading>("ContentPluginUnloading");

    st.usedValueW = ex.getValueW != nullptr;

    // An exception while setting up leaves nothing to unload: free the library and stop.
    if (auto fn = ex.setDefaultParams) {
        auto* p = reinterpret_cast<TPluginDefaultParams*>(eval.buffers_.Zeroed(PluginBuffers::Params));
        p->size = sizeof *p;
        p->versionLow = PluginInterfaceVersionLow;
        p->versionHigh = PluginInterfaceVersionHigh;
        const std::string ini = WideToAnsi(IniPath);
        std::memcpy(p->iniPath, ini.data(), std::min(ini.size(), sizeof p->iniPath - 1));
        Observe(L"ContentSetDefaultParams");
        if (!eval.Call([&] { fn(p); }, L"Exception in ContentSetDefaultParams")) {
            st.outcome = EvalStatus::SetupException;
            eval.FreeLibraryNow();
            return {};
        }
    }
    if (auto fn = ex.getDetectString) {
        char* detect = reinterpret_cast<char*>(eval.buffers_.Zeroed(PluginBuffers::Detect));
        Observe(L"ContentGetDetectString");
        if (!eval.Call([&] { fn(detect, PluginBufferSize); }, L"Exception in ContentGetDetectString")) {
            st.outcome = EvalStatus::SetupException;
            eval.FreeLibraryNow();
            return {};
        }
    }
    sys::RestoreGuard();
    if (!ex.getSupportedField || (!ex.getValue && !ex.getValueW)) {
        st.outcome = EvalStatus::MissingExport;
        st.missingExport =
            !ex.getSupportedField ? L"ContentGetSupportedField" : L"ContentGetValue or ContentGetValueW";
        eval.FreeLibraryNow();
        return {};
    }

    // From here the plugin is always given its closing call, the pause and the freeing.
    std::wstring result;
    try {
        eval.Enumerate();
        st.fieldTable = FieldTableDigest();
        if (steps && steps->enumerated) steps->enumerated(st.fieldTable, FieldCount);
        if (steps && steps->fieldTable && steps->fieldTable != st.fieldTable)
            st.outcome = EvalStatus::FieldTableChanged;
        else
            result = eval.EvaluateFields(TargetList, ReadFullText, FieldFilter, FloatMode, steps);
    } catch (...) {
        eval.UnloadPlugin();
        throw;
    }
    eval.UnloadPlugin();
    return result;
}
