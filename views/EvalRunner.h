// Runs the window's evaluations without freezing it: in the evaluation process, on a
// worker thread, with everything the evaluation tells handed to the UI thread in order;
// or, when asked, in this process on the UI thread as before.
#pragma once
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "plugin/Evaluate.h"

class EvalRunner {
  public:
    struct Callbacks {
        std::function<void(const FieldRow&, const RowInfo&)> row;
        std::function<void(const std::wstring&)> exception;  // a modal box may run inside
        // A plugin call has been running for a while (call, field, seconds); empty call: no
        // longer waiting.
        std::function<void(const std::wstring& call, const std::wstring& field, int seconds)> waiting;
        // For every run that was not stopped, with its last record: the evaluation process
        // still pauses and frees the library then. Trouble it shows meanwhile (a crash after
        // the freeing) comes later through `exception`, unless another run has started.
        std::function<void(const EvalResult&)> finished;
        // The rows told so far may be shown now: first 0.3 s after the start, then at most
        // every 0.25 s while rows come, and always before an exception's box and at the end.
        std::function<void()> drained;
        // A line of the plugin's own output (stdout, stderr, OutputDebugString), also one that
        // comes with the freeing of the library after the run's end.
        std::function<void(const std::wstring& line)> output;
    };

    explicit EvalRunner(Callbacks callbacks);
    ~EvalRunner();  // stops what runs and waits for its worker
    EvalRunner(const EvalRunner&) = delete;
    EvalRunner& operator=(const EvalRunner&) = delete;

    // Stops the running evaluation, if any, then starts this one.
    void Start(const EvalRequest& request, bool inProcess);
    // Runs one to its end before returning, the window kept painting (the value window).
    EvalResult Run(const EvalRequest& request, bool inProcess);
    // Ends the running evaluation: its process is ended (not one past its last record, which
    // ends by itself), nothing more of it is told.
    void Stop();
    bool Running() const;

    static constexpr UINT WaitingAfterMs = 500;

    struct Channel;  // between a worker and the UI thread (EvalRunner.cpp)
    struct Worker;

  private:
    void Drain();
    void Tick();
    void Show(bool now);
    static LRESULT CALLBACK WndProc(HWND, UINT, WPARAM, LPARAM);

    Callbacks cb_;
    HWND hwnd_ = nullptr;  // message-only: the worker's events arrive here
    std::shared_ptr<Channel> channel_;
    std::vector<std::unique_ptr<Worker>> workers_;  // the running one last; stopped ones end by themselves
    bool draining_ = false;
    bool waitingShown_ = false;
    ULONGLONG nextShow_ = 0;    // rows told before then wait for it (GetTickCount64)
    bool showPending_ = false;  // ShowTimer runs
};
