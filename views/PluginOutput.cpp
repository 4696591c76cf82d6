#include "views/PluginOutput.h"

#include <algorithm>
#include <utility>

#include "sys/Files.h"

namespace {

using ui::akBottom;
using ui::akLeft;
using ui::akRight;
using ui::akTop;
using ui::Dock;
using ui::Kind;

const std::vector<ui::ControlSpec>& OutputTable() {
    static const std::vector<ui::ControlSpec> table = {
        {idlblOutput, L"lblOutput", Kind::Label, 0, 8, 8, 0, 0, akLeft | akTop, Dock::None, L""},
        {idmemoOutput, L"memoOutput", Kind::Memo, 0, 8, 28, 584, 340, akLeft | akTop | akRight | akBottom,
         Dock::None, nullptr},
        {idbtnOutputClear, L"btnClear", Kind::Button, 0, 8, 376, 83, 22, akLeft | akBottom, Dock::None, L"Clear"},
        {idbtnOutputClose, L"btnClose", Kind::Button, 0, 509, 376, 83, 22, akRight | akBottom, Dock::None,
         L"Close"},
    };
    return table;
}

// The memo's line ends.
std::wstring Shown(const std::wstring& line) { return line + L"\r\n"; }

}  // namespace

void PluginOutput::Begin(const std::wstring& plugin, const std::wstring& file) {
    SYSTEMTIME t;
    GetLocalTime(&t);
    wchar_t when[16];
    swprintf(when, 16, L"%02u:%02u:%02u", t.wHour, t.wMinute, t.wSecond);
    heading_ = L"== " + std::wstring(when) + L"  " + sys::FileNameOf(plugin) + L" on " + sys::FileNameOf(file);
}

void PluginOutput::Add(const std::wstring& line) {
    if (!heading_.empty()) Push(std::exchange(heading_, std::wstring()), true);
    ++unseen_;  // before the open window is told of it, which sees it
    Push(line, false);
}

void PluginOutput::Push(const std::wstring& line, bool heading) {
    if (lines_.size() >= MaxLines) {
        const auto drop = static_cast<std::ptrdiff_t>(MaxLines / 10);
        written_ -= static_cast<size_t>(std::count(heading_flags_.begin(), heading_flags_.begin() + drop, false));
        lines_.erase(lines_.begin(), lines_.begin() + drop);
        heading_flags_.erase(heading_flags_.begin(), heading_flags_.begin() + drop);
    }
    lines_.push_back(line);
    heading_flags_.push_back(heading);
    if (!heading) ++written_;
    if (onAdded) onAdded(line);
}

void PluginOutput::Clear() {
    lines_.clear();
    heading_flags_.clear();
    written_ = 0;
    unseen_ = 0;
}

std::wstring PluginOutput::MenuCaption() const {
    return unseen_ ? L"Plugin output (" + std::to_wstring(unseen_) + L" new)..." : L"Plugin output...";
}

TFormOutput::TFormOutput(PluginOutput& log) : log_(log) {
    CreateFromTable(L"Plugin output", 0, 0, 600, 406, OutputTable(), nullptr);
    lblOutput = Get(idlblOutput), memoOutput = Get(idmemoOutput);
    btnClear = Get(idbtnOutputClear), btnClose = Get(idbtnOutputClose);
    // the memo's lines can be long: a horizontal scroll bar rather than wrapping
    RecreateControl(memoOutput, WS_HSCROLL | ES_AUTOHSCROLL, 0);
    SendMessageW(memoOutput->hwnd, EM_SETLIMITTEXT, 0, 0);
    btnClear->onClick = [this] {
        log_.Clear();
        Fill();
    };
    btnClose->onClick = [this] { Close(); };
    log_.onAdded = [this](const std::wstring& line) {
        if (IsOpen()) Append(line);
    };
    Fill();
}

TFormOutput::~TFormOutput() {
    log_.onAdded = nullptr;
    if (hwnd) Destroy();
}

bool TFormOutput::IsOpen() const { return hwnd && IsWindowVisible(hwnd); }

void TFormOutput::ShowFor(HWND owner) {
    closed = false;
    Fill();
    if (owner && !IsWindowVisible(hwnd)) {
        SetWindowLongPtrW(hwnd, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(owner));
        // beside the owner's top left, as a tool window opens
        RECT r;
        GetWindowRect(owner, &r);
        SetWindowPos(hwnd, nullptr, r.left + ui::Scale(40, dpi), r.top + ui::Scale(40, dpi), 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    ShowWindow(hwnd, SW_SHOW);
    SetForegroundWindow(hwnd);
}

void TFormOutput::KeyDown(WPARAM vk) {
    if (vk == VK_ESCAPE) Close();
}

void TFormOutput::Fill() {
    std::wstring text;
    for (const std::wstring& line : log_.Lines()) text += Shown(line);
    memoOutput->SetText(text);
    SendMessageW(memoOutput->hwnd, EM_SETSEL, text.size(), text.size());
    SendMessageW(memoOutput->hwnd, EM_SCROLLCARET, 0, 0);
    log_.Seen();
    UpdateCount();
}

void TFormOutput::Append(const std::wstring& line) {
    const LRESULT end = GetWindowTextLengthW(memoOutput->hwnd);
    SendMessageW(memoOutput->hwnd, EM_SETSEL, end, end);
    SendMessageW(memoOutput->hwnd, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(Shown(line).c_str()));
    log_.Seen();
    UpdateCount();
}

void TFormOutput::UpdateCount() {
    const size_t n = log_.Written();
    SetLabelText(lblOutput, n ? std::to_wstring(n) + (n == 1 ? L" line" : L" lines") +
                                    L" the plugins wrote to stdout or stderr or passed to OutputDebugString:"
                              : L"Nothing yet: what a plugin writes to stdout or stderr or passes to "
                                L"OutputDebugString while it is evaluated comes here.");
}

OutputView::~OutputView() { window_.reset(); }  // before the log it reads

void OutputView::Show(HWND owner) {
    if (!window_) window_ = std::make_unique<TFormOutput>(log_);
    window_->ShowFor(owner);
}
