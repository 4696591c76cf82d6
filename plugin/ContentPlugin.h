// A content plugin as the host holds it: its library, every export of the interface looked up
// once, the host's set-up in the host's order, the field table it enumerates, the guarded
// buffers its calls are given, and whom it tells of its calls. The evaluation, the exports
// report, soak and the check's rules all stand on it; what one load needs travels with it.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>

#include "plugin/ContPlug.h"
#include "plugin/LuaScript.h"
#include "plugin/PluginBuffers.h"
#include "sys/CallWorker.h"
#include "sys/Guard.h"
#include "sys/Library.h"

// Every export of the interface, in the order the exports report lists them: the required
// ones, then each optional one with its UTF-16 variant where there is one. One line each:
// the name without "Content", its type, whether the host requires it (ContentGetValue and
// ContentGetValueW: one of the two). ContentEditValue and ContentGetDefaultView are never
// called here; only their presence is reported.
#define VX_CONTENT_EXPORTS(X)                                             \
    X(GetSupportedField, TContentGetSupportedField, true)                 \
    X(GetValue, TContentGetValue, true)                                   \
    X(GetValueW, TContentGetValueW, true)                                 \
    X(GetDetectString, TContentGetDetectString, false)                    \
    X(SetDefaultParams, TContentSetDefaultParams, false)                  \
    X(PluginUnloading, TContentPluginUnloading, false)                    \
    X(StopGetValue, TContentStopGetValue, false)                          \
    X(StopGetValueW, TContentStopGetValueW, false)                        \
    X(GetSupportedFieldFlags, TContentGetSupportedFieldFlags, false)      \
    X(GetDefaultSortOrder, TContentGetDefaultSortOrder, false)            \
    X(SetValue, TContentSetValue, false)                                  \
    X(SetValueW, TContentSetValueW, false)                                \
    X(EditValue, void*, false)                                            \
    X(CompareFiles, TContentCompareFiles, false)                          \
    X(CompareFilesW, TContentCompareFilesW, false)                        \
    X(SendStateInformation, TContentSendStateInformation, false)          \
    X(SendStateInformationW, TContentSendStateInformationW, false)        \
    X(GetDefaultView, void*, false)                                       \
    X(FindValue, TContentFindValue, false)                                \
    X(FindValueW, TContentFindValueW, false)                              \
    X(GetSupportedOperators, TContentGetSupportedOperators, false)

// The exports of one library; nullptr where it has none.
struct PluginExports {
#define VX_EXPORT_MEMBER(name, type, required) type name = nullptr;
    VX_CONTENT_EXPORTS(VX_EXPORT_MEMBER)
#undef VX_EXPORT_MEMBER

    // Looks every one up.
    void Resolve(const sys::Library& lib);
};

// The table of the interface, from the same list.
struct ExportEntry {
    const char* name;  // "ContentGetValueW"
    bool required;
    bool (*present)(const PluginExports&);
};
extern const ExportEntry kExportTable[];
extern const int kExportCount;

constexpr int MaxFields = 200;

struct TFieldData {
    std::wstring fName;
    std::wstring fUnits;  // unit names separated by '|', or the choices of a multiple-choice field
    int32_t fType = 0;    // enumerated type; replaced by a value call's result when it is a type
    int32_t fReturnedType = 2147483647;
    int32_t fDeclaredType = 0;  // as enumerated, whatever a value call answered since
};

// Told before every call into the plugin: the call as messages name it (sys::LoadCallName,
// "ContentSetDefaultParams", "ContentGetDetectString", "ContentGetSupportedField",
// "ContentGetValue" for either value function, "ContentGetSupportedFieldFlags",
// "ContentGetDefaultSortOrder", "ContentPluginUnloading", sys::FreeCallName), the field index
// (the enumeration index for ContentGetSupportedField, -1 when none), the unit index (the
// offset for a full-text piece, -1 for its closing call, 0 when none), and the field's name
// once the enumeration has told it (empty before, and for ContentGetSupportedField).
using CallObserver = std::function<void(const wchar_t* call, int field, int unit, const std::wstring& fieldName)>;
// A plugin exception the guard caught, as messages say it ("Exception in ContentGetValue: Size"
// and a line of detail where the message cannot name the cause).
using ExceptionReporter = std::function<void(const std::wstring& message)>;
// After the plugin's last call (ContentPluginUnloading), before the pause that precedes the
// freeing of the library.
using PauseObserver = std::function<void()>;

struct PluginObservers {
    CallObserver calling;
    ExceptionReporter exception;
    PauseObserver pause;
};

class ContentPlugin {
  public:
    // Where the calls run: on a CallWorker, as evaluations make them (see sys/CallWorker.h), or
    // guarded on the calling thread, as the check's rules make theirs.
    enum class Calls { OnWorker, Here };

