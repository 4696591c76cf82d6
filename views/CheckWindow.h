// The report of a check, in a window of its own: one row per finding, the failing rules
// first, then the warnings; the rule's id and result on its first row; the selected
// finding in full below the list. Copyable (the
// "Copy" button the whole report, Ctrl+C the selected rows), Stop while the check runs.
// It is fed the report as the check tells it and knows nothing of how the check runs.
#pragma once
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "check/Check.h"
#include "ui/Ui.h"

enum CheckIds : int {
    idlblCheckStatus = 400,
    idlvCheckReport,
    idmemoCheckDetail,
    idbtnCheckCopy,
    idbtnCheckStop,
    idbtnCheckClose
};

class TFormCheck : public ui::Form {
  public:
    TFormCheck();
    ~TFormCheck() override;

    ui::Control *lblStatus, *lvReport, *memoDetail, *btnCopy, *btnStop, *btnClose;
    std::function<void()> onStop;  // the Stop button, while the check runs

    // A check of `plugin` on `file` starts, with `rules` rules to run.
    void Begin(const std::wstring& plugin, const std::wstring& file, size_t rules);
    void Running(const std::string& rule);
    void Add(const check::RuleReport& report);
    // The check is over: its count, or why it stopped or could not run.
    void Finished(const std::wstring& why = {});
    bool IsRunning() const { return running_; }

    int RowCount() const { return static_cast<int>(rows_.size()); }
    std::wstring RowText(int row, int column) const;  // columns: rule, result, evidence
    std::wstring StatusText() const { return lblStatus->Text(); }
    std::wstring ReportText() const;  // as "vexlorc check" prints it, failing rules first
    void CopyReport();
    void CopySelection();

    void ShowModal(HWND owner);
    // Test seam: runs once the window is shown, inside the modal loop.
    static std::function<void(TFormCheck&)>& ModalHook();

    void KeyDown(WPARAM vk) override;

  private:
    void Rebuild();
    void ShowDetail();
    std::vector<check::RuleReport> reports_;
    std::vector<std::array<std::wstring, 3>> rows_;
    std::wstring plugin_, file_;
    size_t total_ = 0;
    bool running_ = false;
};
