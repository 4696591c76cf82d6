// The plugin as the check holds it: loaded and set up once per process as the host does,
// every export it has, and guarded calls that tell the sink before each call.
#pragma once
#include <string>
#include <vector>

#include "check/Check.h"
#include "plugin/ContPlug.h"
#include "plugin/ContentPlugin.h"
#include "sys/Guard.h"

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

class Session {
  public:
    Session(const CheckRequest& request, CheckSink& sink);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Loaded and set up as an evaluation starts (ContentPlugin::Load, SetUp). A fault while
    // setting up is in `setupFault`.
    CheckSetup Load();
    std::wstring setupFault;

    const PluginExports& ex;
    bool hasDetect() const { return plugin_.hasDetect; }
    const std::wstring& detectString() const { return plugin_.detectString; }
    const std::wstring& file() const { return request_.testFile; }

    // Runs one plugin call under the guard, telling the sink first. False when an exception
    // ended it; `fault` then says what.
    template <class F>
    bool Call(const wchar_t* call, int field, int unit, F&& f, std::wstring* fault = nullptr) {
        sink_.Calling(call, field, unit, FieldName(field));
        GuardFault gf;
        const bool ok = GuardedCall(f, &gf);
        if (!ok) plugin_.AfterFault();
        if (!ok && fault) *fault = Describe(gf);
        return ok;
    }

    // A value call on the test file (or `file`), with `flags`; `size` is handed in as the
    // double at the start of the buffer (CONTENT_PASSTHROUGH). `fill` is the byte the buffer
    // holds before the call.
    Answer Value(int field, int unit, int flags, Api api = Api::Preferred, const std::wstring* file = nullptr,
                 const double* size = nullptr, unsigned char fill = 0);
    bool UsesWide(Api api) const { return api == Api::Wide || (api == Api::Preferred && ex.GetValueW); }

    // A rule left a call running in the library: it stays loaded until the process ends.
    void KeepLoaded() { keepLoaded_ = true; }
    // Unloads the plugin as the host does (closing call, pause, freeing); whether the library is
    // gone from the process then, so that the next load is a fresh one.
    bool UnloadFully();
    // Loads and sets it up again as at the start; whether it is ready.
    bool LoadAgain();
    // What tells the sink of each plugin call, for plugin objects of a rule's own.
    PluginObservers Observers();

    // Whether the plugin survived its set-up (no fault, every required export): the rules run.
    bool Ready() const { return plugin_.Loaded() && setupFault.empty(); }

    // The name of an enumerated field, for the sink and the evidence.
    void SetFieldNames(std::vector<std::pair<int, std::wstring>> names) { names_ = std::move(names); }
    std::wstring FieldName(int field) const;

    // The buffers of the calling thread, each ending at a no-access page.
    static PluginBuffers& Buffers();
    // "access violation (write) at x.wdx64+0x1a2b", "wrote past the end of ..." (of `buffers`:
    // the calling thread's by default).
    static std::wstring Describe(const GuardFault& fault, const PluginBuffers* buffers = nullptr);

  private:
    const CheckRequest& request_;
    CheckSink& sink_;
    ContentPlugin plugin_;  // after the sink: its observer tells it
    bool keepLoaded_ = false;
    std::vector<std::pair<int, std::wstring>> names_;
};

}  // namespace check
