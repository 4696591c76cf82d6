#include "views/ExportsWindow.h"

#include <algorithm>

namespace {

using ui::akBottom;
using ui::akLeft;
using ui::akRight;
using ui::akTop;
using ui::Dock;
using ui::Kind;

constexpr UINT WM_REPORT_FONT = WM_APP + 4;  // after a DPI change: the report's font again
constexpr int kReportPoints = 9;

const std::vector<ui::ControlSpec>& ExportsTable() {
    static const std::vector<ui::ControlSpec> table = {
        {idlblExportsStatus, L"lblStatus", Kind::Label, 0, 10, 10, 0, 0, akLeft | akTop, Dock::None, L""},
        {idmemoExports, L"memoReport", Kind::Memo, 0, 10, 32, 840, 480, akLeft | akTop | akRight | akBottom,
         Dock::None, nullptr},
        {idbtnExportsCopy, L"btnCopy", Kind::Button, 0, 10, 522, 100, 28, akLeft | akBottom, Dock::None, L"Copy"},
        {idbtnExportsClose, L"btnClose", Kind::Button, 0, 750, 522, 100, 28, akRight | akBottom, Dock::None,
         L"Close"},
    };
    return table;
}

// The report's lines as a text box shows them: CR alone (the display text) becomes CR LF.
std::wstring ShownLines(const std::wstring& s) {
    std::wstring out;
    out.reserve(s.size() + s.size() / 40);
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == L'\r') {
            out += L"\r\n";
            if (i + 1 < s.size() && s[i + 1] == L'\n') ++i;
        } else if (s[i] == L'\n') {
            out += L"\r\n";
        } else {
            out += s[i];
        }
    }
    return out;
}

// Whether every character of the font is as wide as any other.
bool FixedPitch(HFONT f) {
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, f);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SIZE narrow{}, wide{};
    GetTextExtentPoint32W(dc, L"iiiiiiii", 8, &narrow);
    GetTextExtentPoint32W(dc, L"WWWWWWWW", 8, &wide);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    // TMPF_FIXED_PITCH set means a variable pitch
    return !(tm.tmPitchAndFamily & TMPF_FIXED_PITCH) && narrow.cx == wide.cx;
}

}  // namespace

TFormExports::TFormExports() {
    CreateFromTable(L"Exports", 0, 0, 860, 560, ExportsTable(), nullptr);
    lblStatus = Get(idlblExportsStatus), memoReport = Get(idmemoExports);
    btnCopy = Get(idbtnExportsCopy), btnClose = Get(idbtnExportsClose);
    SendMessageW(memoReport->hwnd, EM_SETLIMITTEXT, 0, 0);
    MakeReportFont();
    btnCopy->onClick = [this] { CopyReport(); };
    btnClose->onClick = [this] { Close(); };
}

TFormExports::~TFormExports() {
    if (hwnd) Destroy();
    if (reportFont_) DeleteObject(reportFont_);
}

std::function<void(TFormExports&)>& TFormExports::ModalHook() {
    static std::function<void(TFormExports&)> hook;
    return hook;
}

// Consolas where the system has it, else the fixed-pitch face the system maps to.
void TFormExports::MakeReportFont() {
    LOGFONTW lf{};
    lf.lfHeight = -MulDiv(kReportPoints, static_cast<int>(dpi), 72);
    lf.lfWeight = FW_NORMAL;
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfQuality = CLEARTYPE_QUALITY;
    lf.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
    wcscpy_s(lf.lfFaceName, L"Consolas");
    HFONT f = CreateFontIndirectW(&lf);
    for (const wchar_t* face : {L"Courier New", L""}) {
        if (FixedPitch(f)) break;
        DeleteObject(f);
        wcscpy_s(lf.lfFaceName, face);
        f = CreateFontIndirectW(&lf);
    }
    SendMessageW(memoReport->hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(f), TRUE);
    if (reportFont_) DeleteObject(reportFont_);
    reportFont_ = f;
}

bool TFormExports::OnMessage(UINT msg, WPARAM, LPARAM lp, LRESULT* result) {
    if (msg == WM_DPICHANGED) {
        // the layer gives every control the window's font at the new DPI; the report's
        // follows once it has
        PostMessageW(hwnd, WM_REPORT_FONT, 0, 0);
        return false;
    }
    if (msg == WM_REPORT_FONT) {
        MakeReportFont();
        *result = 0;
        return true;
    }
    if (msg == WM_GETMINMAXINFO) {  // room for the two buttons and a few lines
        auto* mm = reinterpret_cast<MINMAXINFO*>(lp);
        mm->ptMinTrackSize.x = MulDiv(300, static_cast<int>(dpi), 96);
        mm->ptMinTrackSize.y = MulDiv(200, static_cast<int>(dpi), 96);
        *result = 0;
        return true;
    }
    return false;
}

