// The records of the evaluation process reach the parent through a ring of shared memory,
// not a pipe: a record costs a copy, not a system call, yet it is the parent's as soon as
// it is written and stays readable when the plugin ends the process a moment later. The
// writer sets an event only when the reader has said it sleeps, and sleeps itself only when
// the ring is full.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "host/Handles.h"

namespace evalring {

constexpr DWORD DataBytes = 1u << 20;  // a power of two: positions wrap with the counters

struct Header {
    volatile LONG written;  // bytes ever written (wraps); only the writer stores it
    volatile LONG read;     // bytes ever taken (wraps); only the reader stores it
    volatile LONG readerAsleep;
    volatile LONG writerAsleep;
};
constexpr DWORD MappingBytes = sizeof(Header) + DataBytes;

inline LONG Load(volatile LONG& v) { return InterlockedCompareExchange(&v, 0, 0); }

// The three handles the two sides share.
struct Handles {
    HANDLE mapping = nullptr, data = nullptr, space = nullptr;
};

// Maps a ring created by the other side; owns nothing it did not create.
class View {
  public:
    View() = default;
    ~View() {
        if (header_) UnmapViewOfFile(header_);
    }
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    bool Map(const Handles& h) {
        h_ = h;
        header_ = static_cast<Header*>(MapViewOfFile(h.mapping, FILE_MAP_WRITE, 0, 0, MappingBytes));
        return header_ != nullptr;
    }
    explicit operator bool() const { return header_ != nullptr; }

    // Writer: the whole block, waiting for room as long as the ring is full. No heap, little
    // stack: it may run on a thread that is crashing.
    void Write(const char* p, size_t n) {
        char* data = reinterpret_cast<char*>(header_ + 1);
        while (n > 0) {
            const ULONG w = static_cast<ULONG>(header_->written);
            ULONG room = DataBytes - (w - static_cast<ULONG>(Load(header_->read)));
            if (room == 0) {
                InterlockedExchange(&header_->writerAsleep, 1);
                room = DataBytes - (w - static_cast<ULONG>(Load(header_->read)));
                if (room == 0) {
                    Wake(header_->readerAsleep, h_.data);
                    WaitForSingleObject(h_.space, 50);  // the reader may be gone: try again
                }
                InterlockedExchange(&header_->writerAsleep, 0);
                continue;
            }
            if (room > DataBytes) room = DataBytes;  // the counters were written over
            const ULONG k = static_cast<ULONG>(n < room ? n : room);
            const ULONG at = w & (DataBytes - 1), first = k < DataBytes - at ? k : DataBytes - at;
            memcpy(data + at, p, first);
            memcpy(data, p + first, k - first);
            InterlockedExchange(&header_->written, static_cast<LONG>(w + k));
            p += k;
            n -= k;
        }
        Wake(header_->readerAsleep, h_.data);
    }

    // Reader: appends whatever was written since the last call; false when there was nothing,
    // or when the ring is damaged. The other process's code (the plugin's) can write over the
    // ring like over any of its memory: nothing read from it is trusted to stay in bounds.
    bool Take(std::string& out) {
        if (damaged_) return false;
        const ULONG r = taken_;
        const ULONG n = static_cast<ULONG>(Load(header_->written)) - r;
        if (n == 0) return false;
        if (n > DataBytes) {
            damaged_ = true;
            return false;
        }
        const char* data = reinterpret_cast<const char*>(header_ + 1);
        const ULONG at = r & (DataBytes - 1), first = n < DataBytes - at ? n : DataBytes - at;
        out.append(data + at, first);
        out.append(data, n - first);
        taken_ = r + n;
        InterlockedExchange(&header_->read, static_cast<LONG>(taken_));
        Wake(header_->writerAsleep, h_.space);
        return true;
    }

    // Reader, before waiting for h.data: false when something arrived meanwhile (then no
    // wait). Awake() after the wait, whatever woke it.
    bool Asleep() {
        InterlockedExchange(&header_->readerAsleep, 1);
        if (static_cast<ULONG>(Load(header_->written)) == taken_) return true;
        Awake();
        return false;
    }
    void Awake() { InterlockedExchange(&header_->readerAsleep, 0); }

    HANDLE dataEvent() const { return h_.data; }
    // More than the ring holds was said to be written: its counters were written over.
    bool damaged() const { return damaged_; }

  private:
    // One signal per sleep: the flag is taken back by whoever wakes the sleeper.
    static void Wake(volatile LONG& asleep, HANDLE event) {
        if (asleep && InterlockedExchange(&asleep, 0)) SetEvent(event);
    }

    Handles h_;
    Header* header_ = nullptr;
    ULONG taken_ = 0;  // the reader's own count of the bytes taken
    bool damaged_ = false;
};

// The parent's side: creates the ring with handles the evaluation process inherits.
class Ring {
  public:
    bool Create() {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        mapping_.reset(
            CreateFileMappingW(INVALID_HANDLE_VALUE, &sa, PAGE_READWRITE, 0, MappingBytes, nullptr));
        data_.reset(CreateEventW(&sa, FALSE, FALSE, nullptr));
        space_.reset(CreateEventW(&sa, FALSE, FALSE, nullptr));
        return mapping_ && data_ && space_ && view_.Map(handles());
    }
    // After the evaluation process has started: later processes must not inherit them.
    void StopInheriting() {
        for (HANDLE h : {mapping_.get(), data_.get(), space_.get()})
            SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
    }
    Handles handles() const { return {mapping_.get(), data_.get(), space_.get()}; }
    View& view() { return view_; }

  private:
    KernelHandle mapping_, data_, space_;
    View view_;  // declared last: unmapped before the mapping's handle closes
};

}  // namespace evalring