    explicit ContentPlugin(PluginObservers observers = {}, Calls calls = Calls::OnWorker);
    // Frees the library (without the closing call) if it is still loaded.
    ~ContentPlugin();
    ContentPlugin(const ContentPlugin&) = delete;
    ContentPlugin& operator=(const ContentPlugin&) = delete;

    // Loads the library as the host does, the guard set up first, on the thread its calls run
    // on, and looks up every export. False when the system refused it (`loadError`). A path
    // ending in ".lua" is a script (plugin/LuaScript.h): its shims fill the same exports.
    bool Load(const std::wstring& path);
    sys::LoadError loadError;

    // The host's set-up, in its order: ContentSetDefaultParams (iniPath), ContentGetDetectString,
    // then the test for the required exports. A plugin that faults is not asked further, nor
    // told it unloads: the library is freed at once (FreeNow). One that lacks a required export
    // stays loaded for the caller to free (the exports report goes on asking it).
    enum class Setup { Ready, Faulted, MissingExport };
    Setup SetUp(const std::wstring& iniPath);
    std::wstring faultedCall;    // Faulted: "ContentSetDefaultParams" or "ContentGetDetectString"
    std::wstring missingExport;  // MissingExport: "ContentGetSupportedField" or "ContentGetValue or ContentGetValueW"
    bool hasDetect = false;
    std::wstring detectString;

    // ContentGetSupportedField from index 0 until ft_delayed (0), ft_nosuchfield with the
    // workaround on, or MaxFields; an exception counts as the end. Fills Fields and FieldCount.
    void Enumerate();
    TFieldData Fields[MaxFields];
    int FieldCount = 0;
    // The field list ends at the first "no such field" answer (Total Commander's own option).
    bool PluginErrorsWorkaround = false;
    bool NameFaultPlace = false;  // each exception's message ends with its cause and place
    // A digest of the field table (count, names, units, types): two enumerations that give the
    // same digest gave the same fields. Never 0.
    uint64_t FieldTableDigest() const;

    // One value call into `buffer` (PluginBufferSize), through ContentGetValueW with the file's
    // UTF-16 name where it is exported, else ContentGetValue with its ANSI name: the answer,
    // ft_fileerror when an exception ended it.
    int CallValue(WdxChar* wideName, char* ansiName, int field, int unit, unsigned char* buffer, int flags = 0);
    bool UsesValueW() const { return ex.GetValueW != nullptr; }

    // ContentPluginUnloading, the pause observer, the pause that lets the plugin's threads
    // finish, and the freeing of the library: Unloading, then PauseAndFree.
    void Unload() {
        Unloading();
        PauseAndFree();
    }
    void Unloading();
    void PauseAndFree();
    // The freeing alone (observed as sys::FreeCallName).
    void FreeNow();
    // Leaves the library loaded for the rest of the process (a call still runs in it).
    void KeepLoaded() {
        lib_.Keep();
        (void)script_.release();
    }
    bool Loaded() const { return static_cast<bool>(lib_) || script_ != nullptr; }
    // The script this plugin is, null for a library.
    const LuaScript* script() const { return script_.get(); }
    // A call into it ended in a fault, here or under a caller's own guard: a script's state
    // is free for the next call again.
    void AfterFault();

    // Runs one plugin call under the guard, told first to the call observer; an exception is
    // reported with `message` (and the field's name) and the line of detail of FaultDetail.
    template <class F>
    bool Call(F&& f, const wchar_t* call, int field, int unit, const wchar_t* message,
              const std::wstring* fieldName = nullptr) {
        using Fn = std::remove_reference_t<F>;
        Observe(call, field, unit);
        return Run([](void* p) { (*static_cast<Fn*>(p))(); }, &f, message, fieldName);
    }
    // Tells the call observer of a call made outside Call.
    void Observe(const wchar_t* call, int field = -1, int unit = 0);

    PluginExports ex;
    PluginBuffers& buffers() { return buffers_; }
    const PluginBuffers& buffers() const { return buffers_; }

    // What the calls came to so far.
    int exceptions = 0;
    int64_t pluginTicks = 0;  // sys::Ticks inside plugin calls
    int64_t pauseTicks = 0;
    int64_t lastCallTicks = 0;
    GuardFault lastFault;  // of the latest exception

  private:
    bool LoadScript(const std::wstring& path);
    bool Run(void (*fn)(void*), void* ctx, const wchar_t* message, const std::wstring* fieldName);
    bool RunRaw(void (*fn)(void*), void* ctx, GuardFault& fault, int64_t* ticks);

    PluginObservers observers_;
    Calls calls_;
    PluginBuffers buffers_;
    std::unique_ptr<CallWorker> worker_;  // OnWorker; after the buffers: its thread ends before they go
    sys::Library lib_;
    std::unique_ptr<LuaScript> script_;
};

// The library alone, loaded as the host does (sys::Library::Load), the guard set up first.
sys::Library LoadPluginLibrary(const std::wstring& path, sys::LoadError* error = nullptr);
