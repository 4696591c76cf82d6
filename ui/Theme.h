// The theming layer under the visual styles: one palette of named colour roles
// in force for every form, or none for the plain system look. The window procedures of
// Ui.cpp ask the hooks below first; each returns false when the system look applies.
// What it covers: form, group box and panel backgrounds, labels, edits, the memo, buttons
// (owner-drawn while a palette is in force), check boxes (system theme off, coloured text),
// combo box and its drop-down, list box, header controls (custom draw), the list view's
// rows, selection and column header (custom draw), the splitter, and the dark title bar
// where DWM offers it. Menus and system dialogs keep the system look.
#pragma once
#include <windows.h>
#include <commctrl.h>

namespace ui {

class Control;
class Form;

struct Palette {
    bool dark;       // asks for the dark title bar and dark scroll bars
    COLORREF face;   // window, group box, panel, label and check box background
    COLORREF text;   // label and check box text
    COLORREF frame;  // group box frame, splitter lines, button border, header lines
    COLORREF field;  // memo, combo box and read-only edits
    COLORREF fieldText;
    COLORREF button;
    COLORREF buttonText;
    COLORREF buttonDown;  // a pressed button
    COLORREF list;        // list box and list view rows
    COLORREF listText;
    COLORREF select;  // selected rows
    COLORREF selectText;
    COLORREF header;  // column headers
    COLORREF headerText;
    COLORREF disabledText;
    // Marked rows of a list view (RowRole): the background of an added and of a changed row,
    // the text of a row that went away.
    COLORREF added;
    COLORREF changed;
    COLORREF gone;
};

// What a list view row stands for beside its text, for a list view that asks (Control::rowRole):
// drawn in the palette's colours for it, or the system look's own tints.
enum class RowRole { Plain, Added, Changed, Gone };

// nullptr: the system look. Repaints every live form.
void SetPalette(const Palette* palette);
const Palette* ActivePalette();
HBRUSH PaletteBrush(COLORREF colour);  // cached until the palette changes
// Brings one form's controls in line with the palette in force (buttons owner-drawn or
// not, list view colours, title bar), then repaints it. CreateFromTable calls it.
void ApplyTheme(Form& form);
// Whether the title bar was asked to be dark at the last ApplyTheme (tests).
bool TitleBarDark(HWND form);

// Hooks for Ui.cpp's window procedures. `c` may be nullptr (a drop-down list of a combo).
bool ThemeCtlColor(Control* c, HDC dc, LRESULT* result);
bool ThemeNotify(Control* c, NMHDR* n, LRESULT* result);       // NM_CUSTOMDRAW of c itself
bool ThemeChildNotify(Control* c, NMHDR* n, LRESULT* result);  // of a list view's own header
bool ThemeDrawItem(Control* c, DRAWITEMSTRUCT* d, LRESULT* result);
bool ThemeEraseForm(HWND form, HDC dc);
bool ThemePaintContainer(Control* c, HDC dc, const RECT& rc);
bool ThemePaintSplitter(HDC dc, const RECT& rc);

}  // namespace ui
