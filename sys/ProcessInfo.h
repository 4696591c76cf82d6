// What the running process holds, for the soak: memory, handles, window-system objects,
// threads. A counter the system does not keep reads -1.
#pragma once
#include <array>
#include <cstdint>

namespace sys {

enum ProcessCounter { PrivateBytes, OpenHandles, GdiObjects, UserObjects, Threads, CounterCount };
using CounterSample = std::array<int64_t, CounterCount>;

class ProcessCounters {
  public:
    ProcessCounters();  // finds out which counters work here
    CounterSample Sample() const;

  private:
    std::array<int, CounterCount> way_{};  // how each is taken; 0: not at all
};

// The private bytes alone, as Sample counts them, without what finding the other counters
// costs (a walk of the system's threads, objects of the window system).
int64_t PrivateBytesNow();

// The processors this process may run on (its affinity), at least 1.
int UsableProcessors();

}  // namespace sys
