#include "views/EvalRunner.h"

#include <atomic>
#include <deque>
#include <mutex>

#include "ui/Ui.h"

namespace {

constexpr UINT WM_EVAL_EVENTS = WM_APP + 1;
constexpr UINT_PTR TickTimer = 1;
constexpr UINT TickMs = 200;
// Rows are shown first this long after the start, then at most this often: each time the
// list view learns a new row count costs it tens of ms under Wine, far more than the rows.
// A run shorter than that shows its rows once, at its end; the previous rows stay until then.
constexpr UINT_PTR ShowTimer = 2;
constexpr ULONGLONG FirstShowMs = 300;
constexpr ULONGLONG ShowEveryMs = 250;

}  // namespace

// What the worker hands to the UI thread. Events of a stopped run are dropped.
struct EvalRunner::Channel {
    std::mutex mutex;
    HWND target = nullptr;
    unsigned generation = 0;  // the current run
    bool posted = false;      // a WM_EVAL_EVENTS is on its way
    struct Event {
        // Late: trouble the evaluation process showed after the last record (a warning of
        // the run that has finished, told only while no other run has started). Output: a
        // line of the plugin's, also after the last record.
        enum Kind { Row, Exception, Finished, Late, Output } kind;
        unsigned generation;
        FieldRow row;
        RowInfo info;
        std::wstring text;
        EvalResult result;
    };
    std::deque<Event> events;
    // the plugin call in progress in the current run
    bool inCall = false;
    std::wstring call, field;
    ULONGLONG since = 0;

    // Whether the event still counts (under the lock).
    bool Live(const Event& e) const {
        return e.generation == generation ||
               ((e.kind == Event::Late || e.kind == Event::Output) && e.generation + 1 == generation);
    }

    void Push(Event e) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!Live(e)) return;
        if (e.kind != Event::Exception && e.kind != Event::Output) inCall = false;  // the call returned
        events.push_back(std::move(e));
        if (!posted && target) posted = PostMessageW(target, WM_EVAL_EVENTS, 0, 0) != 0;
    }
};

struct EvalRunner::Worker {
    HANDLE thread = nullptr;
    HANDLE stop = nullptr;
    std::shared_ptr<Channel> channel;
    EvalRequest request;
    unsigned generation = 0;
    // Every row and the status are told; the process pauses, frees the library and ends
    // by itself. Stopping it then would only cut the plugin's unloading short.
    std::atomic<bool> pastDone{false};
    ~Worker() {
        if (thread) {
            SetEvent(stop);
            WaitForSingleObject(thread, 10000);  // the evaluation process is ended on stop
            CloseHandle(thread);
        }
        if (stop) CloseHandle(stop);
    }
};

namespace {

class ChannelSink : public EvalSink {
  public:
    explicit ChannelSink(EvalRunner::Worker& w) : c_(*w.channel), w_(w), gen_(w.generation) {}
    void Row(const FieldRow& row, const RowInfo& info) override {
        c_.Push({EvalRunner::Channel::Event::Row, gen_, row, info, {}, {}});
    }
    void Exception(const std::wstring& message) override {
        c_.Push({EvalRunner::Channel::Event::Exception, gen_, {}, {}, message, {}});
    }
    void Output(const std::wstring& line) override {
        c_.Push({EvalRunner::Channel::Event::Output, gen_, {}, {}, line, {}});
    }
    void Calling(const wchar_t* call, int, int, const std::wstring& fieldName) override {
        std::lock_guard<std::mutex> lock(c_.mutex);
        if (gen_ != c_.generation) return;
        c_.inCall = true;
        c_.call = call;
        c_.field = fieldName;
        c_.since = GetTickCount64();
    }
    // The window's evaluation is over with the last record: the pause and the freeing of
    // the library go on in the evaluation process, and the window need not wait for them.
    void Done(const EvalResult& result) override {
        w_.pastDone = true;
        c_.Push({EvalRunner::Channel::Event::Finished, gen_, {}, {}, {}, result});
    }

