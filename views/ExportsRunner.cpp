#include "views/ExportsRunner.h"

#include <cstring>
#include <deque>
#include <mutex>
#include <variant>

#include "ui/Ui.h"

namespace {
constexpr UINT WM_EXPORTS_EVENTS = WM_APP + 3;
}  // namespace

struct ExportsRunner::Shared {
    std::mutex mutex;
    HWND target = nullptr;  // nullptr once the runner has gone
    bool posted = false;    // a WM_EXPORTS_EVENTS is on its way
    using Event = std::variant<std::wstring, PluginCapabilities>;  // an exception, the result
    std::deque<Event> events;
    HANDLE stop = nullptr;
    ExportsSource source;
    ExportsQuery query;

    ~Shared() {
        if (stop) CloseHandle(stop);
    }
    void Push(Event e) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!target) return;
        events.push_back(std::move(e));
        if (!posted) posted = PostMessageW(target, WM_EXPORTS_EVENTS, 0, 0) != 0;
    }
};

namespace {
DWORD WINAPI Worker(void* p) {
    auto* keep = static_cast<std::shared_ptr<ExportsRunner::Shared>*>(p);
    std::shared_ptr<ExportsRunner::Shared> s = std::move(*keep);
    delete keep;
    PluginCapabilities caps;
    try {
        caps = s->source(s->query, [&s](const std::wstring& message) { s->Push(message); }, s->stop);
    } catch (const std::exception& e) {
        s->Push(L"The plugin could not be asked: " + std::wstring(e.what(), e.what() + strlen(e.what())));
        caps.path = s->query.plugin;
    } catch (...) {
        s->Push(std::wstring(L"The plugin could not be asked"));
        caps.path = s->query.plugin;
    }
    s->Push(std::move(caps));
    return 0;
}
}  // namespace

ExportsRunner::ExportsRunner(ExportsSource source, Callbacks callbacks)
    : cb_(std::move(callbacks)), shared_(std::make_shared<Shared>()) {
    hwnd_ = ui::MakeMessageWindow(L"VexlorExportsRunner", WndProc, this);
    shared_->target = hwnd_;
    shared_->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    shared_->source = std::move(source);
}

ExportsRunner::~ExportsRunner() {
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->target = nullptr;
        shared_->events.clear();
    }
    SetEvent(shared_->stop);
    DestroyWindow(hwnd_);
    // a worker still running keeps `shared_` (the source, the query, the event) to its end
}

LRESULT CALLBACK ExportsRunner::WndProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<ExportsRunner*>(GetWindowLongPtrW(h, GWLP_USERDATA));
    if (self && msg == WM_EXPORTS_EVENTS) {
        self->Drain();
        return 0;
    }
    return DefWindowProcW(h, msg, wp, lp);
}

void ExportsRunner::Start(const ExportsQuery& query) {
    if (running_) return;
    shared_->query = query;
    running_ = true;
    auto* keep = new std::shared_ptr<Shared>(shared_);
    HANDLE thread = CreateThread(nullptr, 0, Worker, keep, 0, nullptr);
    if (thread) {
        CloseHandle(thread);  // the worker ends by itself, holding what it needs
        return;
    }
    delete keep;
    running_ = false;
    if (cb_.exception) cb_.exception(L"The plugin could not be asked: no thread");
    PluginCapabilities none;
    none.path = query.plugin;
    if (cb_.finished) cb_.finished(none);
}

// The events in the order the worker told them. An exception's box runs a loop of its own;
// the events that come meanwhile wait for it to close.
void ExportsRunner::Drain() {
    if (draining_) return;
    draining_ = true;
    for (;;) {
        Shared::Event e;
        {
            std::lock_guard<std::mutex> lock(shared_->mutex);
            shared_->posted = false;
            if (shared_->events.empty()) break;
            e = std::move(shared_->events.front());
            shared_->events.pop_front();
        }
        if (auto* message = std::get_if<std::wstring>(&e)) {
            if (cb_.exception) cb_.exception(*message);
        } else {
            running_ = false;
            if (cb_.finished) cb_.finished(std::get<PluginCapabilities>(e));
        }
    }
    draining_ = false;
}
