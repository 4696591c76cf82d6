// Runs a check without freezing the window: on a worker thread, in the evaluation process,
// with what the check tells handed to the UI thread in order.
#pragma once
#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "check/Check.h"

class CheckRunner {
  public:
    struct Callbacks {
        std::function<void(const std::string& rule)> begin;
        std::function<void(const check::RuleReport&)> report;
        std::function<void(const check::CheckRun&)> finished;  // also after Stop
    };
    explicit CheckRunner(Callbacks callbacks);
    ~CheckRunner();  // stops the check and waits for its worker
    CheckRunner(const CheckRunner&) = delete;
    CheckRunner& operator=(const CheckRunner&) = delete;

    void Start(const check::CheckRequest& request);
    // Ends the check: its evaluation process is ended; `finished` follows with stopped set.
    void Stop();
    bool Running() const;

    struct Shared;  // between the worker and the UI thread (CheckRunner.cpp)

  private:
    static LRESULT CALLBACK WndProc(HWND, UINT, WPARAM, LPARAM);
    void Drain();

    Callbacks cb_;
    HWND hwnd_ = nullptr;
    std::shared_ptr<Shared> shared_;
    HANDLE thread_ = nullptr;
};
