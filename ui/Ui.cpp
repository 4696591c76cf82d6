/*
 * Wraps Win32 windows in Form and Control objects: it builds a form from a table of specs, places
 * the controls by docking and anchors, rescales them on a DPI change and runs the message loops. A
 * message reaches FormProc or PanelProc, is handed to the child it concerns through a window
 * property, and ends in that Control's callback; what nobody takes goes to default handling.
 * CreateFromTable has to run before a form is shown or laid out. Dialogs, message boxes and shell
 * calls go through one replaceable set of functions, and the popup menu, clipboard and
 * message-window helpers stand on their own.
 */
#include "ui/Ui.h"

#include "ui/Theme.h"

#include <commdlg.h>
#include <shellapi.h>

#include <algorithm>
#include <exception>
#include <map>
#include <stdexcept>

namespace ui {

namespace {

const wchar_t* const kFormClass = L"VxForm";
const wchar_t* const kPanelClass = L"VxPanel";
const wchar_t* const kSplitterClass = L"VxSplitter";
// Name of the window property that leads from a child's handle back to its Control. CreateControl
// and RecreateControl set it, and ControlOf reads it.
const wchar_t* const kControlProp = L"VxControl";

// Every Form enters itself in its constructor and leaves in its destructor, so the list holds no
// dead objects. It also holds forms whose window does not exist yet, so users must check hwnd.
std::vector<Form*>& Forms() {
    static std::vector<Form*> forms;
    return forms;
}

Form* FormOfRoot(HWND root) {
    for (Form* f : Forms())
        if (f->hwnd == root) return f;
    return nullptr;
}

// Gives null for a window that has no Control, and also for a child still inside CreateWindowExW,
// since the property is set only after that call returns.
Control* ControlOf(HWND h) { return h ? static_cast<Control*>(GetPropW(h, kControlProp)) : nullptr; }

}  // namespace

LRESULT CALLBACK FormProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK PanelProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK SplitterProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ControlSubclass(HWND, UINT, WPARAM, LPARAM, UINT_PTR, DWORD_PTR);

// Asks the window first and falls back to the screen's DPI when there is no window or the query
// gives 0; 96 is the last resort. The result is therefore never 0 and can be used as a divisor.
UINT WindowDpi(HWND hwnd) {
    if (hwnd) {
        UINT d = GetDpiForWindow(hwnd);
        if (d) return d;
    }
    HDC dc = GetDC(nullptr);
    UINT d = static_cast<UINT>(GetDeviceCaps(dc, LOGPIXELSY));
    ReleaseDC(nullptr, dc);
    return d ? d : 96;
}

// ---- Control ----

RECT Control::Bounds() const {
    RECT r{};
    if (!hwnd) return r;
    GetWindowRect(hwnd, &r);
    // Converts both corners from screen to the parent's client coordinates, the system in which
    // SetWindowPos and DeferWindowPos place a child. Without a window the rectangle is all zeros.
    MapWindowPoints(HWND_DESKTOP, GetParent(hwnd), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

std::wstring Control::Text() const {
    int n = GetWindowTextLengthW(hwnd);
    std::wstring s(static_cast<size_t>(n) + 1, L'\0');
    n = GetWindowTextW(hwnd, s.data(), n + 1);
    // The first length is only an upper bound; the count actually copied decides the final size
    // and drops the terminator.
    s.resize(static_cast<size_t>(std::max(n, 0)));
    return s;
}

void Control::SetText(const std::wstring& text) { SetWindowTextW(hwnd, text.c_str()); }

void Control::SetWidth(int w) {
    // A left-docked control gets its width from dockSize at each Layout, so a direct resize would
    // be lost. The whole container is laid out again because its neighbours move too.
    if (spec.dock == Dock::Left) {
        dockSize = w;
        form->Layout(parent);
        return;
    }
    RECT r = Bounds();
    SetWindowPos(hwnd, nullptr, 0, 0, w, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Meant for undocked controls: the next Layout puts a docked one back at its docked place.
void Control::SetLeft(int x) {
    RECT r = Bounds();
    SetWindowPos(hwnd, nullptr, x, r.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Handles a message the parent received about this control. For WM_NOTIFY and WM_DRAWITEM wp holds
// the structure pointer, which ReflectToChild moved there from lParam. True means that *result is
// the answer; false lets the parent go on with the message.
bool Control::Reflect(UINT msg, WPARAM wp, LPARAM, LRESULT* result) {
    switch (msg) {
        case WM_COMMAND: {
            const UINT code = HIWORD(wp);
            if ((spec.kind == Kind::Button || spec.kind == Kind::CheckBox || spec.kind == Kind::CheckBox3) &&
                code == BN_CLICKED) {
                // The window is BS_3STATE and not the automatic kind, so it does not change by
                // itself. The state is set before onClick, which lets the handler read the new
                // one.
                if (spec.kind == Kind::CheckBox3) {  // VCL order: unchecked, grayed, checked
                    LRESULT s = SendMessageW(hwnd, BM_GETCHECK, 0, 0);
                    WPARAM next = s == BST_UNCHECKED ? BST_INDETERMINATE
                                  : s == BST_CHECKED ? BST_UNCHECKED
                                                     : BST_CHECKED;
                    SendMessageW(hwnd, BM_SETCHECK, next, 0);
                }
                if (onClick) onClick();
                *result = 0;
                return true;
            }
            if ((spec.kind == Kind::Edit || spec.kind == Kind::Memo) && code == EN_CHANGE) {
                if (onChange) onChange();
                *result = 0;
                return true;
            }
            if ((spec.kind == Kind::Label || spec.kind == Kind::LabelRight) && code == STN_CLICKED) {
                if (onClick) onClick();
                *result = 0;
                return true;
            }
            if ((spec.kind == Kind::ListBox && code == LBN_SELCHANGE) ||
                (spec.kind == Kind::ComboList && code == CBN_SELCHANGE)) {
                if (onClick) onClick();
                *result = 0;
                return true;
            }
            return false;
        }
        case WM_NOTIFY:
            // The theme comes first: a custom-draw message it answers does not reach onNotify.
            if (ThemeNotify(this, reinterpret_cast<NMHDR*>(wp), result)) return true;
            if (onNotify) {
                *result = onNotify(reinterpret_cast<NMHDR*>(wp));
                return true;
            }
            return false;
        case WM_DRAWITEM:
            return ThemeDrawItem(this, reinterpret_cast<DRAWITEMSTRUCT*>(wp), result);
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORBTN: {
            HDC dc = reinterpret_cast<HDC>(wp);
            if (ThemeCtlColor(this, dc, result)) return true;
            if (msg == WM_CTLCOLORLISTBOX || spec.kind == Kind::Memo) return false;  // system colours
            // Without a palette these controls get the button-face background, the same colour as
            // the form and panel behind them.
            SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
            SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
            *result = reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
            return true;
        }
    }
    return false;
}

// ---- PopupMenu ----

PopupMenu::PopupMenu() : menu_(CreatePopupMenu()) {}
PopupMenu::~PopupMenu() { DestroyMenu(menu_); }

// The returned pointer stays valid as more items are added, because the vector holds pointers and
// its growth does not move the items. The menu keeps ownership.
PopupMenu::Item* PopupMenu::Add(int id, const std::wstring& caption, std::function<void()> onClick) {
    auto item = std::make_unique<Item>();
    item->id = id;
    item->caption = caption;
    item->onClick = std::move(onClick);
    item->menu = this;
    AppendMenuW(menu_, MF_STRING, static_cast<UINT_PTR>(id), item->caption.c_str());
    items.push_back(std::move(item));
    return items.back().get();
}

PopupMenu::Item* PopupMenu::Find(int id) {
    for (auto& i : items)
        if (i->id == id) return i.get();
    return nullptr;
}

void PopupMenu::Item::SetEnabled(bool on) {
    enabled = on;
    EnableMenuItem(menu->handle(), static_cast<UINT>(id), MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED));
}

void PopupMenu::Item::SetCaption(const std::wstring& text) {
    // Skips the call into the menu when nothing changes, so a caption can be set on every popup at
    // no cost.
    if (text == caption) return;
    caption = text;
    MENUITEMINFOW mi{};
    mi.cbSize = sizeof mi;
    mi.fMask = MIIM_STRING;
    // The cast only satisfies the structure's type; setting a menu string reads the text and does
    // not write to it.
    mi.dwTypeData = const_cast<wchar_t*>(caption.c_str());
    SetMenuItemInfoW(menu->handle(), static_cast<UINT>(id), FALSE, &mi);
}

void PopupMenu::Popup(HWND owner, int x, int y) {
    // WM_INITMENUPOPUP runs onPopup; the chosen command comes back as WM_COMMAND.
    TrackPopupMenu(menu_, TPM_LEFTALIGN | TPM_RIGHTBUTTON, x, y, 0, owner, nullptr);
}

// ---- Seams ----

namespace {

// Turns a filter written with bars into the form the common dialog wants: "Text|*.txt" becomes
// Text, NUL, *.txt, NUL, NUL. The first NUL added ends the last pattern and the second ends the
// list.
std::wstring DialogFilter(const std::wstring& vcl) {
    std::wstring f = vcl;
    std::replace(f.begin(), f.end(), L'|', L'\0');
    f.push_back(L'\0');
    f.push_back(L'\0');
    return f;
}

}  // namespace

Seams DefaultSeams() {
    Seams s;
    s.openFile = [](const OpenDialogRequest& r, std::wstring& chosen) {
        // Must stay a named variable until the dialog returns, since ofn keeps only a pointer into
        // it; the same holds for buf.
        std::wstring filter = DialogFilter(r.filter);
        std::vector<wchar_t> buf(3301, L'\0');
        OPENFILENAMEW ofn{};
        ofn.lStructSize = sizeof ofn;
        ofn.hwndOwner = r.owner;
        ofn.lpstrFilter = filter.c_str();
        ofn.nFilterIndex = static_cast<DWORD>(r.filterIndex);
        ofn.lpstrFile = buf.data();
        ofn.nMaxFile = static_cast<DWORD>(buf.size());
        ofn.lpstrInitialDir = r.initialDir.empty() ? nullptr : r.initialDir.c_str();
        ofn.Flags =
            OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST | OFN_HIDEREADONLY | OFN_ENABLESIZING;
        // The dialogs' library is loaded for the first dialog: at the window's start it would
        // cost 20 ms and 5 MB under Wine.
        using Open = BOOL(WINAPI*)(OPENFILENAMEW*);
        static const Open open = [] {
            HMODULE m = LoadLibraryW(L"comdlg32.dll");
            return m ? reinterpret_cast<Open>(reinterpret_cast<void*>(GetProcAddress(m, "GetOpenFileNameW")))
                     : nullptr;
        }();
        // Cancelling and a missing library look the same to the caller: false, with chosen left as
        // it was.
        if (!open || !open(&ofn)) return false;
        chosen = buf.data();
        return true;
    };
    s.messageBox = [](HWND owner, const std::wstring& text, const std::wstring& caption, UINT flags) {
        return MessageBoxW(owner, text.c_str(), caption.c_str(), flags);
    };
    s.shellExecute = [](HWND owner, const std::wstring& verb, const std::wstring& file,
                        const std::wstring& params, int show) {
        ShellExecuteW(owner, verb.c_str(), file.c_str(), params.c_str(), nullptr, show);
    };
    return s;
}

// Hands out the one mutable set of functions, made on first use. A caller can assign a different
// function to any member, and ResetSeams puts the defaults back.
Seams& GetSeams() {
    static Seams seams = DefaultSeams();
    return seams;
}
void ResetSeams() { GetSeams() = DefaultSeams(); }

bool OpenFile(const OpenDialogRequest& request, std::wstring& chosen) {
    return GetSeams().openFile(request, chosen);
}
int ShowMessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT flags) {
    return GetSeams().messageBox(owner, text, caption, flags);
}
void ShellOpen(HWND owner, const std::wstring& verb, const std::wstring& file, const std::wstring& params,
               int show) {
    GetSeams().shellExecute(owner, verb, file, params, show);
}

// ---- Clipboard ----

HWND MakeMessageWindow(const wchar_t* className, WNDPROC proc, void* self) {
    WNDCLASSW wc{};
    // The class is registered once per name. A later call with the same name keeps the first
    // window procedure, so each procedure needs its own class name.
    if (!GetClassInfoW(GetModuleHandleW(nullptr), className, &wc)) {
        wc.lpfnWndProc = proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = className;
        RegisterClassW(&wc);
    }
    HWND h = CreateWindowExW(0, className, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr),
                             nullptr);
    // Bound only after creation, so proc finds 0 in GWLP_USERDATA while the creation messages run
    // and has to cope with that.
    SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    return h;
}

void AddColumns(Control* listView, const std::vector<std::pair<const wchar_t*, int>>& columns) {
    // The widths in the table are design units; they are scaled with the form's DPI, or with the
    // window's own when the control has no form. OnDpiChanged rescales the columns later.
    const UINT dpi = listView->form ? listView->form->dpi : WindowDpi(listView->hwnd);
    for (size_t i = 0; i < columns.size(); ++i) {
        LVCOLUMNW col{};
        col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
        col.pszText = const_cast<wchar_t*>(columns[i].first);
        col.cx = Scale(columns[i].second, dpi);
        col.iSubItem = static_cast<int>(i);
        ListView_InsertColumn(listView->hwnd, static_cast<int>(i), &col);
    }
}

void SetClipboardText(HWND owner, const std::wstring& text) {
    // Another program may have the clipboard open for a moment, so opening is tried up to ten
    // times, 20 ms apart.
    for (int attempt = 0; attempt < 10 && !OpenClipboard(owner); ++attempt) Sleep(20);
    EmptyClipboard();
    // Counts the terminator, which CF_UNICODETEXT requires: "abc" takes (3 + 1) * 2 = 8 bytes.
    const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    if (HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
        if (void* p = GlobalLock(mem)) {
            memcpy(p, text.c_str(), bytes);
            GlobalUnlock(mem);
            // Once SetClipboardData succeeds the system owns the memory and it must not be freed
            // here; after a failure it is still ours.
            if (!SetClipboardData(CF_UNICODETEXT, mem)) GlobalFree(mem);
        } else {
            GlobalFree(mem);
        }
    }
    CloseClipboard();
}

std::wstring GetClipboardText(HWND owner) {
    std::wstring out;
    for (int attempt = 0; attempt < 10 && !OpenClipboard(owner); ++attempt) Sleep(20);
    if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
        if (auto* p = static_cast<const wchar_t*>(GlobalLock(h))) {
            // Copies up to the first terminator. The handle still belongs to the clipboard, so it
            // is unlocked but not freed.
            out = p;
            GlobalUnlock(h);
        }
    }
    CloseClipboard();
    return out;
}

// ---- Application ----

std::wstring& AppTitle() {
    static std::wstring title;
    return title;
}

// Gives the form's KeyDown each key press before the focused control sees it, whichever child has
// the focus. True means the message is used up and the loop must not dispatch it.
bool PreTranslate(MSG& m) {
    if (m.message != WM_KEYDOWN && m.message != WM_SYSKEYDOWN) return false;
    HWND root = GetAncestor(m.hwnd, GA_ROOT);
    Form* f = FormOfRoot(root);
    // Keys for windows outside our forms, such as a system dialog's, pass through untouched.
    if (!f) return false;
    try {
        f->KeyDown(m.wParam);
    } catch (...) {
        // No window procedure is on the stack here to catch an exception, so it is reported at
        // this point and the loop goes on.
        ShowMessageBox(root, L"Unexpected error in the key handler", AppTitle(), MB_OK | MB_ICONERROR);
    }
    // The key handler may have destroyed the window, hence the check. Only Tab is passed to the
    // dialog code; Enter, Esc and the arrow keys keep their plain meaning for the focused control.
    if (m.wParam == VK_TAB && IsWindow(root)) return IsDialogMessageW(root, &m) != 0;
    return false;  // the focused control still gets the key
}

bool ProcessMessages() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (m.message == WM_QUIT) {
            // The quit message was taken off the queue here, so it is posted again for the outer
            // message loop, which still has to end.
            PostQuitMessage(static_cast<int>(m.wParam));
            return false;
        }
        if (!PreTranslate(m)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
    }
    return true;
}

int RunMessageLoop() {
    MSG m;
    // Stops on WM_QUIT, where GetMessageW gives 0, and also on its error result -1, which a plain
    // truth test would take for a message.
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        if (!PreTranslate(m)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
    }
    return static_cast<int>(m.wParam);
}

// ---- Form ----

namespace {

// One structure is filled step by step and registered three times, so each class inherits what was
// set before it. A field changed for one class must be set again if a later one needs something
// else.
void RegisterClasses() {
    static bool done = false;
    if (done) return;
    done = true;
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
    InitCommonControlsEx(&icc);
    HINSTANCE inst = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.hInstance = inst;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    wc.lpfnWndProc = FormProc;
    wc.lpszClassName = kFormClass;
    wc.hIcon = LoadIconW(inst, MAKEINTRESOURCEW(1));
    RegisterClassExW(&wc);
    wc.hIcon = nullptr;
    wc.hbrBackground = nullptr;  // painted double-buffered
    wc.lpfnWndProc = PanelProc;
    wc.lpszClassName = kPanelClass;
    RegisterClassExW(&wc);
    wc.lpfnWndProc = SplitterProc;
    wc.lpszClassName = kSplitterClass;
    wc.hCursor = LoadCursorW(nullptr, IDC_SIZEWE);
    RegisterClassExW(&wc);
}

}  // namespace

Form::Form() { Forms().push_back(this); }

Form::~Form() {
    // The window goes first, while the controls and the font that its last messages may use still
    // exist. The form leaves the list only at the end.
    if (hwnd && IsWindow(hwnd)) Destroy();
    if (font_) DeleteObject(font_);
    auto& v = Forms();
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
}

Control* Form::Get(int id) const {
    for (auto& c : controls_)
        if (c->spec.id == id) return c.get();
    return nullptr;
}

Control* Form::FindByHwnd(HWND h) const {
    for (auto& c : controls_)
        if (c->hwnd == h) return c.get();
    return nullptr;
}

void Form::CreateFromTable(const wchar_t* caption, int x, int y, int clientW, int clientH,
                           const std::vector<ControlSpec>& table, HICON icon) {
    RegisterClasses();
    // No window exists yet, so the screen's DPI serves for the initial size; the window's own
    // value replaces it below, before the font and the controls are made.
    dpi = WindowDpi(nullptr);
    const DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    const DWORD exStyle = WS_EX_CONTROLPARENT;
    RECT r{0, 0, Scale(clientW, dpi), Scale(clientH, dpi)};
    // The table gives the size of the client area; this adds borders and caption for the outer
    // size that CreateWindowExW takes.
    AdjustWindowRectExForDpi(&r, style, FALSE, exStyle, dpi);
    CreateWindowExW(exStyle, kFormClass, caption, style, Scale(x, dpi), Scale(y, dpi), r.right - r.left,
                    r.bottom - r.top, nullptr, nullptr, GetModuleHandleW(nullptr), this);
    // hwnd is set by FormProc during WM_NCCREATE, which is why the result of CreateWindowExW is
    // not stored.
    if (!hwnd) throw std::runtime_error("CreateWindowEx failed");
    if (icon) SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    dpi = WindowDpi(hwnd);
    ApplyFont();  // before the controls: each takes it as it is made
    // The order of the table matters: a parent has to stand before its children, because
    // CreateControl looks it up by ID, and Layout docks in the same order.
    for (const ControlSpec& spec : table) CreateControl(spec);
    // The form comes first, so that each container has its docked size before its own children are
    // placed in it.
    Layout(nullptr);
    for (auto& c : controls_)
        if (c->IsContainer()) Layout(c.get());
    ApplyTheme(*this);
}

const std::vector<Form*>& Form::All() { return Forms(); }

// Replaces a control's window with one of another style, for styles that are fixed at creation,
// while the Control object and pointers to it stay valid. Style, bounds, font, text, focus and
// place among the siblings are carried over; items, columns and a check state are not, so the
// caller must fill those in again.
void Form::RecreateControl(Control* c, DWORD addStyle, DWORD removeStyle) {
    const std::wstring text = c->Text();
    const RECT b = c->Bounds();
    // Removal is applied last, so a bit named in both arguments ends up cleared.
    const DWORD style = (static_cast<DWORD>(GetWindowLongW(c->hwnd, GWL_STYLE)) | addStyle) & ~removeStyle;
    const DWORD ex = static_cast<DWORD>(GetWindowLongW(c->hwnd, GWL_EXSTYLE));
    HWND parentHwnd = GetParent(c->hwnd);
    wchar_t cls[64];
    GetClassNameW(c->hwnd, cls, 64);
    const bool hadFocus = GetFocus() == c->hwnd;
    HFONT f = reinterpret_cast<HFONT>(SendMessageW(c->hwnd, WM_GETFONT, 0, 0));
    // The sibling just above in the Z order, read before the window is destroyed. Putting the new
    // window behind it restores the tab order, which follows the Z order.
    HWND after = GetWindow(c->hwnd, GW_HWNDPREV);
    DestroyWindow(c->hwnd);
    c->hwnd = CreateWindowExW(ex, cls, L"", style, b.left, b.top, b.right - b.left, b.bottom - b.top,
                              parentHwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(c->spec.id)),
                              GetModuleHandleW(nullptr), c);
    if (!c->hwnd) throw std::runtime_error("CreateWindowEx failed for a control");
    SetWindowPos(c->hwnd, after ? after : HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    // The property and the subclass went away with the old window, so the new one has to be bound
    // again before messages about it can reach the Control.
    SetPropW(c->hwnd, kControlProp, c);
    SetWindowSubclass(c->hwnd, ControlSubclass, 1, reinterpret_cast<DWORD_PTR>(c));
    SendMessageW(c->hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(f), FALSE);
    c->SetText(text);
    ApplyTheme(*this);
    if (hadFocus) SetFocus(c->hwnd);
}

void Form::CreateControl(const ControlSpec& spec) {
    auto c = std::make_unique<Control>();
    Control* ctl = c.get();
    ctl->spec = spec;
    ctl->form = this;
    // Finds only controls created earlier. A parent ID of 0 means the form itself.
    ctl->parent = spec.parent ? Get(spec.parent) : nullptr;
    HWND parentHwnd = ctl->parent ? ctl->parent->hwnd : hwnd;
    const wchar_t* cls = L"STATIC";
    DWORD style = WS_CHILD | WS_VISIBLE;
    DWORD ex = 0;
    switch (spec.kind) {
        case Kind::GroupBox:
        case Kind::Panel:
            cls = kPanelClass;
            // Clipping the children keeps the container's full-size copy to the screen from
            // painting over them.
            style |= WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
            ex |= WS_EX_CONTROLPARENT;
            break;
        case Kind::Label:
            style |= SS_LEFT | SS_NOPREFIX | SS_NOTIFY;
            break;
        case Kind::LabelRight:
            style |= SS_RIGHT | SS_NOPREFIX;
            break;
        case Kind::Image:
            style |= SS_ICON | SS_CENTERIMAGE | SS_REALSIZECONTROL;
            break;
        case Kind::Edit:
            cls = L"EDIT";
            style |= ES_READONLY | ES_AUTOHSCROLL | WS_TABSTOP;
            ex |= WS_EX_CLIENTEDGE;
            break;
        case Kind::Button:
            cls = L"BUTTON";
            style |= BS_PUSHBUTTON | WS_TABSTOP;
            break;
        case Kind::CheckBox:
            cls = L"BUTTON";
            style |= BS_AUTOCHECKBOX | WS_TABSTOP;
            break;
        case Kind::CheckBox3:
            cls = L"BUTTON";
            // The non-automatic kind, because Reflect steps through the three states in its own
            // order.
            style |= BS_3STATE | WS_TABSTOP;
            break;
        case Kind::ComboList:
            cls = L"COMBOBOX";
            style |= CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
            break;
        case Kind::ListBox:
            cls = L"LISTBOX";
            // owner-drawn (ui/Theme) so that the selection follows the style too
            style |= LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_TABSTOP | LBS_OWNERDRAWFIXED |
                     LBS_HASSTRINGS;
            ex |= WS_EX_CLIENTEDGE;
            break;
        case Kind::Header:
            cls = WC_HEADERW;
            style |= HDS_BUTTONS | HDS_HORZ;
            break;
        case Kind::ListView:
            cls = WC_LISTVIEWW;
            // A virtual list: the control stores no row text and asks for it through WM_NOTIFY,
            // which ends in the control's onNotify. LVS_SHOWSELALWAYS keeps the selection visible
            // without the focus.
            style |= LVS_REPORT | LVS_SHOWSELALWAYS | LVS_OWNERDATA | WS_TABSTOP;
            ex |= WS_EX_CLIENTEDGE;
            break;
        case Kind::Splitter:
            cls = kSplitterClass;
            break;
        case Kind::Memo:
            cls = L"EDIT";
            style |= ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | ES_AUTOHSCROLL | WS_VSCROLL | WS_HSCROLL |
                     WS_TABSTOP | ES_NOHIDESEL;
            ex |= WS_EX_CLIENTEDGE;
            break;
    }
    int w = Scale(spec.w, dpi), h = Scale(spec.h, dpi);
    if (spec.kind == Kind::ComboList) h = Scale(200, dpi);  // the drop-down's height
    if (spec.dock == Dock::Left) ctl->dockSize = w;
    if (spec.dock == Dock::Top || spec.dock == Dock::Bottom) ctl->dockSize = h;
    // The form owns the object before its window exists. ctl stays valid after the move, since
    // only the unique_ptr moves and not the Control.
    controls_.push_back(std::move(c));
    ctl->hwnd = CreateWindowExW(
        ex, cls, spec.text ? spec.text : L"", style, Scale(spec.x, dpi), Scale(spec.y, dpi), w, h, parentHwnd,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(spec.id)), GetModuleHandleW(nullptr), ctl);
    if (!ctl->hwnd) throw std::runtime_error("CreateWindowEx failed for a control");
    SetPropW(ctl->hwnd, kControlProp, ctl);
    if (ctl->parent) ctl->parent->children.push_back(ctl);
    // Comparing pointers is enough because cls was assigned from these very constants. Panels and
    // splitters have their own window procedures, which get the Control through the creation
    // parameter, so they need no subclass.
    if (cls != kPanelClass && cls != kSplitterClass)
        SetWindowSubclass(ctl->hwnd, ControlSubclass, 1, reinterpret_cast<DWORD_PTR>(ctl));
    SendMessageW(ctl->hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);  // not shown yet
    if (spec.kind == Kind::Label || spec.kind == Kind::LabelRight) AutoSizeLabel(ctl);
    if (spec.kind == Kind::ListView)
        ListView_SetExtendedListViewStyle(ctl->hwnd, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
    if (spec.kind == Kind::Image) {
        // The icon is loaded at the scaled size, so that it is not stretched when drawn.
        int s = Scale(32, dpi);
        HICON icon = static_cast<HICON>(
            LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON, s, s, 0));
        if (icon) SendMessageW(ctl->hwnd, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
        SetWindowPos(ctl->hwnd, nullptr, 0, 0, s, s, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

void Form::AutoSizeLabel(Control* c) {
    HDC dc = GetDC(c->hwnd);
    // A DC just obtained carries a stock font, so the form's font must be selected or the measured
    // width would be wrong.
    HGDIOBJ old = SelectObject(dc, font_);
    std::wstring t = c->Text();
    SIZE sz{};
    GetTextExtentPoint32W(dc, t.c_str(), static_cast<int>(t.size()), &sz);
    // The height comes from the font and not from the text, so an empty label keeps its line
    // height.
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(c->hwnd, dc);
    if (c->spec.kind == Kind::LabelRight) {  // grows to the left: its right edge stays
        RECT b = c->Bounds();
        // With the right edge at 200 and a text 60 pixels wide, the new left edge is 140.
        SetWindowPos(c->hwnd, nullptr, b.right - sz.cx, b.top, sz.cx, tm.tmHeight,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        return;
    }
    SetWindowPos(c->hwnd, nullptr, 0, 0, sz.cx, tm.tmHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Form::SetLabelText(Control* label, const std::wstring& text) {
    label->SetText(text);
    AutoSizeLabel(label);
}

void Form::Show() {
    if (!shown_) {
        // Set before OnShow and before ShowWindow, so that the WM_SHOWWINDOW branch in
        // HandleMessage does not run OnShow a second time.
        shown_ = true;
        OnShow();
    }
    if (!IsWindowVisible(hwnd)) ShowWindow(hwnd, SW_SHOW);
}

// Shows the form and pumps messages until closed is set, so the call returns only when the form is
// done. The owner is disabled meanwhile, which is what makes it modal. The shown callback runs
// once the window is visible and has been given the focus.
void Form::RunModal(HWND owner, HWND focus, const std::function<void()>& shown) {
    // Cleared at the start, so the same form can be run again after an earlier Close.
    closed = false;
    if (owner) SetWindowLongPtrW(hwnd, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(owner));
    if (owner) EnableWindow(owner, FALSE);
    ShowWindow(hwnd, SW_SHOW);
    SetForegroundWindow(hwnd);
    if (focus) SetFocus(focus);
    if (shown) shown();
    MSG m;
    bool quit = false;
    while (!closed) {
        const BOOL got = GetMessageW(&m, nullptr, 0, 0);
        if (got <= 0) {
            // GetMessageW gives 0 for WM_QUIT and -1 for an error; only the first is passed on at
            // the end.
            quit = got == 0;
            break;
        }
        if (!PreTranslate(m)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
    }
    // When the loop ended without Close, the form is still hidden and onClosed still runs.
    if (!closed) Close();
    if (owner) {
        EnableWindow(owner, TRUE);
        SetActiveWindow(owner);
        // the window belongs to the program, not to one main window (which may go first)
        SetWindowLongPtrW(hwnd, GWLP_HWNDPARENT, 0);
    }
    // The program's quit was taken off the queue here; posting it again ends the outer loop as
    // well.
    if (quit) PostQuitMessage(static_cast<int>(m.wParam));
}

void Form::ApplyFont() {
    // A negative height asks for the character height without internal leading.
    HFONT f =
        CreateFontW(-Scale(fontDesignHeight, dpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                    OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH, L"Tahoma");
    // Every control gets the new font before the old one is deleted, so no window is left with a
    // dead handle.
    for (auto& c : controls_) SendMessageW(c->hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(f), TRUE);
    if (font_) DeleteObject(font_);
    font_ = f;
    // Has to follow the assignment to font_, since AutoSizeLabel measures with that member.
    for (auto& c : controls_)
        if (c->spec.kind == Kind::Label || c->spec.kind == Kind::LabelRight) AutoSizeLabel(c.get());
}

void Form::SetFontSizePoints(int points) {
    if (points <= 0 || points == FontSizePoints()) return;
    // Kept in design units, because ApplyFont applies the DPI itself. With a DesignDpi of 96, 9
    // points give 9 * 96 / 72 = 12.
    fontDesignHeight = MulDiv(points, DesignDpi, 72);
    ApplyFont();
}

// Places the direct children of a container, or of the form when null. Docked children take their
// strips from the remaining room in table order; undocked ones follow the change in client size
// since the last call through their anchors. Moving a nested container sends it WM_SIZE, which
// lays out its own children in turn.
void Form::Layout(Control* container) {
    HWND ph = container ? container->hwnd : hwnd;
    RECT rc;
    GetClientRect(ph, &rc);
    SIZE& last = container ? container->lastClient : formLastClient_;
    // A remembered size of 0 means there was no layout yet, so nothing is shifted. If the client
    // width goes from 400 to 450, dx is 50.
    const int dx = last.cx ? rc.right - last.cx : 0;
    const int dy = last.cy ? rc.bottom - last.cy : 0;
    last = {rc.right, rc.bottom};
    RECT room = rc;  // what docking leaves
    if (container && container->spec.kind == Kind::GroupBox)
        InflateRect(&room, -Scale(2, dpi), -Scale(2, dpi));

    std::vector<Control*> kids;
    for (auto& c : controls_)
        if (c->parent == container) kids.push_back(c.get());
    HDWP batch = BeginDeferWindowPos(static_cast<int>(kids.size()));
    for (Control* c : kids) {
        RECT b = c->Bounds();
        RECT n = b;
        const unsigned a = c->spec.anchors;
        switch (c->spec.dock) {
            case Dock::Bottom:
                // A bottom strip anchored at top and bottom takes the whole change in height, so
                // the room above it stays the same.
                if ((a & akTop) && (a & akBottom)) c->dockSize += dy;
                n = {room.left, room.bottom - c->dockSize, room.right, room.bottom};
                room.bottom -= c->dockSize;
                break;
            case Dock::Top:
                n = {room.left, room.top, room.right, room.top + c->dockSize};
                room.top += c->dockSize;
                break;
            case Dock::Left:
                n = {room.left, room.top, room.left + c->dockSize, room.bottom};
                room.left += c->dockSize;
                break;
            case Dock::Fill:
                // Takes what is left without reducing it, so a filling control belongs after the
                // docked ones in the table.
                n = room;
                break;
            case Dock::None:
                if (a & akRight) {
                    // With dx = 50, a control anchored right only moves by 50; one anchored left
                    // and right keeps its left edge and becomes 50 wider.
                    if (!(a & akLeft)) n.left += dx;
                    n.right += dx;
                }
                if (a & akBottom) {
                    if (!(a & akTop)) n.top += dy;
                    n.bottom += dy;
                }
                break;
        }
        // Leaving unchanged controls out of the batch avoids needless repainting.
        if (EqualRect(&n, &b)) continue;
        if (batch)
            batch = DeferWindowPos(batch, c->hwnd, nullptr, n.left, n.top, n.right - n.left, n.bottom - n.top,
                                   SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (batch) EndDeferWindowPos(batch);
}

void Form::OnDpiChanged(UINT newDpi, const RECT* suggested) {
    const UINT old = dpi;
    dpi = newDpi;
    if (!controls_.empty() && old != newDpi) {
        auto sc = [&](int v) { return MulDiv(v, static_cast<int>(newDpi), static_cast<int>(old)); };
        // All targets are measured before anything moves, because resizing a container runs Layout
        // on its children and would change the bounds still to be read.
        std::map<Control*, RECT> target;
        for (auto& c : controls_) {
            RECT b = c->Bounds();
            target[c.get()] = {sc(b.left), sc(b.top), sc(b.right), sc(b.bottom)};
            c->dockSize = sc(c->dockSize);
            // Scaled along with the controls, or the next Layout would take the DPI change for a
            // resize and shift anchored controls twice. From 96 to 144 DPI a width of 400 is
            // remembered as 600, and a client area of 600 then gives dx = 0.
            c->lastClient = {sc(c->lastClient.cx), sc(c->lastClient.cy)};
        }
        formLastClient_ = {sc(formLastClient_.cx), sc(formLastClient_.cy)};
        // parents first: the form's children, then each container's, one batch per parent
        std::vector<Control*> parents{nullptr};
        for (auto& c : controls_)
            if (c->IsContainer()) parents.push_back(c.get());
        for (Control* p : parents) {
            // The 8 is only a first estimate; the batch grows as windows are added.
            HDWP batch = BeginDeferWindowPos(8);
            for (auto& c : controls_) {
                if (c->parent != p || !batch) continue;
                const RECT& n = target[c.get()];
                batch = DeferWindowPos(batch, c->hwnd, nullptr, n.left, n.top, n.right - n.left,
                                       n.bottom - n.top, SWP_NOZORDER | SWP_NOACTIVATE);
            }
            if (batch) EndDeferWindowPos(batch);
        }
        // Column widths and item heights live inside the controls and do not follow the window
        // size, so they are scaled one by one.
        for (auto& c : controls_) {
            if (c->spec.kind == Kind::ListView) {
                HWND hdr = ListView_GetHeader(c->hwnd);
                const int n = hdr ? Header_GetItemCount(hdr) : 0;
                for (int i = 0; i < n; ++i)
                    ListView_SetColumnWidth(c->hwnd, i, sc(ListView_GetColumnWidth(c->hwnd, i)));
            }
            if (c->spec.kind == Kind::ListBox) {
                LRESULT ih = SendMessageW(c->hwnd, LB_GETITEMHEIGHT, 0, 0);
                if (ih > 0) SendMessageW(c->hwnd, LB_SETITEMHEIGHT, 0, sc(static_cast<int>(ih)));
            }
        }
    }
    ApplyFont();
    // Comes last: the resize sends WM_SIZE, and Layout then works with the scaled dock sizes and
    // remembered client sizes.
    if (suggested)
        SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
}

void Form::Close() {
    if (closed) return;
    // Set before the window is hidden and onClosed runs, so a nested Close from either returns at
    // once. Closing only hides the window; Destroy is a separate step.
    closed = true;
    ShowWindow(hwnd, SW_HIDE);
    if (onClosed) onClosed();
}

// OnDestroy runs while the window and its children still exist, and an exception from it does not
// stop the destruction. HandleMessage clears hwnd at WM_NCDESTROY, so a second call does nothing.
void Form::Destroy() {
    if (!hwnd) return;
    try {
        OnDestroy();
    } catch (...) {
        ReportException();
    }
    DestroyWindow(hwnd);
}

void Form::ReportException() {
    std::wstring text = L"Unexpected error";
    try {
        // Rethrows the exception being handled to find out its type, so this method may be called
        // only from inside a catch block.
        throw;
    } catch (const std::exception& e) {
        std::string w = e.what();
        // Widens the text character by character, which suits plain ASCII messages.
        text += L": " + std::wstring(w.begin(), w.end());
    } catch (...) {
    }
    ShowMessageBox(hwnd, text, AppTitle(), MB_OK | MB_ICONERROR);
}

// A parent hands these on to the child they concern; list-box colours the child does not
// take come from the theme.
bool Form::ReflectOrTheme(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result) {
    switch (msg) {
        case WM_COMMAND:
        case WM_NOTIFY:
        case WM_DRAWITEM:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORBTN:
            if (ReflectToChild(msg, wp, lp, result)) return true;
            // The drop-down list of a combo has no Control, so reflection fails for it; passing
            // null asks the theme for its list colours.
            return msg == WM_CTLCOLORLISTBOX && ThemeCtlColor(nullptr, reinterpret_cast<HDC>(wp), result);
        default:
            return false;
    }
}

// Finds the child a message is about. Its handle lies in a different place for each message: in
// lParam itself for commands and colour queries, inside the structure for the other two. A menu
// command has no window in lParam and so gives false.
bool Form::ReflectToChild(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result) {
    HWND from = nullptr;
    if (msg == WM_COMMAND)
        from = reinterpret_cast<HWND>(lp);
    else if (msg == WM_NOTIFY)
        from = reinterpret_cast<NMHDR*>(lp)->hwndFrom;
    else if (msg == WM_DRAWITEM)
        from = reinterpret_cast<DRAWITEMSTRUCT*>(lp)->hwndItem;
    else
        from = reinterpret_cast<HWND>(lp);
    Control* c = ControlOf(from);
    if (!c) return false;
    // The structure pointer is handed over as wParam, where Reflect reads it for these two
    // messages.
    if (msg == WM_NOTIFY || msg == WM_DRAWITEM) return c->Reflect(msg, static_cast<WPARAM>(lp), 0, result);
    if (msg == WM_CTLCOLORSTATIC || msg == WM_CTLCOLOREDIT || msg == WM_CTLCOLORBTN)
        return c->Reflect(msg, wp, lp, result);
    return c->Reflect(msg, wp, lp, result);
}

bool Form::OnMessage(UINT, WPARAM, LPARAM, LRESULT*) { return false; }

void Form::PaintContainer(Control* c, HDC dc) {
    RECT rc;
    GetClientRect(c->hwnd, &rc);
    HDC mem = CreateCompatibleDC(dc);
    // At least one pixel each way, so a collapsed container still gets a valid bitmap.
    HBITMAP bmp = CreateCompatibleBitmap(dc, std::max<LONG>(rc.right, 1), std::max<LONG>(rc.bottom, 1));
    HGDIOBJ oldBmp = SelectObject(mem, bmp);
    if (!ThemePaintContainer(c, mem, rc)) {
        FillRect(mem, &rc, GetSysColorBrush(COLOR_BTNFACE));
        if (c->spec.kind == Kind::GroupBox) DrawEdge(mem, &rc, EDGE_ETCHED, BF_RECT);
    }
    // The finished picture is copied in one step, so the background never shows half painted.
    BitBlt(dc, 0, 0, rc.right, rc.bottom, mem, 0, 0, SRCCOPY);
    SelectObject(mem, oldBmp);
    DeleteObject(bmp);
    DeleteDC(mem);
}

// The order decides who wins: the child the message concerns, then the theme's erase, then the
// derived form's OnMessage, and only then the built-in handling below.
LRESULT Form::HandleMessage(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    LRESULT result = 0;
    if (ReflectOrTheme(msg, wp, lp, &result)) return result;
    if (msg == WM_ERASEBKGND && ThemeEraseForm(h, reinterpret_cast<HDC>(wp))) return 1;
    if (OnMessage(msg, wp, lp, &result)) return result;
    switch (msg) {
        case WM_CREATE:
            OnCreateHandle();
            return 0;
        case WM_DESTROY:
            OnDestroyHandle();
            return 0;
        case WM_NCDESTROY:
            // Tells Destroy, the destructor and SetPalette that the window is gone.
            hwnd = nullptr;
            break;
        case WM_SIZE:
            // A minimized window has an empty client area, and laying out for it would disturb the
            // anchored controls.
            if (wp != SIZE_MINIMIZED) Layout(nullptr);
            return 0;
        case WM_DPICHANGED:
            OnDpiChanged(HIWORD(wp), reinterpret_cast<RECT*>(lp));
            return 0;
        case WM_CLOSE:
            Close();
            return 0;
        case WM_SHOWWINDOW:
            // Covers a first show by ShowWindow, as in RunModal; after Show the flag is already
            // set and OnShow does not run again.
            if (wp && !shown_) {
                shown_ = true;
                OnShow();
            }
            break;
        case WM_ACTIVATE:
            if (LOWORD(wp) != WA_INACTIVE && shown_ && !activated_) {  // not before the first show
                activated_ = true;
                OnActivate();
            }
            break;
        case WM_INITMENUPOPUP:
            // Lets the menu's owner bring captions and enabled states up to date just before the
            // menu appears.
            for (PopupMenu* m : menus_)
                if (m->handle() == reinterpret_cast<HMENU>(wp) && m->onPopup) m->onPopup();
            return 0;
        case WM_CONTEXTMENU: {
            Control* c = ControlOf(reinterpret_cast<HWND>(wp));
            if (c && c->popup) {
                // Screen coordinates are signed: on a monitor left of the main one the low word
                // 0xFFF6 means -10, not 65526.
                POINT pt{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
                // The position is -1 when the menu was asked for with the keyboard; it then opens
                // just inside the control's top left corner.
                if (lp == -1) {
                    RECT r;
                    GetWindowRect(c->hwnd, &r);
                    pt = {r.left + 4, r.top + 4};
                }
                c->popup->Popup(h, pt.x, pt.y);
                return 0;
            }
            break;
        }
        default:
            break;
    }
    if (msg == WM_COMMAND && lp == 0 && HIWORD(wp) == 0) {  // a menu command
        // The first menu that knows the ID takes the command, so item IDs must be unique across
        // the form's menus.
        for (PopupMenu* m : menus_)
            if (PopupMenu::Item* it = m->Find(LOWORD(wp))) {
                it->Click();
                return 0;
            }
    }
    return DefWindowProcW(h, msg, wp, lp);
}

LRESULT Form::PanelMessage(Control* c, UINT msg, WPARAM wp, LPARAM lp) {
    LRESULT result = 0;
    // Commands without a control window belong to the form, which holds the menus; commands from
    // the panel's children have lParam set and are reflected below.
    if (msg == WM_COMMAND && lp == 0)
        return SendMessageW(hwnd, msg, wp, lp);  // menu and accelerator commands
    if (ReflectOrTheme(msg, wp, lp, &result)) return result;
    switch (msg) {
        case WM_CONTEXTMENU:
            return SendMessageW(hwnd, msg, wp, lp);
        case WM_ERASEBKGND:
            // Erasing is skipped because PaintContainer covers the whole client area; erasing
            // first would flicker.
            return 1;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(c->hwnd, &ps);
            PaintContainer(c, dc);
            EndPaint(c->hwnd, &ps);
            return 0;
        }
        case WM_SIZE:
            if (!controls_.empty()) Layout(c);
            if (c->onResize) c->onResize();
            return 0;
        default:
            break;
    }
    return DefWindowProcW(c->hwnd, msg, wp, lp);
}

// ---- window procedures: `this` bound at WM_NCCREATE, no exception leaves them ----

// The object handed to CreateWindowExW, bound to its window at WM_NCCREATE.
template <class T>
T* BoundObject(HWND h, UINT msg, LPARAM lp) {
    if (msg == WM_NCCREATE)
        SetWindowLongPtrW(h, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
    // Messages that come before WM_NCCREATE find 0 here, so callers have to accept null.
    return reinterpret_cast<T*>(GetWindowLongPtrW(h, GWLP_USERDATA));
}

// Runs a message handler so that no exception unwinds through USER32: it is reported and
// the message gets its default handling.
template <class F>
LRESULT Guarded(Form* form, HWND h, UINT msg, WPARAM wp, LPARAM lp, F&& handle) {
    try {
        return handle();
    } catch (...) {
        // Without a form there is nowhere to report, and the message just gets its default
        // handling.
        if (form) form->ReportException();
        return DefWindowProcW(h, msg, wp, lp);
    }
}

LRESULT CALLBACK FormProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* f = BoundObject<Form>(h, msg, lp);
    if (!f) return DefWindowProcW(h, msg, wp, lp);
    // Set this early so that handlers running during creation can already use the form's hwnd.
    if (msg == WM_NCCREATE) f->hwnd = h;
    return Guarded(f, h, msg, wp, lp, [&] {
        LRESULT r = f->HandleMessage(h, msg, wp, lp);
        // Unbinds after the last message was handled, so anything later goes straight to default
        // handling.
        if (msg == WM_NCDESTROY) SetWindowLongPtrW(h, GWLP_USERDATA, 0);
        return r;
    });
}

LRESULT CALLBACK PanelProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* c = BoundObject<Control>(h, msg, lp);
    if (!c || !c->form || !c->hwnd) {  // creation messages before CreateWindowEx returned
        if (msg == WM_ERASEBKGND) return 1;
        return DefWindowProcW(h, msg, wp, lp);
    }
    return Guarded(c->form, h, msg, wp, lp, [&] { return c->form->PanelMessage(c, msg, wp, lp); });
}

LRESULT CALLBACK SplitterProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* c = BoundObject<Control>(h, msg, lp);
    // One variable serves all splitters, because only one window can hold the mouse capture at a
    // time.
    static int grabX = 0;
    return Guarded(c ? c->form : nullptr, h, msg, wp, lp, [&]() -> LRESULT {
        switch (msg) {
            case WM_ERASEBKGND:
                return 1;
            case WM_PAINT: {
                PAINTSTRUCT ps;
                HDC dc = BeginPaint(h, &ps);
                RECT rc;
                GetClientRect(h, &rc);
                if (!ThemePaintSplitter(dc, rc)) {
                    FillRect(dc, &rc, GetSysColorBrush(COLOR_BTNFACE));
                    DrawEdge(dc, &rc, EDGE_RAISED, BF_RECT);  // bevelled
                }
                EndPaint(h, &ps);
                return 0;
            }
            case WM_LBUTTONDOWN:
                grabX = static_cast<short>(LOWORD(lp));
                // With the capture the moves keep coming when the mouse leaves the narrow bar.
                // Holding it is also the sign of a drag that WM_MOUSEMOVE tests.
                SetCapture(h);
                return 0;
            case WM_MOUSEMOVE:
                if (GetCapture() == h && c && c->form) {
                    // the docked-left sibling before the splitter follows live
                    Control* target = nullptr;
                    // Ends with the nearest left-docked sibling created before the splitter. A
                    // splitter placed directly on the form has no parent Control, so it finds no
                    // target and does nothing.
                    for (Control* s : c->parent ? c->parent->children : std::vector<Control*>{}) {
                        if (s == c) break;
                        if (s->spec.dock == Dock::Left) target = s;
                    }
                    if (!target) return 0;
                    RECT pr;
                    GetClientRect(GetParent(h), &pr);
                    // Measured against the splitter, which itself moves with each new layout.
                    // Grabbed at 3 with the mouse now at 10, the target grows by 7; the splitter
                    // follows, the mouse is at 3 again and the delta is back to 0.
                    const int delta = static_cast<short>(LOWORD(lp)) - grabX;
                    const int minW = Scale(30, c->form->dpi);
                    // The upper limit is raised to at least minW because std::clamp needs its
                    // bounds in order. With minW 30, a parent 300 wide allows 30 to 240, while one
                    // 80 wide would give 20 and is held at 30.
                    int w =
                        std::clamp(target->dockSize + delta, minW, std::max<int>(minW, pr.right - 2 * minW));
                    if (w != target->dockSize) target->SetWidth(w);
                }
                return 0;
            case WM_LBUTTONUP:
                ReleaseCapture();
                return 0;
        }
        return DefWindowProcW(h, msg, wp, lp);
    });
}

// The tooltip of the list box item under the mouse: one tool over the whole list, its text
// replaced (and the tip hidden) whenever the mouse reaches another item.
static void ListBoxTip(Control* c, LPARAM lp) {
    // The tooltip window is created on the first mouse move over a list that has itemTip, so other
    // lists do not pay for one.
    if (!c->tooltip) {
        c->tooltip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                                     CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, c->hwnd, nullptr,
                                     GetModuleHandleW(nullptr), nullptr);
        if (!c->tooltip) return;
        TTTOOLINFOW ti{};
        ti.cbSize = sizeof ti;
        ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        ti.hwnd = c->hwnd;
        // hwnd and uId together identify the tool, so the update below has to pass the same pair.
        ti.uId = reinterpret_cast<UINT_PTR>(c->hwnd);
        ti.lpszText = const_cast<wchar_t*>(L"");
        SendMessageW(c->tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
        // Setting a maximum width also lets a long tip wrap over several lines.
        SendMessageW(c->tooltip, TTM_SETMAXTIPWIDTH, 0, Scale(400, c->form->dpi));
    }
    const LRESULT hit = SendMessageW(c->hwnd, LB_ITEMFROMPOINT, 0, lp);
    // A nonzero high word marks a point outside the list, whose low word is merely the nearest
    // item; -1 then stands for no item.
    const int item = HIWORD(hit) ? -1 : static_cast<int>(LOWORD(hit));
    if (item == c->tipItem) return;
    // Remembered before itemTip is called, so an exception from it is reported once for the item
    // and not on every mouse move.
    c->tipItem = item;
    const std::wstring text = item >= 0 ? c->itemTip(item) : std::wstring();
    TTTOOLINFOW ti{};
    ti.cbSize = sizeof ti;
    ti.hwnd = c->hwnd;
    ti.uId = reinterpret_cast<UINT_PTR>(c->hwnd);
    ti.lpszText = const_cast<wchar_t*>(text.c_str());
    SendMessageW(c->tooltip, TTM_POP, 0, 0);
    SendMessageW(c->tooltip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&ti));
    // An empty text switches the tip off, which covers both no item and an item without a tip.
    SendMessageW(c->tooltip, TTM_ACTIVATE, !text.empty(), 0);
}

// Sees the messages of a standard control before the control does, adding the header's theming,
// the list box tips and the resize callback. Exceptions from the callbacks are caught here, since
// they must not unwind through USER32.
LRESULT CALLBACK ControlSubclass(HWND h, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR data) {
    auto* c = reinterpret_cast<Control*>(data);
    if (msg == WM_NCDESTROY) {
        // This is the window's last message, so the hook and the property are taken off here.
        // RecreateControl relies on this when it binds the same Control to a new window.
        RemoveWindowSubclass(h, ControlSubclass, 1);
        RemovePropW(h, kControlProp);
        return DefSubclassProc(h, msg, wp, lp);
    }
    if (msg == WM_NOTIFY) {  // the list view's own column header
        LRESULT themed = 0;
        if (ThemeChildNotify(c, reinterpret_cast<NMHDR*>(lp), &themed)) return themed;
    }
    if (msg == WM_MOUSEMOVE && c->spec.kind == Kind::ListBox && c->itemTip) {
        try {
            ListBoxTip(c, lp);
        } catch (...) {
            c->form->ReportException();
        }
    }
    // Default handling runs before onResize, so the callback finds the control already adjusted to
    // its new size.
    LRESULT r = DefSubclassProc(h, msg, wp, lp);
    if (msg == WM_SIZE && c->onResize) {
        try {
            c->onResize();
        } catch (...) {
            c->form->ReportException();
        }
    }
    return r;
}

}  // namespace ui
