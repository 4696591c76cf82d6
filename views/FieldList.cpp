// The field list, RefreshFields and the three copy commands.
#include "views/FieldList.h"

#include <algorithm>

#include "app/UFormMain.h"
#include "base/SProc.h"
#include "views/EvalRunner.h"
#include "views/ReevalWatch.h"

void ListViewTarget::Clear() {
    rows_.clear();
    next_.clear();
    layout_ = {};
    replacing_ = false;
    ListView_DeleteAllItems(lv_);  // also forgets the selection
}

void ListViewTarget::ReplaceLater() {
    next_.clear();
    replacing_ = true;
}

void ListViewTarget::BeginRun(const std::wstring& key) {
    marks_.Begin(key);
    complete_ = false;
}

void ListViewTarget::EndRun(bool usable) {
    const std::vector<RowRecord>& rows = replacing_ ? next_ : rows_;
    marks_.End(rows, usable);
    complete_ = true;
    if (!batch_) SyncCount();
}

void ListViewTarget::Show() {
    if (!batch_) SyncCount();
}

void ListViewTarget::AppendRow(const std::wstring& caption, const std::array<std::wstring, 4>& subItems) {
    AppendRowInfo(caption, subItems, RowInfo{});
}

void ListViewTarget::AppendRowInfo(const std::wstring& caption, const std::array<std::wstring, 4>& subItems,
                                   const RowInfo& info) {
    (replacing_ ? next_ : rows_).push_back({FieldRow{caption, subItems}, info});
    if (!batch_) SyncCount();
}

