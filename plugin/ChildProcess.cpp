#include "plugin/ChildProcess.h"

#include <cwchar>
#include <mutex>

#include "base/SProc.h"
#include "sys/Files.h"
#include "sys/Guard.h"

namespace childproc {

namespace {
unsigned long long HexField(const std::wstring& s) { return wcstoull(s.c_str(), nullptr, 16); }
}  // namespace

std::wstring Hex(unsigned long long v, int width) {
    wchar_t buf[32];
    swprintf(buf, 32, L"%0*llX", width, v);
    return buf;
}

std::wstring EnvironmentNow() { return sys::EnvironmentBlock(); }
std::wstring FolderNow() { return sys::CurrentFolder(); }

bool StartChild(const std::wstring& host, const wchar_t* role, Child& c) {
    constexpr size_t OutputPipeBytes = 1u << 20;  // what one plugin call may write before it waits
    sys::PipeEnd requestRead, outputWrite;
    if (!c.ring.Create() || !sys::MakePipe(requestRead, c.requestPipe) ||
        !sys::MakePipe(c.output, outputWrite, OutputPipeBytes)) {
        c.error = 0;
        return false;
    }
    const std::vector<sys::Native> pass = {requestRead.native(), c.ring.mapping(),  c.ring.dataEvent(),
                                           c.ring.spaceEvent(),  c.output.native(), outputWrite.native()};
    // What the process starts with is what this process has at the start. Another thread
    // may change it meanwhile (a spare is started on a thread of its own): then which of the
    // two the process got is unknown, and it is marked to serve no evaluation.
    const std::wstring environment = EnvironmentNow(), folder = FolderNow();
    // A start can fail for a passing reason (under Wine, once, the system's "internal error");
    // where the reason stays, the second try fails as fast and says the same.
    if (!c.process.Start(host, role, pass, c.error) && !c.process.Start(host, role, pass, c.error)) return false;
    c.host = host;
    c.environment = environment;
    c.folder = folder;
    c.startKnown = EnvironmentNow() == environment && FolderNow() == folder;
    return true;
}

void SendRequest(Child& c, const std::vector<std::wstring>& fields) {
    c.requestPipe.Write(WideToUtf8(evalproto::Encode(fields)) + "\n");
}

std::wstring CrashPlace(const Crash& c) {
    std::wstring s = L"at " + PlaceText(c.module, c.offset, c.what.address);
    if (c.module.empty()) s += L" (in no module)";
    if (c.what.otherThread) s += L" on another thread";
    return s;
}

// X code address module offset otherThread [subcode target]: a fault nothing caught.
// Q status function address module offset otherThread: the plugin ended the process.
bool End::Take(const std::vector<std::wstring>& f) {
    auto text = [&](size_t i) { return i < f.size() ? f[i] : std::wstring(); };
    auto num = [&](size_t i) { return i < f.size() ? wcstoll(f[i].c_str(), nullptr, 10) : 0LL; };
    const std::wstring& tag = f[0];
    if (tag == L"X") {
        crash.seen = true;
        crash.what = sys::Crash{};
        crash.what.code = static_cast<unsigned long>(HexField(text(1)));
        crash.what.address = static_cast<uintptr_t>(HexField(text(2)));
        crash.module = text(3);
        crash.offset = HexField(text(4));
        crash.what.otherThread = num(5) != 0;
        crash.what.subcode = static_cast<int>(num(6));
        crash.what.target = static_cast<uintptr_t>(HexField(text(7)));
    } else if (tag == L"Q") {
        crash.seen = true;
        crash.what = sys::Crash{};
        crash.what.kind = sys::Crash::Exit;
        crash.what.code = static_cast<unsigned long>(num(1));
        crash.what.subcode = static_cast<int>(num(2));
        crash.what.address = static_cast<uintptr_t>(HexField(text(3)));
        crash.module = text(4);
        crash.offset = HexField(text(5));
        crash.what.otherThread = num(6) != 0;
    } else if (tag == L"T") {
        threadDied = true;
        threadCode = static_cast<unsigned long>(HexField(text(1)));
    } else if (tag == L"A") {
        aborted = true;
    } else {
        return false;
    }
    return true;
}

void DescribeEnd(const End& e, const std::wstring& where, const std::wstring& host, std::wstring& head,
                 std::wstring& detail) {
    if (e.damaged) {
        head = L"Process lost " + where;
        detail = L"the plugin wrote over the evaluation process's records";
    } else if (e.crash.seen && e.crash.what.kind == sys::Crash::Exit) {
        head = L"Process ended " + where;
        detail = sys::CrashCause(e.crash.what) + L" called " + CrashPlace(e.crash);
    } else if (e.crash.seen) {
        head = L"Exception " + where;
        detail = sys::CrashCause(e.crash.what) + L" " + CrashPlace(e.crash);
        // a fault in the evaluation process's own code: the plugin damaged its caller's memory
        if (!e.crash.module.empty() && SameTextAscii(e.crash.module, sys::FileNameOf(host)))
            detail +=
                L", in the caller's code after the plugin wrote where it should not (a buffer overrun?)";
    } else if (e.threadDied) {
        head = L"Exception " + where;
        detail = L"the thread in the call ended without a trace (exit code " + std::to_wstring(e.threadCode) + L")";
    } else if (e.aborted) {
        head = L"Process ended " + where;
        detail = L"abort()";
    } else {
        const sys::EndCause cause = sys::DescribeExit(e.status);
        head = (cause.kind == sys::EndCause::Lost    ? L"Process lost "
                : cause.kind == sys::EndCause::Crash ? L"Exception "
                                                     : L"Process ended ") +
               where;
        detail = cause.text;
    }
}

}  // namespace childproc
