// The field list's TargetList: the rows are kept here and the list view (LVS_OWNERDATA)
// asks for the texts of the rows it shows, so a row costs no insert into the control.
#pragma once
#include <windows.h>
#include <commctrl.h>

#include <array>
#include <string>
#include <vector>

#include "plugin/wdxProc.h"

class ListViewTarget : public TargetList {
  public:
    explicit ListViewTarget(HWND listView) : lv_(listView) {}
    void Clear() override;
    // The rows told from now on replace the shown ones at the next Show (or Clear): until
    // then the list keeps showing the previous rows. Each change of the list view's row
    // count costs tens of ms under Wine; emptying the list first would cost one more.
    void ReplaceLater();
    // Lets the list view show the rows told so far (outside a Batch).
    void Show();
    void AppendRow(const std::wstring& caption, const std::array<std::wstring, 4>& subItems) override;
    void AppendRowInfo(const std::wstring& caption, const std::array<std::wstring, 4>& subItems,
                       const RowInfo& info) override;
    // sub 0: caption; 1 to 3: the shown sub-items; 4: the full-text index (no column)
    std::wstring Text(int row, int sub) const;
    int Count() const { return static_cast<int>(rows_.size()); }
    const RowInfo* Info(int row) const;  // nullptr for a row out of range
    // The list view's questions, passed on by its parent: LVN_GETDISPINFOW (a row's text)
    // and LVN_ODFINDITEMW (type-ahead: the next row whose caption starts with the text).
    void GetDispInfo(NMLVDISPINFOW* request) const;
    int FindItem(const NMLVFINDITEMW* request) const;

    // While a Batch lives the rows are only kept; the list view learns their number once at
    // its end. Telling it row by row costs more than the rows themselves.
    class Batch {
      public:
        explicit Batch(ListViewTarget& t) : t_(t) { ++t_.batch_; }
        ~Batch() {
            if (--t_.batch_ == 0) t_.SyncCount();
        }
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

      private:
        ListViewTarget& t_;
    };

  private:
    void SyncCount();
    struct Row {
        std::wstring caption;
        std::array<std::wstring, 4> subItems;
        RowInfo info;
    };
    const std::wstring& Cell(const Row& row, int sub) const;
    HWND lv_;
    std::vector<Row> rows_;  // what the list view shows (or will, at the next Show)
    std::vector<Row> next_;  // while replacing: the rows that take their place
    bool replacing_ = false;
    int batch_ = 0;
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
