// The records of the evaluation process reach the caller through a ring of shared memory,
// not a pipe: a record costs a copy, not a system call, yet it is the caller's as soon as
// it is written and stays readable when the plugin ends the process a moment later. The
// writer sets an event only when the reader has said it sleeps, and sleeps itself only when
// the ring is full.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "sys/Process.h"

namespace engine {

constexpr uint32_t RingDataBytes = 1u << 20;  // a power of two: positions wrap with the counters

// Lock-free atomics are address-free: they work between processes.
struct RingHeader {
    std::atomic<uint32_t> written;  // bytes ever written (wraps); only the writer stores it
    std::atomic<uint32_t> read;     // bytes ever taken (wraps); only the reader stores it
    std::atomic<uint32_t> readerAsleep;
    std::atomic<uint32_t> writerAsleep;
};
static_assert(std::atomic<uint32_t>::is_always_lock_free, "the header is shared between processes");
constexpr size_t RingMappingBytes = sizeof(RingHeader) + RingDataBytes;

// The memory and the two wake-ups, as one side holds them: the caller makes them (Create),
// the evaluation process takes those it was given (Adopt).
struct RingShared {
    sys::SharedMemory memory;
    sys::Event data, space;
    bool Create() { return memory.Create(RingMappingBytes) && data.Create() && space.Create(); }
    bool Adopt(sys::Native mapping, sys::Native dataEvent, sys::Native spaceEvent) {
        data.Adopt(dataEvent);
        space.Adopt(spaceEvent);
        return memory.Map(mapping, RingMappingBytes);
    }
};

// One side's view of the ring.
class RingView {
  public:
    RingView() = default;
    RingView(const RingView&) = delete;
    RingView& operator=(const RingView&) = delete;

    bool Map(RingShared& shared) {
        s_ = &shared;
        header_ = static_cast<RingHeader*>(shared.memory.data());
        return header_ != nullptr;
    }
    explicit operator bool() const { return header_ != nullptr; }

    // Writer: the whole block, waiting for room as long as the ring is full. No heap, little
    // stack: it may run on a thread that is crashing.
    void Write(const char* p, size_t n) {
        char* data = reinterpret_cast<char*>(header_ + 1);
        while (n > 0) {
            const uint32_t w = header_->written.load(std::memory_order_relaxed);
            uint32_t room = RingDataBytes - (w - header_->read.load());
            if (room == 0) {
                header_->writerAsleep.store(1);
                room = RingDataBytes - (w - header_->read.load());
                if (room == 0) {
                    Wake(header_->readerAsleep, s_->data);
                    s_->space.Wait(50);  // the reader may be gone: try again
                }
                header_->writerAsleep.store(0);
                continue;
            }
            if (room > RingDataBytes) room = RingDataBytes;  // the counters were written over
            const uint32_t k = static_cast<uint32_t>(n < room ? n : room);
            const uint32_t at = w & (RingDataBytes - 1),
                           first = k < RingDataBytes - at ? k : RingDataBytes - at;
            memcpy(data + at, p, first);
            memcpy(data, p + first, k - first);
            header_->written.store(w + k);
            p += k;
            n -= k;
        }
        Wake(header_->readerAsleep, s_->data);
    }

    // Reader: appends whatever was written since the last call; false when there was nothing,
    // or when the ring is damaged. The other process's code (the plugin's) can write over the
    // ring like over any of its memory: nothing read from it is trusted to stay in bounds.
    bool Take(std::string& out) {
        if (damaged_) return false;
        const uint32_t r = taken_;
        const uint32_t n = header_->written.load() - r;
        if (n == 0) return false;
        if (n > RingDataBytes) {
            damaged_ = true;
            return false;
        }
        const char* data = reinterpret_cast<const char*>(header_ + 1);
        const uint32_t at = r & (RingDataBytes - 1), first = n < RingDataBytes - at ? n : RingDataBytes - at;
        out.append(data + at, first);
        out.append(data, n - first);
        taken_ = r + n;
        header_->read.store(taken_);
        Wake(header_->writerAsleep, s_->space);
        return true;
    }

    // Reader, before waiting for the data event: false when something arrived meanwhile
    // (then no wait). Awake() after the wait, whatever woke it.
    bool Asleep() {
        header_->readerAsleep.store(1);
        if (header_->written.load() == taken_) return true;
        Awake();
        return false;
    }
    void Awake() { header_->readerAsleep.store(0); }

    const sys::Event& dataEvent() const { return s_->data; }
    // More than the ring holds was said to be written: its counters were written over.
    bool damaged() const { return damaged_; }

  private:
    // One signal per sleep: the flag is taken back by whoever wakes the sleeper.
    static void Wake(std::atomic<uint32_t>& asleep, sys::Event& event) {
        if (asleep.load() && asleep.exchange(0)) event.Set();
    }

    RingShared* s_ = nullptr;
    RingHeader* header_ = nullptr;
    uint32_t taken_ = 0;  // the reader's own count of the bytes taken
    bool damaged_ = false;
};

// The caller's side: makes the ring, to be passed to the evaluation process.
class Ring {
  public:
    bool Create() { return shared_.Create() && view_.Map(shared_); }
    // What the evaluation process is given, in the order of its command line.
    sys::Native mapping() const { return shared_.memory.native(); }
    sys::Native dataEvent() const { return shared_.data.native(); }
    sys::Native spaceEvent() const { return shared_.space.native(); }
    RingView& view() { return view_; }
    // The shared memory itself, header first (a test writes over it as a plugin could).
    void* memory() const { return shared_.memory.data(); }

  private:
    RingShared shared_;
    RingView view_;
};

}  // namespace engine
