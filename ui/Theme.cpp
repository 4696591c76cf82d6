/*
 * Holds the colour palette in force for the user interface and paints or colours controls from it.
 * SetPalette stores the palette and has ApplyTheme bring each live form in line; after that the
 * Theme hooks are called as messages arrive and answer from the same global pointer. With no
 * palette set, most hooks return false so that the caller falls back to the system look, while
 * list box items, marked list view rows and the memo's colours are still handled here. Solid
 * brushes come from a shared cache that lives until the next SetPalette, so a brush handle must
 * not be kept across that call.
 */
#include "ui/Theme.h"

#include <uxtheme.h>

#include <map>
#include <set>
#include <string>

#include "ui/Ui.h"

namespace ui {

namespace {

// The pointer is borrowed: SetPalette stores it without copying the struct, so the palette must
// outlive its time in force. Null stands for the system look.
const Palette* g_palette = nullptr;
std::map<COLORREF, HBRUSH>& Brushes() {
    static std::map<COLORREF, HBRUSH> b;
    return b;
}
std::set<HWND>& DarkTitles() {
    static std::set<HWND> s;
    return s;
}

// Records the wish before looking at the DWM function, so TitleBarDark reports what was asked even
// on a system where the call is unavailable.
void SetDarkTitleBar(HWND h, bool dark) {
    using Fn = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
    // Looked up once, on the first call. If the library or the function is missing, fn stays null
    // for the rest of the run and only the record in DarkTitles changes.
    static Fn fn = [] {
        HMODULE m = LoadLibraryW(L"dwmapi.dll");
        return m ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(m, "DwmSetWindowAttribute")))
                 : nullptr;
    }();
    if (dark)
        DarkTitles().insert(h);
    else
        DarkTitles().erase(h);
    if (!fn) return;
    BOOL on = dark ? TRUE : FALSE;
    if (FAILED(fn(h, 20, &on, sizeof on))) fn(h, 19, &on, sizeof on);  // DWMWA_USE_IMMERSIVE_DARK_MODE
}

// Answers a WM_CTLCOLOR message: the text colours go into the DC, and the brush for the control's
// background is the message result. The brush belongs to the cache, so the receiver must not
// delete it.
LRESULT Colours(HDC dc, COLORREF bk, COLORREF fg) {
    SetBkColor(dc, bk);
    SetTextColor(dc, fg);
    return reinterpret_cast<LRESULT>(PaletteBrush(bk));
}

void Line(HDC dc, int x0, int y0, int x1, int y1, COLORREF c) {
    HPEN pen = CreatePen(PS_SOLID, 1, c);
    HGDIOBJ old = SelectObject(dc, pen);
    MoveToEx(dc, x0, y0, nullptr);
    LineTo(dc, x1, y1);
    // The old pen goes back in first, because a pen still selected into a DC cannot be deleted.
    // LineTo leaves out its end point, so a line from left to right covers the pixels left to
    // right - 1.
    SelectObject(dc, old);
    DeleteObject(pen);
}

void FrameIn(HDC dc, const RECT& r, COLORREF c) {
    HBRUSH b = CreateSolidBrush(c);
    FrameRect(dc, &r, b);
    DeleteObject(b);
}

