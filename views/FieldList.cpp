#include "views/FieldList.h"

#include <algorithm>

#include "base/SProc.h"
#include "views/EvalRunner.h"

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

namespace {
constexpr int kMarkColumnW = 18;  // one mark, "+", "~" or "-"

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

FieldListView::FieldListView(ui::Form& form, ui::Control* list, ui::Control* caption, ui::Control* stop,
                             Callbacks callbacks)
    : form_(form), list_(list), caption_(caption), stop_(stop), cb_(std::move(callbacks)), target_(list->hwnd) {
    ShowWindow(stop_->hwnd, SW_HIDE);
    // the columns, at design scale; then the narrow column of the marks, shown first
    ui::AddColumns(list_, {{L"Field name", 120}, {L"Unit", 110}, {L"Type", 110}, {L"Value", 236}});
    LVCOLUMNW col{};
    col.mask = LVCF_WIDTH | LVCF_SUBITEM | LVCF_FMT;
    col.fmt = LVCFMT_CENTER;
    col.cx = ui::Scale(kMarkColumnW, form_.dpi);
    col.iSubItem = ListViewTarget::MarkColumn;
    ListView_InsertColumn(list_->hwnd, ListViewTarget::MarkColumn, &col);
    int order[] = {4, 0, 1, 2, 3};
    ListView_SetColumnOrderArray(list_->hwnd, 5, order);
    list_->rowRole = [this](int row) {
        switch (target_.Mark(row)) {
            case RowChange::Added:
                return ui::RowRole::Added;
            case RowChange::Changed:
                return ui::RowRole::Changed;
            case RowChange::Gone:
                return ui::RowRole::Gone;
            default:
                return ui::RowRole::Plain;
        }
    };
    list_->onResize = [this] {
        if (cb_.resized) cb_.resized();
    };
    list_->onNotify = [this](NMHDR* n) -> LRESULT {
        if (n->code == LVN_GETDISPINFOW) target_.GetDispInfo(reinterpret_cast<NMLVDISPINFOW*>(n));
        if (n->code == LVN_ODFINDITEMW) return target_.FindItem(reinterpret_cast<NMLVFINDITEMW*>(n));
        if (n->code == NM_DBLCLK && cb_.opened) cb_.opened();
        return 0;
    };
    stop_->onClick = [this] { Stop(); };
    runner_ = std::make_unique<EvalRunner>(EvalRunner::Callbacks{
        [this](const FieldRow& row, const RowInfo& info) {
            // the list view learns the row count once per batch of rows
            if (!batch_) batch_ = std::make_unique<ListViewTarget::Batch>(target_);
            target_.AppendRowInfo(row.caption, row.subItems, info);
        },
        [this](const std::wstring& message) {
            if (cb_.exception) cb_.exception(message);
        },
        [this](const std::wstring& call, const std::wstring& field, int seconds) { ShowWaiting(call, field, seconds); },
        [this](const EvalResult& result) {
            batch_.reset();
            lastStatus_ = result.status;
            // a library that could not be loaded (half written) marks nothing
            target_.EndRun(result.status.outcome != EvalStatus::NotLoaded &&
                           result.status.outcome != EvalStatus::MissingExport);
            if (cb_.finished) cb_.finished(result);
            if (result.end == EvalResult::Finished) ShowCaption(result.status, request_.PluginPath);
            if (!result.warning.empty() && cb_.exception) cb_.exception(result.warning);
        },
        [this] {
            batch_.reset();
            target_.Show();
        },
        [this](const std::wstring& line) {
            if (cb_.output) cb_.output(line);
        }});
}

FieldListView::~FieldListView() {
    runner_.reset();  // ends a running evaluation before the list goes
}

int FieldListView::RowCount() const { return ListView_GetItemCount(list_->hwnd); }
RowChange FieldListView::RowMark(int row) const { return target_.Mark(row); }
std::wstring FieldListView::RowText(int row, int sub) const { return target_.Text(row, sub); }
int FieldListView::ColumnWidth(int i) const { return ListView_GetColumnWidth(list_->hwnd, i); }
void FieldListView::SetColumnWidth(int i, int w) { ListView_SetColumnWidth(list_->hwnd, i, w); }
int FieldListView::SelectedRow() const { return ListView_GetNextItem(list_->hwnd, -1, LVNI_SELECTED); }
void FieldListView::SelectAll() { ListView_SetItemState(list_->hwnd, -1, LVIS_SELECTED, LVIS_SELECTED); }

std::wstring FieldListView::FieldCaption(int row) const {
    std::wstring s = RowText(row, 0);
    const std::wstring unit = RowText(row, 1);
    if (!unit.empty()) s += L", " + unit;
    return s;
}

// A new evaluation stops the one that runs: another plugin, test file or option.
void FieldListView::Evaluate(const EvalRequest& request, bool inProcess) {
    comparedWith_.clear();
    Start(request, inProcess);
}

EvalResult FieldListView::CompareBuilds(const EvalRequest& request, const std::wstring& otherPlugin,
                                        bool inProcess) {
    if (!runner_) return {};
    runner_->Stop();
    EvalRequest other = request;
    other.PluginPath = otherPlugin;
    other.FieldFilter = -1;
    std::vector<RowRecord> rows;
    const std::wstring name = otherPlugin.substr(otherPlugin.find_last_of(L"\\/:") + 1);
    // the other build's own words come in boxes of their own, named
    EvalRunner runner({[&rows](const FieldRow& row, const RowInfo& info) { rows.push_back({row, info}); },
                       [this, name](const std::wstring& m) {
                           if (cb_.exception) cb_.exception(name + L": " + m);
                       },
                       [this](const std::wstring& call, const std::wstring& field, int seconds) {
                           ShowWaiting(call, field, seconds);
                       },
                       nullptr, nullptr,
                       [this](const std::wstring& line) {
                           if (cb_.output) cb_.output(line);
                       }});
    const unsigned starts = starts_;
    const EvalResult result = runner.Run(other, false);  // a library of the other width: never in this process
    if (starts_ != starts) return result;  // another plugin or file was picked meanwhile
    ShowWaiting(L"", L"", 0);
    if (result.end == EvalResult::Stopped || result.status.outcome == EvalStatus::NotLoaded ||
        result.status.outcome == EvalStatus::MissingExport)
        return result;
    target_.CompareNextWith(request.PluginPath + L"\n" + request.TestFileName, std::move(rows));
    comparedWith_ = name;
    Start(request, inProcess);
    return result;
}

void FieldListView::Start(const EvalRequest& request, bool inProcess) {
    if (!runner_) return;
    ++starts_;
    runner_->Stop();
    request_ = request;
    // the same plugin on the same file again: its rows are marked against the run before
    target_.BeginRun(request.PluginPath + L"\n" + request.TestFileName);
    if (inProcess) {
        UpdateBlock block(list_->hwnd);
        ListViewTarget::Batch batch(target_);
        target_.Clear();
        runner_->Start(request, true);
    } else {
        // rows arrive as the evaluation process sends them; they take the place of the shown
        // ones when they are first shown
        target_.ReplaceLater();
        runner_->Start(request, false);
    }
}

bool FieldListView::Evaluating() const { return runner_ && runner_->Running(); }

void FieldListView::EndEvaluations() { runner_.reset(); }

void FieldListView::Stop() {
    if (runner_) runner_->Stop();
    target_.Show();  // the rows of the stopped run, in place of the previous ones
}

// The caption above the field list says why it stayed empty when the plugin could not be
// used; an empty list alone would look like a plugin without fields.
void FieldListView::ShowCaption(const EvalStatus& status, const std::wstring& plugin) {
    std::wstring caption = kCaption;
    if (status.outcome == EvalStatus::NotLoaded)
        caption = L"Fields: cannot load the plugin library: " + SystemMessage(status.loadError, plugin);
    else if (status.outcome == EvalStatus::MissingExport)
        caption = L"Fields: the plugin library does not export " + status.missingExport;
    else if (!comparedWith_.empty()) {
        const size_t marked = target_.MarkedCount();
        caption = L"Fields against the other build, " + comparedWith_ + L": " +
                  (marked ? std::to_wstring(marked) + (marked == 1 ? L" row differs" : L" rows differ")
                          : std::wstring(L"alike"));
    }
    if (caption_->Text() == caption) return;
    form_.SetLabelText(caption_, caption);
    // all of it: a part the Stop button covered while it showed is not repainted otherwise
    InvalidateRect(caption_->hwnd, nullptr, TRUE);
}

// The caption line names the call it waits for; the Stop button ends it.
void FieldListView::ShowWaiting(const std::wstring& call, const std::wstring& field, int seconds) {
    if (call.empty()) {
        caption_->SetText(kCaption);
        ShowWindow(stop_->hwnd, SW_HIDE);
    } else {
        const int limit = request_.CallTimeoutSeconds;
        caption_->SetText(L"Waiting for " + call + (field.empty() ? L"" : L": " + field) + L" (" +
                          std::to_wstring(seconds) + L" s" + (limit > 0 ? L" of " + std::to_wstring(limit) : L"") +
                          L")...");
        ShowWindow(stop_->hwnd, SW_SHOWNA);
    }
    FitLabel(caption_, stop_->Left() - 4);
}

void FieldListView::CopyRows(int piece) {
    std::wstring text;
    if (ListView_GetSelectedCount(list_->hwnd) > 0) {
        const int n = RowCount();
        for (int row = 0; row < n; ++row) {
            if (!(ListView_GetItemState(list_->hwnd, row, LVIS_SELECTED) & LVIS_SELECTED)) continue;
            if (target_.Mark(row) == RowChange::Gone) continue;  // the current values only
            if (piece == 1)
                text += FieldCaption(row);
            else if (piece == 2)
                text += RowText(row, 3);
            else
                text += FieldCaption(row) + L" = " + RowText(row, 3);
            text += L"\r\n";
        }
    }
    ui::SetClipboardText(form_.hwnd, text);
}
