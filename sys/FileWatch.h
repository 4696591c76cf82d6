// Telling when files change on disk, once the writes have settled: the folders that hold them
// are watched (the system tells of each change; nothing polls), and each change to one of the
// files starts the settle time anew, so that a build that writes a library in several goes is
// looked at once it is done. Also the console's interrupt, for a program that waits for changes.
//
// The system's side is in sys/Windows/FileWatch.inc (ReadDirectoryChangesW) and
// sys/Unix/FileWatch.inc (inotify).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace watch {

// About as long as a build's writes to one file take to settle.
constexpr unsigned SettleMs = 280;

// What tells a change of a file: whether it is there, its size and its last write time.
struct Stamp {
    bool exists = false;
    uint64_t size = 0, written = 0;
    bool operator==(const Stamp&) const = default;
};
Stamp StampOf(const std::wstring& path);

class FileWatch {
  public:
    // Told on the watch's own thread, `settleMs` after the last change to any of the files,
    // which of them changed meanwhile (paths as given).
    using Settled = std::function<void(const std::vector<std::wstring>& changed)>;
    FileWatch(const std::vector<std::wstring>& files, unsigned settleMs, Settled onSettled);
    ~FileWatch();  // returns once the watch's thread has ended
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;
    // False when a folder could not be watched (it does not exist, or no access).
    explicit operator bool() const;

    struct System;

  private:
    std::unique_ptr<System> system_;
};

// The changes of the files one after another, for a console program that waits for them
// until it is interrupted (Ctrl+C, Ctrl+Break, its console closing).
class ChangeFeed {
  public:
    ChangeFeed(const std::vector<std::wstring>& files, unsigned settleMs);
    ~ChangeFeed();
    ChangeFeed(const ChangeFeed&) = delete;
    ChangeFeed& operator=(const ChangeFeed&) = delete;
    explicit operator bool() const;
    // Waits for the next settled changes; false once interrupted.
    bool Next(std::vector<std::wstring>& changed);

    struct System;

  private:
    std::unique_ptr<System> system_;
};

}  // namespace watch
