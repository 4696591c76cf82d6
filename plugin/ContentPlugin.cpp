#include "plugin/ContentPlugin.h"

#include <algorithm>
#include <cstring>

#include "base/SProc.h"
#include "sys/Clock.h"
#include "sys/Files.h"
#include "sys/OutputCapture.h"

namespace {

constexpr unsigned UnloadPause = 100;  // ms; lets plugin threads finish before the code goes away

}  // namespace

void PluginExports::Resolve(const sys::Library& lib) {
#define VX_EXPORT_RESOLVE(name, type, required) name = lib.Get<type>("Content" #name);
    VX_CONTENT_EXPORTS(VX_EXPORT_RESOLVE)
#undef VX_EXPORT_RESOLVE
}

const ExportEntry kExportTable[] = {
#define VX_EXPORT_ENTRY(name, type, required) \
    {"Content" #name, required, [](const PluginExports& e) { return e.name != nullptr; }},
    VX_CONTENT_EXPORTS(VX_EXPORT_ENTRY)
#undef VX_EXPORT_ENTRY
};
const int kExportCount = static_cast<int>(sizeof kExportTable / sizeof kExportTable[0]);

sys::Library LoadPluginLibrary(const std::wstring& path, sys::LoadError* error) {
    sys::PrepareGuard();
    return sys::Library::Load(path, error);
}

ContentPlugin::ContentPlugin(PluginObservers observers, Calls calls)
    : observers_(std::move(observers)), calls_(calls) {
    if (calls_ == Calls::OnWorker) worker_ = std::make_unique<CallWorker>();
}

ContentPlugin::~ContentPlugin() {
    if (Loaded()) FreeNow();
}

void ContentPlugin::Observe(const wchar_t* call, int field, int unit) {
    if (!observers_.calling) return;
    const bool named = field >= 0 && field < FieldCount && wcscmp(call, L"ContentGetSupportedField") != 0;
    observers_.calling(call, field, unit, named ? Fields[field].fName : std::wstring());
}

bool ContentPlugin::RunRaw(void (*fn)(void*), void* ctx, GuardFault& fault, int64_t* ticks) {
    // a script's shims find their script through the thread the call runs on
    struct ScriptCall {
        LuaScript* script;
        void (*fn)(void*);
        void* ctx;
    } sc{script_.get(), fn, ctx};
    if (sc.script) {
        fn = [](void* p) {
            auto* c = static_cast<ScriptCall*>(p);
            LuaScript::Current() = c->script;
            c->fn(c->ctx);
        };
        ctx = &sc;
    }
    bool ok;
    if (worker_) {
        ok = worker_->Run(fn, ctx, fault, ticks);
    } else {
        const int64_t t0 = sys::Ticks();
        ok = sys::GuardedRun(fn, ctx, &fault);
        *ticks = sys::Ticks() - t0;
    }
    if (!ok) AfterFault();
    return ok;
}

void ContentPlugin::AfterFault() {
    if (script_) script_->CallCutShort();
}

bool ContentPlugin::Run(void (*fn)(void*), void* ctx, const wchar_t* message, const std::wstring* fieldName) {
    GuardFault fault;
    int64_t spent = 0;
    bool ok = RunRaw(fn, ctx, fault, &spent);
    if (ok && script_) {
        std::wstring error;
        if (script_->TakeError(error)) {
            ok = false;
            fault = GuardFault{};
            fault.kind = FaultKind::Script;
            fault.text = std::move(error);
            fault.module = sys::FileNameOf(script_->path());
        }
    }
    pluginTicks += spent;
    lastCallTicks = spent;
    OutputCapture::DrainActive(sys::TicksToMs(spent) * 1000);  // its output before what is told of it
    if (!ok) {
        ++exceptions;
        lastFault = fault;
        std::wstring text = message;
        if (fieldName) text += *fieldName;
        text += FaultDetail(fault, buffers_);
        if (NameFaultPlace && fault.kind != FaultKind::Script) text += L"\nfault: " + fault.Describe() + L" at " + fault.Where();
        if (observers_.exception) observers_.exception(text);
    }
    return ok;
}

// The loading runs where the calls run, as the freeing does (DllMain and thread-local state
// see one thread).
bool ContentPlugin::Load(const std::wstring& path) {
    const bool script = IsLuaScriptPath(path);
    Observe(script ? ScriptLoadCallName : sys::LoadCallName());
    sys::PrepareGuard();  // before any plugin code runs (see sys/Guard.h)
    loadError = {};
    if (script) return LoadScript(path);
    sys::Library* lib = &lib_;
    sys::LoadError* error = &loadError;
    GuardFault fault;
    int64_t ticks = 0;
    struct Job {
        sys::Library* lib;
        const std::wstring* path;
        sys::LoadError* error;
    } job{lib, &path, error};
    if (!RunRaw([](void* p) {
                    auto* j = static_cast<Job*>(p);
                    *j->lib = sys::Library::Load(*j->path, j->error);
                },
                &job, fault, &ticks))
        loadError.code = fault.code;
    OutputCapture::DrainActive();  // what DllMain printed comes before the first row
    sys::RestoreGuard();           // a runtime that took the handlers at its start
    if (!lib_) return false;
    loadError = {};
    ex.Resolve(lib_);
    return true;
}

bool ContentPlugin::LoadScript(const std::wstring& path) {
    struct Job {
        std::unique_ptr<LuaScript>* script;
        const std::wstring* path;
        sys::LoadError* error;
    } job{&script_, &path, &loadError};
    GuardFault fault;
    int64_t ticks = 0;
    if (!RunRaw([](void* p) {
                    auto* j = static_cast<Job*>(p);
                    *j->script = LuaScript::Load(*j->path, j->error);
                },
                &job, fault, &ticks))
        loadError.code = fault.code;
    OutputCapture::DrainActive();
    sys::RestoreGuard();
    if (!script_) return false;
    loadError = {};
    script_->Fill(ex);
    return true;
}

ContentPlugin::Setup ContentPlugin::SetUp(const std::wstring& iniPath) {
    if (auto fn = ex.SetDefaultParams) {
        auto* p = reinterpret_cast<TPluginDefaultParams*>(buffers_.Zeroed(PluginBuffers::Params));
        p->size = sizeof *p;
        p->versionLow = PluginInterfaceVersionLow;
        p->versionHigh = PluginInterfaceVersionHigh;
        const std::string ini = WideToAnsi(iniPath);
        std::memcpy(p->iniPath, ini.data(), std::min(ini.size(), sizeof p->iniPath - 1));
        if (!Call([&] { fn(p); }, L"ContentSetDefaultParams", -1, 0, L"Exception in ContentSetDefaultParams")) {
            faultedCall = L"ContentSetDefaultParams";
            FreeNow();
            return Setup::Faulted;
        }
    }
    if (auto fn = ex.GetDetectString) {
        char* detect = reinterpret_cast<char*>(buffers_.Zeroed(PluginBuffers::Detect));
        if (!Call([&] { fn(detect, PluginBufferSize); }, L"ContentGetDetectString", -1, 0,
                  L"Exception in ContentGetDetectString")) {
            faultedCall = L"ContentGetDetectString";
            FreeNow();
            return Setup::Faulted;
        }
        hasDetect = true;
        detectString = AnsiToWide(detect, PluginBufferSize);
    }
    sys::RestoreGuard();
    if (!ex.GetSupportedField || (!ex.GetValue && !ex.GetValueW)) {
        missingExport = !ex.GetSupportedField ? L"ContentGetSupportedField" : L"ContentGetValue or ContentGetValueW";
        return Setup::MissingExport;
    }
    return Setup::Ready;
}

void ContentPlugin::Enumerate() {
    FieldCount = 0;
    auto fn = ex.GetSupportedField;
    if (!fn) return;
    for (int index = 0; index < MaxFields; ++index) {
        unsigned char* name = buffers_.Zeroed(PluginBuffers::Name);
        unsigned char* units = buffers_.Zeroed(PluginBuffers::Units);
        int result = 0;
        if (!Call(
                [&] {
                    result = fn(index, reinterpret_cast<char*>(name), reinterpret_cast<char*>(units),
                                PluginBufferSize);
                },
                L"ContentGetSupportedField", index, 0, L"Exception in ContentGetSupportedField"))
            result = 0;
        if (result == ft_delayed || (result == ft_nosuchfield && PluginErrorsWorkaround)) break;
        TFieldData& f = Fields[index];
        f.fName = AnsiToWide(reinterpret_cast<const char*>(name), PluginBufferSize);
        f.fUnits = AnsiToWide(reinterpret_cast<const char*>(units), PluginBufferSize);
        f.fType = result;
        f.fDeclaredType = result;
        f.fReturnedType = 2147483647;
        FieldCount = index + 1;
    }
}

uint64_t ContentPlugin::FieldTableDigest() const {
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

int ContentPlugin::CallValue(WdxChar* wp, char* ap, int field, int unit, unsigned char* buffer, int flags) {
    int r = 0;
    auto w = ex.GetValueW;
    auto a = ex.GetValue;
    const wchar_t* message = L"Exception in ContentGetValue: ";
    const std::wstring* name = field >= 0 && field < FieldCount ? &Fields[field].fName : nullptr;
    const bool ok =
        w ? Call([&] { r = w(wp, field, unit, buffer, PluginBufferSize, flags); }, L"ContentGetValue", field, unit,
                 message, name)
          : Call([&] { r = a(ap, field, unit, buffer, PluginBufferSize, flags); }, L"ContentGetValue", field, unit,
                 message, name);
    // a script's error leaves the answer the host would show (a string field's is the error's text)
    return ok || lastFault.kind == FaultKind::Script ? r : ft_fileerror;
}

void ContentPlugin::Unloading() {
    if (auto fn = ex.PluginUnloading)
        Call([&] { fn(); }, L"ContentPluginUnloading", -1, 0, L"Exception in ContentPluginUnloading");
}

void ContentPlugin::PauseAndFree() {
    if (observers_.pause) observers_.pause();
    const int64_t t0 = sys::Ticks();
    sys::SleepMs(UnloadPause);
    pauseTicks += sys::Ticks() - t0;
    FreeNow();
}

void ContentPlugin::FreeNow() {
    if (script_) {
        Observe(sys::FreeCallName());
        ex = PluginExports{};
        GuardFault fault;
        int64_t ticks = 0;
        RunRaw([](void* p) { static_cast<std::unique_ptr<LuaScript>*>(p)->reset(); }, &script_, fault, &ticks);
        OutputCapture::DrainActive();
        return;
    }
    if (!lib_) return;
    Observe(sys::FreeCallName());
    sys::Library lib = std::move(lib_);
    ex = PluginExports{};
    GuardFault fault;
    int64_t ticks = 0;
    RunRaw([](void* p) { static_cast<sys::Library*>(p)->Free(); }, &lib, fault, &ticks);
    OutputCapture::DrainActive();
    sys::RestoreGuard();
}
