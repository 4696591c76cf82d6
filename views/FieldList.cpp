// The field list, RefreshFields and the three copy commands.
#include "views/FieldList.h"

#include "app/UFormMain.h"
#include "host/SProc.h"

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

void TForm1::RefreshFields() {
    const std::wstring file = GetTestFile();
    if (file.empty()) return;
    const std::wstring plugin = GetSelectedPlugin();
    if (plugin.empty()) return;
    EvalStatus status;
    {
        UpdateBlock block(ListView1->hwnd);
        GetPluginFields(plugin, file, GetContPlugIni(), target_.get(), CheckState(chkText) == 1, -1,
                        CheckState(chkFloatFieldShowText), &status);
    }
    ShowFieldsCaption(status, plugin);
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