  private:
    EvalRunner::Channel& c_;
    EvalRunner::Worker& w_;
    unsigned gen_;
};

// Tells the callbacks directly, for an evaluation on the UI thread.
class DirectSink : public EvalSink {
  public:
    explicit DirectSink(const EvalRunner::Callbacks& cb) : cb_(cb) {}
    void Row(const FieldRow& row, const RowInfo& info) override {
        if (cb_.row) cb_.row(row, info);
    }
    void Exception(const std::wstring& message) override {
        if (cb_.exception) cb_.exception(message);
    }
    void Output(const std::wstring& line) override {
        if (cb_.output) cb_.output(line);
    }

  private:
    const EvalRunner::Callbacks& cb_;
};

DWORD WINAPI WorkerMain(void* p) {
    auto* w = static_cast<EvalRunner::Worker*>(p);
    ChannelSink sink(*w);
    EvalResult result = EvaluateInChild(w->request, sink, w->stop);
    using Event = EvalRunner::Channel::Event;
    if (result.end == EvalResult::Stopped) return 0;
    if (!w->pastDone)  // cut short, or never started
        w->channel->Push({Event::Finished, w->generation, {}, {}, {}, std::move(result)});
    else if (!result.warning.empty())
        w->channel->Push({Event::Late, w->generation, {}, {}, result.warning, {}});
    return 0;
}

}  // namespace

EvalRunner::EvalRunner(Callbacks callbacks)
    : cb_(std::move(callbacks)), channel_(std::make_shared<Channel>()) {
    hwnd_ = ui::MakeMessageWindow(L"VexlorEvalRunner", WndProc, this);
    channel_->target = hwnd_;
}

EvalRunner::~EvalRunner() {
    Stop();
    {
        std::lock_guard<std::mutex> lock(channel_->mutex);
        channel_->target = nullptr;
    }
    workers_.clear();  // each waits for its thread
    DestroyWindow(hwnd_);
}

LRESULT CALLBACK EvalRunner::WndProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<EvalRunner*>(GetWindowLongPtrW(h, GWLP_USERDATA));
    if (self && msg == WM_EVAL_EVENTS) {
        self->Drain();
        return 0;
    }
    if (self && msg == WM_TIMER && wp == TickTimer) {
        self->Tick();
        return 0;
    }
    if (self && msg == WM_TIMER && wp == ShowTimer) {
        self->Show(true);
        return 0;
    }
    return DefWindowProcW(h, msg, wp, lp);
}

bool EvalRunner::Running() const {
    std::lock_guard<std::mutex> lock(channel_->mutex);
    return !workers_.empty() && workers_.back()->generation == channel_->generation;
}

void EvalRunner::Stop() {
    {
        std::lock_guard<std::mutex> lock(channel_->mutex);
        ++channel_->generation;  // whatever the stopped run still tells is dropped
        channel_->events.clear();
        channel_->inCall = false;
    }
    KillTimer(hwnd_, TickTimer);
    KillTimer(hwnd_, ShowTimer);
    showPending_ = false;
    for (auto& w : workers_)
        if (!w->pastDone) SetEvent(w->stop);
    // forget the workers that have ended; the others end soon, their process ended
    std::erase_if(workers_, [](const std::unique_ptr<Worker>& w) {
        return WaitForSingleObject(w->thread, 0) == WAIT_OBJECT_0;
    });
    if (waitingShown_) {
        waitingShown_ = false;
        if (cb_.waiting) cb_.waiting(L"", L"", 0);
    }
}

void EvalRunner::Start(const EvalRequest& request, bool inProcess) {
    Stop();
    if (inProcess) {
        DirectSink sink(cb_);
        const EvalResult result = EvaluateInProcess(request, sink);
        if (cb_.finished) cb_.finished(result);
        return;
    }
    auto w = std::make_unique<Worker>();
    w->channel = channel_;
    w->request = request;
    w->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    {
        std::lock_guard<std::mutex> lock(channel_->mutex);
        w->generation = channel_->generation;
    }
    w->thread = CreateThread(nullptr, 0, WorkerMain, w.get(), 0, nullptr);
    if (!w->thread) {
        EvalResult failed;
        failed.end = EvalResult::CutShort;
        failed.reason = L"The evaluation could not be started: no thread";
        if (cb_.exception) cb_.exception(failed.reason);
        if (cb_.finished) cb_.finished(failed);
        return;
    }
    workers_.push_back(std::move(w));
    SetTimer(hwnd_, TickTimer, TickMs, nullptr);
    // shown first after FirstShowMs even when no row has come by then
    nextShow_ = GetTickCount64() + FirstShowMs;
    showPending_ = true;
    SetTimer(hwnd_, ShowTimer, static_cast<UINT>(FirstShowMs), nullptr);
}

