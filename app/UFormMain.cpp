// The main window: control table, the views on it, lifecycle with the settings, keys,
// dropped files, the browse buttons, the menus and the style box.
#include "app/UFormMain.h"

#include <shellapi.h>

#include <algorithm>

#include "app/Styles.h"
#include "base/SProc.h"
#include "check/Check.h"
#include "plugin/Builds.h"
#include "plugin/Exports.h"
#include "plugin/wdxProc.h"
#include "settings/IniFile.h"
#include "views/CheckView.h"
#include "views/ReevalWatch.h"

// Set at the start of the constructor, before the window exists, and cleared by the destructor.
TForm1* Form1 = nullptr;

namespace {

using ui::akAll;
using ui::akBottom;
using ui::akLeft;
using ui::akRight;
using ui::akTop;
using ui::Dock;
using ui::Kind;
constexpr unsigned LT = akLeft | akTop;
constexpr unsigned LTR = akLeft | akTop | akRight;

// The window's control table, in design units (120 pixels per inch). Table order is the tab order.
// The right-aligned labels get the design width that ends them 4 units before their edit.
const std::vector<ui::ControlSpec>& ControlTable() {
    // Built on the first call and kept. Parents stand before their children throughout, so a new
    // control belongs after the panel it names. Positions are relative to the parent: Label4
    // starts at 56 and is 40 wide, ends at 96, and its edit starts at 100. The splitter at 100 is
    // 8 wide, so the field list starts at 108.
    static const std::vector<ui::ControlSpec> table = {
        {idPanel1, L"Panel1", Kind::GroupBox, 0, 4, 4, 585, 61, LTR, Dock::None, nullptr},
        {idImage1, L"Image1", Kind::Image, idPanel1, 8, 12, 32, 32, LT, Dock::None, nullptr},
        {idLabel4, L"Label4", Kind::LabelRight, idPanel1, 56, 14, 40, 0, LT, Dock::None, L"TC exe:"},
        {idsTCExe, L"sTCExe", Kind::Edit, idPanel1, 100, 10, 434, 21, LTR, Dock::None, nullptr},
        {idbtnBrowseExe, L"btnBrowseExe", Kind::Button, idPanel1, 540, 10, 37, 21, akTop | akRight,
         Dock::None, L"..."},
        {idLabel5, L"Label5", Kind::LabelRight, idPanel1, 64, 38, 32, 0, LT, Dock::None, L"TC ini:"},
        {idsTcIni, L"sTcIni", Kind::Edit, idPanel1, 100, 34, 434, 21, LTR, Dock::None, nullptr},
        {idbtnBrowseIni, L"btnBrowseIni", Kind::Button, idPanel1, 540, 34, 37, 21, akTop | akRight,
         Dock::None, L"..."},
        {idPanel2, L"Panel2", Kind::GroupBox, 0, 4, 72, 585, 281, akAll, Dock::None, nullptr},
        {idLabel2, L"Label2", Kind::LabelRight, idPanel2, 52, 14, 44, 0, LT, Dock::None, L"Test file:"},
        {idsFilename, L"sFilename", Kind::Edit, idPanel2, 100, 10, 434, 21, LTR, Dock::None,
         L"C:\\Config.sys"},
        {idbtnBrowse, L"btnBrowse", Kind::Button, idPanel2, 540, 10, 37, 21, akTop | akRight, Dock::None,
         L"..."},
        {idLabel1, L"Label1", Kind::Label, idPanel2, 8, 38, 0, 0, LT, Dock::None, L"Plugins:"},
        {idLabel3, L"Label3", Kind::Label, idPanel2, 104, 38, 0, 0, LT, Dock::None,
         L"Fields (double-click to see full text):"},
        // shown while a plugin call keeps the field list waiting
        {idbtnStop, L"btnStop", Kind::Button, idPanel2, 504, 34, 73, 20, akTop | akRight, Dock::None,
         L"Stop"},
        {idPanel3, L"Panel3", Kind::Panel, idPanel2, 2, 56, 581, 223, akAll, Dock::Bottom, nullptr},
        {idPanel4, L"Panel4", Kind::Panel, idPanel3, 0, 0, 581, 223, LT, Dock::Fill, nullptr},
        {idPanel5, L"Panel5", Kind::Panel, idPanel4, 0, 0, 100, 223, LT, Dock::Left, nullptr},
        {idHeaderControl1, L"HeaderControl1", Kind::Header, idPanel5, 0, 0, 100, 17, LT, Dock::Top, nullptr},
        {idListBox1, L"ListBox1", Kind::ListBox, idPanel5, 0, 17, 100, 206, LT, Dock::Fill, nullptr},
        {idSplitter1, L"Splitter1", Kind::Splitter, idPanel4, 100, 0, 8, 223, LT, Dock::Left, nullptr},
        {idListView1, L"ListView1", Kind::ListView, idPanel4, 108, 0, 473, 223, LT, Dock::Fill, nullptr},
        {idcomboStyle, L"comboStyle", Kind::ComboList, 0, 4, 361, 145, 21, akLeft | akBottom, Dock::None,
         nullptr},
        {idchkText, L"chkText", Kind::CheckBox, 0, 169, 364, 137, 17, akLeft | akBottom, Dock::None,
         L"Show fulltext fields"},
        {idchkFloatFieldShowText, L"chkFloatFieldShowText", Kind::CheckBox3, 0, 312, 363, 169, 17,
         akLeft | akBottom, Dock::None, L"Show text in float fields"},
        {idbtnClose, L"btnClose", Kind::Button, 0, 504, 361, 83, 22, akRight | akBottom, Dock::None,
         L"Close"},
    };
    return table;
}

// True for a folder as well as a file. A path that cannot be queried for whatever reason, lack of
// rights included, counts as absent.
bool FileOrFolderExists(const std::wstring& p) {
    return GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The folder part of a path, without its trailing '\' (VCL ExtractFileDir).
std::wstring FolderOf(const std::wstring& p) {
    // "C:\dir\a.txt" gives "C:\dir". A root keeps its backslash, because "C:" alone would mean the
    // drive's current folder: "C:\a.txt" gives "C:\", and "C:a.txt" gives "C:".
    size_t i = p.find_last_of(L"\\:");
    if (i == std::wstring::npos) return {};
    if (p[i] == L'\\' && i > 0 && p[i - 1] != L':') return p.substr(0, i);
    return p.substr(0, i + 1);
}

// From the last dot of the file name on, the dot included; empty without one.
std::wstring ExtensionOf(const std::wstring& p) {
    // Looking for separators along with the dot keeps a dot in a folder name from counting:
    // "C:\a.b\file" stops at the backslash and has no extension, while "a.tar.gz" gives ".gz".
    size_t dot = p.find_last_of(L".\\:");
    if (dot == std::wstring::npos || p[dot] != L'.') return {};
    return p.substr(dot);
}

const wchar_t* kDesignCaption = L"WDX Vexlor - testing of Content plugins";

// The ranges a stored layout value must lie in to be used (design units where scaled).
// Outside them the value is taken for damage (a hand edit, a crash while writing, another
// screen) and the default is used and written back instead: the window has no control to
// undo a font size, and a plugin panel or window too small to grab would stick.
constexpr int kMinWindowW = 300, kMinWindowH = 200;  // outer size
constexpr int kMinColumnW = 30;                      // a few characters of the window font
constexpr int kMinPanelW = 30;                       // the splitter's own limit, on both sides
constexpr int kMinFontPoints = 6, kMaxFontPoints = 10;

// Takes the nearest monitor, so a rectangle stored for a screen that is no longer attached still
// gets a real work area.
RECT WorkAreaNear(const RECT& r) {
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    GetMonitorInfoW(MonitorFromRect(&r, MONITOR_DEFAULTTONEAREST), &mi);
    return mi.rcWork;
}

// Carries the question into the monitor enumeration and the answer out of it: CaptionOnAMonitor
// fills in the band and the minimum sizes, ProbeMonitor sets found.
struct CaptionProbe {
    RECT band;
    int minW, minH;
    bool found;
};

// One monitor has to show enough of the band by itself; parts on two monitors are not added up.
// The work area is used, so a caption hidden under the taskbar does not count. Returning FALSE
// ends the enumeration at the first match.
BOOL CALLBACK ProbeMonitor(HMONITOR m, HDC, LPRECT, LPARAM data) {
    auto* p = reinterpret_cast<CaptionProbe*>(data);
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    RECT on;
    if (GetMonitorInfoW(m, &mi) && IntersectRect(&on, &p->band, &mi.rcWork) &&
        on.right - on.left >= p->minW && on.bottom - on.top >= p->minH)
        p->found = true;
    return !p->found;
}

// Whether enough of the caption bar of a window at r lies on some monitor to grab it.
bool CaptionOnAMonitor(const RECT& r, UINT dpi) {
    const int captionH =
        GetSystemMetricsForDpi(SM_CYCAPTION, dpi) + GetSystemMetricsForDpi(SM_CYSIZEFRAME, dpi);
    CaptionProbe p{};
    p.band = {r.left, r.top, r.right, r.top + captionH};
    // A window narrower than 100 design units needs its full width visible, as it could never
    // offer more.
    p.minW = std::min<int>(r.right - r.left, ui::Scale(100, dpi));
    // Half the caption's height is enough: with 27 pixels, 13 must be visible. The lower bound of
    // 1 keeps a zero height from passing.
    p.minH = std::max(1, captionH / 2);
    EnumDisplayMonitors(nullptr, nullptr, ProbeMonitor, reinterpret_cast<LPARAM>(&p));
    return p.found;
}

}  // namespace

TForm1::TForm1(std::vector<std::wstring> args) : args_(std::move(args)) {
    Form1 = this;
    // The evaluation process the first evaluation needs starts before anything else: its
    // start then overlaps the window's creation instead of following it.
    FindSettingsFile();
    InProcess = IniReadInt(L"Opt", L"InProcess", 0) == 1;
    SetEvalSpareProcess(!InProcess);
    HICON icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
    CreateFromTable(kDesignCaption, 156, 129, 592, 389, ControlTable(), icon);

    auto get = [this](int id) { return Get(id); };
    Panel1 = get(idPanel1), Image1 = get(idImage1), Label4 = get(idLabel4), sTCExe = get(idsTCExe);
    btnBrowseExe = get(idbtnBrowseExe), Label5 = get(idLabel5), sTcIni = get(idsTcIni);
    btnBrowseIni = get(idbtnBrowseIni), Panel2 = get(idPanel2), Label2 = get(idLabel2);
    sFilename = get(idsFilename), btnBrowse = get(idbtnBrowse), Label1 = get(idLabel1),
    Label3 = get(idLabel3);
    Panel3 = get(idPanel3), Panel4 = get(idPanel4), Panel5 = get(idPanel5);
    HeaderControl1 = get(idHeaderControl1), ListBox1 = get(idListBox1), Splitter1 = get(idSplitter1);
    ListView1 = get(idListView1), comboStyle = get(idcomboStyle), chkText = get(idchkText);
    chkFloatFieldShowText = get(idchkFloatFieldShowText), btnClose = get(idbtnClose);
    btnStop = get(idbtnStop);

    // the views on the controls, and what each tells the window
    plugins_ = std::make_unique<PluginListView>(
        *this, ListBox1, HeaderControl1, Label1,
        PluginListView::Callbacks{[this] { ListChange(); }, [this] { HeaderControl1SectionClick(0); }});
    reeval_ = std::make_unique<ReevalWatch>([this] {
        if (ReevaluateOnChange) RefreshFields();
    });
    fields_ = std::make_unique<FieldListView>(
        *this, ListView1, Label3, btnStop,
        FieldListView::Callbacks{[this] { ListView1DblClick(); }, [this] { ListView1Resize(); },
                                 [this](const std::wstring& message) { ShowPluginError(message); },
                                 [this](const std::wstring& line) { Output().Add(line); },
                                 [this](const EvalResult&) { reeval_->Evaluated(GetTestFile()); }});
    exports_ = std::make_unique<ExportsView>(
        ExportsView::Callbacks{QueryExports, [this](const std::wstring& message) { ShowPluginError(message); }});
    MakeMenus();

    // events
    btnBrowse->onClick = [this] { btnBrowseClick(); };
    btnBrowseExe->onClick = [this] { btnBrowseExeClick(); };
    btnBrowseIni->onClick = [this] { btnBrowseIniClick(); };
    btnClose->onClick = [this] { btnCloseClick(); };
    chkText->onClick = [this] { chkTextClick(); };
    chkFloatFieldShowText->onClick = [this] { chkTextClick(); };
    comboStyle->onClick = [this] { comboStyleChange(); };

    FormCreate();
}

// The popup menus of the two lists.
void TForm1::MakeMenus() {
    mnuCopy1 = PopupMenu1.Add(idmnuCopy1, L"Copy field name", [this] { mnuCopy1Click(); });
    mnuCopy2 = PopupMenu1.Add(idmnuCopy2, L"Copy field value", [this] { mnuCopy2Click(); });
    mnuCopy3 = PopupMenu1.Add(idmnuCopy3, L"Copy field name/value", [this] { mnuCopy3Click(); });
    mnPluginListSort = popupPluginList.Add(idmnPluginListSort, L"Sort", [this] { mnPluginListSortClick(); });
    mnPluginListUnSort =
        popupPluginList.Add(idmnPluginListUnSort, L"Unsort", [this] { mnPluginListUnSortClick(); });
    mnInfo = popupPluginList.Add(idmnInfo, L"Info...", [this] { mnInfoClick(); });
    mnExports = popupPluginList.Add(idmnExports, L"Exports...", [this] { mnExportsClick(); });
    mnCheck = popupPluginList.Add(idmnCheck, L"Check...", [this] { mnCheckClick(); });
    mnCompareBuilds = popupPluginList.Add(idmnCompareBuilds, L"Compare with the other build",
                                          [this] { mnCompareBuildsClick(); });
    mnGotoFile = popupPluginList.Add(idmnGotoFile, L"Go to file", [this] { mnGotoFileClick(); });
    mnInProcess =
        popupPluginList.Add(idmnInProcess, L"Evaluate in this process", [this] { mnInProcessClick(); });
    mnReevaluate =
        popupPluginList.Add(idmnReevaluate, L"Re-evaluate on change", [this] { mnReevaluateClick(); });
    mnOutput = popupPluginList.Add(idmnOutput, Output().MenuCaption(), [this] { mnOutputClick(); });
    popupPluginList.onPopup = [this] { popupPluginListPopup(); };
    AddMenu(&PopupMenu1);
    AddMenu(&popupPluginList);
    ListView1->popup = &PopupMenu1;
    ListBox1->popup = &popupPluginList;
}

TForm1::~TForm1() {
    reeval_.reset();
    fields_->EndEvaluations();  // ends a running evaluation before the window goes
    output_.reset();
    SetEvalSpareProcess(false);
    if (hwnd) Destroy();
    memo_.reset();
    fields_.reset();
    if (Form1 == this) Form1 = nullptr;
}

// The modal error box of a plugin exception, or of an evaluation cut short.
void TForm1::ShowPluginError(const std::wstring& message) {
    ui::ShowMessageBox(hwnd, message, ui::AppTitle(), MB_OK | MB_ICONERROR);
}

// Tied to the handle rather than to the form, so a handle created anew would accept dropped files
// again.
void TForm1::OnCreateHandle() { DragAcceptFiles(hwnd, TRUE); }
void TForm1::OnDestroyHandle() { DragAcceptFiles(hwnd, FALSE); }

bool TForm1::OnMessage(UINT msg, WPARAM wp, LPARAM, LRESULT* result) {
    if (msg == WM_DROPFILES) {
        WMDropFiles(reinterpret_cast<HDROP>(wp));
        *result = 0;
        return true;
    }
    return false;
}

// Returns 0, 1 or 2 for unchecked, checked and undetermined; these are also the numbers the
// settings file holds.
int TForm1::CheckState(ui::Control* c) const {
    LRESULT s = SendMessageW(c->hwnd, BM_GETCHECK, 0, 0);
    return s == BST_CHECKED ? 1 : s == BST_INDETERMINATE ? 2 : 0;
}

// Like the VCL: a changed state runs the click handler.
void TForm1::SetCheckState(ui::Control* c, int state) {
    // Values from a damaged settings file become unchecked. State 2 is accepted only by the
    // three-state box, so chkText would turn a 2 into 0.
    if (state < 0 || state > 2 || (state == 2 && c->spec.kind != ui::Kind::CheckBox3)) state = 0;
    // An unchanged state does not run the handler, so restoring the default costs no refresh.
    if (CheckState(c) == state) return;
    SendMessageW(c->hwnd, BM_SETCHECK,
                 state == 1   ? BST_CHECKED
                 : state == 2 ? BST_INDETERMINATE
                              : BST_UNCHECKED,
                 0);
    // BM_SETCHECK does not produce a click notification, so the handler is called by hand.
    if (c->onClick) c->onClick();
}

// 0 normal, 1 minimized, 2 maximized, as stored under State.
int TForm1::WindowState() const {
    if (IsIconic(hwnd)) return 1;
    if (IsZoomed(hwnd)) return 2;
    return 0;
}

std::wstring TForm1::StyleName() const { return styles::ActiveName(); }

// Restores the settings into a window that exists but is not shown yet; FormShow applies the
// placement prepared here. FormDestroy writes the same keys, so a key renamed in one place has to
// be renamed in the other.
void TForm1::FormCreate() {
    // The size of WINDOWPLACEMENT: three UINTs (12), two POINTs (16) and a RECT (16).
    // SetWindowPlacement in FormShow fails without the right length.
    Placement.length = 44;  // 1
#ifdef _WIN64
    SetWindowTextW(hwnd, (std::wstring(kDesignCaption) + L" (x64)").c_str());  // 2
#endif
    FindSettingsFile();                       // 3
    const std::wstring dk = GetDisplayKey();  // 4
    // A file that is there but cannot be read (another program holds it open without
    // sharing) gives every setting its default; written at exit, those would replace what
    // the user stored. Say so once and leave the file alone.
    const std::wstring unreadable = SettingsFileReadProblem();
    // FormDestroy tests this flag before its first write.
    saveSettings_ = unreadable.empty();
    if (!saveSettings_)
        ui::ShowMessageBox(hwnd,
                           L"The settings file " + SettingsFile + L" cannot be read: " + unreadable +
                               L"\r\rThis run starts with the default settings and does not save them.",
                           ui::AppTitle(), MB_OK | MB_ICONWARNING);
    EnsureSettingsFile();                                                            // 5
    // A stored path wins; GetTcExe and GetTcIni supply the defaults. Both are called even when a
    // path is stored, as arguments are evaluated before the call.
    sTCExe->SetText(IniReadString(L"Paths", L"TCExe", GetTcExe()));                  // 6
    sTcIni->SetText(IniReadString(L"Paths", L"TCIni", GetTcIni()));                  // 7
    sFilename->SetText(IniReadString(L"Paths", L"TestFile", L""));                   // 8
    PluginErrorsWorkaround = IniReadInt(L"Opt", L"PluginErrorsWorkaround", 0) == 1;  // 9
    // Negative values become 0.
    CallTimeout = std::max(0, IniReadInt(L"Opt", L"CallTimeout", 30));
    ReevaluateOnChange = IniReadInt(L"Opt", L"ReevaluateOnChange", 1) != 0;
    ResumeAfterFatal = IniReadInt(L"Opt", L"ResumeAfterFatal", 1) != 0;
    // 10: the handle exists (and is registered for dropped files).
    StyleStep();  // 11 (app/Styles.cpp)

    // 12: bounds and state; each value outside its range gives way to its default
    RECT wr;
    GetWindowRect(hwnd, &wr);
    // A copy of the created window's rectangle, as wr is filled again below and the defaults are
    // still needed.
    const RECT def = wr;
    int left = IniReadInt(dk, L"Left", wr.left);
    int top = IniReadInt(dk, L"Top", wr.top);
    int width = IniReadInt(dk, L"Width", wr.right - wr.left);
    int height = IniReadInt(dk, L"Height", wr.bottom - wr.top);
    int state = IniReadInt(dk, L"State", WindowState());
    if (state != 2) state = 0;  // minimized (1) and unknown values start normal
    // The work area is taken from where the stored rectangle lies. A width or height of zero or
    // less is raised to 1 for this lookup, so the rectangle is never empty or inverted.
    const RECT work = WorkAreaNear({left, top, left + std::max(width, 1), top + std::max(height, 1)});
    // Size is settled before position, because the caption check below uses the final width. A
    // stored width of 10, or one wider than the work area, gives way to the created width.
    if (width < ui::Scale(kMinWindowW, dpi) || width > work.right - work.left) width = def.right - def.left;
    if (height < ui::Scale(kMinWindowH, dpi) || height > work.bottom - work.top)
        height = def.bottom - def.top;
    // Left and top fall back together; mixing one stored and one default coordinate could again
    // put the caption off the screen.
    if (!CaptionOnAMonitor({left, top, left + width, top + height}, dpi)) left = def.left, top = def.top;
    SetWindowPos(hwnd, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    // 13: the normal rectangle as the window now stands, and the state to show it in
    GetWindowRect(hwnd, &wr);
    Placement.flags = 0;
    // Nothing is shown here. FormShow hands this placement to SetWindowPlacement, which shows the
    // window maximized or normal.
    Placement.showCmd = state == 2 ? SW_SHOWMAXIMIZED : SW_SHOW;
    Placement.rcNormalPosition = wr;
    // 14-16: columns, plugin panel, font
    const int maxColumn = 2 * (work.right - work.left);
    // The upper limit is twice the work area's width, 3840 pixels on a 1920 pixel screen. A width
    // outside the range is skipped, so the column keeps the one it was created with. The marks
    // column is neither read nor stored.
    for (int i = 0; i < 4; ++i) {
        const int w = IniReadInt(dk, L"Column" + std::to_wstring(i) + L"W", ColumnWidth(i));
        if (w >= ui::Scale(kMinColumnW, dpi) && w <= maxColumn) SetColumnWidth(i, w);
    }
    RECT room;
    GetClientRect(Panel4->hwnd, &room);
    const int minPanel = ui::Scale(kMinPanelW, dpi);
    const int tab = IniReadInt(dk, L"TabWidth", Panel5->Width());
    // Read after the window got its size, so room is the space really available. With a minimum of
    // 30 pixels and 581 in the parent, widths from 30 to 521 are taken. The inner max keeps the
    // range from turning empty in a narrow window.
    if (tab >= minPanel && tab <= std::max<int>(minPanel, room.right - 2 * minPanel)) Panel5->SetWidth(tab);
    const int points = IniReadInt(dk, L"FontSize", FontSizePoints());
    if (points >= kMinFontPoints && points <= kMaxFontPoints) SetFontSizePoints(points);
    // 17-18: the option check boxes (their click runs RefreshFields, which finds no plugin yet)
    SetCheckState(chkText, IniReadInt(L"Opt", L"ShowText", 0) == 1 ? 1 : 0);
    // SetCheckState sorts out values other than 0, 1 and 2.
    SetCheckState(chkFloatFieldShowText, IniReadInt(L"Opt", L"FloatFieldShowText", 0));
    // 19: the first command-line argument
    if (!args_.empty()) sFilename->SetText(args_[0]);
}

// Finishes what needs the controls in place, and does so once: later calls return at the flag, so
// hiding and showing the window again does not reload the plugin list.
void TForm1::FormShow() {
    if (showDone_) return;
    showDone_ = true;
    SetListSorted(IniReadInt(L"Opt", L"PluginsSorted", 0) == 1);  // 1
    UpdateSortCaption();                                          // 2
    // 3: the header above the plugin list matches the field list's column header
    HWND hdr = ListView_GetHeader(ListView1->hwnd);
    RECT r{};
    if (hdr) GetWindowRect(hdr, &r);
    // If the field list has no header, r stays empty and the plugin list's header keeps its
    // designed height.
    if (!IsRectEmpty(&r)) {
        // The docked height is changed and the panel laid out again, so the list box below moves
        // down with it.
        HeaderControl1->dockSize = (r.bottom - r.top) + GetSystemMetricsForDpi(SM_CYBORDER, dpi);
        Layout(Panel5);
    }
    // The sort order was set above, so the list is loaded in the order the user left it. With
    // PluginErrorsWorkaround on it gets false, and the fields are refreshed in FormActivate.
    LoadPluginList(!PluginErrorsWorkaround);  // 4
    SetWindowPlacement(hwnd, &Placement);     // 5
    SetFocus(ListView1->hwnd);                // at start the field list has the focus
}

// The counterpart of the LoadPluginList call in FormShow: with the workaround on, the first
// refresh waits until the window is activated. It happens once, not on each return to the window.
void TForm1::FormActivate() {
    if (activateDone_) return;
    activateDone_ = true;
    if (PluginErrorsWorkaround) RefreshFields();
}

void TForm1::FormDestroy() {
    if (fields_) fields_->Stop();
    if (!saveSettings_) return;  // the stored settings could not be read: keep them
    Placement.length = sizeof(WINDOWPLACEMENT);
    GetWindowPlacement(hwnd, &Placement);  // 1
    // 2
    IniWriteString(L"Paths", L"TCExe", sTCExe->Text());
    IniWriteString(L"Paths", L"TCIni", sTcIni->Text());
    IniWriteString(L"Paths", L"TestFile", GetTestFile());
    // 3
    const RECT& n = Placement.rcNormalPosition;
    IniWriteInt(GetDisplayKey(), L"Left", n.left);
    IniWriteInt(GetDisplayKey(), L"Top", n.top);
    IniWriteInt(GetDisplayKey(), L"Width", n.right - n.left);
    IniWriteInt(GetDisplayKey(), L"Height", n.bottom - n.top);
    IniWriteInt(GetDisplayKey(), L"State", WindowState());
    // 4
    for (int i = 0; i < 4; ++i)
        IniWriteInt(GetDisplayKey(), L"Column" + std::to_wstring(i) + L"W", ColumnWidth(i));
    // 5
    IniWriteInt(L"Opt", L"ShowText", CheckState(chkText) == 1 ? 1 : 0);
    IniWriteInt(L"Opt", L"FloatFieldShowText", CheckState(chkFloatFieldShowText));
    // 6
    IniWriteInt(GetDisplayKey(), L"TabWidth", Panel5->Width());
    IniWriteInt(GetDisplayKey(), L"FontSize", FontSizePoints());
    // 7
    IniWriteInt(L"Opt", L"PluginsSorted", plugins_->Sorted() ? 1 : 0);
    // 8
    if (ListItemIndex() >= 0) IniWriteString(L"Window", L"TabS", ListItem(ListItemIndex()));
    // 9
    IniWriteString(L"Window", L"Style", StyleName());
}

void TForm1::KeyDown(WPARAM vk) {
    // GetKeyState sets the high bit of its short while a key is down, which makes the value
    // negative.
    FormKeyDown(vk, GetKeyState(VK_CONTROL) < 0, GetKeyState(VK_SHIFT) < 0, GetKeyState(VK_MENU) < 0);
}

void TForm1::FormKeyDown(WPARAM key, bool ctrl, bool shift, bool alt) {
    if (key == VK_ESCAPE) Close();
    if (key == 'A' && ctrl && !shift && !alt) fields_->SelectAll();
    if (key == VK_RETURN) ListView1DblClick();
    if (key == VK_F5) RefreshFields();  // the selected plugin again, its rows marked
}

void TForm1::WMDropFiles(HDROP drop) {
    // The index 0xFFFFFFFF asks for the number of files instead of a name.
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    if (count > 0) {
        std::wstring name(3301, L'\0');
        // Only the first of several dropped files is used. The returned length leaves out the
        // terminator, so the resize below gives the exact path, up to 3300 characters.
        UINT n = DragQueryFileW(drop, 0, name.data(), 3301);
        name.resize(n);
        if (FileOrFolderExists(name)) {
            sFilename->SetText(name);
            RefreshFields();
        }
    }
    // Reached on every path, since the drop handle's memory belongs to this handler; an early
    // return added above would leak it.
    DragFinish(drop);
}

void TForm1::btnBrowseClick() {
    const std::wstring current = sFilename->Text();
    const std::wstring ext = ExtensionOf(current);
    ui::OpenDialogRequest r;
    r.owner = hwnd;
    // The filter is made of pairs, a description and a pattern. For "C:\a.txt" it reads
    // "*.*|*.*|*.txt|*.txt", with all files first; without an extension only the first pair is
    // left.
    r.filter = ext.empty() ? L"*.*|*.*" : L"*.*|*.*|*" + ext + L"|*" + ext;
    r.initialDir = FolderOf(current);
    std::wstring chosen;
    // A cancelled dialog leaves the edit and the field list untouched.
    if (!ui::OpenFile(r, chosen)) return;
    sFilename->SetText(chosen);
    RefreshFields();
}

void TForm1::btnBrowseExeClick() {
    ui::OpenDialogRequest r;
    r.owner = hwnd;
    r.filter = L"*.exe|*.exe";
    r.initialDir = FolderOf(sTCExe->Text());
    std::wstring chosen;
    if (!ui::OpenFile(r, chosen)) return;
    sTCExe->SetText(chosen);
    // The plugin list depends on the host's paths, so it is loaded again at once, as after a new
    // configuration file in btnBrowseIniClick.
    LoadPluginList(true);
}

void TForm1::btnBrowseIniClick() {
    ui::OpenDialogRequest r;
    r.owner = hwnd;
    r.filter = L"*.ini|*.ini";
    r.initialDir = FolderOf(sTcIni->Text());
    std::wstring chosen;
    if (!ui::OpenFile(r, chosen)) return;
    sTcIni->SetText(chosen);
    LoadPluginList(true);
}

void TForm1::ListView1Resize() {
    // The labels may not be there yet when the list view is first resized.
    if (!Label3 || !Label1) return;
    int left = ListView1->Left();
    const int minLeft = Label1->Left() + Label1->Width() + 5;
    // Label3 follows the field list's left edge but stops short of Label1. If Label1 starts at 8
    // and is 50 wide, the limit is 63: with the list at 40 the label stays at 63, with the list at
    // 108 it moves to 108.
    if (left < minLeft) left = minLeft;
    // Moves the label only when its place changes, which avoids needless repainting while the
    // splitter is dragged.
    if (Label3->Left() != left) Label3->SetLeft(left);
}

// ---- The plugin list ----

void TForm1::LoadPluginList(bool refresh) {
    if (!plugins_->Load(ExpandAppPath(sTCExe->Text()), ExpandAppPath(sTcIni->Text()))) return;
    MarkRejectedPlugins();
    SelectByText(IniReadString(L"Window", L"TabS", L""));
    if (refresh) RefreshFields();
}

void TForm1::HeaderControl1SectionClick(int section) {
    if (section != 0) return;
    if (plugins_->Sorted())
        mnPluginListUnSort->Click();
    else
        mnPluginListSort->Click();
}

void TForm1::popupPluginListPopup() {
    const bool any = ListCount() > 0, selected = ListItemIndex() >= 0;
    mnPluginListSort->SetEnabled(any);
    mnPluginListUnSort->SetEnabled(any);
    mnGotoFile->SetEnabled(selected);
    mnInfo->SetEnabled(selected);
    mnExports->SetEnabled(selected);
    mnCheck->SetEnabled(selected && !GetTestFile().empty());
    mnCompareBuilds->SetEnabled(selected && !GetTestFile().empty() && FileExists(OtherBuild(GetSelectedPlugin())));
    CheckMenuItem(popupPluginList.handle(), idmnInProcess,
                  MF_BYCOMMAND | (InProcess ? MF_CHECKED : MF_UNCHECKED));
    CheckMenuItem(popupPluginList.handle(), idmnReevaluate,
                  MF_BYCOMMAND | (ReevaluateOnChange ? MF_CHECKED : MF_UNCHECKED));
    mnOutput->SetCaption(Output().MenuCaption());
}

// Watching the plugin and the test file for changes on disk (or no longer), stored at once.
void TForm1::mnReevaluateClick() {
    ReevaluateOnChange = !ReevaluateOnChange;
    if (saveSettings_) IniWriteInt(L"Opt", L"ReevaluateOnChange", ReevaluateOnChange ? 1 : 0);
    if (ReevaluateOnChange && !GetTestFile().empty() && !GetSelectedPlugin().empty())
        reeval_->Evaluating({GetSelectedPlugin(), GetTestFile()});
    else
        reeval_->Stop();
    CheckMenuItem(popupPluginList.handle(), idmnReevaluate,
                  MF_BYCOMMAND | (ReevaluateOnChange ? MF_CHECKED : MF_UNCHECKED));
}

// The "Plugin output" window, made on first use and kept.
void TForm1::mnOutputClick() {
    output_->Show(hwnd);
    mnOutput->SetCaption(Output().MenuCaption());
}

// Back to the evaluation in this process (or away from it), stored at once.
void TForm1::mnInProcessClick() {
    InProcess = !InProcess;
    if (saveSettings_) IniWriteInt(L"Opt", L"InProcess", InProcess ? 1 : 0);
    SetEvalSpareProcess(!InProcess);
    CheckMenuItem(popupPluginList.handle(), idmnInProcess,
                  MF_BYCOMMAND | (InProcess ? MF_CHECKED : MF_UNCHECKED));
}

// The one source of the "Exports..." report: what the host finds in the library, the same
// report as "vexlorc exports". The plugin is loaded in the evaluation process like every
// evaluation (in this process with [Opt] InProcess=1, on the report window's worker thread),
// and told of the same settings file as for an evaluation; each exception is told as it
// happens (the window shows it through ShowPluginError), and so is a call that ended the
// evaluation process or hung, after which the report shows what came before it.
PluginCapabilities TForm1::QueryExports(const ExportsQuery& query,
                                        const std::function<void(const std::wstring&)>& exception, HANDLE stop) {
    if (query.inProcess) return QueryPluginCapabilities(query.plugin, query.ini, query.errorsWorkaround, exception);
    ExportsEvents events;
    events.exception = exception;
    const ExportsRun run = QueryPluginCapabilitiesInChild(query.plugin, query.ini, query.errorsWorkaround, events,
                                                          stop, query.callTimeout);
    if (!run.fatal.empty()) exception(run.fatal);
    if (!run.warning.empty()) exception(L"Warning: " + run.warning);
    return run.caps;
}

// The report in a window of its own, asked for off the window's thread.
void TForm1::mnExportsClick() {
    TPluginData* p = SelectedEntry();
    if (!p) return;
    exports_->Show(hwnd, plugins_->SelectedText(),
                   {p->fn, GetContPlugIni(), PluginErrorsWorkaround, InProcess, CallTimeout});
}

// The selected plugin checked on the test file the way the host calls it, in the
// evaluation process; the report in a window of its own, which stays responsive meanwhile.
void TForm1::mnCheckClick() {
    TPluginData* p = SelectedEntry();
    if (!p || GetTestFile().empty()) return;
    check::CheckRequest request;
    request.plugin = p->fn;
    request.testFile = GetTestFile();
    request.ini = GetContPlugIni();
    request.timeoutSeconds = CallTimeout;
    ShowCheck(hwnd, plugins_->SelectedText(), request);
}

// The plugin's other build: the registered 32-bit library for the x64 window's companion,
// the companion for the x86 window's library.
std::wstring TForm1::OtherBuild(const std::wstring& plugin) {
    const PluginBuilds builds = BuildsOf(plugin);
    return plugin == builds.x64 ? builds.x86 : builds.x64;
}

// The selected plugin's rows marked where its other build answers otherwise (the x64 window
// evaluates the 32-bit build through the x86 evaluation program beside it).
void TForm1::mnCompareBuildsClick() {
    const std::wstring plugin = GetSelectedPlugin(), other = OtherBuild(plugin);
    if (plugin.empty() || GetTestFile().empty()) return;
    if (const std::wstring why = CannotEvaluate(other); !why.empty()) {
        ShowPluginError(L"Compare with the other build: " + why);
        return;
    }
    const EvalRequest request = FieldsRequest(-1, CheckState(chkText) == 1);
    Output().Begin(request.PluginPath, request.TestFileName);
    reeval_->Stop();  // a change on disk would mark against this run, no longer the other build
    const EvalResult result = fields_->CompareBuilds(request, other, InProcess);
    if (result.status.outcome == EvalStatus::NotLoaded)
        ShowPluginError(L"Compare with the other build: cannot load \"" + other + L"\": " +
                        SystemMessage(result.status.loadError, other));
    else if (result.status.outcome == EvalStatus::MissingExport)
        ShowPluginError(L"Compare with the other build: \"" + other + L"\" does not export " +
                        result.status.missingExport);
    else if (result.end == EvalResult::Finished && ReevaluateOnChange)
        reeval_->Evaluating({request.PluginPath, request.TestFileName});
}

// ---- The field list ----

std::wstring TForm1::GetContPlugIni() const {
    const std::wstring ini = ExpandAppPath(sTcIni->Text());
    const size_t cut = ini.find_last_of(L"\\:");
    return (cut == std::wstring::npos ? std::wstring() : ini.substr(0, cut + 1)) + L"ContPlug.ini";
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
    r.ResumeAfterFatal = ResumeAfterFatal;
    return r;
}

// A new evaluation stops the one that runs: another plugin, test file or option.
void TForm1::RefreshFields() {
    MarkRejectedPlugins();  // the test file may have changed
    if (GetTestFile().empty() || GetSelectedPlugin().empty()) return;
    const EvalRequest request = FieldsRequest(-1, CheckState(chkText) == 1);
    Output().Begin(request.PluginPath, request.TestFileName);
    if (ReevaluateOnChange)
        reeval_->Evaluating({request.PluginPath, request.TestFileName});
    else
        reeval_->Stop();
    fields_->Evaluate(request, InProcess);
}

// The selected row's whole value in the value window (made on first use and kept); a
// full-text field is read in full for it.
void TForm1::ListView1DblClick() {
    ++dblClickCount;
    const int row = fields_->SelectedRow();
    if (row < 0) return;
    if (!memo_)
        memo_ = std::make_unique<TFormMemo>(
            TFormMemo::Callbacks{[this](const std::wstring& message) { ShowPluginError(message); },
                                 [this](const std::wstring& line) { Output().Add(line); }});
    const std::wstring name = RowText(row, 0), unit = RowText(row, 1), type = RowText(row, 2);
    const std::wstring index = RowText(row, 4);
    if (!index.empty()) {  // the one full-text field, read in full
        Output().Begin(GetSelectedPlugin(), GetTestFile());
        memo_->ShowFullText(hwnd, name, unit, type, FieldsRequest(_wtoi(index.c_str()), true), InProcess);
    } else {
        memo_->ShowValue(hwnd, name, unit, type, RowText(row, 3));
    }
}

// ---- The style box: the style step of FormCreate and the style switch ----

void TForm1::StyleStep() {
    HWND box = comboStyle->hwnd;
    SendMessageW(box, CB_RESETCONTENT, 0, 0);
    try {
        std::vector<std::wstring> names = styles::Names();
        for (const auto& n : names)
            SendMessageW(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(n.c_str()));  // 1
        std::stable_sort(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) {
            return CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.c_str(), -1, b.c_str(), -1) ==
                   CSTR_LESS_THAN;
        });
        SendMessageW(box, CB_RESETCONTENT, 0, 0);  // switched to sorted
        for (const auto& n : names) SendMessageW(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(n.c_str()));
        const std::wstring s = IniReadString(L"Window", L"Style", L"");  // 2
        if (s.empty() && IsDarkThemePreferred())
            styles::SetStyle(L"Windows10 SlateGray", false);  // 3
        else
            styles::SetStyle(s, false);
        const std::wstring active = styles::ActiveName();  // 4
        SendMessageW(box, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
        for (size_t i = 0; i < names.size(); ++i)
            if (SameTextAscii(names[i], active)) SendMessageW(box, CB_SETCURSEL, i, 0);
        ShowWindow(box, names.size() > 1 ? SW_SHOWNA : SW_HIDE);  // 5
    } catch (...) {
        // absorbed: the entries so far stay, the box keeps its designed visibility
    }
}

void TForm1::comboStyleChange() {
    const int index = ListItemIndex();  // 1
    Placement.length = sizeof(WINDOWPLACEMENT);
    GetWindowPlacement(hwnd, &Placement);  // 2
    const LRESULT sel = SendMessageW(comboStyle->hwnd, CB_GETCURSEL, 0, 0);
    if (sel >= 0) {
        const LRESULT n = SendMessageW(comboStyle->hwnd, CB_GETLBTEXTLEN, static_cast<WPARAM>(sel), 0);
        std::wstring name(static_cast<size_t>(std::max<LRESULT>(n, 0)) + 1, L'\0');
        SendMessageW(comboStyle->hwnd, CB_GETLBTEXT, static_cast<WPARAM>(sel),
                     reinterpret_cast<LPARAM>(name.data()));
        name.resize(wcslen(name.c_str()));
        styles::SetStyle(name, true);  // 3
    }
    SetWindowPlacement(hwnd, &Placement);  // 4
    SetFocus(hwnd);                        // 5: no active control
    SetListItemIndex(index);               // 6: no evaluation
}
