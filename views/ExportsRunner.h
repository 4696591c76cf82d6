// Asks a plugin what it offers the host (plugin/Exports) without freezing the window: the
// report's source runs on a worker thread, and the exceptions it tells and its result are
// handed to the UI thread in order, as CheckRunner hands on a check's.
#pragma once
#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "plugin/Exports.h"

// What to ask: the plugin's library, the settings file it is told of, and whether its field
// list ends at the first "no such field" answer.
struct ExportsQuery {
    std::wstring plugin, ini;
    bool errorsWorkaround = false;
    bool inProcess = false;  // in the window's own process ([Opt] InProcess=1), not the evaluation process
    int callTimeout = 30;    // seconds a plugin call may take there (0: no limit)
};

// Where the report comes from. It runs on the runner's worker thread and tells each plugin
// exception to `exception` as it happens (from that thread; the runner passes it on to the
// UI thread). `stop` is set when the report is no longer wanted; a source that cannot stop
// may ignore it.
using ExportsSource = std::function<PluginCapabilities(
    const ExportsQuery& query, const std::function<void(const std::wstring&)>& exception, HANDLE stop)>;

class ExportsRunner {
  public:
    struct Callbacks {
        std::function<void(const std::wstring&)> exception;  // a modal box may run inside
        std::function<void(const PluginCapabilities&)> finished;  // after every exception told
    };
    ExportsRunner(ExportsSource source, Callbacks callbacks);
    // Tells nothing more; a source still running ends by itself on its thread, unheard (a
    // plugin call in this process cannot be cut short).
    ~ExportsRunner();
    ExportsRunner(const ExportsRunner&) = delete;
    ExportsRunner& operator=(const ExportsRunner&) = delete;

    // Starts the query unless one runs.
    void Start(const ExportsQuery& query);
    // The query has started and its result has not been told yet.
    bool Running() const { return running_; }

    struct Shared;  // between the worker and the UI thread (ExportsRunner.cpp)

  private:
    static LRESULT CALLBACK WndProc(HWND, UINT, WPARAM, LPARAM);
    void Drain();

    Callbacks cb_;
    HWND hwnd_ = nullptr;  // message-only: the worker's events arrive here
    std::shared_ptr<Shared> shared_;
    bool running_ = false;
    bool draining_ = false;
};