// Custom draw of a header control: sections and the rest in the header colours.
LRESULT HeaderDraw(HWND header, NMCUSTOMDRAW* cd) {
    const Palette& p = *g_palette;
    switch (cd->dwDrawStage) {
        case CDDS_PREPAINT:
            // The header must be told at this stage that both later stages are wanted; otherwise
            // neither the sections nor the strip after the last one would arrive here.
            return CDRF_NOTIFYITEMDRAW | CDRF_NOTIFYPOSTPAINT;
        case CDDS_ITEMPREPAINT: {
            RECT r = cd->rc;
            FillRect(cd->hdc, &r, PaletteBrush(p.header));
            Line(cd->hdc, r.right - 1, r.top + 2, r.right - 1, r.bottom - 2, p.frame);
            Line(cd->hdc, r.left, r.bottom - 1, r.right, r.bottom - 1, p.frame);
            wchar_t text[260] = L"";
            HDITEMW it{};
            it.mask = HDI_TEXT;
            it.pszText = text;
            it.cchTextMax = 260;
            Header_GetItem(header, static_cast<int>(cd->dwItemSpec), &it);
            // The padding grows with the DPI: 6 pixels at 96 DPI become 9 at 144.
            const int pad = MulDiv(6, static_cast<int>(WindowDpi(header)), 96);
            RECT tr{r.left + pad, r.top, r.right - pad, r.bottom};
            if (cd->uItemState & CDIS_SELECTED) OffsetRect(&tr, 1, 1);
            SetBkMode(cd->hdc, TRANSPARENT);
            SetTextColor(cd->hdc, p.headerText);
            DrawTextW(cd->hdc, text, -1, &tr,
                      DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
            // The section is complete at this point; default drawing would paint the system's look
            // over it.
            return CDRF_SKIPDEFAULT;
        }
        case CDDS_POSTPAINT: {
            RECT rc;
            GetClientRect(header, &rc);
            const int n = Header_GetItemCount(header);
            if (n > 0) {
                RECT last{};
                // Columns can be reordered, so the rightmost section is the one at the last
                // position in display order, not the one with the highest index. With no sections
                // rc.left stays 0 and the whole width is filled.
                Header_GetItemRect(header, Header_OrderToIndex(header, n - 1), &last);
                rc.left = last.right;
            }
            if (rc.left < rc.right) {
                FillRect(cd->hdc, &rc, PaletteBrush(p.header));
                Line(cd->hdc, rc.left, rc.bottom - 1, rc.right, rc.bottom - 1, p.frame);
            }
            return CDRF_DODEFAULT;
        }
    }
    return CDRF_DODEFAULT;
}

// The system look's tints for marked rows: light backgrounds that keep the window's text
// readable, and the system's grey text.
struct Tints {
    COLORREF added, changed, gone;
};
// The grey is read on each call, so a change of the system colours shows at the next drawing.
Tints SystemTints() { return {RGB(0xDC, 0xF3, 0xDC), RGB(0xFF, 0xF0, 0xC2), GetSysColor(COLOR_GRAYTEXT)}; }

// Rows in the palette's colours (or the system's) and a marked row in its role's; with the
// system look a selected row keeps the system's drawing.
LRESULT ListViewDraw(Control* c, NMLVCUSTOMDRAW* cd) {
    const Palette* p = g_palette;
    switch (cd->nmcd.dwDrawStage) {
        case CDDS_PREPAINT:
            return CDRF_NOTIFYITEMDRAW;
        case CDDS_ITEMPREPAINT: {
            const int row = static_cast<int>(cd->nmcd.dwItemSpec);
            // The selection is asked of the control itself, since CDIS_SELECTED in uItemState is
            // not reliable for a list view that shows its selection always.
            const bool sel = ListView_GetItemState(c->hwnd, row, LVIS_SELECTED) & LVIS_SELECTED;
            const RowRole role = c->rowRole ? c->rowRole(row) : RowRole::Plain;
            // Past this line a missing palette means an unselected row with a role. The sel branch
            // below relies on that when it reads p without a check.
            if (!p && (sel || role == RowRole::Plain)) return CDRF_DODEFAULT;
            const Tints t = p ? Tints{p->added, p->changed, p->gone} : SystemTints();
            COLORREF text = p ? p->listText : GetSysColor(COLOR_WINDOWTEXT);
            COLORREF back = p ? p->list : GetSysColor(COLOR_WINDOW);
            if (role == RowRole::Added) back = t.added;
            if (role == RowRole::Changed) back = t.changed;
            if (role == RowRole::Gone) text = t.gone;
            // Comes after the roles, so selection wins: a selected Added row gets the selection
            // colours and not its tint.
            if (sel) {
                text = p->selectText;
                back = p->select;
            }
            cd->clrText = text;
            cd->clrTextBk = back;
            // With these bits left set, the control would draw its own highlight and focus over
            // the colours just chosen.
            cd->nmcd.uItemState &= ~static_cast<UINT>(CDIS_SELECTED | CDIS_FOCUS);
            return CDRF_NEWFONT;
        }
    }
    return CDRF_DODEFAULT;
}

}  // namespace

// Equal colours share one brush, so two palette roles with the same value cost a single GDI
// object. The cache owns the handle and callers must not delete it.
HBRUSH PaletteBrush(COLORREF colour) {
    auto& b = Brushes();
    auto it = b.find(colour);
    if (it != b.end()) return it->second;
    HBRUSH h = CreateSolidBrush(colour);
    b[colour] = h;
    return h;
}

const Palette* ActivePalette() { return g_palette; }

void SetPalette(const Palette* palette) {
    // Must be set before the loop, because ApplyTheme and the hooks read g_palette and not a
    // parameter.
    g_palette = palette;
    for (Form* f : Form::All())
        if (f->hwnd) ApplyTheme(*f);
    // brushes of the old palette go once every window has repainted with the new one
    std::map<COLORREF, HBRUSH> keep;
    for (auto& [c, h] : Brushes()) DeleteObject(h);
    // Leaves the cache empty, so that PaletteBrush cannot find a handle deleted in the loop above
    // and creates new brushes on demand.
    Brushes().swap(keep);
}

