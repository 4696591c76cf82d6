// The file watch's policy, the same on every system: the files grouped by folder, the settle
// time that each change starts anew, the change feed with the console's interrupt. The
// system tells of changes in a folder and wakes the waiter (FolderNotices, Interrupt).
#include "sys/FileWatch.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>

#include "sys/Clock.h"
#include "sys/Files.h"
#include "sys/Process.h"

namespace watch {
namespace os {

// What a folder's watch told: a file's name in it, or that anything in it may have changed
// (the system lost count, or the folder went away).
struct Notice {
    size_t folder = 0;
    bool all = false;
    std::wstring name;
};
enum class Woke { Stop, Timeout, Told };

}  // namespace os
}  // namespace watch

#if defined(_WIN32)
#include "sys/Windows/FileWatch.inc"
#else
#include "sys/Unix/FileWatch.inc"
#endif

namespace watch {

Stamp StampOf(const std::wstring& path) {
    const sys::FileInfo info = sys::StatFile(path);
    Stamp s;
    if (!info.exists) return s;
    s.exists = true;
    s.size = static_cast<uint64_t>(info.size);
    s.written = info.writeTime;
    return s;
}

struct FileWatch::System {
    struct Folder {
        std::wstring path;
        std::vector<std::wstring> files;  // the watched files in it, as given
    };
    std::vector<Folder> folders;
    sys::Event stop;
    os::FolderNotices notices;
    std::thread thread;
    unsigned settleMs = SettleMs;
    Settled onSettled;
    bool ok = true;

    // Adds the files the notices name; true when one was named.
    bool Changed(const std::vector<os::Notice>& told, std::set<std::wstring>& changed) const {
        bool named = false;
        for (const os::Notice& n : told) {
            const Folder& f = folders[n.folder];
            for (const std::wstring& file : f.files)
                if (n.all || os::SameFileName(sys::FileNameOf(file), n.name)) {
                    changed.insert(file);
                    named = true;
                }
        }
        return named;
    }

    void Run() {
        std::set<std::wstring> changed;
        std::vector<os::Notice> told;
        uint64_t last = 0;
        for (;;) {
            int timeout = -1;
            if (!changed.empty()) {
                const uint64_t since = sys::MonotonicMs() - last;
                timeout = since >= settleMs ? 0 : static_cast<int>(settleMs - since);
            }
            told.clear();
            const os::Woke woke = notices.Wait(timeout, stop, told);
            if (woke == os::Woke::Stop) break;
            if (woke == os::Woke::Timeout) {
                notices.Rewatch();  // a folder that went away may be back by now
                const std::vector<std::wstring> files(changed.begin(), changed.end());
                changed.clear();
                onSettled(files);
                continue;
            }
            if (Changed(told, changed)) last = sys::MonotonicMs();  // the settle time starts anew
        }
    }
};

FileWatch::FileWatch(const std::vector<std::wstring>& files, unsigned settleMs, Settled onSettled)
    : system_(std::make_unique<System>()) {
    System& s = *system_;
    s.settleMs = settleMs;
    s.onSettled = std::move(onSettled);
    if (!s.stop.Create() || !s.notices) {
        s.ok = false;
        return;
    }
    for (const std::wstring& file : files) {
        std::wstring folder = sys::FolderOf(file);
        if (folder.empty()) folder = L".";
        auto it = std::find_if(s.folders.begin(), s.folders.end(),
                               [&](const System::Folder& f) { return os::SameFileName(f.path, folder); });
        if (it == s.folders.end()) {
            if (!s.notices.Watch(folder)) {
                s.ok = false;
                continue;
            }
            s.folders.push_back({folder, {}});
            it = s.folders.end() - 1;
        }
        it->files.push_back(file);
    }
    if (s.folders.empty()) {
        s.ok = false;
        return;
    }
    try {
        s.thread = std::thread([&s] { s.Run(); });
    } catch (...) {
        s.ok = false;
    }
}

FileWatch::~FileWatch() {
    System& s = *system_;
    if (s.thread.joinable()) {
        s.stop.Set();
        s.thread.join();
    }
}

FileWatch::operator bool() const { return system_->ok; }

struct ChangeFeed::System {
    std::mutex lock;
    std::set<std::wstring> changed;
    sys::Event ready;
    os::Interrupt interrupt;  // before the watch, which it outlives
    bool interrupted = false;
    std::unique_ptr<FileWatch> watch;
};

ChangeFeed::ChangeFeed(const std::vector<std::wstring>& files, unsigned settleMs)
    : system_(std::make_unique<System>()) {
    System& s = *system_;
    s.ready.Create();
    s.watch = std::make_unique<FileWatch>(files, settleMs, [&s](const std::vector<std::wstring>& changed) {
        {
            std::lock_guard<std::mutex> lock(s.lock);
            s.changed.insert(changed.begin(), changed.end());
        }
        s.ready.Set();
    });
}

ChangeFeed::~ChangeFeed() { system_->watch.reset(); }

ChangeFeed::operator bool() const { return system_->watch && *system_->watch; }

bool ChangeFeed::Next(std::vector<std::wstring>& changed) {
    System& s = *system_;
    for (;;) {
        if (s.interrupted || !s.interrupt.WaitWith(s.ready)) {
            s.interrupted = true;
            return false;
        }
        std::lock_guard<std::mutex> lock(s.lock);
        if (s.changed.empty()) continue;
        changed.assign(s.changed.begin(), s.changed.end());
        s.changed.clear();
        return true;
    }
}

}  // namespace watch
