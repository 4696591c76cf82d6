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

// The plugin's own calls (loading, set-up, unloading) are told to the sink like the rules'
// calls; their faults are described by the check itself.
Session::Session(const CheckRequest& request, CheckSink& sink)
    : ex(plugin_.ex),
      request_(request),
      sink_(sink),
      plugin_({[this](const wchar_t* call, int field, int unit, const std::wstring&) {
                   sink_.Calling(call, field, unit, FieldName(field));
               },
               nullptr, nullptr},
              ContentPlugin::Calls::Here) {}

// Unloaded as the host unloads it, unless a call still runs in it.
Session::~Session() {
    if (!plugin_.Loaded()) return;
    if (keepLoaded_) {
        plugin_.KeepLoaded();
        return;
    }
    plugin_.Unload();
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

std::wstring Session::Describe(const GuardFault& fault, const PluginBuffers* buffers) {
    std::wstring s = fault.Describe();
    if (fault.kind != FaultKind::Abort && fault.kind != FaultKind::ThreadEnded && fault.kind != FaultKind::Exit &&
        fault.kind != FaultKind::Script)
        s += L" at " + fault.Where();
    std::wstring detail = FaultDetail(fault, buffers ? *buffers : Buffers());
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
    if (!plugin_.Load(request_.plugin)) {
        setup.outcome = CheckSetup::NotLoaded;
        setup.loadError = plugin_.loadError.code;
        setup.loadMessage = plugin_.loadError.message;
        return setup;
    }
    switch (plugin_.SetUp(request_.ini)) {
        case ContentPlugin::Setup::Ready:
            break;
        case ContentPlugin::Setup::Faulted:
            setupFault = L"Exception in " + plugin_.faultedCall + L": " + Describe(plugin_.lastFault, &plugin_.buffers());
            break;
        case ContentPlugin::Setup::MissingExport:
            setup.outcome = CheckSetup::MissingExport;
            setup.missingExport = plugin_.missingExport;
            plugin_.FreeNow();
            break;
    }
    return setup;
}

bool Session::UnloadFully() {
    if (plugin_.Loaded()) plugin_.Unload();
    return !sys::Library::IsLoaded(request_.plugin);
}

bool Session::LoadAgain() {
    setupFault.clear();
    const CheckSetup setup = Load();
    return setup.outcome == CheckSetup::Checked && Ready();
}

PluginObservers Session::Observers() {
    return {[this](const wchar_t* call, int field, int unit, const std::wstring& fieldName) {
                sink_.Calling(call, field, unit, fieldName);
            },
            nullptr, nullptr};
}

Answer Session::Value(int field, int unit, int flags, Api api, const std::wstring* file, const double* size,
                      unsigned char fill) {
    Answer a;
    const bool wide = UsesWide(api);
    if (wide ? !ex.GetValueW : !ex.GetValue) {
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
    auto w = ex.GetValueW;
    auto n = ex.GetValue;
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
