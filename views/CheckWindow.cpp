#include "views/CheckWindow.h"

#include <algorithm>

#include "base/SProc.h"

namespace {

using ui::akBottom;
using ui::akLeft;
using ui::akRight;
using ui::akTop;
using ui::Dock;
using ui::Kind;

const std::vector<ui::ControlSpec>& CheckTable() {
    static const std::vector<ui::ControlSpec> table = {
        {idlblCheckStatus, L"lblStatus", Kind::Label, 0, 10, 10, 0, 0, akLeft | akTop, Dock::None, L""},
        {idlvCheckReport, L"lvReport", Kind::ListView, 0, 10, 32, 940, 380, akLeft | akTop | akRight | akBottom,
         Dock::None, nullptr},
        {idmemoCheckDetail, L"memoDetail", Kind::Memo, 0, 10, 420, 940, 84, akLeft | akRight | akBottom,
         Dock::None, nullptr},
        {idbtnCheckCopy, L"btnCopy", Kind::Button, 0, 10, 514, 100, 28, akLeft | akBottom, Dock::None, L"Copy"},
        {idbtnCheckStop, L"btnStop", Kind::Button, 0, 744, 514, 100, 28, akRight | akBottom, Dock::None, L"Stop"},
        {idbtnCheckClose, L"btnClose", Kind::Button, 0, 850, 514, 100, 28, akRight | akBottom, Dock::None,
         L"Close"},
    };
    return table;
}

std::wstring Name(const char* s) { return std::wstring(s, s + std::char_traits<char>::length(s)); }

int Rank(check::Result r) {
    switch (r) {
        case check::Result::Fail:
            return 0;
        case check::Result::Warn:
            return 1;
        case check::Result::Pass:
            return 2;
        default:
            return 3;
    }
}

}  // namespace

