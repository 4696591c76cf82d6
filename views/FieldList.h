// The field list's TargetList: the evaluation's rows go straight into the
// report-style list view; the fourth sub-item, which has no column, is kept beside it.
#pragma once
#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

#include "plugin/wdxProc.h"

class ListViewTarget : public TargetList {
  public:
    explicit ListViewTarget(HWND listView) : lv_(listView) {}
    void Clear() override;
    void AppendRow(const std::wstring& caption, const std::array<std::wstring, 4>& subItems) override;
    // sub 0: caption; 1 to 3: the shown sub-items; 4: the full-text index (no column)
    std::wstring Text(int row, int sub) const;

  private:
    HWND lv_;
    std::vector<std::wstring> hidden_;  // the fourth sub-item of every row, by row
};

// Opens an update block on a window and closes it on every way out.
class UpdateBlock {
  public:
    explicit UpdateBlock(HWND h) : h_(h) { SendMessageW(h_, WM_SETREDRAW, FALSE, 0); }
    ~UpdateBlock() {
        SendMessageW(h_, WM_SETREDRAW, TRUE, 0);
        RedrawWindow(h_, nullptr, nullptr, RDW_ERASE | RDW_FRAME | RDW_INVALIDATE | RDW_ALLCHILDREN);
    }
    UpdateBlock(const UpdateBlock&) = delete;
    UpdateBlock& operator=(const UpdateBlock&) = delete;

  private:
    HWND h_;
};
