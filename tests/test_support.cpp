#include "tests/test_support.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

std::wstring ModuleDir() {
    wchar_t buf[MAX_PATH * 2];
    DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH * 2);
    std::wstring p(buf, n);
    return p.substr(0, p.find_last_of(L'\\') + 1);
}

std::wstring FixturePath(const std::wstring& name) {
    return ModuleDir() + L"..\\fixtures\\" + name + VX_PLUGIN_SUFFIX;
}
std::wstring BinPath(const std::wstring& exe) { return ModuleDir() + exe; }

void WriteFileBytes(const std::wstring& path, const std::string& bytes) {
    HANDLE h =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    DWORD done;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
    CloseHandle(h);
}

bool RewriteFile(const std::wstring& path, const std::string& bytes, DWORD ms) {
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            DWORD done = 0;
            const bool ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) &&
                            done == bytes.size();
            CloseHandle(h);
            return ok;
        }
        if (GetTickCount64() - start > ms) return false;
        Sleep(20);
    }
}

std::string ReadFileBytes(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    std::string out;
    char chunk[65536];
    DWORD n;
    while (ReadFile(h, chunk, sizeof chunk, &n, nullptr) && n) out.append(chunk, n);
    CloseHandle(h);
    return out;
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        std::string line = text.substr(pos, eol - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        pos = eol == std::string::npos ? text.size() : eol + 1;
    }
    return lines;
}

std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        parts.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos) return parts;
        start = tab + 1;
    }
}

std::string Utf8(const std::wstring& s) {
    if (s.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), (int)s.size(), nullptr, 0, nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, s.data(), (int)s.size(), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring Wide(const std::string& s) {
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), nullptr, 0);
    std::wstring out(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), out.data(), n);
    return out;
}

static void RemoveTree(const std::wstring& dir) {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((dir + L"*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = fd.cFileName;
            if (name == L"." || name == L"..") continue;
            std::wstring p = dir + name;
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(p + L"\\");
            } else {
                SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(p.c_str());
            }
        } while (FindNextFileW(h, &fd));
        FindClose(h);
    }
    RemoveDirectoryW(dir.c_str());
}

TempDir::TempDir() {
    static std::atomic<int> counter{0};
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    path_ = std::wstring(base) + L"vx" + std::to_wstring(GetCurrentProcessId()) + L"_" +
            std::to_wstring(++counter) + L"\\";
    CreateDirectoryW(path_.c_str(), nullptr);
}
TempDir::~TempDir() { RemoveTree(path_); }

std::vector<std::wstring>& Reported() {
    static std::vector<std::wstring> texts;
    return texts;
}

namespace {
// Tests never show the modal box: they collect the texts.
const bool kReporterInstalled = [] {
    SetExceptionReporter([](const std::wstring& m) { Reported().push_back(m); });
    return true;
}();
}  // namespace

std::vector<std::vector<std::string>> EvalRun::Calls(const std::string& call) const {
    std::vector<std::vector<std::string>> out;
    for (const std::string& line : log) {
        auto parts = SplitTabs(line);
        if (parts[0] == call) out.push_back(parts);
    }
    return out;
}

ScriptedPlugin::ScriptedPlugin(const std::string& script) {
    WriteFileBytes(dir_ / L"script.txt", script);
    SetEnvironmentVariableW(L"VXFX_SCRIPT", (dir_ / L"script.txt").c_str());
    SetEnvironmentVariableW(L"VXFX_LOG", logPath().c_str());
}

ScriptedPlugin::~ScriptedPlugin() {
    SetEnvironmentVariableW(L"VXFX_SCRIPT", nullptr);
    SetEnvironmentVariableW(L"VXFX_LOG", nullptr);
}

EvalRun ScriptedPlugin::Run(const EvalOptions& o) const {
    (void)kReporterInstalled;
    DeleteFileW(logPath().c_str());
    Reported().clear();
    EvalRun run;
    const bool saved = PluginErrorsWorkaround;
    PluginErrorsWorkaround = o.workaround;
    TargetList* target = o.target ? o.target : (o.useList ? &run.list : nullptr);
    run.result = GetPluginFields(FixturePath(o.plugin), o.file, o.ini, target, o.fullText, o.filter,
                                 o.floatMode, &run.status);
    PluginErrorsWorkaround = saved;
    run.reported = Reported();
    run.log = SplitLines(ReadFileBytes(logPath()));
    return run;
}

namespace {
// Reads until the program has ended and its pipe is empty, not until the pipe closes: Wine
// starts its desktop process with the standard error of the first program that needs it, so
// that process may hold the pipe open long after the program ended.
std::string DrainPipe(HANDLE h, HANDLE process) {
    std::string s;
    char buf[4096];
    bool ended = false;
    for (;;) {
        DWORD avail = 0, n = 0;
        if (!PeekNamedPipe(h, nullptr, 0, nullptr, &avail, nullptr)) break;  // every writer closed it
        if (avail) {
            if (!ReadFile(h, buf, std::min<DWORD>(avail, sizeof buf), &n, nullptr) || !n) break;
            s.append(buf, n);
            continue;
        }
        if (ended) break;
        ended = WaitForSingleObject(process, 5) == WAIT_OBJECT_0;
    }
    return s;
}
}  // namespace

