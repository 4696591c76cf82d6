// The field list: the rows of the selected plugin's evaluation in a list view, with the
// marks of what changed since the run before, the caption above it that says why it stayed
// empty or which call it waits for, and its Stop button. ListViewTarget keeps the rows; the
// list view (LVS_OWNERDATA) asks for the texts of the rows it shows, so a row costs no insert
// into the control. FieldListView runs the evaluations (views/EvalRunner) and tells its owner
// through callbacks; it is given its controls and each evaluation's request.
#pragma once
#include <windows.h>
#include <commctrl.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "plugin/Evaluate.h"
#include "plugin/wdxProc.h"
#include "ui/Ui.h"
#include "views/RowMarks.h"

class EvalRunner;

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
    // The next run of `key` is marked against `rows` (RowMarks::CompareNextWith).
    void CompareNextWith(const std::wstring& key, std::vector<RowRecord> rows) {
        marks_.CompareNextWith(key, std::move(rows));
    }
    // How many rows the shown marks call changed, new or gone.
    size_t MarkedCount() const { return CountChanges(layout_.rows); }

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

class FieldListView {
  public:
    struct Callbacks {
        std::function<void()> opened;   // a double-click on the list (NM_DBLCLK)
        std::function<void()> resized;  // the list view's size changed
        std::function<void(const std::wstring&)> exception;  // a plugin exception or a warning; a box may run inside
        std::function<void(const std::wstring& line)> output;  // a line of the plugin's own output
        // An evaluation that was not stopped has told its last row; its caption follows.
        std::function<void(const EvalResult&)> finished;
    };
    static constexpr const wchar_t* kCaption = L"Fields (double-click to see full text):";

    // `form`: the window the controls are on; `list` a list view, `caption` the label above
    // it, `stop` the button that ends a call the list waits for.
    FieldListView(ui::Form& form, ui::Control* list, ui::Control* caption, ui::Control* stop, Callbacks callbacks);
    ~FieldListView();  // ends a running evaluation
    FieldListView(const FieldListView&) = delete;
    FieldListView& operator=(const FieldListView&) = delete;

    // Stops the running evaluation and starts this one (in the evaluation process, or in this
    // one on the window's thread); the same plugin on the same file again marks its rows
    // against the run before.
    void Evaluate(const EvalRequest& request, bool inProcess);
    // The plugin's two builds side by side: `otherPlugin`, the other build, is evaluated
    // first in the evaluation process of its width (to its end, the window kept painting),
    // then `request` as Evaluate does, its rows marked where the other build's differ (a row
    // only the other build has shows as gone, with its value). What became of the other
    // build's evaluation; the selected one's runs only when that one was evaluated.
    EvalResult CompareBuilds(const EvalRequest& request, const std::wstring& otherPlugin, bool inProcess);
    bool Evaluating() const;
    // Ends the running evaluation; its rows so far take the place of the previous ones.
    void Stop();
    // Ends the running evaluation and waits for its worker; nothing is evaluated after it (the
    // window's end).
    void EndEvaluations();
    const EvalStatus& LastStatus() const { return lastStatus_; }

    int RowCount() const;
    std::wstring RowText(int row, int sub) const;  // ListViewTarget::Text
    RowChange RowMark(int row) const;
    // "Name, unit" (the name alone for a field without units)
    std::wstring FieldCaption(int row) const;
    int SelectedRow() const;  // the first selected, -1 when none
    void SelectAll();
    int ColumnWidth(int i) const;
    void SetColumnWidth(int i, int w);
    // The selected rows' names (piece 1), values (2) or "name = value" lines (3), each line
    // ending with CR LF, to the clipboard; rows gone are left out.
    void CopyRows(int piece);

    // The caption line: why the list stayed empty when the plugin could not be used.
    void ShowCaption(const EvalStatus& status, const std::wstring& plugin);
    // The call the list waits for (empty: none) and the Stop button while it waits.
    void ShowWaiting(const std::wstring& call, const std::wstring& field, int seconds);

  private:
    ui::Form& form_;
    ui::Control *list_, *caption_, *stop_;
    Callbacks cb_;
    ListViewTarget target_;
    std::unique_ptr<EvalRunner> runner_;
    std::unique_ptr<ListViewTarget::Batch> batch_;  // open while rows arrive from the runner
    EvalStatus lastStatus_;
    EvalRequest request_;  // of the latest evaluation
    std::wstring comparedWith_;  // the other build the latest evaluation is marked against
    unsigned starts_ = 0;        // evaluations started: one picked while the other build runs wins

    void Start(const EvalRequest& request, bool inProcess);
};
