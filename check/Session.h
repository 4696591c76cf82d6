// The plugin as the check holds it: loaded and set up once per process as the host does,
// every export it has, and guarded calls that tell the sink before each call.
#pragma once
#include <string>
#include <vector>

#include "check/Check.h"
#include "plugin/ContPlug.h"
#include "sys/Guard.h"
#include "sys/Library.h"

class PluginBuffers;

namespace check {

// Which value function a call takes: the one the host prefers (the UTF-16 one where it is
// exported), or one of the two.
enum class Api { Preferred, Ansi, Wide };

// One answer of a value call.
struct Answer {
    bool faulted = false;
    std::wstring fault;  // what ended the call
    int result = 0;
    std::wstring text;  // as the field list shows it; a float with its text
    std::vector<unsigned char> raw;  // the value buffer after the call
    bool Same(const Answer& o) const { return faulted == o.faulted && result == o.result && text == o.text; }
    // "ft_string "abc"", "ft_fieldempty", "exception: access violation ..."
    std::wstring Shown() const;
};

struct Exports {
    TContentSetDefaultParams setDefaultParams = nullptr;
    TContentGetDetectString getDetectString = nullptr;
    TContentGetSupportedField getSupportedField = nullptr;
    TContentGetValue getValue = nullptr;
    TContentGetValueW getValueW = nullptr;
    TContentStopGetValue stop = nullptr;
    TContentStopGetValueW stopW = nullptr;
    TContentGetSupportedFieldFlags getFlags = nullptr;
    TContentGetDefaultSortOrder getSortOrder = nullptr;
    TContentSetValue setValue = nullptr;
    TContentSetValueW setValueW = nullptr;
    void* editValue = nullptr;  // only its presence matters here
    TContentSendStateInformation sendState = nullptr;
    TContentSendStateInformationW sendStateW = nullptr;
    TContentCompareFiles compare = nullptr;
    TContentCompareFilesW compareW = nullptr;
    TContentFindValue find = nullptr;
    TContentFindValueW findW = nullptr;
    TContentGetSupportedOperators getOperators = nullptr;
};

class Session {
  public:
    Session(const CheckRequest& request, CheckSink& sink);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // LoadLibrary, ContentSetDefaultParams, ContentGetDetectString, as an evaluation starts.
    // A fault while setting up is in `setupFault`.
    CheckSetup Load();
    std::wstring setupFault;

    Exports ex;
    bool hasDetect = false;
    std::wstring detectString;
    const std::wstring& file() const { return request_.testFile; }

    // Runs one plugin call under the guard, telling the sink first. False when an exception
    // ended it; `fault` then says what.
    template <class F>
    bool Call(const wchar_t* call, int field, int unit, F&& f, std::wstring* fault = nullptr) {
        sink_.Calling(call, field, unit, FieldName(field));
        GuardFault gf;
        const bool ok = GuardedCall(f, &gf);
        if (!ok && fault) *fault = Describe(gf);
        return ok;
    }

    // A value call on the test file (or `file`), with `flags`; `size` is handed in as the
    // double at the start of the buffer (CONTENT_PASSTHROUGH). `fill` is the byte the buffer
    // holds before the call.
    Answer Value(int field, int unit, int flags, Api api = Api::Preferred, const std::wstring* file = nullptr,
                 const double* size = nullptr, unsigned char fill = 0);
    bool UsesWide(Api api) const { return api == Api::Wide || (api == Api::Preferred && ex.getValueW); }

    // A rule left a call running in the library: it stays loaded until the process ends.
    void KeepLoaded() { keepLoaded_ = true; }

    // The name of an enumerated field, for the sink and the evidence.
    void SetFieldNames(std::vector<std::pair<int, std::wstring>> names) { names_ = std::move(names); }
    std::wstring FieldName(int field) const;

    // The buffers of the calling thread, each ending at a no-access page.
    static PluginBuffers& Buffers();
    // "access violation (write) at x.wdx64+0x1a2b", "wrote past the end of ...".
    static std::wstring Describe(const GuardFault& fault);

  private:
    const CheckRequest& request_;
    CheckSink& sink_;
    sys::Library lib_;
    bool keepLoaded_ = false;
    std::vector<std::pair<int, std::wstring>> names_;
};

}  // namespace check