EvalResult EvalRunner::Run(const EvalRequest& request, bool inProcess) {
    EvalResult out;
    auto finished = cb_.finished;
    bool done = false;
    cb_.finished = [&](const EvalResult& r) {
        out = r;
        done = true;
        if (finished) finished(r);
    };
    Start(request, inProcess);
    MSG m;
    while (!done && Running()) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
        bool quit = false;
        while (!done && PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (m.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(m.wParam));
                quit = true;
                break;
            }
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
        if (quit) {
            Stop();
            out.end = EvalResult::Stopped;
            break;
        }
    }
    cb_.finished = finished;
    return out;
}

void EvalRunner::Drain() {
    if (draining_) return;  // a box of an exception is up: the outer drain goes on after it
    draining_ = true;
    bool rows = false, finished = false;
    for (;;) {
        Channel::Event e{Channel::Event::Row, 0, {}, {}, {}, {}};
        {
            std::lock_guard<std::mutex> lock(channel_->mutex);
            channel_->posted = false;
            while (!channel_->events.empty() && !channel_->Live(channel_->events.front()))
                channel_->events.pop_front();
            if (channel_->events.empty()) break;
            e = std::move(channel_->events.front());
            channel_->events.pop_front();
        }
        switch (e.kind) {
            case Channel::Event::Row:
                rows = true;
                if (cb_.row) cb_.row(e.row, e.info);
                break;
            case Channel::Event::Output:
                if (cb_.output) cb_.output(e.text);
                break;
            case Channel::Event::Exception:
            case Channel::Event::Late:
                Show(true);  // the rows before it are shown behind its box
                if (cb_.exception) cb_.exception(e.text);
                break;
            case Channel::Event::Finished: {
                KillTimer(hwnd_, TickTimer);
                if (waitingShown_) {
                    waitingShown_ = false;
                    if (cb_.waiting) cb_.waiting(L"", L"", 0);
                }
                {
                    std::lock_guard<std::mutex> lock(channel_->mutex);
                    ++channel_->generation;  // this run is over
                }
                Show(true);
                finished = true;
                if (cb_.finished) cb_.finished(e.result);
                break;
            }
        }
    }
    // Rows drained together with the end were shown with it; showing them once more later
    // would put the finished run's rows back over whatever the list holds by then.
    if (rows && !finished) Show(false);
    draining_ = false;
}

void EvalRunner::Show(bool now) {
    const ULONGLONG t = GetTickCount64();
    if (now || t >= nextShow_) {
        KillTimer(hwnd_, ShowTimer);
        showPending_ = false;
        nextShow_ = t + ShowEveryMs;
        if (cb_.drained) cb_.drained();
    } else if (!showPending_) {
        showPending_ = true;
        SetTimer(hwnd_, ShowTimer, static_cast<UINT>(nextShow_ - t), nullptr);
    }
}

void EvalRunner::Tick() {
    std::wstring call, field;
    ULONGLONG waited = 0;
    {
        std::lock_guard<std::mutex> lock(channel_->mutex);
        if (channel_->inCall) {
            call = channel_->call;
            field = channel_->field;
            waited = GetTickCount64() - channel_->since;
        }
    }
    if (!call.empty() && waited >= WaitingAfterMs) {
        waitingShown_ = true;
        if (cb_.waiting) cb_.waiting(call, field, static_cast<int>(waited / 1000));
    } else if (waitingShown_) {
        waitingShown_ = false;
        if (cb_.waiting) cb_.waiting(L"", L"", 0);
    }
}
