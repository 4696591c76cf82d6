// In-process tests of the field value window and the visual styles:
// the real TForm1 and TFormMemo under Xvfb, driven with the messages a user's actions
// produce. The value window's modal loop runs for real; the test acts inside it through
// TFormMemo::ModalHook. The dark preference is read from the test prefix's registry.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "app/Styles.h"
#include "app/UFormMain.h"
#include "settings/IniFile.h"
#include "tests/test_support.h"
#include "ui/Theme.h"
#include "views/UFormMemo.h"

namespace {

const wchar_t* kPersonalize = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

std::wstring Registered(const std::wstring& name) { return ModuleDir() + L"..\\fixtures\\" + name + L".wdx"; }

// Also waits for the window's evaluation in the evaluation process to end (bounded).
void Pump(int rounds = 5) {
    for (int i = 0; i < rounds; ++i) {
        ui::ProcessMessages();
        Sleep(5);
    }
    const ULONGLONG start = GetTickCount64();
    while (Form1 && Form1->Evaluating() && GetTickCount64() - start < 30000) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        ui::ProcessMessages();
    }
}

// Waits (bounded, generously for a loaded machine) until the window is in the state asked
// for: maximized and covering the work area, or restored.
bool WaitForState(HWND hwnd, bool maximized) {
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        Pump(1);
        bool there = !IsIconic(hwnd) && (IsZoomed(hwnd) != FALSE) == maximized;
        if (there && maximized) {
            RECT work{}, r{};
            SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
            GetWindowRect(hwnd, &r);
            there = r.left <= work.left && r.top <= work.top && r.right >= work.right && r.bottom >= work.bottom;
        }
        if (there) return true;
        if (GetTickCount64() - start > 20000) return false;
    }
}

// The window's state in words, for a failure message.
std::string PlacementText(HWND hwnd) {
    WINDOWPLACEMENT wp{};
    wp.length = sizeof wp;
    GetWindowPlacement(hwnd, &wp);
    RECT r;
    GetWindowRect(hwnd, &r);
    char buf[200];
    std::snprintf(buf, sizeof buf, "zoomed %d iconic %d showCmd %u normal (%ld,%ld,%ld,%ld) now (%ld,%ld,%ld,%ld)",
                  IsZoomed(hwnd) ? 1 : 0, IsIconic(hwnd) ? 1 : 0, wp.showCmd, wp.rcNormalPosition.left,
                  wp.rcNormalPosition.top, wp.rcNormalPosition.right, wp.rcNormalPosition.bottom, r.left, r.top,
                  r.right, r.bottom);
    return buf;
}

std::wstring ReadIni(const std::wstring& file, const wchar_t* sec, const wchar_t* key) {
    wchar_t buf[5121];
    GetPrivateProfileStringW(sec, key, L"<missing>", buf, 5121, file.c_str());
    return buf;
}

void SetLightThemeValue(const BYTE* data, DWORD size, DWORD type) {  // nullptr: delete it
    HKEY k;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_CURRENT_USER, kPersonalize, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
        ERROR_SUCCESS);
    if (data)
        RegSetValueExW(k, L"AppsUseLightTheme", 0, type, data, size);
    else
        RegDeleteValueW(k, L"AppsUseLightTheme");
    RegCloseKey(k);
}
void SetLightTheme(DWORD v) { SetLightThemeValue(reinterpret_cast<const BYTE*>(&v), sizeof v, REG_DWORD); }

struct Seen {  // what a test saw inside the value window
    int opened = 0;
    std::wstring caption, label, count, text;
};

class MemoStyleTest : public ::testing::Test {
  protected:
    TempDir dir;
    std::unique_ptr<TForm1> form;
    std::wstring settings, hostExe, hostIni, sample;
    std::vector<std::wstring> boxes;
    Seen seen;
    std::function<void(TFormMemo&)> inside;  // runs inside the modal loop, before it closes

