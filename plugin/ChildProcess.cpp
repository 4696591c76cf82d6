#include "plugin/ChildProcess.h"

#include <mutex>

#include "host/SProc.h"

namespace childproc {

namespace {
std::wstring FileNameOf(const std::wstring& path) { return path.substr(path.find_last_of(L"\\/") + 1); }
const wchar_t* ExceptionName(DWORD code) {
    switch (code) {
        case 0xC0000005:
            return L"access violation";
        case 0xC00000FD:
            return L"stack overflow";
        case 0xC0000094:
            return L"integer division by zero";
        case 0xC0000095:
            return L"integer overflow";
        case 0xC000008C:
            return L"array bounds exceeded";
        case 0xC000008E:
            return L"floating-point division by zero";
        case 0xC0000090:
            return L"invalid floating-point operation";
        case 0xC0000091:
            return L"floating-point overflow";
        case 0xC000001D:
            return L"illegal instruction";
        case 0xC0000096:
            return L"privileged instruction";
        case 0xC0000006:
            return L"in-page error";
        case 0xC0000025:
            return L"noncontinuable exception";
        case 0xC0000026:
            return L"invalid disposition";
        case 0xC0000374:
            return L"heap corruption";
        case 0xC0000409:
            return L"stack buffer overrun";
        case 0x80000002:
            return L"datatype misalignment";
        case 0x80000003:
            return L"breakpoint";
        case 0xE06D7363:
            return L"C++ exception, Microsoft C++";
        case 0x0EEDFADE:
            return L"Delphi exception";
        case 0x20474343:
            return L"C++ exception, GNU C++";
        default:
            return nullptr;
    }
}
}  // namespace

std::wstring Hex(unsigned long long v, int width) {
    wchar_t buf[32];
    swprintf(buf, 32, L"%0*llX", width, v);
    return buf;
}

std::wstring EnvironmentNow() {
    wchar_t* block = GetEnvironmentStringsW();
    const wchar_t* end = block;
    while (*end) end += wcslen(end) + 1;
    std::wstring env(static_cast<const wchar_t*>(block), end);
    FreeEnvironmentStringsW(block);
    return env;
}

std::wstring FolderNow() {
    wchar_t buf[MAX_PATH * 4];
    const DWORD n = GetCurrentDirectoryW(MAX_PATH * 4, buf);
    return std::wstring(buf, n < MAX_PATH * 4 ? n : 0);
}

// One start at a time: a start on another thread must not inherit this one's handles.
bool StartChild(const std::wstring& host, const wchar_t* role, Child& c) {
    static std::mutex startLock;
    std::lock_guard<std::mutex> lock(startLock);
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE reqR, reqW;
    if (!c.ring.Create()) return c.error = GetLastError(), false;
    if (!CreatePipe(&reqR, &reqW, &sa, 0)) return c.error = GetLastError(), false;
    SetHandleInformation(reqW, HANDLE_FLAG_INHERIT, 0);
    constexpr DWORD OutputPipeBytes = 1u << 20;  // what one plugin call may write before it waits
    HANDLE outR = nullptr, outW = nullptr;
    if (!CreatePipe(&outR, &outW, &sa, OutputPipeBytes)) {
        c.error = GetLastError();
        CloseHandle(reqR);
        CloseHandle(reqW);
        return false;
    }
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                             OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = si.hStdOutput = si.hStdError = nul;
    auto arg = [](HANDLE h) { return L" " + std::to_wstring(reinterpret_cast<uintptr_t>(h)); };
    const evalring::Handles ring = c.ring.handles();
    std::wstring cmd = L"\"" + host + L"\" " + role + arg(reqR) + arg(ring.mapping) + arg(ring.data) +
                       arg(ring.space) + arg(outR) + arg(outW);
    PROCESS_INFORMATION pi{};
    const BOOL ok = CreateProcessW(host.c_str(), cmd.data(), nullptr, nullptr, TRUE,
                                   CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr, nullptr, &si, &pi);
    c.error = ok ? 0 : GetLastError();
    CloseHandle(reqR);
    CloseHandle(outW);
    SetHandleInformation(outR, HANDLE_FLAG_INHERIT, 0);
    c.output.reset(outR);
    c.ring.StopInheriting();
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
    if (!ok) {
        CloseHandle(reqW);
        return false;
    }
    c.process.reset(pi.hProcess);
    c.requestPipe.reset(reqW);
    c.job.reset(CreateJobObjectW(nullptr, nullptr));
    if (c.job) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(c.job.get(), JobObjectExtendedLimitInformation, &limits,
                                     sizeof limits) ||
            !AssignProcessToJobObject(c.job.get(), pi.hProcess))
            c.job.reset();
    }
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    c.host = host;
    c.environment = EnvironmentNow();
    c.folder = FolderNow();
    return true;
}

// "stack overflow (exception 0xC00000FD)", "exception 0xC0000005 (access violation)".
std::wstring Cause(DWORD code) {
    const std::wstring hex = L"exception 0x" + Hex(code, 8);
    if (code == 0xC00000FD) return L"stack overflow (" + hex + L")";
    const wchar_t* name = ExceptionName(code);
    return name ? hex + L" (" + name + L")" : hex;
}

std::wstring CrashPlace(const Crash& c) {
    std::wstring s = c.module.empty() ? L"at 0x" + Hex(c.address) + L" (in no module)"
                                      : L"at " + c.module + L"+0x" + Hex(c.offset);
    if (c.otherThread) s += L" on another thread";
    return s;
}

bool End::Take(const std::vector<std::wstring>& f) {
    auto num = [&](size_t i) { return i < f.size() ? _wtoi64(f[i].c_str()) : 0LL; };
    auto text = [&](size_t i) { return i < f.size() ? f[i] : std::wstring(); };
    const std::wstring& tag = f[0];
    if (tag == L"X") {
        crash.seen = true;
        crash.code = static_cast<DWORD>(wcstoul(text(1).c_str(), nullptr, 16));
        crash.address = wcstoull(text(2).c_str(), nullptr, 16);
        crash.module = text(3);
        crash.offset = wcstoull(text(4).c_str(), nullptr, 16);
        crash.otherThread = num(5) != 0;
    } else if (tag == L"T") {
        threadDied = true;
        threadCode = static_cast<DWORD>(wcstoul(text(1).c_str(), nullptr, 16));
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
    } else if (e.crash.seen) {
        head = L"Exception " + where;
        detail = Cause(e.crash.code) + L" " + CrashPlace(e.crash);
        // a fault in the evaluation process's own code: the plugin damaged its caller's memory
        if (!e.crash.module.empty() && _wcsicmp(e.crash.module.c_str(), FileNameOf(host).c_str()) == 0)
            detail +=
                L", in the caller's code after the plugin wrote where it should not (a buffer overrun?)";
    } else if (e.threadDied) {
        head = L"Exception " + where;
        detail = L"the thread in the call ended without a trace (exit code " + std::to_wstring(e.threadCode) + L")";
    } else if (e.aborted) {
        head = L"Process ended " + where;
        detail = L"abort()";
    } else if (e.exitCode == STILL_ACTIVE) {
        head = L"Process lost " + where;
        detail = L"the evaluation process did not end";
    } else if ((e.exitCode & 0xF0000000) == 0xC0000000) {
        // the system ended it for an exception no handler could take (a stack overflow)
        head = L"Exception " + where;
        detail = Cause(e.exitCode);
    } else {
        head = L"Process ended " + where;
        detail = L"ExitProcess(" + std::to_wstring(e.exitCode) + L")";
        if (e.exitCode == 3) detail += L", as abort() ends a process";
    }
}

}  // namespace childproc
