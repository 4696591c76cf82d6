#include "views/CheckView.h"

#include "base/SProc.h"
#include "views/CheckRunner.h"
#include "views/CheckWindow.h"

namespace {
// Why the check ended as it did, where it did not simply run to its end.
std::wstring EndText(const check::CheckRun& run) {
    std::wstring why = run.error;
    if (run.stopped) why = L"Stopped";
    if (run.setup.outcome == check::CheckSetup::NotLoaded)
        why = L"Cannot load the plugin library: " + SystemMessage(run.setup.loadError);
    else if (run.setup.outcome == check::CheckSetup::MissingExport)
        why = L"The plugin library does not export " + run.setup.missingExport;
    for (const std::wstring& w : run.warnings) why += (why.empty() ? L"" : L"; ") + w;
    return why;
}
}  // namespace

void ShowCheck(HWND owner, const std::wstring& plugin, const check::CheckRequest& request) {
    TFormCheck window;
    CheckRunner runner({[&window](const std::string& rule) { window.Running(rule); },
                        [&window](const check::RuleReport& r) { window.Add(r); },
                        [&window](const check::CheckRun& run) { window.Finished(EndText(run)); }});
    window.onStop = [&runner] { runner.Stop(); };
    window.Begin(plugin, request.testFile, check::RuleTable().size());
    runner.Start(request);
    window.ShowModal(owner);
}