    void SetUp() override {
        ui::AppTitle() = L"WDX Vexlor";
        SetEnvironmentVariableW(L"COMMANDER_EXE", nullptr);
        settings = dir / L"vx.ini";
        WriteFileBytes(DefaultSettingsFile(), "[Paths]\r\nRedirectIni=" + Utf8(settings) + "\r\n");
        hostExe = dir / L"Totalcmd.exe";
        WriteFileBytes(hostExe, "MZ");
        hostIni = dir / L"wincmd.ini";
        sample = dir / L"sample.txt";
        WriteFileBytes(sample, "one\r\ntwo\r\n");
        WriteFileBytes(hostIni, "[ContentPlugins]\r\n0=" + Utf8(Registered(L"filefacts")) + "\r\n");
        ui::GetSeams().messageBox = [this](HWND, const std::wstring& t, const std::wstring&, UINT) {
            boxes.push_back(t);
            return IDOK;
        };
        TFormMemo::ModalHook() = [this](TFormMemo& m) {
            ++seen.opened;
            wchar_t cap[64];
            GetWindowTextW(m.hwnd, cap, 64);
            seen.caption = cap;
            seen.label = m.lblField->Text();
            seen.count = m.lblCharCount->Text();
            seen.text = m.MemoText();
            if (inside) inside(m);
            m.Close();
        };
        SetLightThemeValue(nullptr, 0, 0);
    }
    void TearDown() override {
        form.reset();
        TFormMemo::ModalHook() = nullptr;
        ui::ResetSeams();
        styles::ResetForTest();
        SetLightThemeValue(nullptr, 0, 0);
        DeleteFileW(DefaultSettingsFile().c_str());
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        }
    }
    void WriteSettings(const std::string& extra = "") {
        WriteFileBytes(settings, "[Paths]\r\nTCExe=" + Utf8(hostExe) + "\r\nTCIni=" + Utf8(hostIni) +
                                     "\r\nTestFile=" + Utf8(sample) + "\r\n[Window]\r\nTabS=filefacts\r\n" +
                                     extra);
    }
    void Open() {
        form = std::make_unique<TForm1>(std::vector<std::wstring>{});
        form->Show();
        Pump();
    }
    void Close() {
        form->Destroy();
        form.reset();
    }
    int Row(const std::wstring& field, const std::wstring& unit = L"") const {
        for (int r = 0; r < form->RowCount(); ++r)
            if (form->RowText(r, 0) == field && form->RowText(r, 1) == unit) return r;
        return -1;
    }
    void SelectRow(int row) {
        ListView_SetItemState(form->ListView1->hwnd, -1, 0, LVIS_SELECTED);
        ListView_SetItemState(form->ListView1->hwnd, row, LVIS_SELECTED, LVIS_SELECTED);
    }
    void DoubleClick() {  // NM_DBLCLK as the list view sends it
        NMITEMACTIVATE n{};
        n.hdr.hwndFrom = form->ListView1->hwnd;
        n.hdr.idFrom = idListView1;
        n.hdr.code = NM_DBLCLK;
        n.iItem = -1;
        SendMessageW(GetParent(form->ListView1->hwnd), WM_NOTIFY, idListView1, reinterpret_cast<LPARAM>(&n));
        Pump();
    }
    std::vector<std::wstring> ComboItems() const {
        std::vector<std::wstring> v;
        const int n = static_cast<int>(SendMessageW(form->comboStyle->hwnd, CB_GETCOUNT, 0, 0));
        for (int i = 0; i < n; ++i) {
            wchar_t b[128];
            SendMessageW(form->comboStyle->hwnd, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(b));
            v.emplace_back(b);
        }
        return v;
    }
    std::wstring ComboSelected() const {
        const LRESULT i = SendMessageW(form->comboStyle->hwnd, CB_GETCURSEL, 0, 0);
        if (i < 0) return L"<none>";
        return ComboItems()[static_cast<size_t>(i)];
    }
    void PickStyle(const std::wstring& name, bool pump = true) {  // a pick in the box: selection plus CBN_SELCHANGE
        auto items = ComboItems();
        auto it = std::find(items.begin(), items.end(), name);
        ASSERT_NE(it, items.end()) << Utf8(name);
        SetFocus(form->comboStyle->hwnd);
        SendMessageW(form->comboStyle->hwnd, CB_SETCURSEL, static_cast<WPARAM>(it - items.begin()), 0);
        SendMessageW(form->hwnd, WM_COMMAND, MAKEWPARAM(idcomboStyle, CBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(form->comboStyle->hwnd));
        if (pump) Pump();
    }
    // The colours a control gets from its parent's WM_CTLCOLOR* answer.
    COLORREF CtlTextColour(ui::Control* c, UINT msg) {
        HDC dc = CreateCompatibleDC(nullptr);
        SendMessageW(GetParent(c->hwnd), msg, reinterpret_cast<WPARAM>(dc),
                     reinterpret_cast<LPARAM>(c->hwnd));
        COLORREF t = GetTextColor(dc);
        DeleteDC(dc);
        return t;
    }
};