bool TitleBarDark(HWND form) { return DarkTitles().count(form) != 0; }

void ApplyTheme(Form& form) {
    const Palette* p = g_palette;
    SetDarkTitleBar(form.hwnd, p && p->dark);
    for (auto& cp : form.controls()) {
        Control* c = cp.get();
        HWND h = c->hwnd;
        switch (c->spec.kind) {
            case Kind::Button: {
                LONG_PTR st = GetWindowLongPtrW(h, GWL_STYLE);
                // Only the type bits are exchanged; the other style bits, such as visibility and
                // the tab stop, stay as they are. Owner drawing brings WM_DRAWITEM to
                // ThemeDrawItem, which paints buttons only while a palette is in force.
                LONG_PTR want =
                    (st & ~static_cast<LONG_PTR>(BS_TYPEMASK)) | (p ? BS_OWNERDRAW : BS_PUSHBUTTON);
                if (want != st) SetWindowLongPtrW(h, GWL_STYLE, want);
                break;
            }
            case Kind::CheckBox:
            case Kind::CheckBox3:
            case Kind::ComboList:
                if (p)
                    SetWindowTheme(h, L"", L"");
                else
                    SetWindowTheme(h, nullptr, nullptr);
                break;
            case Kind::ListView:
                ListView_SetBkColor(h, p ? p->list : GetSysColor(COLOR_WINDOW));
                ListView_SetTextBkColor(h, p ? p->list : GetSysColor(COLOR_WINDOW));
                ListView_SetTextColor(h, p ? p->listText : GetSysColor(COLOR_WINDOWTEXT));
                SetWindowTheme(h, p && p->dark ? L"DarkMode_Explorer" : nullptr, nullptr);
                break;
            case Kind::ListBox:
            case Kind::Memo:
                SetWindowTheme(h, p && p->dark ? L"DarkMode_Explorer" : nullptr, nullptr);
                break;
            default:
                break;
        }
    }
    // Invalidates the form, its frame and all children without painting them on the spot; they
    // repaint when their paint messages are handled.
    RedrawWindow(form.hwnd, nullptr, nullptr, RDW_ERASE | RDW_FRAME | RDW_INVALIDATE | RDW_ALLCHILDREN);
}

bool ThemeCtlColor(Control* c, HDC dc, LRESULT* result) {
    const Palette* p = g_palette;
    if (!p) {
        if (c && c->spec.kind == Kind::Memo) {  // a read-only memo keeps the window colour
            *result = Colours(dc, GetSysColor(COLOR_WINDOW), GetSysColor(COLOR_WINDOWTEXT));
            return true;
        }
        return false;
    }
    // A null control is a list that has no Control of its own, such as a combo's drop-down, and
    // takes the list colours. The test must stay ahead of the switch, which reads c.
    if (!c || c->spec.kind == Kind::ListBox) {
        *result = Colours(dc, p->list, p->listText);
        return true;
    }
    // The kind decides, not the message, because a read-only edit sends WM_CTLCOLORSTATIC just as
    // a label does.
    switch (c->spec.kind) {
        case Kind::Memo:
        case Kind::ComboList:
            *result = Colours(dc, p->field, p->fieldText);
            break;
        case Kind::Edit:
            *result = Colours(dc, p->field, p->fieldText);
            break;
        default:
            *result = Colours(dc, p->face, IsWindowEnabled(c->hwnd) ? p->text : p->disabledText);
            break;
    }
    return true;
}

bool ThemeNotify(Control* c, NMHDR* n, LRESULT* result) {
    // Returning true also keeps the notification from the control's onNotify, since Reflect asks
    // here first. Anything but custom draw is therefore passed on.
    if (n->code != NM_CUSTOMDRAW || n->hwndFrom != c->hwnd) return false;
    // the marks of a list view's rows are drawn in the system look too
    if (c->spec.kind == Kind::ListView && (g_palette || c->rowRole)) {
        *result = ListViewDraw(c, reinterpret_cast<NMLVCUSTOMDRAW*>(n));
        return true;
    }
    if (!g_palette) return false;
    if (c->spec.kind == Kind::Header) {
        *result = HeaderDraw(c->hwnd, reinterpret_cast<NMCUSTOMDRAW*>(n));
        return true;
    }
    return false;
}

// A list view's header notifies the list view and not the form, so ControlSubclass calls this from
// the list view's own message stream.
bool ThemeChildNotify(Control* c, NMHDR* n, LRESULT* result) {
    if (!g_palette || c->spec.kind != Kind::ListView || n->code != NM_CUSTOMDRAW) return false;
    if (n->hwndFrom != ListView_GetHeader(c->hwnd)) return false;
    *result = HeaderDraw(n->hwndFrom, reinterpret_cast<NMCUSTOMDRAW*>(n));
    return true;
}

