// The evaluation process's side of its records (plugin/EvalRing.h), whatever role it runs
// in: the ring named on its command line, records written under a lock from any thread,
// and the last words of a crash (the X, Q, A and T records of plugin/EvalProtocol.h).
#pragma once
#include <string>
#include <vector>

#include "sys/Process.h"

namespace hostproc {

// argv[1] is the role; argv[2..5] the request pipe, the ring's mapping, data and space
// events. Maps the ring, has a crash nothing caught (and abort(), and the plugin's own end
// of the process) reported, and sends the H record. False when the ring cannot be mapped.
bool Attach(wchar_t** argv, sys::PipeEnd& request);

void Send(const std::vector<std::wstring>& fields);
// One record's line from the request pipe; the process then ends itself when its caller
// goes (sys::ExitWhenClosed).
bool ReadRequest(sys::PipeEnd request, std::vector<std::wstring>& fields);

// Runs fn(arg) as the evaluating thread (sys::RunEvaluatingThread) and waits for it. When it
// ends without returning from fn, the X or T record goes out and the process ends. False
// when no thread could be made.
bool RunOnWorker(void (*fn)(void*), void* arg);

}  // namespace hostproc
