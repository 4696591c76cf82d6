#include "check/Session.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>

#include "base/SProc.h"
#include "plugin/PluginBuffers.h"
#include "plugin/wdxProc.h"
#include "sys/Library.h"
#include "sys/Text.h"

namespace check {

std::wstring Answer::Shown() const {
    if (faulted) return L"exception: " + fault;
    const std::wstring type = FieldTypeName(result);
    if (text.empty() || text == type) return type;
    return type + L" \"" + text + L"\"";
}

Session::Session(const CheckRequest& request, CheckSink& sink) : request_(request), sink_(sink) {}

// Unloaded as the host unloads it, unless a call still runs in it.
Session::~Session() {
    if (!lib_) return;
    if (keepLoaded_) {
        lib_.Keep();
        return;
    }
    if (auto fn = lib_.Get<TContentPluginUnloading>("ContentPluginUnloading"))
        Call(L"ContentPluginUnloading", -1, 0, [&] { fn(); });
    lib_.Free();
}

// Each thread's own, freed when the thread ends. Not a thread_local object with a destructor:
// with mingw's emulated TLS, a thread that ends may have such an object's storage freed
// before its destructor runs, and the destructor then frees whatever another thread has put
// there meanwhile. Under Wine that fault, caught by the loader, also leaves the threads
// library's key lock held, and the process hangs in exit(). A key hands its destructor the
// pointer itself.
PluginBuffers& Session::Buffers() {
    static const pthread_key_t key = [] {
        pthread_key_t k;
        pthread_key_create(&k, [](void* p) { delete static_cast<PluginBuffers*>(p); });
        return k;
    }();
    auto* buffers = static_cast<PluginBuffers*>(pthread_getspecific(key));
    if (!buffers) {
        buffers = new PluginBuffers;
        pthread_setspecific(key, buffers);
    }
    return *buffers;
}

std::wstring Session::Describe(const GuardFault& fault) {
    std::wstring s = fault.Describe();
    if (fault.kind != FaultKind::Abort && fault.kind != FaultKind::ThreadEnded && fault.kind != FaultKind::Exit)
        s += L" at " + fault.Where();
    std::wstring detail = FaultDetail(fault, Buffers());
    if (!detail.empty() && detail[0] == L'\n') detail.erase(0, 1);
    if (!detail.empty() && detail != fault.Describe()) s += L", " + detail;
    return s;
}

std::wstring Session::FieldName(int field) const {
    for (const auto& [index, name] : names_)
        if (index == field) return name;
    return {};
}

CheckSetup Session::Load() {
    CheckSetup setup;
    sink_.Calling(sys::LoadCallName(), -1, 0, {});
    sys::LoadError error;
    lib_ = LoadPluginLibrary(request_.plugin, &error);
    if (!lib_) {
        setup.outcome = CheckSetup::NotLoaded;
        setup.loadError = error.code;
        setup.loadMessage = error.message;
        return setup;
    }
    sys::RestoreGuard();
    const sys::Library& lib = lib_;
    ex.setDefaultParams = lib.Get<TContentSetDefaultParams>("ContentSetDefaultParams");
    ex.getDetectString = lib.Get<TContentGetDetectString>("ContentGetDetectString");
    ex.getSupportedField = lib.Get<TContentGetSupportedField>("ContentGetSupportedField");
    ex.getValue = lib.Get<TContentGetValue>("ContentGetValue");
    ex.getValueW = lib.Get<TContentGetValueW>("ContentGetValueW");
    ex.stop = lib.Get<TContentStopGetValue>("ContentStopGetValue");
    ex.stopW = lib.Get<TContentStopGetValueW>("ContentStopGetValueW");
    ex.getFlags = lib.Get<TContentGetSupportedFieldFlags>("ContentGetSupportedFieldFlags");
    ex.getSortOrder = lib.Get<TContentGetDefaultSortOrder>("ContentGetDefaultSortOrder");
    ex.setValue = lib.Get<TContentSetValue>("ContentSetValue");
    ex.setValueW = lib.Get<TContentSetValueW>("ContentSetValueW");
    ex.editValue = lib.Symbol("ContentEditValue");
    ex.sendState = lib.Get<TContentSendStateInformation>("ContentSendStateInformation");
    ex.sendStateW = lib.Get<TContentSendStateInformationW>("ContentSendStateInformationW");
    ex.compare = lib.Get<TContentCompareFiles>("ContentCompareFiles");
    ex.compareW = lib.Get<TContentCompareFilesW>("ContentCompareFilesW");
    ex.find = lib.Get<TContentFindValue>("ContentFindValue");
    ex.findW = lib.Get<TContentFindValueW>("ContentFindValueW");
    ex.getOperators = lib.Get<TContentGetSupportedOperators>("ContentGetSupportedOperators");
    if (!ex.getSupportedField || (!ex.getValue && !ex.getValueW)) {
        setup.outcome = CheckSetup::MissingExport;
        setup.missingExport =
            !ex.getSupportedField ? L"ContentGetSupportedField" : L"ContentGetValue or ContentGetValueW";
        return setup;
    }
    PluginBuffers& b = Buffers();
    if (auto fn = ex.setDefaultParams) {
        auto* p = reinterpret_cast<TPluginDefaultParams*>(b.Zeroed(PluginBuffers::Params));
        p->size = sizeof *p;
        p->versionLow = PluginInterfaceVersionLow;
        p->versionHigh = PluginInterfaceVersionHigh;
        const std::string ini = WideToAnsi(request_.ini);
        std::memcpy(p->iniPath, ini.data(), std::min(ini.size(), sizeof p->iniPath - 1));
        std::wstring fault;
        if (!Call(L"ContentSetDefaultParams", -1, 0, [&] { fn(p); }, &fault)) {
            setupFault = L"Exception in ContentSetDefaultParams: " + fault;
            return setup;
        }
    }
    if (auto fn = ex.getDetectString) {
        char* detect = reinterpret_cast<char*>(b.Zeroed(PluginBuffers::Detect));
        std::wstring fault;
        if (!Call(L"ContentGetDetectString", -1, 0, [&] { fn(detect, PluginBufferSize); }, &fault)) {
            setupFault = L"Exception in ContentGetDetectString: " + fault;
            return setup;
        }
        hasDetect = true;
        detectString = AnsiToWide(detect, PluginBufferSize);
    }
    sys::RestoreGuard();
    return setup;
}

Answer Session::Value(int field, int unit, int flags, Api api, const std::wstring* file, const double* size,
                      unsigned char fill) {
    Answer a;
    const bool wide = UsesWide(api);
    if (wide ? !ex.getValueW : !ex.getValue) {
        a.faulted = true;
        a.fault = wide ? L"ContentGetValueW is not exported" : L"ContentGetValue is not exported";
        return a;
    }
    const std::wstring& name = file ? *file : request_.testFile;
    std::u16string wname = sys::ToUtf16(name);
    std::string aname = PluginAnsiName(name);
    unsigned char* buffer = Buffers()[PluginBuffers::Value];
    std::memset(buffer, fill, PluginBufferSize);
    if (size) std::memcpy(buffer, size, sizeof *size);
    int r = 0;
    auto w = ex.getValueW;
    auto n = ex.getValue;
    const bool ok =
        wide ? Call(L"ContentGetValueW", field, unit,
                    [&] { r = w(wname.data(), field, unit, buffer, PluginBufferSize, flags); }, &a.fault)
             : Call(L"ContentGetValue", field, unit,
                    [&] { r = n(aname.data(), field, unit, buffer, PluginBufferSize, flags); }, &a.fault);
    a.raw.assign(buffer, buffer + PluginBufferSize);
    if (!ok) {
        a.faulted = true;
        return a;
    }
    a.result = r;
    a.text = FormatFieldValue(r, buffer, wide, 2);
    return a;
}

}  // namespace check
