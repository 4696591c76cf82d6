// A thin layer over the stock Win32 controls: the window and its controls come from a
// declarative table in design units (120 pixels per inch) that one function scales to the
// window's DPI; anchors are applied as deltas, one DeferWindowPos batch per parent;
// WM_COMMAND / WM_NOTIFY / WM_CTLCOLOR* are reflected to the control objects; `this` is
// bound at WM_NCCREATE; no exception leaves a window procedure.
#pragma once
#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/Theme.h"

namespace ui {

constexpr int DesignDpi = 120;
// The one scaling function: design units to pixels at `dpi`.
inline int Scale(int design, UINT dpi) { return MulDiv(design, static_cast<int>(dpi), DesignDpi); }
// The DPI a window is drawn at (the system DPI before it exists).
UINT WindowDpi(HWND hwnd);

enum Anchors : unsigned { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
constexpr unsigned akLeftTop = akLeft | akTop;
constexpr unsigned akAll = akLeft | akTop | akRight | akBottom;
enum class Dock { None, Top, Bottom, Left, Fill };

enum class Kind {
    GroupBox,    // a real parent with an etched frame
    Panel,       // a real parent without a bevel
    Label,       // auto-sized to its text
    LabelRight,  // auto-sized, right-aligned: x + w is the right edge it keeps
    Image,       // a 32 x 32 icon
    Edit,        // read-only, button-face colour
    Button,
    CheckBox,
    CheckBox3,  // with a third, grayed state
    ComboList,  // pick from the list only
    ListBox,
    Header,
    ListView,  // report view, multi-select, full-row select; asks its owner for the texts
               // (LVS_OWNERDATA: LVN_GETDISPINFOW, LVN_ODFINDITEMW to onNotify)
    Splitter,  // bevelled, resizes its left neighbour live
    Memo,      // multi-line, read-only, both scroll bars (ui/Theme: RecreateMemo for word wrap)
};

// One row of a window's control table. Coordinates are design units relative to the
// parent's client area; `parent` is the id of the parent control, 0 for the window.
struct ControlSpec {
    int id;
    const wchar_t* name;
    Kind kind;
    int parent;
    int x, y, w, h;
    unsigned anchors;
    Dock dock;
    const wchar_t* text;
};

class Form;

class Control {
  public:
    virtual ~Control() = default;
    HWND hwnd = nullptr;
    ControlSpec spec{};
    Form* form = nullptr;
    Control* parent = nullptr;
    std::vector<Control*> children;
    SIZE lastClient{};  // containers: client size at the last layout
    int dockSize = 0;   // docked: width (left) or height (top, bottom) in pixels

    std::function<void()> onClick;   // BN_CLICKED, LBN_SELCHANGE, CBN_SELCHANGE
    std::function<void()> onResize;  // a size change of the control
    std::function<LRESULT(NMHDR*)> onNotify;
    std::function<void()> onChange;    // EN_CHANGE of an edit or memo
    std::function<RowRole(int row)> rowRole;  // a list view's marked rows (ui/Theme.h)
    class PopupMenu* popup = nullptr;  // opened on WM_CONTEXTMENU
    // List boxes: an item drawn in the disabled text colour, and an item's tooltip (empty:
    // none), both asked when needed.
    std::function<bool(int item)> itemDimmed;
    std::function<std::wstring(int item)> itemTip;
    HWND tooltip = nullptr;  // made on the first mouse move over a list box with itemTip
    int tipItem = -1;

    bool IsContainer() const { return spec.kind == Kind::GroupBox || spec.kind == Kind::Panel; }
    RECT Bounds() const;  // in the parent's client coordinates
    std::wstring Text() const;
    void SetText(const std::wstring& text);
    int Width() const {
        RECT r = Bounds();
        return r.right - r.left;
    }
    int Left() const { return Bounds().left; }
    void SetWidth(int w);  // docked left: the dock width, then the parent's layout
    void SetLeft(int x);
    // Reflected messages; return true when handled (result in *result).
    bool Reflect(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result);
};

// Popup menus with VCL-like items: a disabled item ignores Click().
class PopupMenu {
  public:
    struct Item {
        int id;
        std::wstring caption;
        bool enabled = true;
        std::function<void()> onClick;
        PopupMenu* menu = nullptr;
        void SetEnabled(bool on);
        void SetCaption(const std::wstring& text);
        void Click() {
            if (enabled && onClick) onClick();
        }
    };
    PopupMenu();
    ~PopupMenu();
    Item* Add(int id, const std::wstring& caption, std::function<void()> onClick);
    Item* Find(int id);
    HMENU handle() const { return menu_; }
    std::function<void()> onPopup;  // runs each time the menu opens (WM_INITMENUPOPUP)
    void Popup(HWND owner, int x, int y);
    std::vector<std::unique_ptr<Item>> items;