void TFormExports::Begin(const std::wstring& plugin) {
    plugin_ = plugin;
    querying_ = true;
    SetWindowTextW(hwnd, plugin.c_str());
    memoReport->SetText(L"");
    EnableWindow(btnCopy->hwnd, FALSE);
    SetLabelText(lblStatus, L"Asking " + plugin + L" what it offers the host...");
}

void TFormExports::Finished(const PluginCapabilities& caps) {
    querying_ = false;
    memoReport->SetText(ShownLines(CapabilitiesText(caps)));
    EnableWindow(btnCopy->hwnd, TRUE);
    std::wstring status = L"What the host finds in " + plugin_;
    if (caps.exceptions)
        status += L" (" + std::to_wstring(caps.exceptions) +
                  (caps.exceptions == 1 ? L" plugin exception)" : L" plugin exceptions)");
    SetLabelText(lblStatus, status + L":");
    FitToReport();
}

std::wstring TFormExports::ReportText() const { return memoReport->Text(); }

void TFormExports::CopyReport() {
    const std::wstring text = ReportText();
    if (!text.empty()) ui::SetClipboardText(hwnd, text + L"\r\n");
}

void TFormExports::CopySelection() {
    DWORD start = 0, end = 0;
    SendMessageW(memoReport->hwnd, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    const std::wstring text = ReportText();
    if (start >= end || start >= text.size()) {
        CopyReport();
        return;
    }
    ui::SetClipboardText(hwnd, text.substr(start, std::min<size_t>(end, text.size()) - start));
}

void TFormExports::KeyDown(WPARAM vk) {
    const bool ctrl = GetKeyState(VK_CONTROL) < 0;
    if (vk == VK_ESCAPE) Close();
    if (ctrl && vk == 'C') CopySelection();
    if (ctrl && vk == 'A') SendMessageW(memoReport->hwnd, EM_SETSEL, 0, -1);
}

RECT TFormExports::WorkArea() const {
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    GetMonitorInfoW(MonitorFromWindow(owner_ ? owner_ : hwnd, MONITOR_DEFAULTTONEAREST), &mi);
    return mi.rcWork;
}

namespace {
// The window at most as large as the work area, centred on it.
void FitInto(HWND h, const RECT& work, int w, int h2) {
    w = std::min<int>(w, work.right - work.left);
    h2 = std::min<int>(h2, work.bottom - work.top);
    SetWindowPos(h, nullptr, work.left + (work.right - work.left - w) / 2, work.top + (work.bottom - work.top - h2) / 2,
                 w, h2, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOCOPYBITS);
    // the controls the layout moved, drawn anew where they now are
    RedrawWindow(h, nullptr, nullptr, RDW_ERASE | RDW_FRAME | RDW_INVALIDATE | RDW_ALLCHILDREN);
}
}  // namespace

// Wider and taller where the report needs it and the work area has room; never smaller.
void TFormExports::FitToReport() {
    const std::wstring text = memoReport->Text();
    HDC dc = GetDC(memoReport->hwnd);
    HGDIOBJ old = SelectObject(dc, reportFont_);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    int widest = 0, lines = 0;
    for (size_t at = 0; at <= text.size();) {
        size_t end = text.find(L"\r\n", at);
        if (end == std::wstring::npos) end = text.size();
        SIZE size{};
        GetTextExtentPoint32W(dc, text.c_str() + at, static_cast<int>(end - at), &size);
        widest = std::max<int>(widest, size.cx);
        ++lines;
        at = end + 2;
    }
    SelectObject(dc, old);
    ReleaseDC(memoReport->hwnd, dc);
    RECT client{}, format{};
    GetClientRect(memoReport->hwnd, &client);
    SendMessageW(memoReport->hwnd, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&format));
    const int marginW = (client.right - client.left) - (format.right - format.left);
    const int marginH = (client.bottom - client.top) - (format.bottom - format.top);
    const int growW = std::max<int>(0, widest + marginW + tm.tmAveCharWidth - (client.right - client.left));
    const int growH = std::max<int>(0, lines * tm.tmHeight + marginH + 2 - (client.bottom - client.top));
    if (!growW && !growH) return;
    RECT wr;
    GetWindowRect(hwnd, &wr);
    FitInto(hwnd, WorkArea(), wr.right - wr.left + growW, wr.bottom - wr.top + growH);
}

void TFormExports::ShowModal(HWND owner) {
    owner_ = owner;
    RECT wr;
    GetWindowRect(hwnd, &wr);
    FitInto(hwnd, WorkArea(), wr.right - wr.left, wr.bottom - wr.top);
    if (!querying_) FitToReport();
    RunModal(owner, memoReport->hwnd, [this] {
        if (auto& hook = ModalHook()) hook(*this);
    });
}

void ExportsView::Show(HWND owner, const std::wstring& plugin, const ExportsQuery& query) {
    TFormExports window;
    ExportsRunner runner(cb_.source, {cb_.exception, [&window](const PluginCapabilities& caps) {
                                          window.Finished(caps);
                                      }});
    window.Begin(plugin);
    runner.Start(query);
    window.ShowModal(owner);
}
