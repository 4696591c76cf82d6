// What the user's locale says of numbers and times.
#pragma once
#include <cstdint>
#include <string>

namespace sys {

// The decimal separator of the user's locale (Windows: its settings; Unix: LC_ALL, else
// LC_NUMERIC, else LANG, read without changing this process's locale).
std::wstring DecimalSeparator();

struct LocalTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
// A FILETIME (100 ns since 1601-01-01 UTC) in the local time zone; false when it cannot be
// converted.
bool ToLocalTime(uint64_t fileTime, LocalTime& out);

}  // namespace sys