void ListViewTarget::SyncCount() {
    if (replacing_) {
        // other rows: as after a Clear, nothing selected, the top shown, every row redrawn
        rows_.swap(next_);
        next_.clear();
        replacing_ = false;
        layout_ = marks_.Arrange(rows_, complete_);
        if (ListView_GetSelectedCount(lv_) > 0 || ListView_GetNextItem(lv_, -1, LVNI_FOCUSED) >= 0)
            ListView_SetItemState(lv_, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
        ListView_SetSelectionMark(lv_, -1);
        if (ListView_GetTopIndex(lv_) > 0) ListView_EnsureVisible(lv_, 0, FALSE);
        if (ListView_GetItemCount(lv_) != Count())
            ListView_SetItemCountEx(lv_, Count(), LVSICF_NOSCROLL);
        else
            InvalidateRect(lv_, nullptr, TRUE);
        return;
    }
    layout_ = marks_.Arrange(rows_, complete_);
    // rows only added at the end: the selection stays and the view is not scrolled; with
    // marks a row shown may change its mark, and rows gone join between the others
    const UINT keep = marks_.Marking() ? 0 : LVSICF_NOINVALIDATEALL;
    if (ListView_GetItemCount(lv_) != Count())
        ListView_SetItemCountEx(lv_, Count(), LVSICF_NOSCROLL | keep);
    else if (marks_.Marking())
        InvalidateRect(lv_, nullptr, TRUE);
}

const RowRecord* ListViewTarget::Record(int row) const {
    if (row < 0 || row >= Count()) return nullptr;
    const RowDiff& d = layout_.rows[static_cast<size_t>(row)];
    if (d.now >= 0) return d.now < static_cast<int>(rows_.size()) ? &rows_[static_cast<size_t>(d.now)] : nullptr;
    return layout_.before && d.before >= 0 ? &(*layout_.before)[static_cast<size_t>(d.before)] : nullptr;
}

std::wstring ListViewTarget::Text(int row, int sub) const {
    const RowRecord* r = Record(row);
    if (!r) return {};
    if (sub == MarkSub) return ChangeMark(Mark(row));
    if (sub == 0) return r->row.caption;
    if (sub == 4 && Mark(row) == RowChange::Gone) return {};  // no field of the plugin now
    return sub >= 1 && sub <= 4 ? r->row.subItems[static_cast<size_t>(sub - 1)] : std::wstring();
}

const RowInfo* ListViewTarget::Info(int row) const {
    const RowRecord* r = Record(row);
    return r ? &r->info : nullptr;
}

RowChange ListViewTarget::Mark(int row) const {
    return row >= 0 && row < Count() ? layout_.rows[static_cast<size_t>(row)].change : RowChange::Same;
}

void ListViewTarget::GetDispInfo(NMLVDISPINFOW* request) const {
    LVITEMW& it = request->item;
    if (!(it.mask & LVIF_TEXT) || !it.pszText || it.cchTextMax <= 0) return;
    const std::wstring s = Text(it.iItem, it.iSubItem == MarkColumn ? MarkSub : it.iSubItem);
    // copied, cut to the caller's buffer: a pointer into the rows would not outlive a Clear
    const size_t n = std::min(s.size(), static_cast<size_t>(it.cchTextMax - 1));
    s.copy(it.pszText, n);
    it.pszText[n] = L'\0';
}

int ListViewTarget::FindItem(const NMLVFINDITEMW* request) const {
    const LVFINDINFOW& f = request->lvfi;
    if (!(f.flags & (LVFI_STRING | LVFI_PARTIAL)) || !f.psz || Count() == 0) return -1;
    const std::wstring find = f.psz;
    const bool partial = (f.flags & LVFI_PARTIAL) != 0;
    const int n = Count();
    const int start = request->iStart >= 0 && request->iStart < n ? request->iStart : 0;
    for (int k = 0; k < n; ++k) {
        int row = start + k;
        if (row >= n) {
            if (!(f.flags & LVFI_WRAP)) break;
            row -= n;
        }
        const std::wstring& c = Record(row)->row.caption;
        const int len = partial ? static_cast<int>(find.size()) : -1;
        if (partial && c.size() < find.size()) continue;
        if (CompareStringOrdinal(c.c_str(), len, find.c_str(), len, TRUE) == CSTR_EQUAL) return row;
    }
    return -1;
}

int TForm1::RowCount() const { return ListView_GetItemCount(ListView1->hwnd); }
RowChange TForm1::RowMark(int row) const { return target_->Mark(row); }
std::wstring TForm1::RowText(int row, int sub) const { return target_->Text(row, sub); }
int TForm1::ColumnWidth(int i) const { return ListView_GetColumnWidth(ListView1->hwnd, i); }
void TForm1::SetColumnWidth(int i, int w) { ListView_SetColumnWidth(ListView1->hwnd, i, w); }

std::wstring TForm1::GetTestFile() const { return sFilename->Text(); }

std::wstring TForm1::GetContPlugIni() const {
    const std::wstring ini = ExpandAppPath(sTcIni->Text());
    const size_t cut = ini.find_last_of(L"\\:");
    return (cut == std::wstring::npos ? std::wstring() : ini.substr(0, cut + 1)) + L"ContPlug.ini";
}

std::wstring TForm1::GetFieldCaption(int row) const {
    std::wstring s = RowText(row, 0);
    const std::wstring unit = RowText(row, 1);
    if (!unit.empty()) s += L", " + unit;
    return s;
}

EvalRequest TForm1::FieldsRequest(int fieldFilter, bool readFullText) const {
    EvalRequest r;
    r.PluginPath = GetSelectedPlugin();
    r.TestFileName = GetTestFile();
    r.IniPath = GetContPlugIni();
    r.ReadFullText = readFullText;
    r.FieldFilter = fieldFilter;
    r.FloatMode = CheckState(chkFloatFieldShowText);
    r.ErrorsWorkaround = PluginErrorsWorkaround;
    r.CallTimeoutSeconds = CallTimeout;
    r.ResumeAfterFatal = ResumeAfterFatal;
    return r;
}

// A new evaluation stops the one that runs: another plugin, test file or option.
void TForm1::RefreshFields() {
    MarkRejectedPlugins();  // the test file may have changed
    if (GetTestFile().empty() || GetSelectedPlugin().empty()) return;
    const EvalRequest request = FieldsRequest(-1, CheckState(chkText) == 1);
    runner_->Stop();
    // the same plugin on the same file again: its rows are marked against the run before
    target_->BeginRun(request.PluginPath + L"\n" + request.TestFileName);
    output_.Begin(request.PluginPath, request.TestFileName);
    if (ReevaluateOnChange)
        reeval_->Evaluating({request.PluginPath, request.TestFileName});
    else
        reeval_->Stop();
    if (InProcess) {
        UpdateBlock block(ListView1->hwnd);
        ListViewTarget::Batch batch(*target_);
        target_->Clear();
        runner_->Start(request, true);
    } else {
        // rows arrive as the evaluation process sends them; they take the place of the shown
        // ones when they are first shown
        target_->ReplaceLater();
        runner_->Start(request, false);
    }
}

// The caption above the field list says why it stayed empty when the plugin could not be
// used; an empty list alone would look like a plugin without fields.
void TForm1::ShowFieldsCaption(const EvalStatus& status, const std::wstring& plugin) {
    std::wstring caption = kFieldsCaption;
    if (status.outcome == EvalStatus::NotLoaded)
        caption = L"Fields: cannot load the plugin library: " + SystemMessage(status.loadError, plugin);
    else if (status.outcome == EvalStatus::MissingExport)
        caption = L"Fields: the plugin library does not export " + status.missingExport;
    if (Label3->Text() != caption) SetLabelText(Label3, caption);
}

bool TForm1::Evaluating() const { return runner_->Running(); }

void TForm1::btnStopClick() {
    runner_->Stop();
    target_->Show();  // the rows of the stopped run, in place of the previous ones
}

namespace {
// The label as wide as its text, up to `right` (the design width fits the design text only).
void FitLabel(ui::Control* label, int right) {
    const std::wstring text = label->Text();
    HDC dc = GetDC(label->hwnd);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(label->hwnd, WM_GETFONT, 0, 0)));
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(label->hwnd, dc);
    const RECT r = label->Bounds();
    SetWindowPos(label->hwnd, nullptr, 0, 0, std::max(1L, std::min<LONG>(size.cx + 4, right - r.left)),
                 r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    InvalidateRect(label->hwnd, nullptr, TRUE);
}
}  // namespace

