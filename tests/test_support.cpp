#include "tests/test_support.h"

#include "sys/Clock.h"
#include "sys/Files.h"
#include "sys/Process.h"
#include "sys/Text.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

std::wstring ModuleDir() {
    const std::wstring p = sys::ProgramPath();
    size_t cut = p.size();
    while (cut && !sys::IsSeparator(p[cut - 1])) --cut;
    return p.substr(0, cut);
}

std::wstring FixturePath(const std::wstring& name) {
    const std::wstring sep(1, sys::PathSeparator());
    return ModuleDir() + L".." + sep + L"fixtures" + sep + name + VX_PLUGIN_SUFFIX;
}
std::wstring BinPath(const std::wstring& exe) { return ModuleDir() + exe; }
std::wstring ProgramFile(const std::wstring& name) { return BinPath(name + VX_EXE_SUFFIX); }

void WriteFileBytes(const std::wstring& path, const std::string& bytes) { sys::WriteWholeFile(path, bytes); }

bool RewriteFile(const std::wstring& path, const std::string& bytes, unsigned ms) {
    const uint64_t start = sys::MonotonicMs();
    for (;;) {
        if (sys::WriteWholeFile(path, bytes)) return true;
        if (sys::MonotonicMs() - start > ms) return false;
        sys::SleepMs(20);
    }
}

bool RelinkFile(const std::wstring& path, const std::string& bytes, unsigned ms) {
    const uint64_t start = sys::MonotonicMs();
    for (;;) {
        if ((sys::RemoveFile(path) || !sys::FileExists(path)) && sys::WriteWholeFile(path, bytes)) return true;
        if (sys::MonotonicMs() - start > ms) return false;
        sys::SleepMs(20);
    }
}

std::string ReadFileBytes(const std::wstring& path) {
    std::string out;
    if (!sys::ReadWholeFile(path, out)) out.clear();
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

std::string Utf8(const std::wstring& s) { return sys::WideToUtf8(s); }
std::wstring Wide(const std::string& s) { return sys::Utf8ToWide(s); }

TempDir::TempDir() {
    path_ = sys::MakeTempFolder(L"vx");
}
TempDir::~TempDir() {
    if (!path_.empty()) sys::RemoveTree(path_);
}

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
    sys::SetEnv(L"VXFX_SCRIPT", (dir_ / L"script.txt").c_str());
    sys::SetEnv(L"VXFX_LOG", logPath().c_str());
}

ScriptedPlugin::~ScriptedPlugin() {
    sys::SetEnv(L"VXFX_SCRIPT", nullptr);
    sys::SetEnv(L"VXFX_LOG", nullptr);
}

EvalRun ScriptedPlugin::Run(const EvalOptions& o) const {
    sys::RemoveFile(logPath());
    EvalRun run;
    ContentPlugin plugin({nullptr, [&run](const std::wstring& m) { run.reported.push_back(m); }, nullptr});
    plugin.PluginErrorsWorkaround = o.workaround;
    TargetList* target = o.target ? o.target : (o.useList ? &run.list : nullptr);
    run.result = GetPluginFields(plugin, FixturePath(o.plugin), o.file, o.ini, target, o.fullText, o.filter,
                                 o.floatMode, &run.status);
    run.FieldCount = plugin.FieldCount;
    run.Fields.assign(plugin.Fields, plugin.Fields + plugin.FieldCount);
    run.log = SplitLines(ReadFileBytes(logPath()));
    return run;
}

std::wstring Quoted(const std::wstring& s) { return L"\"" + s + L"\""; }

ProgramResult RunVexlorc(const std::wstring& args) { return RunProgram(Quoted(ProgramFile(L"vexlorc")) + L" " + args); }

std::vector<std::wstring> SplitCommandLine(const std::wstring& line) {
    // CommandLineToArgvW's rules: 2n backslashes before a quote are n and the quote counts,
    // 2n+1 are n and a literal quote; other backslashes are themselves.
    std::vector<std::wstring> args;
    size_t i = 0;
    const size_t n = line.size();
    for (;;) {
        while (i < n && (line[i] == L' ' || line[i] == L'\t')) ++i;
        if (i >= n) return args;
        std::wstring arg;
        bool quoted = false;
        while (i < n && (quoted || (line[i] != L' ' && line[i] != L'\t'))) {
            size_t slashes = 0;
            while (i < n && line[i] == L'\\') ++slashes, ++i;
            if (i < n && line[i] == L'"') {
                arg.append(slashes / 2, L'\\');
                if (slashes % 2) {
                    arg += L'"';
                } else if (quoted && i + 1 < n && line[i + 1] == L'"') {
                    arg += L'"';  // "" inside quotes
                    ++i;
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                arg.append(slashes, L'\\');
                if (i < n && (quoted || (line[i] != L' ' && line[i] != L'\t'))) arg += line[i++];
            }
        }
        args.push_back(arg);
    }
}

bool RunningProgram::WaitFor(const std::string& which, const std::string& text, unsigned ms, size_t from) {
    const uint64_t start = sys::MonotonicMs();
    for (;;) {
        const std::string s = which == "out" ? out() : err();
        if (s.size() > from && s.find(text, from) != std::string::npos) return true;
        if (sys::MonotonicMs() - start > ms) return false;
        sys::SleepMs(20);
    }
}
bool RunningProgram::WaitForOut(const std::string& text, unsigned ms, size_t from) { return WaitFor("out", text, ms, from); }
bool RunningProgram::WaitForErr(const std::string& text, unsigned ms, size_t from) { return WaitFor("err", text, ms, from); }
