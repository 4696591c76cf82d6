#include "plugin/wdxProc.h"

#include <windows.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#include "host/Handles.h"
#include "host/SProc.h"
#include "plugin/CallWorker.h"
#include "plugin/ContPlug.h"
#include "plugin/Guard.h"
#include "plugin/OutputCapture.h"
#include "plugin/PluginBuffers.h"

TFieldData Fields[MaxFields];
int FieldCount = 0;
bool PluginErrorsWorkaround = false;

namespace {

constexpr int MaxFullText = 65535;
constexpr DWORD UnloadPause = 100;  // ms; lets plugin threads finish before the code goes away

ExceptionReporter g_reporter;
CallObserver g_observer;
PauseObserver g_pauseObserver;

void Observe(const wchar_t* call, int field = -1, int unit = 0) {
    if (g_observer) g_observer(call, field, unit);
}

const wchar_t* const kTypeNames[] = {
    L"ft_ondemand",   L"ft_fieldempty",     L"ft_fileerror",        L"ft_nosuchfield", L"ft_delayed",
    L"ft_numeric_32", L"ft_numeric_64",     L"ft_numeric_floating", L"ft_date",        L"ft_time",
    L"ft_boolean",    L"ft_multiplechoice", L"ft_string",           L"ft_fulltext",    L"ft_datetime",
    L"ft_stringw",    L"ft_fulltextw",
};

bool IsFullText(int type) { return type == ft_fulltext || type == ft_fulltextw; }
bool IsFieldType(int result) { return (result >= 1 && result <= 8) || result == 10 || result == 11; }

double TicksPerSecond() {
    static const double perSecond = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart);
    }();
    return perSecond;
}

int64_t Ticks() {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t.QuadPart;
}

// Text from a plugin buffer: up to the first NUL, never past the buffer's end.
std::wstring WideFromBuffer(const unsigned char* p, size_t bytes) {
    const size_t units = bytes / sizeof(wchar_t);
    std::wstring out(units, L'\0');
    std::memcpy(out.data(), p, units * sizeof(wchar_t));
    out.resize(wcsnlen(out.c_str(), units));
    return out;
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

bool IsAbsolutePath(const std::wstring& p) {
    return (p.size() >= 3 && p[1] == L':' && (p[2] == L'\\' || p[2] == L'/')) ||
           (p.size() >= 2 && p[0] == L'\\' && p[1] == L'\\');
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
        : wideName_(file), ansiName_(PluginAnsiName(file)), st_(st) {}
    ~Evaluation() {
        if (lib_) FreeOnWorker();
    }

    // LoadLibrary runs on the worker, as every call into the plugin and the freeing do
    // (DllMain and thread-local state see one thread).
    bool Load(const std::wstring& path) {
        HMODULE lib = nullptr;
        DWORD error = 0;
        GuardFault fault;
        if (!worker_.Call(
                [&] {
                    lib = LoadPluginLibrary(path);
                    error = GetLastError();
                },
                fault))
            error = fault.code;
        OutputCapture::DrainActive();  // what DllMain printed comes before the first row
        lib_ = lib;
        st_.loadError = lib ? 0 : error;
        return lib != nullptr;
    }
    HMODULE lib() const { return lib_; }

    void FreeLibraryNow() {
        Observe(L"FreeLibrary");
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
        OutputCapture::DrainActive(spent * 1e6 / TicksPerSecond());  // its output before what is told of it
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
        if (g_pauseObserver) g_pauseObserver();
        const int64_t t0 = Ticks();
        Sleep(UnloadPause);
        st_.pauseTicks += Ticks() - t0;
        FreeLibraryNow();
    }

  private:
    int CallValue(int field, int unit, unsigned char* buffer) {
        int r = 0;
        auto w = ex_.getValueW;
        auto a = ex_.getValue;
        wchar_t* wname = wideName_.data();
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
        HMODULE lib = std::exchange(lib_, nullptr);
        GuardFault fault;
        worker_.Call([lib] { FreeLibrary(lib); }, fault);
        OutputCapture::DrainActive();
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
                std::wstring piece = WideFromBuffer(buffer, PluginBufferSize);
                length = piece.size();
                value += piece;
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
    HMODULE lib_ = nullptr;
    std::wstring wideName_;
    std::string ansiName_;
    EvalStatus& st_;
    int64_t rowTicks_ = 0;
};

}  // namespace

// A plugin's own DLLs lie beside it, as the host finds them; only the altered search
// path looks there first.
HMODULE LoadPluginLibrary(const std::wstring& path) {
    return IsAbsolutePath(path) ? LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)
                                : LoadLibraryW(path.c_str());
}