// The field list's caption line names the call it waits for; the Stop button ends it.
void TForm1::ShowWaiting(const std::wstring& call, const std::wstring& field, int seconds) {
    if (call.empty()) {
        Label3->SetText(kFieldsCaption);
        ShowWindow(btnStop->hwnd, SW_HIDE);
    } else {
        Label3->SetText(L"Waiting for " + call + (field.empty() ? L"" : L": " + field) + L" (" +
                        std::to_wstring(seconds) + L" s" +
                        (CallTimeout > 0 ? L" of " + std::to_wstring(CallTimeout) : L"") + L")...");
        ShowWindow(btnStop->hwnd, SW_SHOWNA);
    }
    FitLabel(Label3, btnStop->Left() - 4);
}

void TForm1::CopyRows(int piece) {
    std::wstring text;
    if (ListView_GetSelectedCount(ListView1->hwnd) > 0) {
        const int n = RowCount();
        for (int row = 0; row < n; ++row) {
            if (!(ListView_GetItemState(ListView1->hwnd, row, LVIS_SELECTED) & LVIS_SELECTED)) continue;
            if (target_->Mark(row) == RowChange::Gone) continue;  // the current values only
            if (piece == 1)
                text += GetFieldCaption(row);
            else if (piece == 2)
                text += RowText(row, 3);
            else
                text += GetFieldCaption(row) + L" = " + RowText(row, 3);
            text += L"\r\n";
        }
    }
    ui::SetClipboardText(hwnd, text);
}

void TForm1::mnuCopy1Click() { CopyRows(1); }
void TForm1::mnuCopy2Click() { CopyRows(2); }
void TForm1::mnuCopy3Click() { CopyRows(3); }
