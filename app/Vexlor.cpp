// Program start: COM first, the application title, the main window, the message
// loop, the window's destruction with the settings, COM last.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <cstdlib>

#include "app/EvaluationProcess.h"
#include "app/UFormMain.h"
#include "host/tcProc.h"
#include "plugin/Evaluate.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // The window needs no other file: copied alone, it is its own evaluation process (in
    // every role).
    if (int rc = 0; ServeAsEvaluationProcess(__argc, __wargv, rc)) return rc;
    CoInitialize(nullptr);
    ui::AppTitle() = L"WDX Vexlor";
    std::vector<std::wstring> args;
    int argc = 0;
    if (wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc)) {
        for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
        LocalFree(argv);
    }
    int rc = 0;
    try {
        TForm1 form(std::move(args));
        form.onClosed = [] { PostQuitMessage(0); };
        form.Show();
        rc = ui::RunMessageLoop();
        form.Destroy();
    } catch (...) {
        MessageBoxW(nullptr, L"The main window could not be created.", L"WDX Vexlor", MB_OK | MB_ICONERROR);
        rc = 1;
    }
    ClearPlugins();
    CoUninitialize();
    return rc;
}
