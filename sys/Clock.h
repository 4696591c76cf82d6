// Clocks: a fine monotonic counter for timing plugin calls, a coarse one for time limits,
// and sleeping.
#pragma once
#include <cstdint>

namespace sys {

// A monotonic counter of the system's finest resolution (QueryPerformanceCounter on
// Windows, CLOCK_MONOTONIC nanoseconds on Unix): its values are only compared, and turned
// into milliseconds with TicksToMs.
int64_t Ticks();
double TicksToMs(int64_t ticks);
inline double NowMs() { return TicksToMs(Ticks()); }
// Milliseconds since an arbitrary start, for time limits.
uint64_t MonotonicMs();
void SleepMs(unsigned ms);

}  // namespace sys