TFormCheck::TFormCheck() {
    CreateFromTable(L"Check", 0, 0, 960, 552, CheckTable(), nullptr);
    lblStatus = Get(idlblCheckStatus), lvReport = Get(idlvCheckReport), memoDetail = Get(idmemoCheckDetail);
    btnCopy = Get(idbtnCheckCopy);
    btnStop = Get(idbtnCheckStop), btnClose = Get(idbtnCheckClose);
    RecreateControl(memoDetail, 0, WS_HSCROLL | ES_AUTOHSCROLL);  // wrapped
    ui::AddColumns(lvReport, {{L"Rule", 100}, {L"Result", 60}, {L"Evidence", 760}});
    lvReport->onNotify = [this](NMHDR* n) -> LRESULT {
        if (n->code == LVN_ITEMCHANGED) ShowDetail();
        if (n->code != LVN_GETDISPINFOW) return 0;
        auto* d = reinterpret_cast<NMLVDISPINFOW*>(n);
        if (!(d->item.mask & LVIF_TEXT) || d->item.iItem < 0 || d->item.iItem >= RowCount()) return 0;
        const std::wstring& text = rows_[static_cast<size_t>(d->item.iItem)][static_cast<size_t>(d->item.iSubItem)];
        lstrcpynW(d->item.pszText, text.c_str(), d->item.cchTextMax);
        return 0;
    };
    btnCopy->onClick = [this] { CopyReport(); };
    btnStop->onClick = [this] {
        if (running_ && onStop) onStop();
    };
    btnClose->onClick = [this] { Close(); };
    // centred on the screen
    RECT wr, work;
    GetWindowRect(hwnd, &wr);
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    SetWindowPos(hwnd, nullptr, work.left + (work.right - work.left - (wr.right - wr.left)) / 2,
                 work.top + (work.bottom - work.top - (wr.bottom - wr.top)) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

TFormCheck::~TFormCheck() {
    if (hwnd) Destroy();
}

std::function<void(TFormCheck&)>& TFormCheck::ModalHook() {
    static std::function<void(TFormCheck&)> hook;
    return hook;
}

void TFormCheck::Begin(const std::wstring& plugin, const std::wstring& file, size_t rules) {
    plugin_ = plugin;
    file_ = file;
    total_ = rules;
    reports_.clear();
    running_ = true;
    SetWindowTextW(hwnd, (L"Check: " + plugin + L" on " + file).c_str());
    EnableWindow(btnStop->hwnd, TRUE);
    Rebuild();
    SetLabelText(lblStatus, L"Checking...");
}

void TFormCheck::Running(const std::string& rule) {
    if (!running_) return;
    SetLabelText(lblStatus, L"Checking " + Name(rule.c_str()) + L" (" + std::to_wstring(reports_.size() + 1) +
                                L" of " + std::to_wstring(total_) + L")...");
}

void TFormCheck::Add(const check::RuleReport& report) {
    reports_.push_back(report);
    Rebuild();
}

void TFormCheck::Finished(const std::wstring& why) {
    running_ = false;
    EnableWindow(btnStop->hwnd, FALSE);
    std::wstring status = check::CountText(reports_);
    if (!why.empty()) status = why + L" - " + status;
    SetLabelText(lblStatus, status);
}

// Failing rules first, then warnings, passes and n/a, each kept in the table's order;
// within a rule its faults before its notes.
void TFormCheck::Rebuild() {
    std::vector<const check::RuleReport*> order;
    for (const check::RuleReport& r : reports_) order.push_back(&r);
    std::stable_sort(order.begin(), order.end(), [](const check::RuleReport* a, const check::RuleReport* b) {
        return Rank(a->result) < Rank(b->result);
    });
    rows_.clear();
    for (const check::RuleReport* r : order) {
        std::vector<const check::Finding*> findings;
        for (const check::Finding& f : r->findings) findings.push_back(&f);
        std::stable_sort(findings.begin(), findings.end(), [](const check::Finding* a, const check::Finding* b) {
            return Rank(a->level) < Rank(b->level);
        });
        const std::wstring id = Name(r->rule.c_str()), result = Name(check::ResultName(r->result));
        if (findings.empty()) rows_.push_back({id, result, L""});
        for (size_t i = 0; i < findings.size(); ++i)
            rows_.push_back({i == 0 ? id : L"", i == 0 ? result : L"", check::FindingLine(*findings[i])});
    }
    ListView_SetItemCountEx(lvReport->hwnd, static_cast<int>(rows_.size()), LVSICF_NOSCROLL);
    InvalidateRect(lvReport->hwnd, nullptr, TRUE);
    ShowDetail();
}

// The selected row's finding in full below the list (the column cuts long ones), with its
// rule and result.
void TFormCheck::ShowDetail() {
    const int row = ListView_GetNextItem(lvReport->hwnd, -1, LVNI_SELECTED);
    std::wstring text;
    if (row >= 0) {
        int head = row;
        while (head > 0 && RowText(head, 0).empty()) --head;
        text = RowText(head, 0) + L": " + RowText(head, 1) + L"\r\n" + RowText(row, 2);
    }
    if (memoDetail->Text() != text) memoDetail->SetText(text);
}

std::wstring TFormCheck::RowText(int row, int column) const {
    if (row < 0 || row >= RowCount() || column < 0 || column > 2) return {};
    return rows_[static_cast<size_t>(row)][static_cast<size_t>(column)];
}

std::wstring TFormCheck::ReportText() const {
    return plugin_ + L" on " + file_ + L"\r\n" + check::ReportText(reports_, true);
}

namespace {
// Clipboard text ends every line with CR LF.
std::wstring ClipboardLines(const std::wstring& text) {
    std::wstring out;
    for (wchar_t c : text) out += c == L'\n' ? std::wstring(L"\r\n") : std::wstring(1, c);
    size_t at = 0;
    while ((at = out.find(L"\r\r\n", at)) != std::wstring::npos) out.erase(at, 1);
    return out;
}
}  // namespace

void TFormCheck::CopyReport() { ui::SetClipboardText(hwnd, ClipboardLines(ReportText())); }

void TFormCheck::CopySelection() {
    std::wstring text;
    for (int row = ListView_GetNextItem(lvReport->hwnd, -1, LVNI_SELECTED); row >= 0;
         row = ListView_GetNextItem(lvReport->hwnd, row, LVNI_SELECTED))
        text += RowText(row, 0) + L"\t" + RowText(row, 1) + L"\t" + RowText(row, 2) + L"\r\n";
    if (!text.empty()) ui::SetClipboardText(hwnd, text);
}

void TFormCheck::KeyDown(WPARAM vk) {
    const bool ctrl = GetKeyState(VK_CONTROL) < 0;
    if (vk == VK_ESCAPE) Close();
    if (ctrl && vk == 'C') CopySelection();
    if (ctrl && vk == 'A') ListView_SetItemState(lvReport->hwnd, -1, LVIS_SELECTED, LVIS_SELECTED);
}

void TFormCheck::ShowModal(HWND owner) {
    RunModal(owner, lvReport->hwnd, [this] {
        if (auto& hook = ModalHook()) hook(*this);
    });
}
