// The field list's TargetList: the rows are kept here and the list view (LVS_OWNERDATA)
// asks for the texts of the rows it shows, so a row costs no insert into the control.
#pragma once
#include <windows.h>
#include <commctrl.h>

#include <array>
#include <string>
#include <vector>

#include "plugin/wdxProc.h"
#include "views/RowMarks.h"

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

    // The marks (views/RowMarks): a run of the plugin on the file named by `key` begins (before
    // Clear or ReplaceLater), and ends with the rows told (`usable`: the library was loaded),
    // after which the rows gone join the list.
    void BeginRun(const std::wstring& key);
    void EndRun(bool usable);

    // sub 0: caption; 1 to 3: the shown sub-items; 4: the full-text index (empty for a row
    // gone); MarkSub: the mark ("+", "~", "-" or empty)
    static constexpr int MarkSub = 5;
    // The list view's column of the marks: the fifth, shown first. The full-text index has no
    // column, so the list view asks this sub-item number for the marks only.
    static constexpr int MarkColumn = 4;
    std::wstring Text(int row, int sub) const;
    int Count() const { return static_cast<int>(layout_.rows.size()); }
    const RowInfo* Info(int row) const;  // nullptr for a row out of range
    RowChange Mark(int row) const;       // Same for a row out of range
    // The list view's questions, passed on by its parent: LVN_GETDISPINFOW (a row's text, the
    // mark in MarkColumn)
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
    const RowRecord* Record(int row) const;
    HWND lv_;
    RowMarks marks_;
    std::vector<RowRecord> rows_;  // the run the list view shows (or will, at the next Show)
    std::vector<RowRecord> next_;  // while replacing: the rows that take their place
    RowMarks::Layout layout_;      // what the list view shows of rows_ (and the rows gone)
    bool replacing_ = false;
    bool complete_ = false;  // rows_ are a whole run: its rows gone are shown too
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
