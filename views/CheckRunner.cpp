#include "views/CheckRunner.h"

#include <deque>
#include <mutex>
#include <variant>

#include "ui/Ui.h"

namespace {
constexpr UINT WM_CHECK_EVENTS = WM_APP + 2;
}  // namespace

struct CheckRunner::Shared {
    std::mutex mutex;
    HWND target = nullptr;
    bool posted = false;
    using Event = std::variant<std::string, check::RuleReport, check::CheckRun>;
    std::deque<Event> events;
    HANDLE stop = nullptr;
    check::CheckRequest request;

    void Push(Event e) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(std::move(e));
        if (!posted && target) posted = PostMessageW(target, WM_CHECK_EVENTS, 0, 0) != 0;
    }
};

namespace {
DWORD WINAPI Worker(void* p) {
    auto* keep = static_cast<std::shared_ptr<CheckRunner::Shared>*>(p);
    std::shared_ptr<CheckRunner::Shared> s = std::move(*keep);
    delete keep;
    check::CheckEvents events;
    events.begin = [&](const std::string& rule) { s->Push(rule); };
    events.report = [&](const check::RuleReport& r) { s->Push(r); };
    s->Push(check::RunCheck(s->request, events, s->stop));
    return 0;
}
}  // namespace

CheckRunner::CheckRunner(Callbacks callbacks) : cb_(std::move(callbacks)), shared_(std::make_shared<Shared>()) {
    hwnd_ = ui::MakeMessageWindow(L"VexlorCheckRunner", WndProc, this);
    shared_->target = hwnd_;
    shared_->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

CheckRunner::~CheckRunner() {
    Stop();
    if (thread_) {
        WaitForSingleObject(thread_, 30000);  // its evaluation process is ended
        CloseHandle(thread_);
    }
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->target = nullptr;
    }
    DestroyWindow(hwnd_);
    // the worker may still hold `shared_` (and the event) if it did not end in time
}

LRESULT CALLBACK CheckRunner::WndProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<CheckRunner*>(GetWindowLongPtrW(h, GWLP_USERDATA));
    if (self && msg == WM_CHECK_EVENTS) {
        self->Drain();
        return 0;
    }
    return DefWindowProcW(h, msg, wp, lp);
}

void CheckRunner::Start(const check::CheckRequest& request) {
    if (Running()) return;
    if (thread_) CloseHandle(thread_);
    ResetEvent(shared_->stop);
    shared_->request = request;
    auto* keep = new std::shared_ptr<Shared>(shared_);
    thread_ = CreateThread(nullptr, 0, Worker, keep, 0, nullptr);
    if (!thread_) {
        delete keep;
        check::CheckRun failed;
        failed.error = L"The check could not be started: no thread";
        if (cb_.finished) cb_.finished(failed);
    }
}

void CheckRunner::Stop() {
    if (Running()) SetEvent(shared_->stop);
}

bool CheckRunner::Running() const { return thread_ && WaitForSingleObject(thread_, 0) == WAIT_TIMEOUT; }

void CheckRunner::Drain() {
    for (;;) {
        Shared::Event e;
        {
            std::lock_guard<std::mutex> lock(shared_->mutex);
            shared_->posted = false;
            if (shared_->events.empty()) return;
            e = std::move(shared_->events.front());
            shared_->events.pop_front();
        }
        if (auto* rule = std::get_if<std::string>(&e)) {
            if (cb_.begin) cb_.begin(*rule);
        } else if (auto* report = std::get_if<check::RuleReport>(&e)) {
            if (cb_.report) cb_.report(*report);
        } else if (cb_.finished) {
            cb_.finished(std::get<check::CheckRun>(e));
        }
    }
}
