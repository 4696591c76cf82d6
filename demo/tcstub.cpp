// A stand-in for the host executable in the demo folder: it shows the command line it was
// started with ("Go to file" passes /O /A /T /L="plugin") and writes it to lastcmd.txt
// beside itself. With the environment variable VX_TCSTUB_QUIET set it only writes the file.
#include <windows.h>

#include <string>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    const std::wstring cmd = GetCommandLineW();
    wchar_t path[MAX_PATH * 2];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH * 2);
    std::wstring out(path, n);
    out = out.substr(0, out.find_last_of(L'\\') + 1) + L"lastcmd.txt";
    HANDLE h =
        CreateFileW(out.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        DWORD done;
        const wchar_t bom = 0xFEFF;
        WriteFile(h, &bom, sizeof bom, &done, nullptr);
        WriteFile(h, cmd.c_str(), static_cast<DWORD>(cmd.size() * sizeof(wchar_t)), &done, nullptr);
        CloseHandle(h);
    }
    if (!GetEnvironmentVariableW(L"VX_TCSTUB_QUIET", nullptr, 0))
        MessageBoxW(nullptr, (L"Stand-in host started with:\n\n" + cmd).c_str(), L"Demo host",
                    MB_OK | MB_ICONINFORMATION);
    return 0;
}