  private:
    HMENU menu_;
};

// The replaceable seams for what a test cannot click.
struct OpenDialogRequest {
    HWND owner = nullptr;
    std::wstring filter;      // VCL form: "name|pattern|name|pattern"
    std::wstring initialDir;  // empty: the system picks
    int filterIndex = 1;
};
struct Seams {
    std::function<bool(const OpenDialogRequest&, std::wstring& chosen)> openFile;
    std::function<int(HWND, const std::wstring& text, const std::wstring& caption, UINT flags)> messageBox;
    std::function<void(HWND owner, const std::wstring& verb, const std::wstring& file,
                       const std::wstring& params, int show)>
        shellExecute;
};
Seams& GetSeams();  // starts with the real dialog, MessageBoxW and ShellExecuteW
void ResetSeams();
Seams DefaultSeams();  // the real dialog, MessageBoxW and ShellExecuteW
bool OpenFile(const OpenDialogRequest& request, std::wstring& chosen);
int ShowMessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT flags);
void ShellOpen(HWND owner, const std::wstring& verb, const std::wstring& file, const std::wstring& params,
               int show);

// A message-only window of its own class (registered once), with `self` as its user data:
// where a worker's events reach the UI thread.
HWND MakeMessageWindow(const wchar_t* className, WNDPROC proc, void* self);
// A report list view's columns: captions and widths in design units.
void AddColumns(Control* listView, const std::vector<std::pair<const wchar_t*, int>>& columns);

// Clipboard as Unicode text.
void SetClipboardText(HWND owner, const std::wstring& text);
std::wstring GetClipboardText(HWND owner);

// The application: title, message loop with the key preview.
std::wstring& AppTitle();
// Runs the key preview for one message; true when the message has been dealt with.
bool PreTranslate(MSG& msg);
// Pumps the queue until it is empty (tests) or WM_QUIT (returns false).
bool ProcessMessages();
int RunMessageLoop();

// The base of the main windows: one window procedure for the form and its panels.
class Form {
  public:
    Form();
    virtual ~Form();
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;

    HWND hwnd = nullptr;
    UINT dpi = 96;
    bool closed = false;
    std::function<void()> onClosed;  // the program ends its loop here

    // Creates the window and every control of the table; client size in design units.
    void CreateFromTable(const wchar_t* caption, int x, int y, int clientW, int clientH,
                         const std::vector<ControlSpec>& table, HICON icon);
    Control* Get(int id) const;
    Control* FindByHwnd(HWND h) const;
    const std::vector<std::unique_ptr<Control>>& controls() const { return controls_; }
    // Every live form (the theming layer repaints them all on a palette change).
    static const std::vector<Form*>& All();
    // Re-creates a control's window with other style bits (the toolkit's RecreateWnd).
    void RecreateControl(Control* c, DWORD addStyle, DWORD removeStyle);
    void Close();                     // hides the window and calls onClosed
    void Destroy();                   // OnDestroy, then DestroyWindow
    void Layout(Control* container);  // lays out the children of a container (nullptr: the form)
    void AddMenu(PopupMenu* menu) { menus_.push_back(menu); }
    void SetLabelText(Control* label, const std::wstring& text);  // and sizes it to the text
    void Show();  // the first show (OnShow) runs before the window appears
    // Shows the window modally over `owner` (disabled meanwhile) with `focus` focused, runs
    // `shown` inside the loop, and returns when the window is closed.
    void RunModal(HWND owner, HWND focus, const std::function<void()>& shown);

    // The window font: Tahoma, 11 pixels at design density.
    int fontDesignHeight = 11;
    int FontSizePoints() const { return MulDiv(fontDesignHeight, 72, DesignDpi); }
    void SetFontSizePoints(int points);
    HFONT font() const { return font_; }

    // Key preview: sees every key of the window before the focused control.
    virtual void KeyDown(WPARAM vk) { (void)vk; }
    // Shows the exception being handled in the error box; window procedures call it.
    void ReportException();

  protected:
    virtual void OnCreateHandle() {}   // after the handle exists
    virtual void OnDestroyHandle() {}  // before the handle goes
    virtual void OnDestroy() {}        // FormDestroy: before the window is destroyed
    virtual void OnShow() {}           // first show
    virtual void OnActivate() {}       // first activation
    virtual bool OnMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result);

  private:
    friend LRESULT CALLBACK FormProc(HWND, UINT, WPARAM, LPARAM);
    friend LRESULT CALLBACK PanelProc(HWND, UINT, WPARAM, LPARAM);
    friend LRESULT CALLBACK SplitterProc(HWND, UINT, WPARAM, LPARAM);
    friend LRESULT CALLBACK ControlSubclass(HWND, UINT, WPARAM, LPARAM, UINT_PTR, DWORD_PTR);
    LRESULT HandleMessage(HWND h, UINT msg, WPARAM wp, LPARAM lp);
    LRESULT PanelMessage(Control* c, UINT msg, WPARAM wp, LPARAM lp);
    bool ReflectOrTheme(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result);
    bool ReflectToChild(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result);
    void CreateControl(const ControlSpec& spec);
    void ApplyFont();
    void OnDpiChanged(UINT newDpi, const RECT* suggested);
    void PaintContainer(Control* c, HDC dc);
    void AutoSizeLabel(Control* c);

  protected:
    bool shown_ = false, activated_ = false;

  private:
    std::vector<std::unique_ptr<Control>> controls_;
    std::vector<PopupMenu*> menus_;
    HFONT font_ = nullptr;
    HBRUSH faceBrush_ = nullptr;
    SIZE formLastClient_{};
};

}  // namespace ui
