// The evaluation process's side, for every role: one main that maps the records' ring named
// on the command line, has a crash nothing caught reported (and abort(), and the plugin's
// own end of the process), reads the one request and hands it to the role on the evaluating
// thread. Whatever ends the process before the role's last record is the plugin's doing; the
// caller explains it (engine/Supervise.h).
#pragma once
#include <initializer_list>
#include <string>

#include "engine/Records.h"

namespace engine {

// A record to the caller, from any thread (one writer at a time).
void Send(Kind kind, const Fields& fields = {});

// What the evaluation process does in one role.
class Role {
  public:
    struct Traits {
        bool captureOutput = false;  // the plugin's output goes to the caller as Output records
        bool callsInline = false;    // plugin calls on the evaluating thread itself (sys/CallWorker.h)
        bool endAtOnce = false;      // no unloading after the last record (sys::EndProcess)
    };
    // `argument`: the first argument the program is started with in this role; `purpose`:
    // what the program says it is for when started otherwise ("evaluate a plugin").
    Role(const wchar_t* argument, const wchar_t* purpose, Traits traits)
        : argument(argument), purpose(purpose), traits(traits) {}
    virtual ~Role() = default;
    Role(const Role&) = delete;
    Role& operator=(const Role&) = delete;

    // On the evaluating thread: the role's work for the request, told to the caller as it
    // goes. False when the request is none of this role's.
    virtual bool Serve(const Fields& request) = 0;
    // On the process's main thread once the evaluating thread and the output capture have
    // ended: the role's last records.
    virtual void Finish() {}

    const wchar_t* const argument;
    const wchar_t* const purpose;
    const Traits traits;
};

// The evaluation process's main in `role`: argv[1] is its argument, argv[2..5] the request
// pipe, the ring's mapping, data and space events, argv[6..7] the plugin's output pipe.
// Returns the exit code (64: not started as one, or no request; 70: no ring or no thread).
int Serve(Role& role, int argc, wchar_t** argv);

// Serves the role whose argument argv[1] is (true, with its exit code); else false, and the
// running executable is its own evaluation program (ServeAsItself).
bool ServeRole(int argc, wchar_t** argv, std::initializer_list<Role*> roles, int& exitCode);

}  // namespace engine
