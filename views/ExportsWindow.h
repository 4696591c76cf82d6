// "Exports...": what the host finds in a plugin (plugin/Exports' CapabilitiesText: the
// interface's functions present or absent, the detect string, each field's type, flags and
// default sort order), in a window of its own. The report is shown in a fixed-pitch font so
// that its rows stay aligned, scrollable, selectable (Ctrl+C copies the selection, Ctrl+A
// selects all) and copyable as a whole ("Copy"); the window fits the screen's work area, so
// that its Close button stays in reach. TFormExports is fed the report and knows nothing of
// where it comes from; ExportsView asks for it through views/ExportsRunner off the window's
// thread, the window responsive meanwhile.
#pragma once
#include <windows.h>

#include <functional>
#include <string>

#include "plugin/Exports.h"
#include "ui/Ui.h"
#include "views/ExportsRunner.h"

enum ExportsIds : int { idlblExportsStatus = 600, idmemoExports, idbtnExportsCopy, idbtnExportsClose };

class TFormExports : public ui::Form {
  public:
    TFormExports();
    ~TFormExports() override;

    ui::Control *lblStatus, *memoReport, *btnCopy, *btnClose;

    // The report on the plugin of this list text (the window's caption) is being asked for.
    void Begin(const std::wstring& plugin);
    // It has come (after `exceptions` plugin exceptions); the window widens and heightens to
    // show it whole where the work area has room.
    void Finished(const PluginCapabilities& caps);
    bool IsQuerying() const { return querying_; }

    std::wstring StatusText() const { return lblStatus->Text(); }
    std::wstring ReportText() const;  // as shown, each line ending with CR LF but the last
    void CopyReport();                // the whole report to the clipboard
    void CopySelection();             // the selected text; the whole report when none is
    // The memo's font: fixed-pitch (Consolas where the system has it).
    HFONT ReportFont() const { return reportFont_; }

    // Shows the window modally over `owner`, fitted to the owner's work area and centred on it.
    void ShowModal(HWND owner);
    // Test seam: runs once the window is shown, inside the modal loop.
    static std::function<void(TFormExports&)>& ModalHook();

    void KeyDown(WPARAM vk) override;

  protected:
    bool OnMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result) override;

  private:
    void MakeReportFont();
    void FitToReport();
    RECT WorkArea() const;
    HWND owner_ = nullptr;
    HFONT reportFont_ = nullptr;
    std::wstring plugin_;
    bool querying_ = false;
};

// The report's source and where its exceptions go, given once; each Show asks anew.
class ExportsView {
  public:
    struct Callbacks {
        ExportsSource source;  // runs off the window's thread
        std::function<void(const std::wstring&)> exception;  // on the window's thread, in order
    };
    explicit ExportsView(Callbacks callbacks) : cb_(std::move(callbacks)) {}

    // Asks for the report on `query` and shows it modally over `owner` under the caption
    // `plugin` (the plugin's list text); returns when the window is closed, the query's end or
    // not (a query still running then ends by itself, unheard).
    void Show(HWND owner, const std::wstring& plugin, const ExportsQuery& query);

  private:
    Callbacks cb_;
};