ProgramResult RunProgram(const std::wstring& commandLine) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE outR, outW, errR, errW;
    CreatePipe(&outR, &outW, &sa, 0);
    CreatePipe(&errR, &errW, &sa, 0);
    SetHandleInformation(outR, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errR, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = outW;
    si.hStdError = errW;
    PROCESS_INFORMATION pi{};
    std::wstring cmd = commandLine;
    ProgramResult r;
    const BOOL started =
        CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    CloseHandle(outW);
    CloseHandle(errW);
    if (!started) {
        CloseHandle(outR);
        CloseHandle(errR);
        r.exitCode = 0xFFFFFFFF;
        return r;
    }
    // both pipes at once, so a full stderr cannot stall the program
    std::thread errReader([&] { r.err = DrainPipe(errR, pi.hProcess); });
    r.out = DrainPipe(outR, pi.hProcess);
    errReader.join();
    WaitForSingleObject(pi.hProcess, INFINITE);
    GetExitCodeProcess(pi.hProcess, &r.exitCode);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    CloseHandle(outR);
    CloseHandle(errR);
    return r;
}

std::wstring Quoted(const std::wstring& s) { return L"\"" + s + L"\""; }

ProgramResult RunVexlorc(const std::wstring& args) {
    return RunProgram(Quoted(BinPath(L"vexlorc.exe")) + L" " + args);
}

struct RunningProgram::Reader {
    mutable std::mutex lock;
    std::string out, err;
    HANDLE outR = nullptr, errR = nullptr;
    HANDLE outThread = nullptr, errThread = nullptr;
    void Read(HANDLE h, std::string& into) {
        char buf[4096];
        DWORD n;
        while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n) {
            std::lock_guard<std::mutex> l(lock);
            into.append(buf, n);
        }
    }
    static DWORD WINAPI ReadOut(void* p) {
        auto* r = static_cast<Reader*>(p);
        r->Read(r->outR, r->out);
        return 0;
    }
    static DWORD WINAPI ReadErr(void* p) {
        auto* r = static_cast<Reader*>(p);
        r->Read(r->errR, r->err);
        return 0;
    }
};

RunningProgram::RunningProgram(const std::wstring& commandLine) : reader_(std::make_unique<Reader>()) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE outW, errW;
    CreatePipe(&reader_->outR, &outW, &sa, 0);
    CreatePipe(&reader_->errR, &errW, &sa, 0);
    SetHandleInformation(reader_->outR, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(reader_->errR, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = outW;
    si.hStdError = errW;
    PROCESS_INFORMATION pi{};
    std::wstring cmd = commandLine;
    if (CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_NEW_CONSOLE, nullptr, nullptr, &si, &pi)) {
        process_ = pi.hProcess;
        pid_ = pi.dwProcessId;
        CloseHandle(pi.hThread);
    }
    CloseHandle(outW);
    CloseHandle(errW);
    reader_->outThread = CreateThread(nullptr, 0, Reader::ReadOut, reader_.get(), 0, nullptr);
    reader_->errThread = CreateThread(nullptr, 0, Reader::ReadErr, reader_.get(), 0, nullptr);
}

RunningProgram::~RunningProgram() {
    if (process_) {
        if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) TerminateProcess(process_, 1);
        WaitForSingleObject(process_, 5000);
        CloseHandle(process_);
    }
    // the pipes may be held by a process the program started: stop reading them
    for (HANDLE t : {reader_->outThread, reader_->errThread}) {
        if (WaitForSingleObject(t, 2000) != WAIT_OBJECT_0) CancelSynchronousIo(t);
        WaitForSingleObject(t, 5000);
        CloseHandle(t);
    }
    CloseHandle(reader_->outR);
    CloseHandle(reader_->errR);
}

std::string RunningProgram::out() const {
    std::lock_guard<std::mutex> l(reader_->lock);
    return reader_->out;
}
std::string RunningProgram::err() const {
    std::lock_guard<std::mutex> l(reader_->lock);
    return reader_->err;
}

bool RunningProgram::WaitFor(const std::string& which, const std::string& text, DWORD ms, size_t from) {
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        const std::string s = which == "out" ? out() : err();
        if (s.size() > from && s.find(text, from) != std::string::npos) return true;
        if (GetTickCount64() - start > ms) return false;
        Sleep(20);
    }
}
bool RunningProgram::WaitForOut(const std::string& text, DWORD ms, size_t from) { return WaitFor("out", text, ms, from); }
bool RunningProgram::WaitForErr(const std::string& text, DWORD ms, size_t from) { return WaitFor("err", text, ms, from); }

DWORD RunningProgram::Interrupt(DWORD ms) {
    if (!process_) return 0xFFFFFFFF;
    // the program's console is its own: this process joins it for the moment of Ctrl+C, which
    // goes to every process on it
    FreeConsole();
    if (AttachConsole(pid_)) {
        SetConsoleCtrlHandler(nullptr, TRUE);  // this process itself ignores it
        GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
        FreeConsole();
        SetConsoleCtrlHandler(nullptr, FALSE);
    }
    DWORD code = 0xFFFFFFFF;
    if (WaitForSingleObject(process_, ms) == WAIT_OBJECT_0) GetExitCodeProcess(process_, &code);
    return code;
}
