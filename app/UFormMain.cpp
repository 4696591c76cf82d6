// The main window: control table, lifecycle with the settings, keys, dropped
// files and the browse buttons.
#include "app/UFormMain.h"

#include <shellapi.h>

#include <algorithm>

#include "app/Styles.h"
#include "plugin/wdxProc.h"
#include "settings/IniFile.h"
#include "views/EvalRunner.h"
#include "views/ReevalWatch.h"
#include "views/FieldList.h"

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

bool FileOrFolderExists(const std::wstring& p) {
    return GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The folder part of a path, without its trailing '\' (VCL ExtractFileDir).
std::wstring FolderOf(const std::wstring& p) {
    size_t i = p.find_last_of(L"\\:");
    if (i == std::wstring::npos) return {};
    if (p[i] == L'\\' && i > 0 && p[i - 1] != L':') return p.substr(0, i);
    return p.substr(0, i + 1);
}

// From the last dot of the file name on, the dot included; empty without one.
std::wstring ExtensionOf(const std::wstring& p) {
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
constexpr int kMarkColumnW = 18;                     // one mark, "+", "~" or "-"
constexpr int kMinPanelW = 30;                       // the splitter's own limit, on both sides
constexpr int kMinFontPoints = 6, kMaxFontPoints = 10;

RECT WorkAreaNear(const RECT& r) {
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    GetMonitorInfoW(MonitorFromRect(&r, MONITOR_DEFAULTTONEAREST), &mi);
    return mi.rcWork;
}

struct CaptionProbe {
    RECT band;
    int minW, minH;
    bool found;
};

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
    p.minW = std::min<int>(r.right - r.left, ui::Scale(100, dpi));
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
    ShowWindow(btnStop->hwnd, SW_HIDE);

    // header: one auto-sized section
    HDITEMW hi{};
    hi.mask = HDI_TEXT | HDI_WIDTH | HDI_FORMAT;
    hi.pszText = const_cast<wchar_t*>(L"Unsorted");
    hi.cxy = HeaderControl1->Width();
    hi.fmt = HDF_LEFT | HDF_STRING;
    Header_InsertItem(HeaderControl1->hwnd, 0, &hi);
    HeaderControl1->onResize = [this] {
        HDITEMW w{};
        w.mask = HDI_WIDTH;
        w.cxy = HeaderControl1->Width();
        Header_SetItem(HeaderControl1->hwnd, 0, &w);
    };
    HeaderControl1->onNotify = [this](NMHDR* n) -> LRESULT {
        if (n->code == HDN_ITEMCLICKW || n->code == HDN_ITEMCLICKA)
            HeaderControl1SectionClick(reinterpret_cast<NMHEADERW*>(n)->iItem);
        return 0;
    };
    SendMessageW(ListBox1->hwnd, LB_SETITEMHEIGHT, 0, ui::Scale(13, dpi));

    // the field list's columns, at design scale; then the narrow column of the marks, shown first
    ui::AddColumns(ListView1, {{L"Field name", 120}, {L"Unit", 110}, {L"Type", 110}, {L"Value", 236}});
    {
        LVCOLUMNW col{};
        col.mask = LVCF_WIDTH | LVCF_SUBITEM | LVCF_FMT;
        col.fmt = LVCFMT_CENTER;
        col.cx = ui::Scale(kMarkColumnW, dpi);
        col.iSubItem = ListViewTarget::MarkColumn;
        ListView_InsertColumn(ListView1->hwnd, ListViewTarget::MarkColumn, &col);
        int order[] = {4, 0, 1, 2, 3};
        ListView_SetColumnOrderArray(ListView1->hwnd, 5, order);
    }
    target_ = std::make_unique<ListViewTarget>(ListView1->hwnd);
    ListView1->rowRole = [this](int row) {
        switch (target_->Mark(row)) {
            case RowChange::Added:
                return ui::RowRole::Added;
            case RowChange::Changed:
                return ui::RowRole::Changed;
            case RowChange::Gone:
                return ui::RowRole::Gone;
            default:
                return ui::RowRole::Plain;
        }
    };
    reeval_ = std::make_unique<ReevalWatch>([this] {
        if (ReevaluateOnChange) RefreshFields();
    });
    runner_ = std::make_unique<EvalRunner>(
        EvalRunner::Callbacks{[this](const FieldRow& row, const RowInfo& info) {
                                  // the list view learns the row count once per batch of rows
                                  if (!rowBatch_)
                                      rowBatch_ = std::make_unique<ListViewTarget::Batch>(*target_);
                                  target_->AppendRowInfo(row.caption, row.subItems, info);
                              },
                              [this](const std::wstring& message) { ShowPluginError(message); },
                              [this](const std::wstring& call, const std::wstring& field, int seconds) {
                                  ShowWaiting(call, field, seconds);
                              },
                              [this](const EvalResult& result) {
                                  rowBatch_.reset();
                                  lastStatus_ = result.status;
                                  // a library that could not be loaded (half written) marks nothing
                                  target_->EndRun(result.status.outcome != EvalStatus::NotLoaded &&
                                                  result.status.outcome != EvalStatus::MissingExport);
                                  reeval_->Evaluated(GetTestFile());
                                  if (result.end == EvalResult::Finished)
                                      ShowFieldsCaption(result.status, GetSelectedPlugin());
                                  if (!result.warning.empty()) ShowPluginError(result.warning);
                              },
                              [this] {
                                  rowBatch_.reset();
                                  target_->Show();
                              },
                              [this](const std::wstring& line) { output_.Add(line); }});

    // popup menus
    mnuCopy1 = PopupMenu1.Add(idmnuCopy1, L"Copy field name", [this] { mnuCopy1Click(); });
    mnuCopy2 = PopupMenu1.Add(idmnuCopy2, L"Copy field value", [this] { mnuCopy2Click(); });
    mnuCopy3 = PopupMenu1.Add(idmnuCopy3, L"Copy field name/value", [this] { mnuCopy3Click(); });
    mnPluginListSort = popupPluginList.Add(idmnPluginListSort, L"Sort", [this] { mnPluginListSortClick(); });
    mnPluginListUnSort =
        popupPluginList.Add(idmnPluginListUnSort, L"Unsort", [this] { mnPluginListUnSortClick(); });
    mnInfo = popupPluginList.Add(idmnInfo, L"Info...", [this] { mnInfoClick(); });
    mnExports = popupPluginList.Add(idmnExports, L"Exports...", [this] { mnExportsClick(); });
    mnCheck = popupPluginList.Add(idmnCheck, L"Check...", [this] { mnCheckClick(); });
    mnGotoFile = popupPluginList.Add(idmnGotoFile, L"Go to file", [this] { mnGotoFileClick(); });
    mnInProcess =
        popupPluginList.Add(idmnInProcess, L"Evaluate in this process", [this] { mnInProcessClick(); });
    mnReevaluate =
        popupPluginList.Add(idmnReevaluate, L"Re-evaluate on change", [this] { mnReevaluateClick(); });
    mnOutput = popupPluginList.Add(idmnOutput, output_.MenuCaption(), [this] { mnOutputClick(); });
    popupPluginList.onPopup = [this] { popupPluginListPopup(); };
    AddMenu(&PopupMenu1);
    AddMenu(&popupPluginList);
    ListView1->popup = &PopupMenu1;
    ListBox1->popup = &popupPluginList;

    // events
    btnBrowse->onClick = [this] { btnBrowseClick(); };
    btnBrowseExe->onClick = [this] { btnBrowseExeClick(); };
    btnBrowseIni->onClick = [this] { btnBrowseIniClick(); };
    btnClose->onClick = [this] { btnCloseClick(); };
    btnStop->onClick = [this] { btnStopClick(); };
    chkText->onClick = [this] { chkTextClick(); };
    chkFloatFieldShowText->onClick = [this] { chkTextClick(); };
    comboStyle->onClick = [this] { comboStyleChange(); };
    ListBox1->onClick = [this] { ListChange(); };
    ListBox1->itemDimmed = [this](int item) { return PluginDimmed(item); };
    ListBox1->itemTip = [this](int item) { return PluginTip(item); };
    ListView1->onResize = [this] { ListView1Resize(); };
    ListView1->onNotify = [this](NMHDR* n) -> LRESULT {
        if (n->code == LVN_GETDISPINFOW) target_->GetDispInfo(reinterpret_cast<NMLVDISPINFOW*>(n));
        if (n->code == LVN_ODFINDITEMW) return target_->FindItem(reinterpret_cast<NMLVFINDITEMW*>(n));
        if (n->code == NM_DBLCLK) ListView1DblClick();
        return 0;
    };

    FormCreate();
}

TForm1::~TForm1() {
    reeval_.reset();
    runner_.reset();  // ends a running evaluation before the window goes
    outputForm_.reset();
    SetEvalSpareProcess(false);
    if (hwnd) Destroy();
    if (Form1 == this) Form1 = nullptr;
}

// The modal error box of a plugin exception, or of an evaluation cut short.
void TForm1::ShowPluginError(const std::wstring& message) {
    ui::ShowMessageBox(hwnd, message, ui::AppTitle(), MB_OK | MB_ICONERROR);
}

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

int TForm1::CheckState(ui::Control* c) const {
    LRESULT s = SendMessageW(c->hwnd, BM_GETCHECK, 0, 0);
    return s == BST_CHECKED ? 1 : s == BST_INDETERMINATE ? 2 : 0;
}

// Like the VCL: a changed state runs the click handler.
void TForm1::SetCheckState(ui::Control* c, int state) {
    if (state < 0 || state > 2 || (state == 2 && c->spec.kind != ui::Kind::CheckBox3)) state = 0;
    if (CheckState(c) == state) return;
    SendMessageW(c->hwnd, BM_SETCHECK,
                 state == 1   ? BST_CHECKED
                 : state == 2 ? BST_INDETERMINATE
                              : BST_UNCHECKED,
                 0);
    if (c->onClick) c->onClick();
}

int TForm1::WindowState() const {
    if (IsIconic(hwnd)) return 1;
    if (IsZoomed(hwnd)) return 2;
    return 0;
}

std::wstring TForm1::StyleName() const { return styles::ActiveName(); }

void TForm1::FormCreate() {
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
    saveSettings_ = unreadable.empty();
    if (!saveSettings_)
        ui::ShowMessageBox(hwnd,
                           L"The settings file " + SettingsFile + L" cannot be read: " + unreadable +
                               L"\r\rThis run starts with the default settings and does not save them.",
                           ui::AppTitle(), MB_OK | MB_ICONWARNING);
    EnsureSettingsFile();                                                            // 5
    sTCExe->SetText(IniReadString(L"Paths", L"TCExe", GetTcExe()));                  // 6
    sTcIni->SetText(IniReadString(L"Paths", L"TCIni", GetTcIni()));                  // 7
    sFilename->SetText(IniReadString(L"Paths", L"TestFile", L""));                   // 8
    PluginErrorsWorkaround = IniReadInt(L"Opt", L"PluginErrorsWorkaround", 0) == 1;  // 9
    CallTimeout = std::max(0, IniReadInt(L"Opt", L"CallTimeout", 30));
    ReevaluateOnChange = IniReadInt(L"Opt", L"ReevaluateOnChange", 1) != 0;
    ResumeAfterFatal = IniReadInt(L"Opt", L"ResumeAfterFatal", 1) != 0;
    // 10: the handle exists (and is registered for dropped files).
    StyleStep();  // 11 (app/Styles.cpp)

    // 12: bounds and state; each value outside its range gives way to its default
    RECT wr;
    GetWindowRect(hwnd, &wr);
    const RECT def = wr;
    int left = IniReadInt(dk, L"Left", wr.left);
    int top = IniReadInt(dk, L"Top", wr.top);
    int width = IniReadInt(dk, L"Width", wr.right - wr.left);
    int height = IniReadInt(dk, L"Height", wr.bottom - wr.top);
    int state = IniReadInt(dk, L"State", WindowState());
    if (state != 2) state = 0;  // minimized (1) and unknown values start normal
    const RECT work = WorkAreaNear({left, top, left + std::max(width, 1), top + std::max(height, 1)});
    if (width < ui::Scale(kMinWindowW, dpi) || width > work.right - work.left) width = def.right - def.left;
    if (height < ui::Scale(kMinWindowH, dpi) || height > work.bottom - work.top)
        height = def.bottom - def.top;
    if (!CaptionOnAMonitor({left, top, left + width, top + height}, dpi)) left = def.left, top = def.top;
    SetWindowPos(hwnd, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    // 13: the normal rectangle as the window now stands, and the state to show it in
    GetWindowRect(hwnd, &wr);
    Placement.flags = 0;
    Placement.showCmd = state == 2 ? SW_SHOWMAXIMIZED : SW_SHOW;
    Placement.rcNormalPosition = wr;
    // 14-16: columns, plugin panel, font
    const int maxColumn = 2 * (work.right - work.left);
    for (int i = 0; i < 4; ++i) {
        const int w = IniReadInt(dk, L"Column" + std::to_wstring(i) + L"W", ColumnWidth(i));
        if (w >= ui::Scale(kMinColumnW, dpi) && w <= maxColumn) SetColumnWidth(i, w);
    }
    RECT room;
    GetClientRect(Panel4->hwnd, &room);
    const int minPanel = ui::Scale(kMinPanelW, dpi);
    const int tab = IniReadInt(dk, L"TabWidth", Panel5->Width());
    if (tab >= minPanel && tab <= std::max<int>(minPanel, room.right - 2 * minPanel)) Panel5->SetWidth(tab);
    const int points = IniReadInt(dk, L"FontSize", FontSizePoints());
    if (points >= kMinFontPoints && points <= kMaxFontPoints) SetFontSizePoints(points);
    // 17-18: the option check boxes (their click runs RefreshFields, which finds no plugin yet)
    SetCheckState(chkText, IniReadInt(L"Opt", L"ShowText", 0) == 1 ? 1 : 0);
    SetCheckState(chkFloatFieldShowText, IniReadInt(L"Opt", L"FloatFieldShowText", 0));
    // 19: the first command-line argument
    if (!args_.empty()) sFilename->SetText(args_[0]);
}

void TForm1::FormShow() {
    if (showDone_) return;
    showDone_ = true;
    SetListSorted(IniReadInt(L"Opt", L"PluginsSorted", 0) == 1);  // 1
    UpdateSortCaption();                                          // 2
    // 3: the header above the plugin list matches the field list's column header
    HWND hdr = ListView_GetHeader(ListView1->hwnd);
    RECT r{};
    if (hdr) GetWindowRect(hdr, &r);
    if (!IsRectEmpty(&r)) {
        HeaderControl1->dockSize = (r.bottom - r.top) + GetSystemMetricsForDpi(SM_CYBORDER, dpi);
        Layout(Panel5);
    }
    LoadPluginList(!PluginErrorsWorkaround);  // 4
    SetWindowPlacement(hwnd, &Placement);     // 5
    SetFocus(ListView1->hwnd);                // at start the field list has the focus
}

void TForm1::FormActivate() {
    if (activateDone_) return;
    activateDone_ = true;
    if (PluginErrorsWorkaround) RefreshFields();
}

void TForm1::FormDestroy() {
    if (runner_) runner_->Stop();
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
    IniWriteInt(L"Opt", L"PluginsSorted", listSorted ? 1 : 0);
    // 8
    if (ListItemIndex() >= 0) IniWriteString(L"Window", L"TabS", ListItem(ListItemIndex()));
    // 9
    IniWriteString(L"Window", L"Style", StyleName());
}

void TForm1::KeyDown(WPARAM vk) {
    FormKeyDown(vk, GetKeyState(VK_CONTROL) < 0, GetKeyState(VK_SHIFT) < 0, GetKeyState(VK_MENU) < 0);
}

void TForm1::FormKeyDown(WPARAM key, bool ctrl, bool shift, bool alt) {
    if (key == VK_ESCAPE) Close();
    if (key == 'A' && ctrl && !shift && !alt)
        ListView_SetItemState(ListView1->hwnd, -1, LVIS_SELECTED, LVIS_SELECTED);
    if (key == VK_RETURN) ListView1DblClick();
    if (key == VK_F5) RefreshFields();  // the selected plugin again, its rows marked
}

void TForm1::WMDropFiles(HDROP drop) {
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    if (count > 0) {
        std::wstring name(3301, L'\0');
        UINT n = DragQueryFileW(drop, 0, name.data(), 3301);
        name.resize(n);
        if (FileOrFolderExists(name)) {
            sFilename->SetText(name);
            RefreshFields();
        }
    }
    DragFinish(drop);
}

void TForm1::btnBrowseClick() {
    const std::wstring current = sFilename->Text();
    const std::wstring ext = ExtensionOf(current);
    ui::OpenDialogRequest r;
    r.owner = hwnd;
    r.filter = ext.empty() ? L"*.*|*.*" : L"*.*|*.*|*" + ext + L"|*" + ext;
    r.initialDir = FolderOf(current);
    std::wstring chosen;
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
    if (!Label3 || !Label1) return;
    int left = ListView1->Left();
    const int minLeft = Label1->Left() + Label1->Width() + 5;
    if (left < minLeft) left = minLeft;
    if (Label3->Left() != left) Label3->SetLeft(left);
}
