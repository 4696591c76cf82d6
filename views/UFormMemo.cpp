#include "views/UFormMemo.h"

#include "base/SProc.h"
#include "views/EvalRunner.h"

namespace {

using ui::akBottom;
using ui::akLeft;
using ui::akRight;
using ui::akTop;
using ui::Dock;
using ui::Kind;

// The window is specified in pixels at 96 dots per inch; the table is in the layer's
// design units of 120 per inch.
constexpr int D(int px96) { return (px96 * 5 + 2) / 4; }

const std::vector<ui::ControlSpec>& MemoTable() {
    static const std::vector<ui::ControlSpec> table = {
        {idlblField, L"lblField", Kind::Label, 0, D(8), D(8), 0, 0, akLeft | akTop, Dock::None, L"lblField"},
        {idlblCharCount, L"lblCharCount", Kind::LabelRight, 0, D(400), D(8), D(32), 0, akTop | akRight,
         Dock::None, L"0"},
        {idMemo1, L"Memo1", Kind::Memo, 0, D(8), D(48), D(425), D(302), akLeft | akTop | akRight | akBottom,
         Dock::None, nullptr},
        {idCheckBox1, L"CheckBox1", Kind::CheckBox, 0, D(8), D(358), D(113), D(17), akLeft | akBottom,
         Dock::None, L"Word Wrap"},
        {idButton1, L"Button1", Kind::Button, 0, D(346), D(356), D(86), D(23), akRight | akBottom, Dock::None,
         L"Close"},
    };
    return table;
}

std::wstring FaceName(HFONT f) {
    LOGFONTW lf{};
    if (!f || !GetObjectW(f, sizeof lf, &lf)) return {};
    return lf.lfFaceName;
}

// CR alone, LF alone and CR LF all become CR LF, which the text box shows as a line break.
std::wstring ShownLines(const std::wstring& s) {
    std::wstring out;
    out.reserve(s.size() + 16);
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

}  // namespace

TFormMemo::TFormMemo(Callbacks callbacks) : cb_(std::move(callbacks)) {
    fontDesignHeight = D(11);  // Tahoma, 11 pixels at 96 dots per inch
    CreateFromTable(L"Field value", 0, 0, D(440), D(383), MemoTable(), nullptr);
    lblField = Get(idlblField), lblCharCount = Get(idlblCharCount), Memo1 = Get(idMemo1);
    Button1 = Get(idButton1), CheckBox1 = Get(idCheckBox1);
    // system menu and maximize, no minimize
    SetWindowLongPtrW(hwnd, GWL_STYLE,
                      GetWindowLongPtrW(hwnd, GWL_STYLE) & ~static_cast<LONG_PTR>(WS_MINIMIZEBOX));
    // centred on the screen
    RECT wr, work;
    GetWindowRect(hwnd, &wr);
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const int w = wr.right - wr.left, h = wr.bottom - wr.top;
    SetWindowPos(hwnd, nullptr, work.left + (work.right - work.left - w) / 2,
                 work.top + (work.bottom - work.top - h) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    LOGFONTW lf{};
    GetObjectW(font(), sizeof lf, &lf);
    SetMemoFont(CreateFontIndirectW(&lf));  // the window's font

    Button1->onClick = [this] { Button1Click(); };
    CheckBox1->onClick = [this] { CheckBox1Click(); };
    Memo1->onChange = [this] { Memo1Change(); };
    lblField->onClick = [this] { lblFieldClick(); };
}

TFormMemo::~TFormMemo() {
    if (hwnd) Destroy();
    if (memoFont_) DeleteObject(memoFont_);
}

std::function<void(TFormMemo&)>& TFormMemo::ModalHook() {
    static std::function<void(TFormMemo&)> hook;
    return hook;
}

bool TFormMemo::OnMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result) {
    if (msg == WM_GETMINMAXINFO) {  // smallest size 300 x 300
        auto* mm = reinterpret_cast<MINMAXINFO*>(lp);
        mm->ptMinTrackSize.x = MulDiv(300, static_cast<int>(dpi), 96);
        mm->ptMinTrackSize.y = MulDiv(300, static_cast<int>(dpi), 96);
        *result = 0;
        return true;
    }
    if (msg == WM_SETCURSOR && lblField && reinterpret_cast<HWND>(wp) == lblField->hwnd) {  // hand cursor
        SetCursor(LoadCursorW(nullptr, IDC_HAND));
        *result = TRUE;
        return true;
    }
    return false;
}

void TFormMemo::FormKeyDown(WPARAM key) {
    if (key == VK_ESCAPE) Close();
}

bool TFormMemo::WordWrap() const { return !(GetWindowLongW(Memo1->hwnd, GWL_STYLE) & ES_AUTOHSCROLL); }

void TFormMemo::CheckBox1Click() {
    const bool wrap = SendMessageW(CheckBox1->hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED;
    if (wrap == WordWrap()) return;
    if (wrap)
        RecreateControl(Memo1, 0, WS_HSCROLL | ES_AUTOHSCROLL);  // vertical bar only, wrapped
    else
        RecreateControl(Memo1, WS_HSCROLL | ES_AUTOHSCROLL, 0);  // both bars, no wrap
    SendMessageW(Memo1->hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(memoFont_), TRUE);
}

void TFormMemo::Memo1Change() {
    lblCharCount->SetText(std::to_wstring(GetWindowTextLengthW(Memo1->hwnd)));
    SetLabelText(lblCharCount, lblCharCount->Text());
}

void TFormMemo::SetMemoText(const std::wstring& text) {
    Memo1->SetText(ShownLines(text));
    Memo1Change();  // also when the text is the same as before (no EN_CHANGE then)
}

void TFormMemo::SetFieldLabel(const std::wstring& text) {
    lblField->SetText(text);
    HDC dc = GetDC(lblField->hwnd);
    HGDIOBJ old = SelectObject(dc, font());
    RECT r{0, 0, 0, 0};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_CALCRECT | DT_NOPREFIX | DT_LEFT);
    SelectObject(dc, old);
    ReleaseDC(lblField->hwnd, dc);
    SetWindowPos(lblField->hwnd, nullptr, 0, 0, r.right, r.bottom,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    InvalidateRect(hwnd, nullptr, TRUE);
}

void TFormMemo::SetMemoFont(HFONT f) {
    SendMessageW(Memo1->hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(f), TRUE);
    if (memoFont_) DeleteObject(memoFont_);
    memoFont_ = f;
}

std::wstring TFormMemo::MemoFontName() const { return FaceName(memoFont_); }
std::wstring TFormMemo::FormFontName() const { return FaceName(font()); }

int TFormMemo::MemoFontPoints() const {
    LOGFONTW lf{};
    GetObjectW(memoFont_, sizeof lf, &lf);
    return MulDiv(lf.lfHeight < 0 ? -lf.lfHeight : lf.lfHeight, 72, static_cast<int>(dpi));
}

void TFormMemo::lblFieldClick() {
    const std::wstring memoName = MemoFontName(), formName = FormFontName();
    if (SameTextAscii(memoName, formName)) {  // "Consolas", one point larger
        LOGFONTW lf{};
        GetObjectW(memoFont_, sizeof lf, &lf);
        lf.lfHeight = -MulDiv(MemoFontPoints() + 1, static_cast<int>(dpi), 72);
        lf.lfWidth = 0;
        wcscpy_s(lf.lfFaceName, L"Consolas");
        SetMemoFont(CreateFontIndirectW(&lf));
    } else {  // a full copy of the window's font
        LOGFONTW lf{};
        GetObjectW(font(), sizeof lf, &lf);
        SetMemoFont(CreateFontIndirectW(&lf));
    }
}

void TFormMemo::ShowModal(HWND owner) {
    RunModal(owner, Memo1->hwnd, [this] {
        if (auto& hook = ModalHook()) hook(*this);
    });
}

void TFormMemo::SetFieldLabel(const std::wstring& name, const std::wstring& unit, const std::wstring& type) {
    std::wstring label = name;
    if (!unit.empty()) label += L"." + unit;
    SetFieldLabel(label + L"\r" + type);
}

void TFormMemo::ShowValue(HWND owner, const std::wstring& name, const std::wstring& unit, const std::wstring& type,
                          const std::wstring& value) {
    SetFieldLabel(name, unit, type);
    SetMemoText(value);
    ShowModal(owner);
}

void TFormMemo::ShowFullText(HWND owner, const std::wstring& name, const std::wstring& unit,
                             const std::wstring& type, const EvalRequest& request, bool inProcess) {
    SetFieldLabel(name, unit, type);
    // read like the field list, the owner kept painting meanwhile
    EvalRunner reader({nullptr,
                       [this](const std::wstring& message) {
                           if (cb_.exception) cb_.exception(message);
                       },
                       nullptr,
                       [this](const EvalResult& r) {
                           if (!r.warning.empty() && cb_.exception) cb_.exception(r.warning);
                       },
                       nullptr,
                       [this](const std::wstring& line) {
                           if (cb_.output) cb_.output(line);
                       }});
    if (owner) EnableWindow(owner, FALSE);
    const EvalResult r = reader.Run(request, inProcess);
    if (owner) EnableWindow(owner, TRUE);
    SetMemoText(r.end == EvalResult::Finished ? r.value : std::wstring());
    ShowModal(owner);
}
