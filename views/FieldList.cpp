// The field list, RefreshFields and the three copy commands.
#include "views/FieldList.h"

#include <algorithm>

#include "app/UFormMain.h"
#include "views/EvalRunner.h"

void ListViewTarget::Clear() {
    ListView_DeleteAllItems(lv_);
    hidden_.clear();
}

void ListViewTarget::AppendRow(const std::wstring& caption, const std::array<std::wstring, 4>& subItems) {
    LVITEMW it{};
    it.mask = LVIF_TEXT | LVIF_PARAM;
    it.iItem = ListView_GetItemCount(lv_);
    it.pszText = const_cast<wchar_t*>(caption.c_str());
    it.lParam = static_cast<LPARAM>(hidden_.size());
    const int row = ListView_InsertItem(lv_, &it);
    if (row < 0) return;
    hidden_.push_back(subItems[3]);
    for (int s = 1; s <= 3; ++s)
        ListView_SetItemText(lv_, row, s, const_cast<wchar_t*>(subItems[s - 1].c_str()));
}

std::wstring ListViewTarget::Text(int row, int sub) const {
    if (sub == 4) {
        LVITEMW it{};
        it.mask = LVIF_PARAM;
        it.iItem = row;
        if (!ListView_GetItem(lv_, &it)) return {};
        const size_t i = static_cast<size_t>(it.lParam);
        return i < hidden_.size() ? hidden_[i] : std::wstring();
    }
    std::wstring buf(5122, L'\0');
    LVITEMW it{};
    it.iSubItem = sub;
    it.pszText = buf.data();
    it.cchTextMax = static_cast<int>(buf.size());
    // LVM_GETITEMTEXT returns the length; grow for long values
    for (;;) {
        int n = static_cast<int>(SendMessageW(lv_, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&it)));
        if (n < it.cchTextMax - 1) return std::wstring(buf.data(), static_cast<size_t>(n));
        buf.assign(buf.size() * 2, L'\0');
        it.pszText = buf.data();
        it.cchTextMax = static_cast<int>(buf.size());
    }
}

int TForm1::RowCount() const { return ListView_GetItemCount(ListView1->hwnd); }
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
    return r;
}

// A new evaluation stops the one that runs: another plugin, test file or option.
void TForm1::RefreshFields() {
    if (GetTestFile().empty() || GetSelectedPlugin().empty()) return;
    const EvalRequest request = FieldsRequest(-1, CheckState(chkText) == 1);
    runner_->Stop();
    if (InProcess) {
        UpdateBlock block(ListView1->hwnd);
        target_->Clear();
        runner_->Start(request, true);
    } else {
        target_->Clear();  // rows arrive as the evaluation process sends them
        runner_->Start(request, false);
    }
}

bool TForm1::Evaluating() const { return runner_->Running(); }

void TForm1::btnStopClick() { runner_->Stop(); }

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
        Label3->SetText(L"Fields (double-click to see full text):");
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
