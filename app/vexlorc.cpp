// vexlorc: the console front, for scripts and for a look at a plugin without the window.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/SProc.h"
#include "plugin/wdxProc.h"
#include "views/VersionInfo.h"

namespace {

enum Exit { ExitOk = 0, ExitNoPlugin = 2, ExitPluginException = 3, ExitUsage = 64 };

const wchar_t kUsage[] =
    L"usage: vexlorc fields [--fulltext] [--float-mode 0|1|2] [--field N] [--ini PATH]\n"
    L"                      [--errors-workaround] [--format table|tsv] PLUGIN TESTFILE\n"
    L"       vexlorc info PLUGIN\n";

void Write(DWORD which, const std::wstring& text) {
    HANDLE h = GetStdHandle(which);
    DWORD mode, done;
    if (GetConsoleMode(h, &mode)) {
        WriteConsoleW(h, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
    } else {
        const std::string utf8 = WideToUtf8(text);
        WriteFile(h, utf8.data(), static_cast<DWORD>(utf8.size()), &done, nullptr);
    }
}
void Out(const std::wstring& text) { Write(STD_OUTPUT_HANDLE, text); }
void Err(const std::wstring& text) { Write(STD_ERROR_HANDLE, text); }

// Backslash, tab, CR and LF written as \\ \t \r \n, so a row stays on one line.
std::wstring Escape(const std::wstring& s) {
    std::wstring out;
    out.reserve(s.size());
    for (wchar_t c : s) {
        switch (c) {
            case L'\\':
                out += L"\\\\";
                break;
            case L'\t':
                out += L"\\t";
                break;
            case L'\r':
                out += L"\\r";
                break;
            case L'\n':
                out += L"\\n";
                break;
            default:
                out += c;
        }
    }
    return out;
}

int Usage(const std::wstring& problem) {
    Err(L"vexlorc: " + problem + L"\n" + kUsage);
    return ExitUsage;
}

std::wstring FullPath(const std::wstring& path) {
    wchar_t buf[MAX_PATH * 4];
    DWORD n = GetFullPathNameW(path.c_str(), MAX_PATH * 4, buf, nullptr);
    return n && n < MAX_PATH * 4 ? std::wstring(buf, n) : path;
}

std::wstring Folder(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

std::wstring SystemMessage(DWORD code) {
    wchar_t* text = nullptr;
    FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring s = text ? text : L"";
    LocalFree(text);
    while (!s.empty() && (s.back() == L'\n' || s.back() == L'\r' || s.back() == L' ')) s.pop_back();
    return s.empty() ? L"error " + std::to_wstring(code) : s + L" (error " + std::to_wstring(code) + L")";
}

void PrintTable(const std::vector<FieldRow>& rows) {
    const std::wstring head[4] = {L"Field name", L"Unit", L"Type", L"Value"};
    size_t width[3] = {head[0].size(), head[1].size(), head[2].size()};
    std::vector<std::array<std::wstring, 4>> cells;
    for (const FieldRow& r : rows) {
        cells.push_back({Escape(r.caption), Escape(r.unit()), Escape(r.type()), Escape(r.value())});
        for (int c = 0; c < 3; ++c) width[c] = std::max(width[c], cells.back()[c].size());
    }
    auto line = [&](const std::array<std::wstring, 4>& row) {
        std::wstring s;
        for (int c = 0; c < 3; ++c) s += row[c] + std::wstring(width[c] - row[c].size() + 2, L' ');
        return s + row[3] + L"\n";
    };
    std::wstring out = line({head[0], head[1], head[2], head[3]});
    out += line({std::wstring(width[0], L'-'), std::wstring(width[1], L'-'), std::wstring(width[2], L'-'),
                 std::wstring(head[3].size(), L'-')});
    for (const auto& row : cells) out += line(row);
    Out(out);
}

int FieldsCommand(int argc, wchar_t** argv) {
    bool fullText = false, tsv = false;
    int floatMode = 0, field = -1;
    std::wstring ini;
    std::vector<std::wstring> positional;
    for (int i = 2; i < argc; ++i) {
        const std::wstring a = argv[i];
        auto value = [&](std::wstring& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::wstring v;
        if (a == L"--fulltext") {
            fullText = true;
        } else if (a == L"--errors-workaround") {
            PluginErrorsWorkaround = true;
        } else if (a == L"--float-mode") {
            if (!value(v) || (v != L"0" && v != L"1" && v != L"2"))
                return Usage(L"--float-mode takes 0, 1 or 2");
            floatMode = v[0] - L'0';
        } else if (a == L"--field") {
            wchar_t* end = nullptr;
            if (!value(v) || v.empty()) return Usage(L"--field takes a field index");
            long n = wcstol(v.c_str(), &end, 10);
            if (*end || n < 0 || n > 199) return Usage(L"--field takes a field index from 0 to 199");
            field = static_cast<int>(n);
        } else if (a == L"--ini") {
            if (!value(ini)) return Usage(L"--ini takes a path");
        } else if (a == L"--format") {
            if (!value(v) || (v != L"table" && v != L"tsv")) return Usage(L"--format takes table or tsv");
            tsv = v == L"tsv";
        } else if (a.size() > 1 && a[0] == L'-' && a != L"-") {
            return Usage(L"unknown option " + a);
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 2) return Usage(L"fields needs PLUGIN and TESTFILE");
    const std::wstring plugin = FullPath(positional[0]);
    const std::wstring testFile = FullPath(positional[1]);
    if (ini.empty()) ini = Folder(plugin) + L"ContPlug.ini";

    SetExceptionReporter([](const std::wstring& message) { Err(message + L"\n"); });
    MemoryList list;
    EvalStatus status;
    const std::wstring value = GetPluginFields(plugin, testFile, ini, field < 0 ? &list : nullptr, fullText,
                                               field, floatMode, &status);

    switch (status.outcome) {
        case EvalStatus::NotLoaded:
            Err(L"vexlorc: cannot load the plugin library \"" + plugin + L"\": " +
                SystemMessage(status.loadError) + L"\n");
            return ExitNoPlugin;
        case EvalStatus::MissingExport:
            Err(L"vexlorc: \"" + plugin + L"\" does not export " + status.missingExport + L"\n");
            return ExitNoPlugin;
        default:
            break;
    }
    if (field >= 0) {
        Out(Escape(value) + L"\n");
    } else if (tsv) {
        std::wstring out;
        for (const FieldRow& r : list.rows)
            out += Escape(r.caption) + L"\t" + Escape(r.unit()) + L"\t" + Escape(r.type()) + L"\t" +
                   Escape(r.value()) + L"\t" + Escape(r.fullTextIndex()) + L"\n";
        Out(out);
    } else {
        PrintTable(list.rows);
    }
    return status.exceptions ? ExitPluginException : ExitOk;
}

// The "Info..." box text of a library: its path, an empty line, then the
// version lines. Each CR of the text (a CR LF inside a version string too) becomes a line
// break; the path is made absolute, as a relative one would be searched for like a DLL.
int InfoCommand(int argc, wchar_t** argv) {
    std::vector<std::wstring> positional;
    for (int i = 2; i < argc; ++i) {
        const std::wstring a = argv[i];
        if (a.size() > 1 && a[0] == L'-' && a != L"-") return Usage(L"unknown option " + a);
        positional.push_back(a);
    }
    if (positional.size() != 1) return Usage(L"info needs PLUGIN");
    const std::wstring plugin = FullPath(positional[0]);
    const DWORD attributes = GetFileAttributesW(plugin.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        Err(L"vexlorc: no such file \"" + plugin + L"\"\n");
        return ExitNoPlugin;
    }
    const std::wstring text = PluginInfoText(plugin);
    std::wstring out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') continue;
        out += text[i] == L'\r' ? L'\n' : text[i];
    }
    if (out.empty() || out.back() != L'\n') out += L'\n';
    Out(out);
    return ExitOk;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // A plugin that fails to load must not stop a script with a system dialog.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    if (argc < 2) return Usage(L"no command given");
    const std::wstring command = argv[1];
    if (command == L"fields") return FieldsCommand(argc, argv);
    if (command == L"info") return InfoCommand(argc, argv);
    if (command == L"--help" || command == L"-h" || command == L"help") {
        Out(kUsage);
        return ExitOk;
    }
    return Usage(L"unknown command " + command);
}
