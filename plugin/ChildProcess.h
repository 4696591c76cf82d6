// The caller's side of a process that calls a plugin for us (the evaluation process, also
// in the role of the check): starting it with the records' ring, reading its records, and
// naming what ended it when its records stop short.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "host/Handles.h"
#include "plugin/EvalProtocol.h"
#include "plugin/EvalRing.h"

namespace childproc {

struct Child {
    KernelHandle process, job;  // the job ends the process when its handle is closed
    FileHandle requestPipe;     // our end
    evalring::Ring ring;        // its records
    KernelHandle output;        // the read end of the plugin's output pipe: what a dead process left in it
    DWORD error = 0;
    std::wstring host, environment, folder;  // what it was started with
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
};

// Starts `host` in `role` (its first argument) suspended, in a job that ends it with us, with
// the request pipe's child end, the ring and both ends of the output pipe (argv[6], argv[7]:
// plugin/OutputCapture.h) as its only inherited handles.
bool StartChild(const std::wstring& host, const wchar_t* role, Child& c);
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

// An exception nothing in the process caught (its X record).
struct Crash {
    bool seen = false;
    DWORD code = 0;
    unsigned long long address = 0, offset = 0;
    std::wstring module;
    bool otherThread = false;
};

// What a process showed of its end: its records and its exit code.
struct End {
    Crash crash;
    bool threadDied = false;  // the thread in the call ended without a trace (T record)
    DWORD threadCode = 0;
    bool aborted = false;  // abort() (A record)
    bool damaged = false;  // the plugin wrote over the records
    DWORD exitCode = STILL_ACTIVE;
    // Takes the X, T and A records; false for any other.
    bool Take(const std::vector<std::wstring>& record);
};

// The head line ("Exception in ContentGetValue: Size", "Process ended ...", "Process lost
// ...") and the cause line for a process that ended `where` ("in ContentGetValue: Size"),
// `host` being the program it ran.
void DescribeEnd(const End& e, const std::wstring& where, const std::wstring& host, std::wstring& head,
                 std::wstring& detail);

std::wstring Hex(unsigned long long v, int width = 0);
std::wstring Cause(DWORD code);  // "exception 0xC0000005 (access violation)"
std::wstring CrashPlace(const Crash& c);

}  // namespace childproc
