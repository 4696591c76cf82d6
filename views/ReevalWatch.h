// Re-evaluation on change: watches the plugin's library and the test file (their folders,
// sys/FileWatch) and, once a change to one of them has settled and its size or time differs
// from what they were when the evaluation started, tells its owner on the owner's thread. A
// build that was half written when it was looked at changes again, and is looked at again.
#pragma once
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sys/FileWatch.h"

class ReevalWatch {
  public:
    explicit ReevalWatch(std::function<void()> onChanged);
    ~ReevalWatch();
    ReevalWatch(const ReevalWatch&) = delete;
    ReevalWatch& operator=(const ReevalWatch&) = delete;

    // An evaluation of these files starts: they are watched from now on, as they are now.
    void Evaluating(const std::vector<std::wstring>& files);
    // The evaluation has ended: a change the plugin itself made to this file meanwhile (one that
    // writes its test file) is no reason to evaluate again, which would write it again.
    void Evaluated(const std::wstring& file);
    // Nothing is watched until the next Evaluating.
    void Stop();
    bool Watching() const { return watch_ != nullptr; }
    // When the last change that was told had settled (QueryPerformanceCounter), for timing.
    LONGLONG SettledAt() const { return settledAt_; }

  private:
    static LRESULT CALLBACK WndProc(HWND, UINT, WPARAM, LPARAM);
    void Settled();

    std::function<void()> onChanged_;
    HWND hwnd_ = nullptr;  // message-only: the watch's thread posts here
    std::unique_ptr<watch::FileWatch> watch_;
    std::vector<std::wstring> files_;
    std::vector<watch::Stamp> stamps_;
    LONGLONG settledAt_ = 0;
};
