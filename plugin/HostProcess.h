// The evaluation process's side of its records (plugin/EvalRing.h), whatever role it runs
// in: the ring named on its command line, records written under a lock from any thread,
// and the last words of a crash (the X, A and T records of plugin/EvalProtocol.h).
#pragma once
#include <windows.h>

#include <string>
#include <vector>

namespace hostproc {

// argv[1] is the role; argv[2..5] the request pipe, the ring's mapping, data and space
// events. Maps the ring, installs the handlers that report an exception nothing caught and
// abort(), and sends the H record. False when the ring cannot be mapped.
bool Attach(wchar_t** argv, HANDLE& request);

void Send(const std::vector<std::wstring>& fields);
// One record's line from the request pipe.
bool ReadLine(HANDLE in, std::vector<std::wstring>& fields);

// Runs fn(arg) on a thread of its own and waits for it: a stack overflow in a plugin call
// ends only that thread under Wine (on the main thread it ends the process without a trace),
// and this thread can still tell. When it ends without returning from fn, the X or T record
// goes out and the process ends. False when no thread could be made.
bool RunOnWorker(void (*fn)(void*), void* arg);

}  // namespace hostproc