// ---- The field value window ----

TEST_F(MemoStyleTest, ValueWindowLabelLinesCountAndSettings) {
    WriteSettings();
    Open();
    const int name = Row(L"Name"), size = Row(L"Size", L"KB");
    ASSERT_GE(name, 0);
    ASSERT_GE(size, 0);
    SelectRow(name);
    DoubleClick();
    ASSERT_EQ(seen.opened, 1);
    EXPECT_EQ(seen.caption, L"Field value");
    EXPECT_EQ(seen.label, L"Name\r" + form->RowText(name, 2));  // no unit: name, then the type
    EXPECT_EQ(seen.text, form->RowText(name, 3));
    EXPECT_EQ(seen.text, L"sample.txt");
    EXPECT_EQ(seen.count, L"10");
    // the window: no minimize box, maximize box, smallest 300 x 300, centred, memo focused
    inside = [&](TFormMemo& m) {
        const LONG st = GetWindowLongW(m.hwnd, GWL_STYLE);
        EXPECT_FALSE(st & WS_MINIMIZEBOX);
        EXPECT_TRUE(st & WS_MAXIMIZEBOX);
        EXPECT_TRUE(st & WS_SYSMENU);
        MINMAXINFO mm{};
        SendMessageW(m.hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mm));
        EXPECT_EQ(mm.ptMinTrackSize.x, MulDiv(300, static_cast<int>(m.dpi), 96));
        EXPECT_EQ(mm.ptMinTrackSize.y, MulDiv(300, static_cast<int>(m.dpi), 96));
        EXPECT_EQ(GetFocus(), m.Memo1->hwnd);
        EXPECT_FALSE(IsWindowEnabled(form->hwnd));  // modal
        const LONG ms = GetWindowLongW(m.Memo1->hwnd, GWL_STYLE);
        EXPECT_TRUE(ms & ES_READONLY);
        EXPECT_TRUE(ms & ES_MULTILINE);
        EXPECT_TRUE((ms & WS_HSCROLL) && (ms & WS_VSCROLL));
        EXPECT_FALSE(m.WordWrap());
        EXPECT_EQ(m.Button1->Text(), L"Close");
        EXPECT_EQ(m.CheckBox1->Text(), L"Word Wrap");
        EXPECT_EQ(SendMessageW(m.CheckBox1->hwnd, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    };
    SelectRow(size);
    DoubleClick();
    ASSERT_EQ(seen.opened, 2);
    EXPECT_EQ(seen.label, L"Size.KB\r" + form->RowText(size, 2));  // name "." unit, CR, type
    EXPECT_EQ(seen.text, form->RowText(size, 3));
    EXPECT_EQ(seen.count, std::to_wstring(form->RowText(size, 3).size()));
    EXPECT_TRUE(IsWindowEnabled(form->hwnd));
    EXPECT_FALSE(IsWindowVisible(form->ValueWindow()->hwnd));  // hidden, kept
    TFormMemo* first = form->ValueWindow();
    // Enter anywhere in the main window opens the first selected row
    inside = nullptr;
    SelectRow(name);
    ListView_SetItemState(form->ListView1->hwnd, size, LVIS_SELECTED, LVIS_SELECTED);
    PostMessageW(form->sTCExe->hwnd, WM_KEYDOWN, VK_RETURN, 1);
    Pump();
    ASSERT_EQ(seen.opened, 3);
    EXPECT_EQ(seen.text, L"sample.txt");  // the lower of the two selected rows
    EXPECT_EQ(form->ValueWindow(), first);           // created once, reused
    // no selected row: nothing opens
    SelectRow(-1);
    ListView_SetItemState(form->ListView1->hwnd, -1, 0, LVIS_SELECTED);
    DoubleClick();
    EXPECT_EQ(seen.opened, 3);
}

TEST_F(MemoStyleTest, FullTextRowIsReadInFullWhileShowFulltextIsOff) {
    WriteFileBytes(sample, std::string("alpha\nbeta\rgamma\r\n\xC3\xA9t\xC3\xA9", 25));
    WriteSettings();
    Open();
    ASSERT_EQ(form->CheckState(form->chkText), 0);
    const int row = Row(L"Text preview");
    ASSERT_GE(row, 0);
    ASSERT_FALSE(form->RowText(row, 4).empty());  // a full-text row
    const std::wstring placeholder = form->RowText(row, 3);
    SelectRow(row);
    const int rows = form->RowCount();
    DoubleClick();
    ASSERT_EQ(seen.opened, 1);
    EXPECT_NE(seen.text, placeholder);
    // every line break of the plugin text is a line of the text box
    EXPECT_EQ(seen.text, L"alpha\r\nbeta\r\ngamma\r\n\u00e9t\u00e9");
    EXPECT_EQ(seen.count, std::to_wstring(seen.text.size()));  // UTF-16 code units, breaks included
    EXPECT_EQ(form->RowCount(), rows);                         // the list is not touched
    EXPECT_EQ(form->RowText(row, 3), placeholder);
}

TEST_F(MemoStyleTest, EmptyValueShowsEmptyTextAndCountZero) {
    sample = dir / L"noextension";
    WriteFileBytes(sample, "x");
    WriteSettings();
    Open();
    const int row = Row(L"Extension");
    ASSERT_GE(row, 0);
    ASSERT_EQ(form->RowText(row, 3), L"");
    SelectRow(Row(L"Name"));
    DoubleClick();  // some text first, so the count has to change back
    SelectRow(row);
    DoubleClick();
    EXPECT_EQ(seen.text, L"");
    EXPECT_EQ(seen.count, L"0");
}

TEST_F(MemoStyleTest, WordWrapToggleCarriesOverAndFontSwitchesTwice) {
    WriteSettings();
    Open();
    SelectRow(Row(L"Name"));
    inside = [&](TFormMemo& m) {
        SendMessageW(m.CheckBox1->hwnd, BM_CLICK, 0, 0);  // checked: vertical bar only, wrapped
        EXPECT_TRUE(m.WordWrap());
        LONG ms = GetWindowLongW(m.Memo1->hwnd, GWL_STYLE);
        EXPECT_FALSE(ms & WS_HSCROLL);
        EXPECT_TRUE(ms & WS_VSCROLL);
        EXPECT_EQ(m.MemoText(), L"sample.txt");  // the text stays
        EXPECT_EQ(m.lblCharCount->Text(), L"10");
        SendMessageW(m.CheckBox1->hwnd, BM_CLICK, 0, 0);  // unchecked: both bars, no wrap
        EXPECT_FALSE(m.WordWrap());
        ms = GetWindowLongW(m.Memo1->hwnd, GWL_STYLE);
        EXPECT_TRUE((ms & WS_HSCROLL) && (ms & WS_VSCROLL));
        SendMessageW(m.CheckBox1->hwnd, BM_CLICK, 0, 0);  // checked again, and left so
        // the font: the window's, then Consolas one point larger, then the window's again
        const int pts = m.MemoFontPoints();
        EXPECT_EQ(m.MemoFontName(), L"Tahoma");
        EXPECT_EQ(m.FormFontName(), L"Tahoma");
        EXPECT_EQ(pts, 8);
        SendMessageW(m.hwnd, WM_COMMAND, MAKEWPARAM(idlblField, STN_CLICKED),
                     reinterpret_cast<LPARAM>(m.lblField->hwnd));
        EXPECT_EQ(m.MemoFontName(), L"Consolas");
        EXPECT_EQ(m.MemoFontPoints(), pts + 1);
        SendMessageW(m.hwnd, WM_COMMAND, MAKEWPARAM(idlblField, STN_CLICKED),
                     reinterpret_cast<LPARAM>(m.lblField->hwnd));
        EXPECT_EQ(m.MemoFontName(), L"Tahoma");
        EXPECT_EQ(m.MemoFontPoints(), pts);
        SendMessageW(m.hwnd, WM_COMMAND, MAKEWPARAM(idlblField, STN_CLICKED),
                     reinterpret_cast<LPARAM>(m.lblField->hwnd));
        EXPECT_TRUE(GetWindowLongW(m.lblField->hwnd, GWL_STYLE) & SS_NOTIFY);
    };
    DoubleClick();
    ASSERT_EQ(seen.opened, 1);
    // another row: still wrapped, still Consolas, the new text
    inside = [&](TFormMemo& m) {
        EXPECT_TRUE(m.WordWrap());
        EXPECT_EQ(SendMessageW(m.CheckBox1->hwnd, BM_GETCHECK, 0, 0), BST_CHECKED);
        EXPECT_EQ(m.MemoFontName(), L"Consolas");
    };
    SelectRow(Row(L"Size in bytes"));
    DoubleClick();
    ASSERT_EQ(seen.opened, 2);
    EXPECT_EQ(seen.text, L"10");
}

TEST_F(MemoStyleTest, EscCloseButtonAndTitleBarCloseHideTheWindow) {
    WriteSettings();
    Open();
    SelectRow(Row(L"Name"));
    int closedBy = 0;
    for (int way = 0; way < 3; ++way) {
        inside = [&, way](TFormMemo& m) {
            // a nested pump: the key goes through the window's key preview
            if (way == 0) PostMessageW(m.Button1->hwnd, WM_KEYDOWN, VK_ESCAPE, 1);  // Esc on any control
            if (way == 1) SendMessageW(m.Button1->hwnd, BM_CLICK, 0, 0);
            if (way == 2) PostMessageW(m.hwnd, WM_CLOSE, 0, 0);
            for (int i = 0; i < 5 && !m.closed; ++i) ui::ProcessMessages();
            if (m.closed) ++closedBy;
        };
        DoubleClick();
    }
    EXPECT_EQ(closedBy, 3);
    EXPECT_NE(form->ValueWindow()->hwnd, nullptr);  // the window object survives
}

// ---- Visual styles ----

TEST_F(MemoStyleTest, StyleListSortedStoredNameInOtherCaseAndStyleWrittenAtExit) {
    WriteSettings("Style=windows10 slategray\r\n");
    Open();
    auto items = ComboItems();
    ASSERT_GE(items.size(), 6u);  // Windows, Windows10 SlateGray and at least four more
    EXPECT_EQ(items.size(), styles::Names().size());
    for (size_t i = 1; i < items.size(); ++i)
        EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, items[i - 1].c_str(), -1,
                                 items[i].c_str(), -1),
                  CSTR_LESS_THAN);
    EXPECT_EQ(styles::Names().front(), L"Windows");
    EXPECT_EQ(styles::ActiveName(), L"Windows10 SlateGray");
    EXPECT_EQ(ComboSelected(), L"Windows10 SlateGray");
    EXPECT_TRUE(IsWindowVisible(form->comboStyle->hwnd));
    const ui::Palette* p = ui::ActivePalette();
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->dark);
    EXPECT_TRUE(ui::TitleBarDark(form->hwnd));
    // every kind of control follows the palette
    EXPECT_EQ(ListView_GetBkColor(form->ListView1->hwnd), p->list);
    EXPECT_EQ(ListView_GetTextColor(form->ListView1->hwnd), p->listText);
    EXPECT_EQ(GetWindowLongW(form->btnClose->hwnd, GWL_STYLE) & BS_TYPEMASK, BS_OWNERDRAW);
    EXPECT_EQ(CtlTextColour(form->Label1, WM_CTLCOLORSTATIC), p->text);
    EXPECT_EQ(CtlTextColour(form->chkText, WM_CTLCOLORSTATIC), p->text);
    EXPECT_EQ(CtlTextColour(form->sTCExe, WM_CTLCOLORSTATIC), p->fieldText);
    EXPECT_EQ(CtlTextColour(form->ListBox1, WM_CTLCOLORLISTBOX), p->listText);
    EXPECT_EQ(CtlTextColour(form->comboStyle, WM_CTLCOLOREDIT), p->fieldText);
    Close();
    EXPECT_EQ(ReadIni(settings, L"Window", L"Style"), L"Windows10 SlateGray");
}

