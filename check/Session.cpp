#include "check/Session.h"

#include <windows.h>
#include <pthread.h>

#include <algorithm>
#include <cstring>

#include "host/Handles.h"
#include "host/SProc.h"
#include "plugin/PluginBuffers.h"
#include "plugin/wdxProc.h"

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
    if (!lib_ || keepLoaded_) return;
    if (auto fn = reinterpret_cast<TContentPluginUnloading>(
            reinterpret_cast<void*>(GetProcAddress(lib_, "ContentPluginUnloading"))))
        Call(L"ContentPluginUnloading", -1, 0, [&] { fn(); });
    FreeLibrary(lib_);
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
    if (fault.code != GuardAbortCode && fault.code != GuardThreadEndedCode) s += L" at " + fault.Where();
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
    sink_.Calling(L"LoadLibrary", -1, 0, {});
    HMODULE lib = LoadPluginLibrary(request_.plugin);
    if (!lib) {
        setup.outcome = CheckSetup::NotLoaded;
        setup.loadError = GetLastError();
        return setup;
    }
    lib_ = lib;
    ex.setDefaultParams = GetProc<TContentSetDefaultParams>(lib, "ContentSetDefaultParams");
    ex.getDetectString = GetProc<TContentGetDetectString>(lib, "ContentGetDetectString");
    ex.getSupportedField = GetProc<TContentGetSupportedField>(lib, "ContentGetSupportedField");
    ex.getValue = GetProc<TContentGetValue>(lib, "ContentGetValue");
    ex.getValueW = GetProc<TContentGetValueW>(lib, "ContentGetValueW");
    ex.stop = GetProc<TContentStopGetValue>(lib, "ContentStopGetValue");
    ex.stopW = GetProc<TContentStopGetValueW>(lib, "ContentStopGetValueW");
    ex.getFlags = GetProc<TContentGetSupportedFieldFlags>(lib, "ContentGetSupportedFieldFlags");
    ex.getSortOrder = GetProc<TContentGetDefaultSortOrder>(lib, "ContentGetDefaultSortOrder");
    ex.setValue = GetProc<TContentSetValue>(lib, "ContentSetValue");
    ex.setValueW = GetProc<TContentSetValueW>(lib, "ContentSetValueW");
    ex.editValue = reinterpret_cast<void*>(GetProcAddress(lib, "ContentEditValue"));
    ex.sendState = GetProc<TContentSendStateInformation>(lib, "ContentSendStateInformation");
    ex.sendStateW = GetProc<TContentSendStateInformationW>(lib, "ContentSendStateInformationW");
    ex.compare = GetProc<TContentCompareFiles>(lib, "ContentCompareFiles");
    ex.compareW = GetProc<TContentCompareFilesW>(lib, "ContentCompareFilesW");
    ex.find = GetProc<TContentFindValue>(lib, "ContentFindValue");
    ex.findW = GetProc<TContentFindValueW>(lib, "ContentFindValueW");
    ex.getOperators = GetProc<TContentGetSupportedOperators>(lib, "ContentGetSupportedOperators");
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
    std::wstring wname = name;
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
