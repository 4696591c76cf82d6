#include "views/ReevalWatch.h"

#include "ui/Ui.h"

namespace {
constexpr UINT WM_SETTLED = WM_APP + 1;
}

ReevalWatch::ReevalWatch(std::function<void()> onChanged) : onChanged_(std::move(onChanged)) {
    hwnd_ = ui::MakeMessageWindow(L"VexlorReevalWatch", WndProc, this);
}

ReevalWatch::~ReevalWatch() {
    watch_.reset();  // its thread has ended: nothing is posted any more
    DestroyWindow(hwnd_);
}

LRESULT CALLBACK ReevalWatch::WndProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<ReevalWatch*>(GetWindowLongPtrW(h, GWLP_USERDATA));
    if (self && msg == WM_SETTLED) {
        self->Settled();
        return 0;
    }
    return DefWindowProcW(h, msg, wp, lp);
}

void ReevalWatch::Evaluating(const std::vector<std::wstring>& files) {
    stamps_.clear();
    for (const std::wstring& f : files) stamps_.push_back(watch::StampOf(f));
    if (watch_ && files == files_) return;
    watch_.reset();
    files_ = files;
    HWND target = hwnd_;
    watch_ = std::make_unique<watch::FileWatch>(files, watch::SettleMs, [target](const std::vector<std::wstring>&) {
        PostMessageW(target, WM_SETTLED, 0, 0);
    });
}

void ReevalWatch::Evaluated(const std::wstring& file) {
    for (size_t i = 0; i < files_.size(); ++i)
        if (files_[i] == file) stamps_[i] = watch::StampOf(file);
}

void ReevalWatch::Stop() {
    watch_.reset();
    files_.clear();
    stamps_.clear();
}

void ReevalWatch::Settled() {
    if (!watch_) return;
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    bool changed = false;
    for (size_t i = 0; i < files_.size(); ++i) {
        const watch::Stamp s = watch::StampOf(files_[i]);
        changed |= !(s == stamps_[i]);
        stamps_[i] = s;
    }
    if (!changed) return;
    settledAt_ = now.QuadPart;
    if (onChanged_) onChanged_();
}