// A '?' put in by the conversion is a wildcard that may match another file, so where the
// code page cannot hold the name the short (8.3) form, which is ASCII, is handed over.
std::string PluginAnsiName(const std::wstring& file) {
    if (GetACP() == CP_UTF8) return WideToAnsi(file);  // holds every name
    auto exact = [](const std::wstring& name, std::string& out) {
        if (name.empty()) return out.clear(), true;
        BOOL lossy = FALSE;
        const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, name.data(),
                                          static_cast<int>(name.size()), nullptr, 0, nullptr, &lossy);
        out.assign(static_cast<size_t>(std::max(n, 0)), '\0');
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, name.data(), static_cast<int>(name.size()),
                            out.data(), n, nullptr, &lossy);
        return n > 0 && !lossy && AnsiToWide(out.c_str(), out.size()) == name;
    };
    std::string ansi;
    if (exact(file, ansi)) return ansi;
    const DWORD n = GetShortPathNameW(file.c_str(), nullptr, 0);
    if (n > 0) {
        std::wstring shortName(n, L'\0');
        const DWORD got = GetShortPathNameW(file.c_str(), shortName.data(), n);
        shortName.resize(got < n ? got : 0);
        std::string shortAnsi;
        if (!shortName.empty() && exact(shortName, shortAnsi)) return shortAnsi;
    }
    return WideToAnsi(file);
}
namespace {
// Looked up when first needed: the evaluation process imports no user32, and starts faster.
void DefaultErrorBox(const std::wstring& message) {
    using Box = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);
    using Active = HWND(WINAPI*)();
    static HMODULE user32 = LoadLibraryW(L"user32.dll");
    static auto box = GetProc<Box>(user32, "MessageBoxW");
    static auto active = GetProc<Active>(user32, "GetActiveWindow");
    if (box) box(active ? active() : nullptr, message.c_str(), L"WDX Vexlor", MB_OK | MB_ICONERROR);
}
}  // namespace

ExceptionReporter SetExceptionReporter(ExceptionReporter reporter) {
    return std::exchange(g_reporter, std::move(reporter));
}
CallObserver SetCallObserver(CallObserver observer) { return std::exchange(g_observer, std::move(observer)); }
PauseObserver SetPauseObserver(PauseObserver observer) {
    return std::exchange(g_pauseObserver, std::move(observer));
}

void ReportPluginException(const std::wstring& message) {
    if (g_reporter)
        g_reporter(message);
    else
        DefaultErrorBox(message);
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
    wchar_t sep[8] = L".";
    if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, sep, 8) <= 0) wcscpy(sep, L".");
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
            FILETIME utc = Read<FILETIME>(buffer), local;
            SYSTEMTIME st;
            if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &st))
                return L"ft_fileerror";
            return Format(L"%2.2d.%2.2d.%4.4d", st.wDay, st.wMonth, st.wYear) +
                   Format(L" %2.2d:%2.2d:%2.2d", st.wHour, st.wMinute, st.wSecond);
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
    Observe(L"LoadLibrary");
    if (!eval.Load(PluginPath)) {
        st.outcome = EvalStatus::NotLoaded;
        return {};
    }
    HMODULE lib = eval.lib();
    PluginExports& ex = eval.ex_;
    ex.setDefaultParams = GetProc<TContentSetDefaultParams>(lib, "ContentSetDefaultParams");
    ex.getDetectString = GetProc<TContentGetDetectString>(lib, "ContentGetDetectString");
    ex.getSupportedField = GetProc<TContentGetSupportedField>(lib, "ContentGetSupportedField");
    ex.getValue = GetProc<TContentGetValue>(lib, "ContentGetValue");
    ex.getValueW = GetProc<TContentGetValueW>(lib, "ContentGetValueW");
    ex.unloading = GetProc<TContentPluginUnloading>(lib, "ContentPluginUnloading");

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
