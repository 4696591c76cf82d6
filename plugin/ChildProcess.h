// The caller's side of a process that calls a plugin for us (the evaluation process, also
// in the role of the check): starting it with the records' ring, reading its records, and
// naming what ended it when its records stop short.
#pragma once
#include <string>
#include <vector>

#include "plugin/EvalProtocol.h"
#include "plugin/EvalRing.h"
#include "sys/Process.h"

namespace childproc {

struct Child {
    sys::ChildProcess process;  // ends it, should it still run, when it goes
    sys::PipeEnd requestPipe;   // our end, held while it lives (its life line on Unix)
    evalring::Ring ring;        // its records
    sys::PipeEnd output;        // the read end of the plugin's output pipe: what a dead process left in it
    unsigned long error = 0;
    std::wstring host, environment, folder;  // what it was started with
    bool startKnown = true;                  // false: they changed while it started
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
};

// Starts `host` in `role` (its first argument) with the request pipe's child end, the ring
// (mapping, data and space events) and both ends of the output pipe (argv[6], argv[7]:
// sys/OutputCapture.h) as its only inherited handles.
bool StartChild(const std::wstring& host, const wchar_t* role, Child& c);
// The request, one line, to the child.
void SendRequest(Child& c, const std::vector<std::wstring>& fields);
std::wstring EnvironmentNow();
std::wstring FolderNow();

// The records in the ring, split into lines as they arrive.
class RecordStream {
  public:
    explicit RecordStream(evalring::View& ring) : ring_(ring) {}
    // The records that arrived since the last call.
    std::vector<std::vector<std::wstring>> Take() {
        std::vector<std::vector<std::wstring>> out;
        if (!ring_.Take(buffer_)) return out;
        size_t start = 0, eol;
        while ((eol = buffer_.find('\n', start)) != std::string::npos) {
            out.push_back(evalproto::Decode(Utf8ToWide(buffer_.substr(start, eol - start))));
            start = eol + 1;
        }
        buffer_.erase(0, start);
        return out;
    }

  private:
    evalring::View& ring_;
    std::string buffer_;
};

// An exception nothing in the process caught (its X record), or the plugin's own end of the
// process (its Q record: Unix).
struct Crash {
    bool seen = false;
    sys::Crash what;
    unsigned long long offset = 0;
    std::wstring module;
};

// What a process showed of its end: its records and how it ended.
struct End {
    Crash crash;
    bool threadDied = false;  // the thread in the call ended without a trace (T record)
    unsigned long threadCode = 0;
    bool aborted = false;  // abort() (A record)
    bool damaged = false;  // the plugin wrote over the records
    sys::ExitStatus status;
    // Takes the X, Q, T and A records; false for any other.
    bool Take(const std::vector<std::wstring>& record);
};

// The head line ("Exception in ContentGetValue: Size", "Process ended ...", "Process lost
// ...") and the cause line for a process that ended `where` ("in ContentGetValue: Size"),
// `host` being the program it ran.
void DescribeEnd(const End& e, const std::wstring& where, const std::wstring& host, std::wstring& head,
                 std::wstring& detail);

std::wstring Hex(unsigned long long v, int width = 0);
std::wstring CrashPlace(const Crash& c);

}  // namespace childproc