namespace {
// The list box's items: the palette's list and selection colours, or the system's.
void DrawListBoxItem(DRAWITEMSTRUCT* d, bool dimmed) {
    const Palette* p = g_palette;
    const bool sel = d->itemState & ODS_SELECTED;
    const COLORREF bk = p ? (sel ? p->select : p->list) : GetSysColor(sel ? COLOR_HIGHLIGHT : COLOR_WINDOW);
    COLORREF fg =
        p ? (sel ? p->selectText : p->listText) : GetSysColor(sel ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT);
    // Dimming gives way to selection: a dimmed row that is selected keeps the selection's text
    // colour.
    if (dimmed && !sel) fg = p ? p->disabledText : GetSysColor(COLOR_GRAYTEXT);
    RECT r = d->rcItem;
    FillRect(d->hDC, &r, PaletteBrush(bk));
    // An item ID of -1 comes when the list is empty but has the focus; then only the background
    // and the focus rectangle are drawn.
    if (static_cast<int>(d->itemID) >= 0) {
        const LRESULT n = SendMessageW(d->hwndItem, LB_GETTEXTLEN, d->itemID, 0);
        std::wstring text(static_cast<size_t>(n > 0 ? n : 0) + 1, L'\0');
        if (n > 0) SendMessageW(d->hwndItem, LB_GETTEXT, d->itemID, reinterpret_cast<LPARAM>(text.data()));
        // The reported length can exceed the real one, so the string is cut at its first
        // terminator. The extra character allocated above leaves room for that terminator, also
        // when the length call fails.
        text.resize(wcslen(text.c_str()));
        SetBkMode(d->hDC, TRANSPARENT);
        SetTextColor(d->hDC, fg);
        RECT tr = r;
        tr.left += 2;
        DrawTextW(d->hDC, text.c_str(), -1, &tr, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
    if ((d->itemState & ODS_FOCUS) && !(d->itemState & ODS_NOFOCUSRECT)) DrawFocusRect(d->hDC, &r);
}
}  // namespace

// List box items are drawn here with or without a palette, because those boxes are created
// owner-drawn. Buttons are taken only while a palette is in force.
bool ThemeDrawItem(Control* c, DRAWITEMSTRUCT* d, LRESULT* result) {
    if (c->spec.kind == Kind::ListBox && d->CtlType == ODT_LISTBOX) {
        const int item = static_cast<int>(d->itemID);
        DrawListBoxItem(d, item >= 0 && c->itemDimmed && c->itemDimmed(item));
        *result = TRUE;
        return true;
    }
    const Palette* p = g_palette;
    if (!p || c->spec.kind != Kind::Button) return false;
    const bool down = d->itemState & ODS_SELECTED;
    const bool disabled = d->itemState & ODS_DISABLED;
    RECT r = d->rcItem;
    FillRect(d->hDC, &r, PaletteBrush(down ? p->buttonDown : p->button));
    FrameIn(d->hDC, r, p->frame);
    if (d->itemState & ODS_FOCUS) {
        RECT f = r;
        InflateRect(&f, -2, -2);
        FrameIn(d->hDC, f, p->select);
    }
    const std::wstring text = c->Text();
    SetBkMode(d->hDC, TRANSPARENT);
    SetTextColor(d->hDC, disabled ? p->disabledText : p->buttonText);
    // Moves the caption one pixel right and down while pressed; background and frames are already
    // drawn, so they stay in place.
    if (down) OffsetRect(&r, 1, 1);
    DrawTextW(d->hDC, text.c_str(), -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    *result = TRUE;
    return true;
}

bool ThemeEraseForm(HWND form, HDC dc) {
    if (!g_palette) return false;
    RECT rc;
    GetClientRect(form, &rc);
    FillRect(dc, &rc, PaletteBrush(g_palette->face));
    return true;
}

// Fills the whole rectangle, which lets the caller pass a fresh memory DC. Only a group box gets a
// frame; a panel stays plain.
bool ThemePaintContainer(Control* c, HDC dc, const RECT& rc) {
    if (!g_palette) return false;
    FillRect(dc, &rc, PaletteBrush(g_palette->face));
    if (c->spec.kind == Kind::GroupBox) FrameIn(dc, rc, g_palette->frame);
    return true;
}

bool ThemePaintSplitter(HDC dc, const RECT& rc) {
    if (!g_palette) return false;
    FillRect(dc, &rc, PaletteBrush(g_palette->face));
    Line(dc, rc.left, rc.top, rc.left, rc.bottom, g_palette->frame);
    Line(dc, rc.right - 1, rc.top, rc.right - 1, rc.bottom, g_palette->frame);
    return true;
}

}  // namespace ui