// The rows are painted in the style's colours: the selected one in the selection colour,
// the others in the list's (read back from the screen, an empty cell of each row).
TEST_F(MemoStyleTest, RowColoursFollowTheSelection) {
    WriteSettings("Style=Graphite\r\n");
    Open();
    const ui::Palette* p = ui::ActivePalette();
    ASSERT_NE(p, nullptr);
    HWND lv = form->ListView1->hwnd;
    const int plain = Row(L"Name"), picked = Row(L"Extension");  // both without a unit
    ASSERT_GE(plain, 0);
    ASSERT_GE(picked, 0);
    SelectRow(picked);
    InvalidateRect(lv, nullptr, TRUE);
    UpdateWindow(lv);
    auto colourAt = [&](int row) {
        RECT r{};
        ListView_GetSubItemRect(lv, row, 1, LVIR_BOUNDS, &r);  // the Unit cell
        HDC dc = GetDC(lv);
        const COLORREF c = GetPixel(dc, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
        ReleaseDC(lv, dc);
        return c;
    };
    EXPECT_EQ(colourAt(plain), p->list);
    EXPECT_EQ(colourAt(picked), p->select);
}

TEST_F(MemoStyleTest, UnknownStoredNameLeavesWindows) {
    SetLightTheme(0);  // the dark test runs only for an empty name
    WriteSettings("Style=NoSuchStyle\r\n");
    Open();
    EXPECT_EQ(styles::ActiveName(), L"Windows");
    EXPECT_EQ(ComboSelected(), L"Windows");
    EXPECT_EQ(ui::ActivePalette(), nullptr);
    EXPECT_EQ(GetWindowLongW(form->btnClose->hwnd, GWL_STYLE) & BS_TYPEMASK, BS_PUSHBUTTON);
    EXPECT_TRUE(boxes.empty());  // no error dialog
    Close();
    EXPECT_EQ(ReadIni(settings, L"Window", L"Style"), L"Windows");
}

TEST_F(MemoStyleTest, DarkPreferenceFromTheRegistryWhenNoNameIsStored) {
    OSVERSIONINFOW vi{};
    vi.dwOSVersionInfoSize = sizeof vi;
    using Fn = LONG(WINAPI*)(OSVERSIONINFOW*);
    reinterpret_cast<Fn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")))(&vi);
    const bool modern = vi.dwMajorVersion >= 10 && vi.dwBuildNumber >= 17763;
    ASSERT_TRUE(modern) << "the test prefix reports Windows " << vi.dwMajorVersion << " build "
                        << vi.dwBuildNumber;

    SetLightTheme(0);
    EXPECT_TRUE(IsDarkThemePreferred());
    WriteSettings();
    Open();
    EXPECT_EQ(styles::ActiveName(), L"Windows10 SlateGray");
    EXPECT_EQ(ComboSelected(), L"Windows10 SlateGray");
    Close();
    EXPECT_EQ(ReadIni(settings, L"Window", L"Style"), L"Windows10 SlateGray");
    // from now on the stored name counts, whatever the preference
    SetLightTheme(1);
    Open();
    EXPECT_EQ(styles::ActiveName(), L"Windows10 SlateGray");
    Close();
    // an emptied stored value brings the preference back: light now
    WritePrivateProfileStringW(L"Window", L"Style", L"", settings.c_str());
    styles::ResetForTest();
    EXPECT_FALSE(IsDarkThemePreferred());
    Open();
    EXPECT_EQ(styles::ActiveName(), L"Windows");
    EXPECT_EQ(ComboSelected(), L"Windows");
    Close();
    SetLightThemeValue(nullptr, 0, 0);  // missing: light
    EXPECT_FALSE(IsDarkThemePreferred());
}

TEST_F(MemoStyleTest, NonIntegerPreferenceEndsTheStyleStepSilently) {
    const wchar_t text[] = L"abc";
    SetLightThemeValue(reinterpret_cast<const BYTE*>(text), sizeof text, REG_SZ);
    EXPECT_THROW(IsDarkThemePreferred(), std::runtime_error);
    WriteSettings();
    Open();
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(styles::ActiveName(), L"Windows");
    EXPECT_EQ(ComboSelected(), L"<none>");                   // no entry selected
    EXPECT_EQ(ComboItems().size(), styles::Names().size());  // the entries stay
    EXPECT_TRUE(IsWindowVisible(form->comboStyle->hwnd));    // designed visibility
    EXPECT_GT(form->RowCount(), 0);                          // the creation went on
    Close();
    EXPECT_EQ(ReadIni(settings, L"Window", L"Style"), L"Windows");
}

TEST_F(MemoStyleTest, SwitchWhileMaximizedKeepsPlacementFocusAndSelection) {
    WriteSettings();
    Open();
    RECT normal;
    GetWindowRect(form->hwnd, &normal);
    ShowWindow(form->hwnd, SW_MAXIMIZE);
    ASSERT_TRUE(WaitForState(form->hwnd, true)) << PlacementText(form->hwnd);
    ASSERT_EQ(form->ListItemIndex(), 0);
    ListView_DeleteAllItems(form->ListView1->hwnd);  // an evaluation would fill the list again
    for (const wchar_t* name : {L"Graphite", L"Windows", L"Ocean"}) {
        WINDOWPLACEMENT before{};
        before.length = sizeof before;
        GetWindowPlacement(form->hwnd, &before);
        ASSERT_TRUE(IsZoomed(form->hwnd)) << Utf8(name) << ": " << PlacementText(form->hwnd);
        PickStyle(name, /*pump=*/false);
        // right after the switch, before anything else is dispatched
        WINDOWPLACEMENT after{};
        after.length = sizeof after;
        GetWindowPlacement(form->hwnd, &after);
        EXPECT_TRUE(IsZoomed(form->hwnd)) << Utf8(name) << ": " << PlacementText(form->hwnd);
        EXPECT_EQ(after.showCmd, before.showCmd) << Utf8(name);
        EXPECT_TRUE(EqualRect(&after.rcNormalPosition, &before.rcNormalPosition)) << Utf8(name);
        EXPECT_TRUE(EqualRect(&after.rcNormalPosition, &normal)) << Utf8(name) << ": " << PlacementText(form->hwnd);
        Pump();
        // and once what the switch left queued has been dispatched
        EXPECT_TRUE(IsZoomed(form->hwnd)) << Utf8(name) << ": " << PlacementText(form->hwnd);
        EXPECT_EQ(styles::ActiveName(), name);
        EXPECT_NE(GetFocus(), form->comboStyle->hwnd);
        EXPECT_EQ(GetFocus(), form->hwnd);
        EXPECT_EQ(form->ListItemIndex(), 0);
        EXPECT_EQ(form->RowCount(), 0);  // not evaluated again
    }
    EXPECT_TRUE(boxes.empty());
    // restored to the rectangle it had before it was maximized
    ShowWindow(form->hwnd, SW_RESTORE);
    EXPECT_TRUE(WaitForState(form->hwnd, false)) << PlacementText(form->hwnd);
    RECT restored;
    GetWindowRect(form->hwnd, &restored);
    EXPECT_TRUE(EqualRect(&restored, &normal)) << PlacementText(form->hwnd);
    Close();
    EXPECT_EQ(ReadIni(settings, L"Window", L"Style"), L"Ocean");
}

TEST_F(MemoStyleTest, OneStyleOnlyHidesTheBox) {
    styles::LimitNamesForTest({L"Windows"});
    WriteSettings();
    Open();
    EXPECT_EQ(ComboItems().size(), 1u);
    EXPECT_FALSE(IsWindowVisible(form->comboStyle->hwnd));
}

TEST_F(MemoStyleTest, ValueWindowFollowsTheStyle) {
    WriteSettings("Style=Graphite\r\n");
    Open();
    SelectRow(Row(L"Name"));
    inside = [&](TFormMemo& m) {
        const ui::Palette* p = ui::ActivePalette();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(CtlTextColour(m.Memo1, WM_CTLCOLORSTATIC), p->fieldText);
        EXPECT_EQ(CtlTextColour(m.lblField, WM_CTLCOLORSTATIC), p->text);
        EXPECT_EQ(GetWindowLongW(m.Button1->hwnd, GWL_STYLE) & BS_TYPEMASK, BS_OWNERDRAW);
        EXPECT_TRUE(ui::TitleBarDark(m.hwnd));
    };
    DoubleClick();
    EXPECT_EQ(seen.opened, 1);
}

}  // namespace
