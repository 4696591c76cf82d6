// In-process tests of the main window: the real TForm1 is created
// under Xvfb and driven with the messages a user's actions produce; the controls, the
// clipboard and the settings file are read back. Dialogs, message boxes and the shell call
// go through the replaceable seams of ui/, so nothing modal blocks a test.
#include <windows.h>
#include <shlobj.h>
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>

#include "app/UFormMain.h"
#include "check/Check.h"
#include "engine/Supervise.h"
#include "host/tcProc.h"
#include "plugin/Builds.h"
#include "settings/IniFile.h"
#include "tests/test_support.h"
#include "views/CheckWindow.h"
#include "views/EvalRunner.h"
#include "views/ExportsWindow.h"
#include "views/ReevalWatch.h"
#include "views/UFormMemo.h"

namespace {

std::wstring Registered(const std::wstring& name) {  // the name as the host registers it
    return ModuleDir() + L"..\\fixtures\\" + name + L".wdx";
}

// Also waits for the window's evaluation in the evaluation process to end (bounded).
void Pump() {
    for (int i = 0; i < 5; ++i) {
        ui::ProcessMessages();
        Sleep(5);
    }
    const ULONGLONG start = GetTickCount64();
    while (Form1 && Form1->Evaluating() && GetTickCount64() - start < 30000) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        ui::ProcessMessages();
    }
}

// Pumps without waiting for the evaluation, until `until` holds (at most ms); false if never.
template <class F>
bool PumpUntil(F until, ULONGLONG ms = 60000) {
    const ULONGLONG start = GetTickCount64();
    while (!until()) {
        if (GetTickCount64() - start > ms) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        ui::ProcessMessages();
    }
    return true;
}

std::wstring ReadIni(const std::wstring& file, const wchar_t* sec, const std::wstring& key,
                     const wchar_t* def = L"<missing>") {
    wchar_t buf[5121];
    GetPrivateProfileStringW(sec, key.c_str(), def, buf, 5121, file.c_str());
    return buf;
}

struct Recorded {
    std::vector<std::wstring> boxes;
    struct Shell {
        HWND owner;
        std::wstring verb, file, params;
        int show;
    };
    std::vector<Shell> shell;
    std::vector<ui::OpenDialogRequest> dialogs;
    std::vector<std::wstring> answers;  // the dialog's answers in turn; empty: Cancel
};

class GuiTest : public ::testing::Test {
  protected:
    TempDir dir;
    Recorded rec;
    std::unique_ptr<TForm1> form;
    std::wstring settings, hostExe, hostIni, sample;

    void SetUp() override {
        ui::AppTitle() = L"WDX Vexlor";
        SetEnvironmentVariableW(L"COMMANDER_EXE", nullptr);
        SetEnvironmentVariableW(L"VXGUI_HOST", nullptr);
        settings = dir / L"vx.ini";
        // the default settings file beside the test program redirects into the temp folder
        const std::wstring def = DefaultSettingsFile();
        WriteFileBytes(def, "[Paths]\r\nRedirectIni=" + Utf8(settings) + "\r\n");
        hostExe = dir / L"Totalcmd.exe";
        WriteFileBytes(hostExe, "MZ");
        hostIni = dir / L"wincmd.ini";
        sample = dir / L"sample.txt";
        WriteFileBytes(sample, "one\r\ntwo\r\n");
        TFormMemo::ModalHook() = [](TFormMemo& m) { m.Close(); };  // the value window: tests/memo_style_test
        auto& s = ui::GetSeams();
        s.messageBox = [this](HWND, const std::wstring& t, const std::wstring&, UINT) {
            rec.boxes.push_back(t);
            return IDOK;
        };
        s.shellExecute = [this](HWND o, const std::wstring& v, const std::wstring& f, const std::wstring& p,
                                int sh) {
            rec.shell.push_back({o, v, f, p, sh});
        };
        s.openFile = [this](const ui::OpenDialogRequest& r, std::wstring& chosen) {
            rec.dialogs.push_back(r);
            if (rec.answers.empty()) return false;
            chosen = rec.answers.front();
            rec.answers.erase(rec.answers.begin());
            return !chosen.empty();
        };
    }
    void TearDown() override {
        form.reset();
        TFormMemo::ModalHook() = nullptr;
        TFormExports::ModalHook() = nullptr;
        ui::ResetSeams();
        DeleteFileW(DefaultSettingsFile().c_str());
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        }
    }

    // The host ini with these content plugins (registered names), in this order, and their
    // detect strings where given.
    void WriteHost(const std::vector<std::wstring>& plugins, const std::vector<std::string>& detect = {}) {
        std::string ini = "[ContentPlugins]\r\n";
        for (size_t i = 0; i < plugins.size(); ++i) {
            ini += std::to_string(i) + "=" + Utf8(plugins[i]) + "\r\n";
            if (i < detect.size()) ini += std::to_string(i) + "_detect=" + detect[i] + "\r\n";
        }
        WriteFileBytes(hostIni, ini);
    }
    // A settings file with these values (section -> lines key=value).
    void WriteSettings(const std::string& extra = "", const std::string& tabs = "filefacts") {
        std::string s = "[Paths]\r\nTCExe=" + Utf8(hostExe) + "\r\nTCIni=" + Utf8(hostIni) +
                        "\r\nTestFile=" + Utf8(sample) + "\r\n[Window]\r\nTabS=" + tabs + "\r\n" + extra;
        WriteFileBytes(settings, s);
    }
    void Open(std::vector<std::wstring> args = {}) {
        form = std::make_unique<TForm1>(std::move(args));
        form->Show();
        Pump();
    }
    void Close() {
        form->Destroy();
        form.reset();
    }
    std::vector<std::wstring> ListTexts() const {
        std::vector<std::wstring> v;
        for (int i = 0; i < form->ListCount(); ++i) v.push_back(form->ListItem(i));
        return v;
    }
    std::wstring Value(const std::wstring& field, const std::wstring& unit = L"") const {
        for (int r = 0; r < form->RowCount(); ++r)
            if (form->RowText(r, 0) == field && form->RowText(r, 1) == unit) return form->RowText(r, 3);
        return L"<no row>";
    }
    void SelectPlugin(int i) {  // a click in the list: selection plus its notification
        SendMessageW(form->ListBox1->hwnd, LB_SETCURSEL, static_cast<WPARAM>(i), 0);
        SendMessageW(GetParent(form->ListBox1->hwnd), WM_COMMAND, MAKEWPARAM(idListBox1, LBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(form->ListBox1->hwnd));
        Pump();
    }
    void Key(HWND target, WPARAM vk, bool ctrl = false, bool shift = false) {
        BYTE ks[256];
        GetKeyboardState(ks);
        ks[VK_CONTROL] = ctrl ? 0x80 : 0;
        ks[VK_SHIFT] = shift ? 0x80 : 0;
        ks[VK_MENU] = 0;
        SetKeyboardState(ks);
        PostMessageW(target, WM_KEYDOWN, vk, 1);
        Pump();
        ks[VK_CONTROL] = ks[VK_SHIFT] = 0;
        SetKeyboardState(ks);
    }
    void Menu(int id) {
        SendMessageW(form->hwnd, WM_COMMAND, MAKEWPARAM(id, 0), 0);
        Pump();
    }
    void OpenPluginMenu() {
        SendMessageW(form->hwnd, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(form->popupPluginList.handle()),
                     0);
    }
    void HeaderClick(int section) {
        NMHEADERW n{};
        n.hdr.hwndFrom = form->HeaderControl1->hwnd;
        n.hdr.idFrom = idHeaderControl1;
        n.hdr.code = HDN_ITEMCLICKW;
        n.iItem = section;
        SendMessageW(GetParent(form->HeaderControl1->hwnd), WM_NOTIFY, idHeaderControl1,
                     reinterpret_cast<LPARAM>(&n));
        Pump();
    }
    void Drop(const std::vector<std::wstring>& names) {
        size_t chars = 1;
        for (auto& n : names) chars += n.size() + 1;
        HGLOBAL mem = GlobalAlloc(GHND, sizeof(DROPFILES) + chars * sizeof(wchar_t));
        auto* df = static_cast<DROPFILES*>(GlobalLock(mem));
        df->pFiles = sizeof(DROPFILES);
        df->fWide = TRUE;
        auto* p = reinterpret_cast<wchar_t*>(reinterpret_cast<char*>(df) + sizeof(DROPFILES));
        for (auto& n : names) {
            memcpy(p, n.c_str(), (n.size() + 1) * sizeof(wchar_t));
            p += n.size() + 1;
        }
        *p = 0;
        GlobalUnlock(mem);
        SendMessageW(form->hwnd, WM_DROPFILES, reinterpret_cast<WPARAM>(mem), 0);
        Pump();
    }
    int SelectedRows() const { return ListView_GetSelectedCount(form->ListView1->hwnd); }
    void SelectRows(const std::vector<int>& rows) {
        ListView_SetItemState(form->ListView1->hwnd, -1, 0, LVIS_SELECTED);
        for (int r : rows) ListView_SetItemState(form->ListView1->hwnd, r, LVIS_SELECTED, LVIS_SELECTED);
    }
};

TEST_F(GuiTest, FirstStartWithoutSettingsCreatesTheFileEvaluatesNothingAndWritesEveryKey) {
    DeleteFileW(settings.c_str());
    Open();
    EXPECT_EQ(ReadFileBytes(settings), std::string("\xFF\xFE[\0P\0a\0t\0h\0s\0]\0\r\0\n\0", 20));
    EXPECT_EQ(form->sFilename->Text(), L"");
    EXPECT_EQ(form->sTCExe->Text(), GetTcExe());
    EXPECT_EQ(form->sTcIni->Text(), GetTcIni());
    EXPECT_EQ(form->ListCount(), 0);
    EXPECT_EQ(form->Label1->Text(), L"Plugins:");
    EXPECT_EQ(form->RowCount(), 0);
    EXPECT_EQ(GetFocus(), form->ListView1->hwnd);
    const std::wstring dk = GetDisplayKey();
    Close();
    for (const wchar_t* k : {L"TCExe", L"TCIni", L"TestFile"})
        EXPECT_NE(ReadIni(settings, L"Paths", k), L"<missing>") << k;
    for (const wchar_t* k : {L"ShowText", L"FloatFieldShowText", L"PluginsSorted"})
        EXPECT_EQ(ReadIni(settings, L"Opt", k), L"0") << k;
    for (const wchar_t* k : {L"Left", L"Top", L"Width", L"Height", L"State", L"Column0W", L"Column1W",
                             L"Column2W", L"Column3W", L"TabWidth", L"FontSize"})
        EXPECT_NE(ReadIni(settings, dk.c_str(), k), L"<missing>") << k;
    EXPECT_EQ(ReadIni(settings, dk.c_str(), L"State"), L"0");
    EXPECT_EQ(ReadIni(settings, L"Window", L"TabS"), L"<missing>");  // nothing selected
    EXPECT_EQ(ReadIni(settings, L"Window", L"Style"), L"Windows");
    EXPECT_EQ(ReadIni(settings, L"Paths", L"RedirectIni"), L"<missing>");
    EXPECT_EQ(ReadIni(settings, L"Opt", L"PluginErrorsWorkaround"), L"<missing>");
}

TEST_F(GuiTest, CaptionControlsAndLayout) {
    WriteHost({Registered(L"filefacts")});
    WriteSettings();
    Open();
    wchar_t cap[256];
    GetWindowTextW(form->hwnd, cap, 256);
#ifdef _WIN64
    EXPECT_STREQ(cap, L"WDX Vexlor - testing of Content plugins (x64)");
#else
    EXPECT_STREQ(cap, L"WDX Vexlor - testing of Content plugins");
#endif
    EXPECT_EQ(ui::AppTitle(), L"WDX Vexlor");
    EXPECT_TRUE(GetWindowLongW(form->hwnd, GWL_EXSTYLE) & WS_EX_ACCEPTFILES);  // registered for drops
    EXPECT_EQ(form->Label4->Text(), L"TC exe:");
    EXPECT_EQ(form->btnClose->Text(), L"Close");
    EXPECT_EQ(form->chkText->Text(), L"Show fulltext fields");
    EXPECT_EQ(form->chkFloatFieldShowText->Text(), L"Show text in float fields");
    for (ui::Control* e : {form->sTCExe, form->sTcIni, form->sFilename})
        EXPECT_TRUE(GetWindowLongW(e->hwnd, GWL_STYLE) & ES_READONLY);
    // the list view: report, multi-select, full-row select, selection kept visible
    const LONG lvs = GetWindowLongW(form->ListView1->hwnd, GWL_STYLE);
    EXPECT_EQ(lvs & LVS_TYPEMASK, LVS_REPORT);
    EXPECT_FALSE(lvs & LVS_SINGLESEL);
    EXPECT_TRUE(lvs & LVS_SHOWSELALWAYS);
    EXPECT_TRUE(ListView_GetExtendedListViewStyle(form->ListView1->hwnd) & LVS_EX_FULLROWSELECT);
    EXPECT_EQ(form->ColumnWidth(0), ui::Scale(120, form->dpi));
    EXPECT_EQ(form->ColumnWidth(3), ui::Scale(236, form->dpi));
    // anchors: growing the window by 100 x 50 moves the right/bottom anchored controls
    RECT close0 = form->btnClose->Bounds(), edit0 = form->sTCExe->Bounds(), chk0 = form->chkText->Bounds();
    RECT lv0 = form->ListView1->Bounds(), br0 = form->btnBrowse->Bounds();
    RECT wr;
    GetWindowRect(form->hwnd, &wr);
    SetWindowPos(form->hwnd, nullptr, 0, 0, wr.right - wr.left + 100, wr.bottom - wr.top + 50,
                 SWP_NOMOVE | SWP_NOZORDER);
    Pump();
    RECT close1 = form->btnClose->Bounds(), edit1 = form->sTCExe->Bounds(), chk1 = form->chkText->Bounds();
    RECT lv1 = form->ListView1->Bounds(), br1 = form->btnBrowse->Bounds();
    EXPECT_EQ(close1.left - close0.left, 100);
    EXPECT_EQ(close1.top - close0.top, 50);
    EXPECT_EQ(edit1.left, edit0.left);
    EXPECT_EQ((edit1.right - edit1.left) - (edit0.right - edit0.left), 100);
    EXPECT_EQ(chk1.left, chk0.left);
    EXPECT_EQ(chk1.top - chk0.top, 50);
    EXPECT_EQ(br1.left - br0.left, 100);
    EXPECT_EQ((lv1.right - lv1.left) - (lv0.right - lv0.left), 100);
    EXPECT_EQ((lv1.bottom - lv1.top) - (lv0.bottom - lv0.top), 50);
    // Label3 stays above the field list, never closer than 5 to Label1's end
    EXPECT_EQ(form->Label3->Left(),
              std::max(form->ListView1->Left(), form->Label1->Left() + form->Label1->Width() + 5));
}

TEST_F(GuiTest, FirstShowListsPluginsSelectsTabSAndEvaluates) {
    WriteHost({Registered(L"scriptable"), Registered(L"filefacts"), Registered(L"ansionly")});
    WriteSettings();
    Open();
    EXPECT_EQ(ListTexts(), (std::vector<std::wstring>{L"scriptable", L"filefacts", L"ansionly"}));
    EXPECT_EQ(form->Label1->Text(), L"Plugins (3):");
    EXPECT_EQ(form->ListItemIndex(), 1);
    EXPECT_EQ(form->GetSelectedPlugin(), FixturePath(L"filefacts"));  // the x64 build's companion
    EXPECT_EQ(Value(L"Name"), L"sample.txt");
    EXPECT_EQ(Value(L"Size", L"bytes"), L"10");
    EXPECT_EQ(form->RowText(0, 2), L"ft_stringw");
    EXPECT_EQ(form->GetContPlugIni(), dir.path() + L"ContPlug.ini");
    // the full-text field keeps its index in the fourth sub-item, which has no column
    int text = -1;
    for (int r = 0; r < form->RowCount(); ++r)
        if (form->RowText(r, 0) == L"Text preview") text = r;
    ASSERT_GE(text, 0);
    EXPECT_EQ(form->RowText(text, 4), L"14");
    // four columns and the narrow one of the marks, shown first (the fourth sub-item has none)
    HWND header = ListView_GetHeader(form->ListView1->hwnd);
    ASSERT_EQ(Header_GetItemCount(header), 5);
    int order[5] = {};
    ListView_GetColumnOrderArray(form->ListView1->hwnd, 5, order);
    EXPECT_EQ(order[0], 4);
    EXPECT_EQ(order[1], 0);
    EXPECT_LT(ListView_GetColumnWidth(form->ListView1->hwnd, 4), form->ColumnWidth(1) / 3);
    EXPECT_EQ(form->RowText(text, ListViewTarget::MarkSub), L"");  // a first evaluation marks nothing
}

TEST_F(GuiTest, CommandLineArgumentIsTheTestFileAndIsSaved) {
    WriteHost({Registered(L"filefacts")});
    WriteSettings();
    const std::wstring other = dir / L"other.bin";
    WriteFileBytes(other, "12345");
    Open({other, L"ignored"});
    EXPECT_EQ(form->sFilename->Text(), other);
    EXPECT_EQ(Value(L"Name"), L"other.bin");
    Close();
    EXPECT_EQ(ReadIni(settings, L"Paths", L"TestFile"), other);
    // an argument that names no file is shown all the same
    Open({L"C:\\no\\such.file"});
    EXPECT_EQ(form->sFilename->Text(), L"C:\\no\\such.file");
}

TEST_F(GuiTest, DroppedFilesAndFolders) {
    WriteHost({Registered(L"filefacts")});
    WriteSettings();
    Open();
    const std::wstring a = dir / L"a.dat", b = dir / L"b.dat";
    WriteFileBytes(a, "a");
    WriteFileBytes(b, "bb");
    Drop({a, b, sample});  // only the first counts
    EXPECT_EQ(form->sFilename->Text(), a);
    EXPECT_EQ(Value(L"Name"), L"a.dat");
    CreateDirectoryW((dir / L"folder").c_str(), nullptr);
    Drop({dir / L"folder"});
    EXPECT_EQ(form->sFilename->Text(), dir / L"folder");
    EXPECT_EQ(Value(L"Kind"), L"folder");
    Drop({dir / L"missing.txt"});  // neither file nor folder: ignored
    EXPECT_EQ(form->sFilename->Text(), dir / L"folder");
}

TEST_F(GuiTest, KeyPreviewCtrlAEnterEsc) {
    WriteHost({Registered(L"filefacts")});
    WriteSettings();
    Open();
    ASSERT_GT(form->RowCount(), 3);
    Key(form->ListBox1->hwnd, 'A', true, true);  // Ctrl+Shift+A: nothing
    EXPECT_EQ(SelectedRows(), 0);
    Key(form->ListBox1->hwnd, 'A', true);  // Ctrl+A while the plugin list has the focus
    EXPECT_EQ(SelectedRows(), form->RowCount());
    EXPECT_EQ(form->ListItemIndex(), 0);  // the list box got the key too, selection unchanged
    const int before = form->dblClickCount;
    Key(form->sTCExe->hwnd, VK_RETURN);  // Enter in any control
    Key(form->btnClose->hwnd, VK_RETURN);
    EXPECT_EQ(form->dblClickCount, before + 2);
    EXPECT_FALSE(form->closed);
    Key(form->sFilename->hwnd, VK_ESCAPE);
    EXPECT_TRUE(form->closed);
}

TEST_F(GuiTest, TabMovesThroughTheTabOrder) {
    WriteHost({Registered(L"filefacts")});
    WriteSettings();
    Open();
    SetFocus(form->sTCExe->hwnd);
    std::vector<HWND> seen;
    for (int i = 0; i < 10; ++i) {
        seen.push_back(GetFocus());
        Key(GetFocus(), VK_TAB);
    }
    const std::vector<HWND> want{form->sTCExe->hwnd,       form->btnBrowseExe->hwnd, form->sTcIni->hwnd,
                                 form->btnBrowseIni->hwnd, form->sFilename->hwnd,    form->btnBrowse->hwnd,
                                 form->ListBox1->hwnd,     form->ListView1->hwnd,    form->comboStyle->hwnd,
                                 form->chkText->hwnd};
    EXPECT_EQ(seen, want);
}

TEST_F(GuiTest, SortUnsortHeaderKeepSelectionByText) {
    WriteHost({Registered(L"scriptable"), Registered(L"filefacts"), Registered(L"ansionly")});
    WriteSettings();
    Open();
    EXPECT_EQ(form->ListItem(form->ListItemIndex()), L"filefacts");
    Menu(idmnPluginListSort);
    EXPECT_EQ(ListTexts(), (std::vector<std::wstring>{L"ansionly", L"filefacts", L"scriptable"}));
    EXPECT_EQ(form->ListItem(form->ListItemIndex()), L"filefacts");
    EXPECT_EQ(form->Plugins().Sorted(), true);
    HDITEMW hi{};
    wchar_t buf[64];
    hi.mask = HDI_TEXT;
    hi.pszText = buf;
    hi.cchTextMax = 64;
    Header_GetItem(form->HeaderControl1->hwnd, 0, &hi);
    EXPECT_STREQ(buf, L"Sorted");
    HeaderClick(1);  // not the first section: nothing
    EXPECT_TRUE(form->Plugins().Sorted());
    HeaderClick(0);  // sorted: the header unsorts
    EXPECT_EQ(ListTexts(), (std::vector<std::wstring>{L"scriptable", L"filefacts", L"ansionly"}));
    Header_GetItem(form->HeaderControl1->hwnd, 0, &hi);
    EXPECT_STREQ(buf, L"Unsorted");
    EXPECT_EQ(form->ListItem(form->ListItemIndex()), L"filefacts");
    // sorting with nothing selected leaves nothing selected
    SendMessageW(form->ListBox1->hwnd, LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    HeaderClick(0);
    EXPECT_EQ(form->ListItemIndex(), -1);
    EXPECT_EQ(form->ListItem(0), L"ansionly");
    // unsort on an unsorted list still restores the catalogue order
    Menu(idmnPluginListUnSort);
    Menu(idmnPluginListUnSort);
    EXPECT_EQ(ListTexts(), (std::vector<std::wstring>{L"scriptable", L"filefacts", L"ansionly"}));
    Close();
    EXPECT_EQ(ReadIni(settings, L"Opt", L"PluginsSorted"), L"0");
}

TEST_F(GuiTest, SortedSettingAndSelectionOfTheFirstOfTwoEqualNames) {
    // two libraries with one short name in different folders, and a name with two dots
    CreateDirectoryW((dir / L"a").c_str(), nullptr);
    CreateDirectoryW((dir / L"b").c_str(), nullptr);
    for (const wchar_t* d : {L"a\\", L"b\\"})
        CopyFileW(FixturePath(L"filefacts").c_str(),
                  (dir / (std::wstring(d) + L"filefacts" + std::wstring(VX_PLUGIN_SUFFIX))).c_str(), FALSE);
    CopyFileW(FixturePath(L"filefacts").c_str(), (dir / (L"x.y" + std::wstring(VX_PLUGIN_SUFFIX))).c_str(),
              FALSE);
    WriteHost(
        {dir / L"b\\filefacts.wdx", Registered(L"scriptable"), dir / L"a\\filefacts.wdx", dir / L"x.y.wdx"});
    WriteSettings("[Opt]\r\nPluginsSorted=1\r\n");
    Open();
    EXPECT_EQ(ListTexts(), (std::vector<std::wstring>{L"filefacts", L"filefacts", L"scriptable", L"x.y"}));
    EXPECT_EQ(form->ListItemIndex(), 0);
    const std::wstring first = form->GetSelectedPlugin();
    EXPECT_NE(first.find(dir / L"b\\filefacts"), std::wstring::npos);
    SelectPlugin(1);  // the other filefacts, from folder a
    EXPECT_NE(form->GetSelectedPlugin().find(dir / L"a\\filefacts"), std::wstring::npos);
    Menu(idmnPluginListSort);  // restored by text: the first of the two
    EXPECT_EQ(form->ListItemIndex(), 0);
    EXPECT_EQ(form->GetSelectedPlugin(), first);
    Close();
    EXPECT_EQ(ReadIni(settings, L"Opt", L"PluginsSorted"), L"1");
    EXPECT_EQ(ReadIni(settings, L"Window", L"TabS"), L"filefacts");
}

TEST_F(GuiTest, PopupEnablingQuirkOnAnEmptyList) {
    WriteHost({});
    WriteSettings();
    Open();
    EXPECT_EQ(form->Label1->Text(), L"Plugins (0):");
    EXPECT_TRUE(form->mnPluginListSort->enabled);  // enabled at start
    OpenPluginMenu();
    EXPECT_FALSE(form->mnPluginListSort->enabled);
    EXPECT_FALSE(form->mnPluginListUnSort->enabled);
    EXPECT_FALSE(form->mnGotoFile->enabled);
    EXPECT_FALSE(form->mnInfo->enabled);
    // the host now has plugins: the list reloads, but the header still does nothing
    WriteHost({Registered(L"scriptable"), Registered(L"filefacts")});
    rec.answers = {hostIni};
    SendMessageW(form->btnBrowseIni->hwnd, BM_CLICK, 0, 0);
    Pump();
    EXPECT_EQ(form->ListCount(), 2);
    HeaderClick(0);
    EXPECT_FALSE(form->Plugins().Sorted());
    OpenPluginMenu();  // opened again with entries: enabled
    EXPECT_TRUE(form->mnPluginListSort->enabled);
    HeaderClick(0);
    EXPECT_TRUE(form->Plugins().Sorted());
}

TEST_F(GuiTest, GoToFileStartsTheHostOrFallsBackToCommanderExe) {
    WriteHost({Registered(L"filefacts")});
    WriteSettings();
    Open();
    Menu(idmnGotoFile);
    ASSERT_EQ(rec.shell.size(), 1u);
    EXPECT_EQ(rec.shell[0].verb, L"open");
    EXPECT_EQ(rec.shell[0].file, hostExe);
    EXPECT_EQ(rec.shell[0].params, L"/O /A /T /L=\"" + form->GetSelectedPlugin() + L"\"");
    EXPECT_EQ(rec.shell[0].show, SW_SHOW);
    EXPECT_EQ(rec.shell[0].owner, form->hwnd);
    // no selection: nothing
    SendMessageW(form->ListBox1->hwnd, LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    Menu(idmnGotoFile);
    EXPECT_EQ(rec.shell.size(), 1u);
    Close();

    // an environment reference in the field loads the list but "Go to file" takes COMMANDER_EXE
    SetEnvironmentVariableW(L"VXGUI_HOST", dir.path().c_str());
    const std::wstring other = dir / L"Other.exe";
    WriteFileBytes(other, "MZ");
    SetEnvironmentVariableW(L"COMMANDER_EXE", other.c_str());
    WriteFileBytes(settings, "[Paths]\r\nTCExe=%VXGUI_HOST%Totalcmd.exe\r\nTCIni=" + Utf8(hostIni) +
                                 "\r\nTestFile=" + Utf8(sample) + "\r\n[Window]\r\nTabS=filefacts\r\n");
    Open();
    EXPECT_EQ(form->ListCount(), 1);
    EXPECT_EQ(form->sTCExe->Text(), L"%VXGUI_HOST%Totalcmd.exe");
    Menu(idmnGotoFile);
    ASSERT_EQ(rec.shell.size(), 2u);
    EXPECT_EQ(rec.shell[1].file, other);
    // neither exists: nothing
    SetEnvironmentVariableW(L"COMMANDER_EXE", (dir / L"none.exe").c_str());
    Menu(idmnGotoFile);
    EXPECT_EQ(rec.shell.size(), 2u);
}

TEST_F(GuiTest, GoToFileThroughTheRealShellStartsTheDemoHost) {
    // the demo's stand-in host writes its command line to lastcmd.txt beside itself
    ASSERT_TRUE(CopyFileW((ModuleDir() + L"..\\demo\\" VX_DEMO_HOST).c_str(), hostExe.c_str(), FALSE));
    SetEnvironmentVariableW(L"VX_TCSTUB_QUIET", L"1");
    WriteHost({Registered(L"filefacts")});
    WriteSettings();
    Open();
    ui::GetSeams().shellExecute = ui::DefaultSeams().shellExecute;  // the real ShellExecuteW
    Menu(idmnGotoFile);
    const std::wstring out = dir / L"lastcmd.txt";
    std::string bytes;
    for (int i = 0; i < 600 && bytes.size() < 4; ++i) {
        Sleep(100);
        bytes = ReadFileBytes(out);
    }
    SetEnvironmentVariableW(L"VX_TCSTUB_QUIET", nullptr);
    ASSERT_GE(bytes.size(), 4u);
    const std::wstring cmd(reinterpret_cast<const wchar_t*>(bytes.data() + 2), (bytes.size() - 2) / 2);
    EXPECT_NE(cmd.find(L"/O /A /T /L=\"" + form->GetSelectedPlugin() + L"\""), std::wstring::npos)
        << Utf8(cmd);
}

TEST_F(GuiTest, CopyCommandsInTableOrderWithCrLf) {
    WriteHost({Registered(L"filefacts")});
    WriteSettings();
    Open();
    ASSERT_GT(form->RowCount(), 6);
    // rows: 0 Name, 1 Extension, 2 Kind, 3 Size/bytes, 4 Size/KB
    SelectRows({3, 0});
    struct Case {
        int menu;
        std::wstring want;
    };
    const Case cases[] = {
        {idmnuCopy1, L"Name\r\nSize, bytes\r\n"},
        {idmnuCopy2, L"sample.txt\r\n10\r\n"},
        {idmnuCopy3, L"Name = sample.txt\r\nSize, bytes = 10\r\n"},
    };
    for (const Case& c : cases) {
        Menu(c.menu);
        EXPECT_EQ(ui::GetClipboardText(form->hwnd), c.want) << c.menu;
    }
    // nothing selected: the clipboard is left holding an empty text
    ui::SetClipboardText(form->hwnd, L"before");
    SelectRows({});
    Menu(idmnuCopy3);
    EXPECT_EQ(ui::GetClipboardText(form->hwnd), L"");
}

TEST_F(GuiTest, RefreshKeepsRowsWhenNothingIsSelectedAndOptionsReevaluate) {
    WriteHost({Registered(L"filefacts")});
    WriteSettings();
    Open();
    const int rows = form->RowCount();
    ASSERT_GT(rows, 0);
    SendMessageW(form->ListBox1->hwnd, LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    SendMessageW(form->chkText->hwnd, BM_CLICK, 0, 0);
    Pump();
    EXPECT_EQ(form->RowCount(), rows);
    EXPECT_EQ(form->CheckState(form->chkText), 1);
    // the three-state box: unchecked, grayed, checked, unchecked
    std::vector<int> states;
    for (int i = 0; i < 3; ++i) {
        SendMessageW(form->chkFloatFieldShowText->hwnd, BM_CLICK, 0, 0);
        states.push_back(form->CheckState(form->chkFloatFieldShowText));
    }
    EXPECT_EQ(states, (std::vector<int>{2, 1, 0}));
    SelectPlugin(0);
    EXPECT_NE(Value(L"Text preview"), L"<no row>");
    SendMessageW(form->chkFloatFieldShowText->hwnd, BM_CLICK, 0, 0);
    Close();
    EXPECT_EQ(ReadIni(settings, L"Opt", L"ShowText"), L"1");
    EXPECT_EQ(ReadIni(settings, L"Opt", L"FloatFieldShowText"), L"2");
    Open();
    EXPECT_EQ(form->CheckState(form->chkText), 1);
    EXPECT_EQ(form->CheckState(form->chkFloatFieldShowText), 2);
}

TEST_F(GuiTest, BrowseButtonsFiltersFoldersAndEffects) {
    WriteHost({Registered(L"filefacts")});
    WriteSettings();
    Open();
    const std::wstring other = dir / L"b.dat";
    WriteFileBytes(other, "xyz");
    rec.answers = {other};
    SendMessageW(form->btnBrowse->hwnd, BM_CLICK, 0, 0);
    Pump();
    ASSERT_EQ(rec.dialogs.size(), 1u);
    EXPECT_EQ(rec.dialogs[0].filter, L"*.*|*.*|*.txt|*.txt");
    EXPECT_EQ(rec.dialogs[0].initialDir + L"\\", dir.path());
    EXPECT_EQ(form->sFilename->Text(), other);
    EXPECT_EQ(Value(L"Name"), L"b.dat");
    SendMessageW(form->btnBrowse->hwnd, BM_CLICK, 0, 0);  // Cancel: nothing changes
    Pump();
    EXPECT_EQ(rec.dialogs[1].filter, L"*.*|*.*|*.dat|*.dat");
    EXPECT_EQ(form->sFilename->Text(), other);
    SendMessageW(form->btnBrowseExe->hwnd, BM_CLICK, 0, 0);
    Pump();
    EXPECT_EQ(rec.dialogs[2].filter, L"*.exe|*.exe");
    SendMessageW(form->btnBrowseIni->hwnd, BM_CLICK, 0, 0);
    Pump();
    EXPECT_EQ(rec.dialogs[3].filter, L"*.ini|*.ini");
}

TEST_F(GuiTest, PlacementRoundTrip) {
    WriteHost({Registered(L"filefacts")});
    const std::string dk = Utf8(GetDisplayKey());
    struct Case {
        int state;
        bool zoomed;
        std::wstring written;
    };
    for (const Case& c : {Case{2, true, L"2"}, Case{1, false, L"0"}, Case{0, false, L"0"}}) {
        WriteSettings("[" + dk + "]\r\nLeft=30\r\nTop=40\r\nWidth=700\r\nHeight=500\r\nState=" +
                      std::to_string(c.state) + "\r\nTabWidth=150\r\nColumn1W=77\r\n");
        Open();
        EXPECT_EQ(IsZoomed(form->hwnd) != 0, c.zoomed) << c.state;
        EXPECT_EQ(form->Panel5->Width(), 150);
        EXPECT_EQ(form->ColumnWidth(1), 77);
        WINDOWPLACEMENT wp{};
        wp.length = sizeof wp;
        GetWindowPlacement(form->hwnd, &wp);
        EXPECT_EQ(wp.rcNormalPosition.left, 30);
        EXPECT_EQ(wp.rcNormalPosition.right - wp.rcNormalPosition.left, 700);
        if (c.zoomed) {  // restoring returns to the stored rectangle
            ShowWindow(form->hwnd, SW_RESTORE);
            Pump();
            RECT r;
            GetWindowRect(form->hwnd, &r);
            EXPECT_EQ(r.left, 30);
            EXPECT_EQ(r.top, 40);
            EXPECT_EQ(r.right - r.left, 700);
            EXPECT_EQ(r.bottom - r.top, 500);
            ShowWindow(form->hwnd, SW_MAXIMIZE);
            Pump();
        }
        Close();
        const std::wstring wdk = GetDisplayKey();
        EXPECT_EQ(ReadIni(settings, wdk.c_str(), L"State"), c.written);
        EXPECT_EQ(ReadIni(settings, wdk.c_str(), L"Left"), L"30");
        EXPECT_EQ(ReadIni(settings, wdk.c_str(), L"Top"), L"40");
        EXPECT_EQ(ReadIni(settings, wdk.c_str(), L"Width"), L"700");
        EXPECT_EQ(ReadIni(settings, wdk.c_str(), L"Height"), L"500");
        EXPECT_EQ(ReadIni(settings, wdk.c_str(), L"TabWidth"), L"150");
        EXPECT_EQ(ReadIni(settings, wdk.c_str(), L"Column1W"), L"77");
    }
}

TEST_F(GuiTest, SplitterResizesThePluginPanelLive) {
    WriteHost({Registered(L"filefacts")});
    WriteSettings();
    Open();
    const int w0 = form->Panel5->Width();
    const int lv0 = form->ListView1->Left();
    HWND s = form->Splitter1->hwnd;
    SendMessageW(s, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 20));
    SendMessageW(s, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(43, 20));
    EXPECT_EQ(form->Panel5->Width(), w0 + 40);
    EXPECT_EQ(form->ListView1->Left(), lv0 + 40);
    SendMessageW(s, WM_LBUTTONUP, 0, MAKELPARAM(3, 20));
    Close();
    EXPECT_EQ(ReadIni(settings, GetDisplayKey().c_str(), L"TabWidth"), std::to_wstring(w0 + 40));
}

TEST_F(GuiTest, PluginErrorsWorkaroundDefersTheFirstEvaluationToTheFirstActivation) {
    // A faulting plugin's error box shows whether the window was visible when it evaluated:
    // without the setting the first show evaluates before the window appears, with it the
    // first activation evaluates after.
    const std::wstring script = dir / L"script.txt";
    WriteFileBytes(script, "field\tf0\t2\nvalue\t*\t*\t2\ti32 7\nfault\tvalue:0:*\tav\n");
    SetEnvironmentVariableW(L"VXFX_SCRIPT", script.c_str());
    WriteHost({Registered(L"scriptable")});
    std::vector<bool> visibleAtBox;
    ui::GetSeams().messageBox = [&](HWND, const std::wstring&, const std::wstring&, UINT) {
        visibleAtBox.push_back(form && form->hwnd && IsWindowVisible(form->hwnd));
        return IDOK;
    };
    struct Case {
        const char* setting;
        bool visible;
    };
    // Evaluated in this process, the box comes from within the evaluation, which tells when
    // it ran (from the evaluation process the box comes when the window is long there).
    for (const Case& c : {Case{"0", false}, Case{"1", true}}) {
        visibleAtBox.clear();
        WriteSettings(std::string("[Opt]\r\nInProcess=1\r\nPluginErrorsWorkaround=") + c.setting + "\r\n",
                      "scriptable");
        Open();
        ASSERT_EQ(visibleAtBox.size(), 1u) << c.setting;
        EXPECT_EQ(visibleAtBox[0], c.visible) << c.setting;
        SendMessageW(form->hwnd, WM_ACTIVATE, WA_ACTIVE, 0);  // later activations do nothing
        EXPECT_EQ(visibleAtBox.size(), 1u);
        Close();
    }
    SetEnvironmentVariableW(L"VXFX_SCRIPT", nullptr);
}

TEST_F(GuiTest, EmptyHostIniFieldGivesTheBareContPlugIni) {
    WriteFileBytes(settings, "[Paths]\r\nTCIni=\r\n");
    Open();
    EXPECT_EQ(form->sTcIni->Text(), L"");
    EXPECT_EQ(form->GetContPlugIni(), L"ContPlug.ini");
}

TEST_F(GuiTest, InfoShowsThePluginFileInformationBox) {
    WriteHost({Registered(L"filefacts")});
    WriteSettings();
    Open();
    Menu(idmnInfo);
    ASSERT_EQ(rec.boxes.size(), 1u);
    EXPECT_EQ(rec.boxes[0].substr(0, form->GetSelectedPlugin().size()), form->GetSelectedPlugin());
    SendMessageW(form->ListBox1->hwnd, LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    Menu(idmnInfo);  // nothing selected: nothing
    EXPECT_EQ(rec.boxes.size(), 1u);
}

// The report in a window of its own, captioned with the plugin's list text; the two faulting
// calls of the fixture each come as an error box as they happen, before the report.
TEST_F(GuiTest, ExportsShowsTheCapabilityReport) {
    WriteHost({Registered(L"caps")});
    WriteSettings("", "caps");
    Open();
    rec.boxes.clear();
    int opened = 0;
    size_t boxesAtReport = 0;
    std::wstring caption, text, status;
    bool modal = false;
    TFormExports::ModalHook() = [&](TFormExports& w) {
        ++opened;
        modal = !IsWindowEnabled(form->hwnd);
        EXPECT_TRUE(PumpUntil([&] { return !w.IsQuerying(); }, 30000));
        boxesAtReport = rec.boxes.size();
        wchar_t cap[256] = L"";
        GetWindowTextW(w.hwnd, cap, 256);
        caption = cap;
        text = w.ReportText();
        status = w.StatusText();
        w.Close();
    };
    Menu(idmnExports);
    ASSERT_EQ(opened, 1);
    EXPECT_TRUE(modal);
    EXPECT_TRUE(IsWindowEnabled(form->hwnd));
    ASSERT_EQ(rec.boxes.size(), 2u);
    EXPECT_EQ(boxesAtReport, 2u);
    EXPECT_EQ(rec.boxes[0], L"Exception in ContentGetSupportedFieldFlags: Faulty");
    EXPECT_EQ(rec.boxes[1], L"Exception in ContentGetDefaultSortOrder: Faulty");
    EXPECT_EQ(caption, L"caps");
    EXPECT_EQ(status, L"What the host finds in caps (2 plugin exceptions):");
    EXPECT_EQ(text.substr(0, form->GetSelectedPlugin().size() + 4), form->GetSelectedPlugin() + L"\r\n\r\n");
    EXPECT_NE(text.find(L"present  ContentGetSupportedFieldFlags"), std::wstring::npos) << Utf8(text);
    EXPECT_NE(text.find(L"3 = contflags_edit | contflags_substsize"), std::wstring::npos) << Utf8(text);
    for (size_t i = 0; i < text.size(); ++i) {  // lines of the text box: CR LF, never CR or LF alone
        if (text[i] == L'\r') {
            EXPECT_EQ(text[i + 1], L'\n') << i;
        }
        if (text[i] == L'\n') {
            EXPECT_EQ(text[i - 1], L'\r') << i;
        }
    }
    OpenPluginMenu();
    EXPECT_TRUE(form->mnExports->enabled);
    SendMessageW(form->ListBox1->hwnd, LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    OpenPluginMenu();
    EXPECT_FALSE(form->mnExports->enabled);
    Menu(idmnExports);  // nothing selected: nothing
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(rec.boxes.size(), 2u);
}

// A plugin of 34 fields with long names: the report's rows line up in a fixed-pitch font, the
// window fits the work area of a 1024 x 768 screen with its buttons in reach, the text can be
// selected and copied, and the window closes.
TEST_F(GuiTest, ExportsWindowOfManyFieldsFitsTheScreenAlignedAndCopyable) {
    WriteHost({Registered(L"capsmany")});
    WriteSettings("", "capsmany");
    Open();
    rec.boxes.clear();
    int opened = 0;
    bool closed = false;
    std::wstring text, copiedRows, copiedAll, copiedButton;
    std::vector<std::wstring> lines;
    TFormExports::ModalHook() = [&](TFormExports& w) {
        ++opened;
        ASSERT_TRUE(PumpUntil([&] { return !w.IsQuerying(); }, 30000));
        text = w.ReportText();
        for (size_t at = 0;;) {
            const size_t end = text.find(L"\r\n", at);
            lines.push_back(text.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at));
            if (end == std::wstring::npos) break;
            at = end + 2;
        }
        // the window and its buttons on the work area, the report scrollable in both directions
        MONITORINFO mi{};
        mi.cbSize = sizeof mi;
        GetMonitorInfoW(MonitorFromWindow(w.hwnd, MONITOR_DEFAULTTONEAREST), &mi);
        const RECT& work = mi.rcWork;
        EXPECT_LE(work.right - work.left, 1024);
        RECT wr, close, copy;
        GetWindowRect(w.hwnd, &wr);
        GetWindowRect(w.btnClose->hwnd, &close);
        GetWindowRect(w.btnCopy->hwnd, &copy);
        for (const RECT* r : {&wr, &close, &copy}) {
            EXPECT_GE(r->left, work.left);
            EXPECT_GE(r->top, work.top);
            EXPECT_LE(r->right, work.right);
            EXPECT_LE(r->bottom, work.bottom);
        }
        RECT client;
        GetClientRect(w.hwnd, &client);
        MapWindowPoints(w.hwnd, nullptr, reinterpret_cast<POINT*>(&client), 2);
        EXPECT_TRUE(close.left >= client.left && close.right <= client.right && close.bottom <= client.bottom);
        EXPECT_TRUE(IsWindowVisible(w.btnClose->hwnd));
        EXPECT_TRUE(IsWindowEnabled(w.btnCopy->hwnd));
        const LONG ms = GetWindowLongW(w.memoReport->hwnd, GWL_STYLE);
        EXPECT_TRUE((ms & WS_VSCROLL) && (ms & WS_HSCROLL) && (ms & ES_READONLY) && (ms & ES_MULTILINE));
        // a fixed-pitch font: every character as wide as any other
        HDC dc = GetDC(w.memoReport->hwnd);
        HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(w.memoReport->hwnd, WM_GETFONT, 0, 0)));
        SIZE narrow{}, wide{};
        GetTextExtentPoint32W(dc, L"iiiiiiii", 8, &narrow);
        GetTextExtentPoint32W(dc, L"WWWWWWWW", 8, &wide);
        EXPECT_EQ(narrow.cx, wide.cx);
        SelectObject(dc, old);
        ReleaseDC(w.memoReport->hwnd, dc);
        EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(w.memoReport->hwnd, WM_GETFONT, 0, 0)), w.ReportFont());
        // the rows 0..33 selected and copied with Ctrl+C; the Copy button copies it all
        const size_t head = text.find(L"  Index  ");
        ASSERT_NE(head, std::wstring::npos) << Utf8(text);
        const size_t last = text.find(L"\r\n", text.find(L"  33  "));
        SendMessageW(w.memoReport->hwnd, EM_SETSEL, head, last == std::wstring::npos ? text.size() : last);
        SetFocus(w.memoReport->hwnd);
        Key(w.memoReport->hwnd, 'C', true);
        copiedRows = ui::GetClipboardText(w.hwnd);
        SendMessageW(w.hwnd, WM_COMMAND, MAKEWPARAM(idbtnExportsCopy, BN_CLICKED),
                     reinterpret_cast<LPARAM>(w.btnCopy->hwnd));
        copiedButton = ui::GetClipboardText(w.hwnd);
        Key(w.memoReport->hwnd, 'A', true);  // Ctrl+A selects it all, Ctrl+C copies that
        Key(w.memoReport->hwnd, 'C', true);
        copiedAll = ui::GetClipboardText(w.hwnd);
        SendMessageW(w.btnClose->hwnd, BM_CLICK, 0, 0);
        closed = w.closed;
    };
    Menu(idmnExports);
    ASSERT_EQ(opened, 1);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(IsWindowEnabled(form->hwnd));
    EXPECT_TRUE(rec.boxes.empty());
    // the rows: a header and 34 fields, each column starting where the header's does
    auto row = std::find_if(lines.begin(), lines.end(), [](const std::wstring& l) { return l.rfind(L"  Index  ", 0) == 0; });
    ASSERT_NE(row, lines.end()) << Utf8(text);
    const std::wstring& header = *row;
    std::vector<size_t> starts;
    for (const wchar_t* column : {L"Field name", L"Type", L"Sort order", L"Flags"}) starts.push_back(header.find(column));
    ASSERT_EQ(lines.end() - row, 35) << Utf8(text);
    for (int i = 0; i < 34; ++i) {
        const std::wstring& l = *(row + 1 + i);
        EXPECT_EQ(l.rfind(L"  " + std::to_wstring(i) + L" ", 0), 0u) << Utf8(l);
        for (size_t at : starts) {
            ASSERT_LT(at, l.size()) << Utf8(l);
            EXPECT_EQ(l[at - 1], L' ') << Utf8(l);
            EXPECT_NE(l[at], L' ') << Utf8(l);
        }
    }
    EXPECT_NE(text.find(L"  33     Lyrics (unsynchronised)      ft_fulltext"), std::wstring::npos) << Utf8(text);
    EXPECT_NE(text.find(L"Fields: 34"), std::wstring::npos);
    // what was copied
    EXPECT_EQ(copiedRows.rfind(L"  Index  Field name", 0), 0u) << Utf8(copiedRows);
    EXPECT_NE(copiedRows.find(L"\r\n  33     Lyrics (unsynchronised)"), std::wstring::npos) << Utf8(copiedRows);
    EXPECT_EQ(copiedRows.find(L"Detect string"), std::wstring::npos);
    EXPECT_EQ(copiedButton, text + L"\r\n");
    EXPECT_EQ(copiedAll, text);
}

// The report is asked for off the window's thread: while the plugin takes its time, the
// window answers and says that it asks.
TEST_F(GuiTest, ExportsWindowAnswersWhileThePluginIsAsked) {
    const std::wstring script = dir / L"script.txt";
    WriteFileBytes(script, "field\tName\t8\nfault\tflags:0\tsleep:1500\n");
    SetEnvironmentVariableW(L"VXFX_SCRIPT", script.c_str());
    WriteHost({Registered(L"hostcalls")});
    WriteSettings("", "hostcalls");
    Open();
    bool asking = false, answered = false;
    std::wstring status, text;
    TFormExports::ModalHook() = [&](TFormExports& w) {
        asking = w.IsQuerying();
        status = w.StatusText();
        DWORD_PTR reply = 0;
        answered = SendMessageTimeoutW(w.hwnd, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 1000, &reply) != 0;
        EXPECT_TRUE(PumpUntil([&] { return !w.IsQuerying(); }, 30000));
        text = w.ReportText();
        w.Close();
    };
    Menu(idmnExports);
    SetEnvironmentVariableW(L"VXFX_SCRIPT", nullptr);
    EXPECT_TRUE(asking);
    EXPECT_TRUE(answered);
    EXPECT_EQ(status, L"Asking hostcalls what it offers the host...");
    EXPECT_NE(text.find(L"Fields: 1"), std::wstring::npos) << Utf8(text);
}

// The report is asked in the evaluation process: a plugin that ends the process while its
// fields are enumerated takes that one down, not the window, which names the call and shows
// what came before it.
TEST_F(GuiTest, ExportsOfAPluginThatEndsTheProcessLeaveTheWindowStanding) {
    const std::wstring script = dir / L"script.txt";
    WriteFileBytes(script, "field\tFirst\t8\nfield\tSecond\t8\nfault\tsupported:1\texit:3\n");
    SetEnvironmentVariableW(L"VXFX_SCRIPT", script.c_str());
    WriteHost({Registered(L"scriptable")});
    WriteSettings("", "scriptable");
    Open();
    rec.boxes.clear();
    std::wstring text;
    TFormExports::ModalHook() = [&](TFormExports& w) {
        EXPECT_TRUE(PumpUntil([&] { return !w.IsQuerying(); }, 30000));
        text = w.ReportText();
        w.Close();
    };
    Menu(idmnExports);
    SetEnvironmentVariableW(L"VXFX_SCRIPT", nullptr);
    ASSERT_EQ(rec.boxes.size(), 1u);
    EXPECT_EQ(rec.boxes[0].rfind(L"Process ended in ContentGetSupportedField", 0), 0u) << Utf8(rec.boxes[0]);
    EXPECT_NE(text.find(L"Fields: 1"), std::wstring::npos) << Utf8(text);
    EXPECT_NE(text.find(L"First"), std::wstring::npos) << Utf8(text);
    EXPECT_TRUE(IsWindow(form->hwnd));
}

// An entry whose detect string (as the host ini keeps it) rejects the test file is greyed,
// the reason in its tooltip; a detect string the host cannot parse has its error there.
TEST_F(GuiTest, PluginsTheHostWouldNotCallForTheTestFileAreGreyed) {
    WriteHost({Registered(L"filefacts"), Registered(L"caps"), Registered(L"scriptable"), Registered(L"bare")},
              {"EXT=\"TXT\"", "EXT=\"DAT\" | SIZE>1000000", "EXT=\"TXT\" &", ""});
    WriteSettings();
    Open();
    ASSERT_EQ(ListTexts(), (std::vector<std::wstring>{L"filefacts", L"caps", L"scriptable", L"bare"}));
    auto dimmed = [&] {
        std::vector<bool> v;
        for (int i = 0; i < form->ListCount(); ++i) v.push_back(form->PluginDimmed(i));
        return v;
    };
    EXPECT_EQ(dimmed(), (std::vector<bool>{false, true, false, false}));
    EXPECT_EQ(form->PluginTip(1),
              L"The host does not call this plugin for sample.txt.\r\nDetect string: EXT=\"DAT\" | "
              L"SIZE>1000000\r\nFalse for this file: EXT = \"TXT\", SIZE = 10");
    EXPECT_EQ(form->PluginTip(2), L"Detect string: EXT=\"TXT\" &\r\nSyntax error at character 12: an operand is "
                                  L"missing at the end");
    EXPECT_EQ(form->PluginTip(0), L"");
    // the tooltip over the list follows the mouse from item to item
    RECT r;
    SendMessageW(form->ListBox1->hwnd, LB_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&r));
    SendMessageW(form->ListBox1->hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(r.left + 2, r.top + 2));
    ASSERT_NE(form->ListBox1->tooltip, nullptr);
    wchar_t tip[512] = L"";
    TTTOOLINFOW ti{};
    ti.cbSize = sizeof ti;
    ti.hwnd = form->ListBox1->hwnd;
    ti.uId = reinterpret_cast<UINT_PTR>(form->ListBox1->hwnd);
    ti.lpszText = tip;
    SendMessageW(form->ListBox1->tooltip, TTM_GETTEXTW, 512, reinterpret_cast<LPARAM>(&ti));
    EXPECT_EQ(std::wstring(tip), form->PluginTip(1));
    // another test file: the marks follow it
    const std::wstring dat = dir / L"data.dat";
    WriteFileBytes(dat, "x");
    Drop({dat});
    EXPECT_EQ(dimmed(), (std::vector<bool>{true, false, false, false}));
}

TEST_F(GuiTest, PluginExceptionGoesToTheErrorBoxSeam) {
    const std::wstring script = dir / L"script.txt";
    WriteFileBytes(script, "field\tf0\t2\nvalue\t*\t*\t2\ti32 7\nfault\tvalue:0:*\tav\n");
    SetEnvironmentVariableW(L"VXFX_SCRIPT", script.c_str());
    WriteHost({Registered(L"scriptable")});
    WriteSettings("", "scriptable");
    Open();
    SetEnvironmentVariableW(L"VXFX_SCRIPT", nullptr);
    EXPECT_EQ(rec.boxes.size(), 1u);
    EXPECT_EQ(form->RowCount(), 1);
}

// A settings file held open without sharing by another program at start: the window says
// so once, runs on defaults, and leaves the file as it was at exit.
TEST_F(GuiTest, UnreadableSettingsFileIsReportedOnceAndNotOverwritten) {
    WriteHost({Registered(L"filefacts")});
    WriteSettings("[" + Utf8(GetDisplayKey()) + "]\r\nWidth=700\r\nTabWidth=150\r\n");
    const std::string stored = ReadFileBytes(settings);
    HANDLE held = CreateFileW(settings.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    Open();
    CloseHandle(held);  // released before the window closes: it could write now
    ASSERT_EQ(rec.boxes.size(), 1u);
    EXPECT_NE(rec.boxes[0].find(settings), std::wstring::npos) << Utf8(rec.boxes[0]);
    EXPECT_NE(rec.boxes[0].find(L"(error 32)"), std::wstring::npos) << Utf8(rec.boxes[0]);
    EXPECT_EQ(form->sTcIni->Text(), GetTcIni());  // defaults for the run
    EXPECT_EQ(form->sFilename->Text(), L"");
    Close();
    EXPECT_EQ(ReadFileBytes(settings), stored);
    // readable again at the next start: no message, and that run saves
    Open();
    EXPECT_EQ(rec.boxes.size(), 1u);
    EXPECT_EQ(form->sTcIni->Text(), hostIni);
    SendMessageW(form->chkText->hwnd, BM_CLICK, 0, 0);
    Close();
    EXPECT_EQ(ReadIni(settings, L"Opt", L"ShowText"), L"1");
}

// An 8-bit settings file (written by a user or a script) and a test file named in CJK
// letters: the file becomes UTF-16 before that name is written, every line kept.
TEST_F(GuiTest, AnsiSettingsFileKeepsANameOutsideItsCodePage) {
    WriteHost({Registered(L"filefacts")});
    WriteSettings("[Custom]\r\nNote=caf\xE9\r\n");
    const std::wstring cjk = dir / L"\u8a66\u9a13\u30d5\u30a1\u30a4\u30eb.txt";
    WriteFileBytes(cjk, "abc");
    Open({cjk});
    Close();
    EXPECT_EQ(ReadFileBytes(settings).substr(0, 2), "\xFF\xFE");
    EXPECT_EQ(ReadIni(settings, L"Paths", L"TestFile"), cjk);
    EXPECT_EQ(ReadIni(settings, L"Paths", L"TCIni"), hostIni);
    EXPECT_EQ(ReadIni(settings, L"Custom", L"Note"), L"caf\u00e9");
    Open();
    EXPECT_EQ(form->sFilename->Text(), cjk);
    EXPECT_EQ(Value(L"Name"), L"\u8a66\u9a13\u30d5\u30a1\u30a4\u30eb.txt");
}

// Stored layout values outside a sane range are replaced by their defaults, used and
// written back as such; sane ones are kept.
TEST_F(GuiTest, BadLayoutValuesGiveWayToTheirDefaults) {
    WriteHost({Registered(L"filefacts")});
    const std::string dk = Utf8(GetDisplayKey());
    const std::wstring wdk = Wide(dk);
    // what each key reads in the window
    auto rect = [&] {
        RECT r;
        GetWindowRect(form->hwnd, &r);
        return r;
    };
    std::map<std::string, std::function<int()>> used = {
        {"Left", [&] { return rect().left; }},
        {"Top", [&] { return rect().top; }},
        {"Width", [&] { return rect().right - rect().left; }},
        {"Height", [&] { return rect().bottom - rect().top; }},
        {"Column0W", [&] { return form->ColumnWidth(0); }},
        {"Column3W", [&] { return form->ColumnWidth(3); }},
        {"TabWidth", [&] { return form->Panel5->Width(); }},
        {"FontSize", [&] { return form->FontSizePoints(); }},
    };
    WriteSettings();
    Open();
    std::map<std::string, int> defaults;
    for (auto& [key, read] : used) defaults[key] = read();
    Close();
    // Each row is one start; its keys do not depend on each other, so several share a start.
    struct Value {
        const char* key;
        const char* stored;
        int expected;  // -1: the default
    };
    const std::vector<std::vector<Value>> rows = {
        {{"Width", "abc", -1},
         {"Height", "-1", -1},
         {"FontSize", "500", -1},
         {"TabWidth", "100000", -1},
         {"Column0W", "-5", -1},
         {"Column3W", "1000000", -1},
         {"Left", "30000", -1},
         {"Top", "-5000", -1}},
        {{"Width", "", -1},
         {"Height", "5000", -1},
         {"FontSize", "0", -1},
         {"TabWidth", "0", -1},
         {"Column0W", "3", -1},
         {"Left", "-2000", -1},
         {"Top", "9000", -1}},
        {{"Width", "0", -1}, {"FontSize", "2", -1}},
        {{"Width", "100000", -1}},
        // sane values are kept; a caption just above the screen's edge is still on it
        {{"Width", "700", 700},
         {"Height", "450", 450},
         {"FontSize", "9", 9},
         {"TabWidth", "150", 150},
         {"Column0W", "60", 60},
         {"Left", "40", 40},
         {"Top", "-5", -5}},
    };
    for (const auto& row : rows) {
        std::string section = "[" + dk + "]\r\n", trace;
        for (const Value& v : row) {
            section += std::string(v.key) + "=" + v.stored + "\r\n";
            trace += std::string(v.key) + "=" + v.stored + " ";
        }
        SCOPED_TRACE(trace);
        WriteSettings(section);
        Open();
        for (const Value& v : row)
            EXPECT_EQ(used[v.key](), v.expected == -1 ? defaults[v.key] : v.expected)
                << v.key << "=" << v.stored;
        Close();
        for (const Value& v : row)
            EXPECT_EQ(ReadIni(settings, wdk.c_str(), Wide(v.key)),
                      std::to_wstring(v.expected == -1 ? defaults[v.key] : v.expected))
                << v.key << "=" << v.stored;
    }
}

// A plugin that cannot be used: the caption above the field list says why, with the
// system's message complete; a plugin that loads brings the caption back.
TEST_F(GuiTest, PluginThatCannotBeLoadedIsNamedAboveTheFieldList) {
    WriteHost({Registered(L"notalib"), Registered(L"filefacts"), Registered(L"nosupported")});
    WriteSettings("", "notalib");
    Open();
    const std::wstring caption = form->Label3->Text();
    EXPECT_EQ(form->RowCount(), 0);
    EXPECT_EQ(caption.find(L"Fields: cannot load the plugin library: "), 0u) << Utf8(caption);
    EXPECT_NE(caption.find(FixturePath(L"notalib")), std::wstring::npos) << Utf8(caption);
    EXPECT_EQ(caption.find(L"%1"), std::wstring::npos) << Utf8(caption);
    EXPECT_TRUE(rec.boxes.empty());  // a line, not a box
    SelectPlugin(1);
    EXPECT_EQ(form->Label3->Text(), L"Fields (double-click to see full text):");
    EXPECT_GT(form->RowCount(), 0);
    SelectPlugin(2);
    EXPECT_EQ(form->Label3->Text(), L"Fields: the plugin library does not export ContentGetSupportedField");
}

// The field list keeps its rows and the list view asks for their texts: what a reader of
// the control gets (another program, the type-ahead search) comes from the rows.
TEST_F(GuiTest, FieldListAnswersForItsTextsAndTypeAhead) {
    WriteHost({Registered(L"filefacts")});
    WriteSettings();
    Open();
    HWND lv = form->ListView1->hwnd;
    ASSERT_EQ(form->RowCount(), 17);
    EXPECT_TRUE(GetWindowLongW(lv, GWL_STYLE) & LVS_OWNERDATA);
    wchar_t buf[64];
    ListView_GetItemText(lv, 3, 0, buf, 64);
    EXPECT_STREQ(buf, L"Size");
    ListView_GetItemText(lv, 3, 1, buf, 64);
    EXPECT_STREQ(buf, L"bytes");
    ListView_GetItemText(lv, 3, 3, buf, 64);
    EXPECT_EQ(buf, form->RowText(3, 3));
    ListView_GetItemText(lv, 6, 0, buf, 5);  // cut to the caller's buffer
    EXPECT_STREQ(buf, L"Size");
    EXPECT_EQ(form->RowText(17, 0), L"");  // past the end
    struct Case {
        const wchar_t* text;
        UINT flags;
        int start;
        int found;
    };
    for (const Case& c : {Case{L"size", LVFI_PARTIAL, -1, 3}, Case{L"SIZE IN BYTES", LVFI_STRING, -1, 6},
                          Case{L"Size in", LVFI_STRING, -1, -1}, Case{L"mod", LVFI_PARTIAL, -1, 8},
                          Case{L"zzz", LVFI_PARTIAL, -1, -1}, Case{L"Text", LVFI_PARTIAL, 15, 16},
                          Case{L"Name", LVFI_PARTIAL | LVFI_WRAP, 16, 0}}) {
        SCOPED_TRACE(Utf8(c.text));
        LVFINDINFOW fi{};
        fi.flags = c.flags;
        fi.psz = c.text;
        EXPECT_EQ(ListView_FindItem(lv, c.start, &fi), c.found);
    }
    // a new evaluation starts without the old selection
    SelectRows({1, 2});
    SendMessageW(form->chkText->hwnd, BM_CLICK, 0, 0);
    Pump();
    EXPECT_EQ(form->RowCount(), 17);
    EXPECT_EQ(SelectedRows(), 0);
}

// The plugin author's loop in the window: a rebuild copied over the plugin under the open
// window is evaluated again by itself once the writes have settled, its rows marked against
// the run before; F5 does the same on demand; another plugin or file drops the marks; what
// the plugin writes goes to the "Plugin output" window.
class LoopTest : public GuiTest {
  protected:
    void SetUp() override {
        GuiTest::SetUp();
        ASSERT_TRUE(RewriteFile(plugin, ReadFileBytes(FixturePath(L"scriptable"))));
        WriteFileBytes(scriptA, before);
        WriteFileBytes(scriptB, after);
        SetEnvironmentVariableW(L"VXFX_SCRIPT", scriptA.c_str());
        SetEnvironmentVariableW(L"VXFX_SCRIPT_B", scriptB.c_str());
        WriteHost({dir / L"p.wdx", Registered(L"filefacts")});
    }
    void TearDown() override {
        GuiTest::TearDown();
        SetEnvironmentVariableW(L"VXFX_SCRIPT", nullptr);
        SetEnvironmentVariableW(L"VXFX_SCRIPT_B", nullptr);
    }
    // Each row as "mark name.unit=value".
    std::vector<std::wstring> Marked() const {
        std::vector<std::wstring> rows;
        for (int r = 0; r < form->RowCount(); ++r)
            rows.push_back(form->RowText(r, ListViewTarget::MarkSub) + L" " + form->RowText(r, 0) + L"." +
                           form->RowText(r, 1) + L"=" + form->RowText(r, 3));
        return rows;
    }
    bool Shows(const std::wstring& row) const {
        const auto rows = Marked();
        return std::find(rows.begin(), rows.end(), row) != rows.end();
    }
    const std::wstring plugin = dir / (std::wstring(L"p") + VX_PLUGIN_SUFFIX);
    const std::wstring scriptA = dir / L"a.txt", scriptB = dir / L"b.txt";
    const std::string before =
        "field\tA\t1\nfield\tB\t1\tx|y\nfield\tC\t8\nvalue\t*\t*\t1\ti32\t5\nvalue\t2\t0\t8\ta\tsame\n";
    // A's value, B's units (one now: no unit name), D new
    const std::string after =
        "field\tA\t1\nfield\tB\t1\tx\nfield\tC\t8\nfield\tD\t1\nvalue\t*\t*\t1\ti32\t5\nvalue\t0\t0\t1\ti32\t6\n"
        "value\t2\t0\t8\ta\tsame\n";
};

TEST_F(LoopTest, ARebuildUnderTheOpenWindowIsShownMarkedWithoutAClick) {
    WriteSettings("", "p");
    Open();
    ASSERT_EQ(Marked(), (std::vector<std::wstring>{L" A.=5", L" B.x=5", L" B.y=5", L" C.=same"}));
    EXPECT_TRUE(form->Reeval().Watching());

    // another build over the library: no process holds it between evaluations
    ASSERT_TRUE(RewriteFile(plugin, ReadFileBytes(FixturePath(L"scriptable_b")), 2000));
    ASSERT_TRUE(PumpUntil([&] { return !form->Evaluating() && Shows(L"+ D.=5"); })) << Utf8(Marked().front());
    EXPECT_EQ(Marked(), (std::vector<std::wstring>{L"~ A.=6", L"~ B.=5", L"- B.y=5", L" C.=same", L"+ D.=5"}));
    EXPECT_EQ(form->RowMark(2), RowChange::Gone);
    EXPECT_EQ(form->RowText(2, 4), L"");
    EXPECT_TRUE(rec.boxes.empty());
    // "Copy" copies the current values: not the rows gone
    SelectRows({0, 1, 2, 3, 4});
    Menu(idmnuCopy3);
    EXPECT_EQ(ui::GetClipboardText(form->hwnd), L"A = 6\r\nB = 5\r\nC = same\r\nD = 5\r\n");

    // F5: the same plugin again, nothing changed since
    Key(form->ListView1->hwnd, VK_F5);
    Pump();
    EXPECT_EQ(Marked(), (std::vector<std::wstring>{L" A.=6", L" B.=5", L" C.=same", L" D.=5"}));

    // a build half written when looked at: the load fails, the next writes are looked at again
    // and marked against the last rows the plugin gave
    WriteFileBytes(scriptB, after + "value\t3\t0\t1\ti32\t7\n");
    ASSERT_TRUE(RewriteFile(plugin, "MZ", 2000));
    ASSERT_TRUE(PumpUntil([&] { return !form->Evaluating() && form->RowCount() == 0; }));
    EXPECT_NE(form->Label3->Text().find(L"cannot load the plugin library"), std::wstring::npos)
        << Utf8(form->Label3->Text());
    ASSERT_TRUE(RewriteFile(plugin, ReadFileBytes(FixturePath(L"scriptable_b")), 2000));
    ASSERT_TRUE(PumpUntil([&] { return !form->Evaluating() && Shows(L"~ D.=7"); })) << Marked().size();
    EXPECT_EQ(Marked(), (std::vector<std::wstring>{L" A.=6", L" B.=5", L" C.=same", L"~ D.=7"}));

    // another plugin, and back: no marks until the same plugin and file are evaluated twice
    SelectPlugin(1);
    EXPECT_EQ(Value(L"Name"), L"sample.txt");
    for (int r = 0; r < form->RowCount(); ++r) EXPECT_EQ(form->RowMark(r), RowChange::Same);
    SelectPlugin(0);
    EXPECT_EQ(Marked(), (std::vector<std::wstring>{L" A.=6", L" B.=5", L" C.=same", L" D.=7"}));
}

// "Compare with the other build": the other build (here one of this build's width, so that
// either window evaluates it; the x64 window's 32-bit one is tests/two_builds_test.sh's and
// the screenshot's) evaluated first, the selected one's rows marked where it answers
// otherwise; the item is greyed without the other build.
TEST_F(LoopTest, CompareWithTheOtherBuildMarksWhereItDiffers) {
    const PluginBuilds builds = BuildsOf(plugin);
    const std::wstring other = plugin == builds.x64 ? builds.x86 : builds.x64;
    WriteSettings("", "p");
    Open();
    OpenPluginMenu();
    EXPECT_FALSE(form->mnCompareBuilds->enabled);

    ASSERT_TRUE(RewriteFile(other, ReadFileBytes(FixturePath(L"scriptable_b"))));  // answers as script B
    OpenPluginMenu();
    ASSERT_TRUE(form->mnCompareBuilds->enabled);
    Menu(idmnCompareBuilds);
    ASSERT_TRUE(PumpUntil([&] { return !form->Evaluating() && form->RowCount() == 5; })) << form->RowCount();
    EXPECT_EQ(Marked(), (std::vector<std::wstring>{L"~ A.=5", L"~ B.x=5", L"+ B.y=5", L" C.=same", L"- D.=5"}));
    const std::wstring name = other.substr(other.find_last_of(L'\\') + 1);
    EXPECT_EQ(form->Label3->Text(), L"Fields against the other build, " + name + L": 4 rows differ");
    EXPECT_TRUE(rec.boxes.empty());

    // builds that agree: nothing marked
    ASSERT_TRUE(RewriteFile(other, ReadFileBytes(FixturePath(L"scriptable"))));
    Menu(idmnCompareBuilds);
    ASSERT_TRUE(PumpUntil([&] { return !form->Evaluating() && form->RowCount() == 4; })) << form->RowCount();
    EXPECT_EQ(Marked(), (std::vector<std::wstring>{L" A.=5", L" B.x=5", L" B.y=5", L" C.=same"}));
    EXPECT_EQ(form->Label3->Text(), L"Fields against the other build, " + name + L": alike");
}

// The test file is watched too: a change to it evaluates the plugin again; the menu item
// "Re-evaluate on change" (stored at once) turns the watching off and on.
TEST_F(LoopTest, TheTestFileIsWatchedAndTheMenuItemTurnsItOff) {
    WriteSettings("", "filefacts");
    Open();
    EXPECT_EQ(Value(L"Size", L"bytes"), L"10");
    ASSERT_TRUE(RewriteFile(sample, "one\r\ntwo\r\nthree\r\n"));
    ASSERT_TRUE(PumpUntil([&] { return !form->Evaluating() && Value(L"Size", L"bytes") == L"17"; }));
    bool marked = false;
    for (int r = 0; r < form->RowCount(); ++r)
        if (form->RowText(r, 0) == L"Size" && form->RowText(r, 1) == L"bytes")
            marked = form->RowMark(r) == RowChange::Changed;
    EXPECT_TRUE(marked);

    OpenPluginMenu();
    EXPECT_EQ(GetMenuState(form->popupPluginList.handle(), idmnReevaluate, MF_BYCOMMAND) & MF_CHECKED,
              static_cast<UINT>(MF_CHECKED));
    Menu(idmnReevaluate);
    EXPECT_FALSE(form->ReevaluateOnChange);
    EXPECT_FALSE(form->Reeval().Watching());
    EXPECT_EQ(ReadIni(settings, L"Opt", L"ReevaluateOnChange"), L"0");
    ASSERT_TRUE(RewriteFile(sample, "1"));
    PumpUntil([] { return false; }, 1500);  // longer than the writes take to settle
    EXPECT_EQ(Value(L"Size", L"bytes"), L"17");
    Menu(idmnReevaluate);
    EXPECT_EQ(ReadIni(settings, L"Opt", L"ReevaluateOnChange"), L"1");
    ASSERT_TRUE(RewriteFile(sample, "12"));
    EXPECT_TRUE(PumpUntil([&] { return !form->Evaluating() && Value(L"Size", L"bytes") == L"2"; }));
    Close();
    WriteSettings("[Opt]\r\nReevaluateOnChange=0\r\n", "filefacts");
    Open();
    EXPECT_FALSE(form->ReevaluateOnChange);
    EXPECT_FALSE(form->Reeval().Watching());
}

// What the plugin writes, line by line under a heading per evaluation, in a window of its
// own; the menu item counts the lines not seen yet.
TEST_F(LoopTest, ThePluginsOwnOutputInItsWindow) {
    WriteFileBytes(scriptA, before + "fault\tvalue:0:0\tstdout:to stdout\\n\nfault\tvalue:1:1\tstderr:to stderr\\n\n"
                                     "fault\tvalue:2:0\tdebug:to the debugger\n");
    WriteSettings("", "p");
    Open();
    OpenPluginMenu();
    EXPECT_EQ(form->mnOutput->caption, L"Plugin output (3 new)...");
    Menu(idmnOutput);
    ASSERT_NE(form->OutputWindow(), nullptr);
    EXPECT_TRUE(form->OutputWindow()->IsOpen());
    const std::wstring text = form->OutputWindow()->Text();
    EXPECT_EQ(text.rfind(L"== ", 0), 0u) << Utf8(text);
    EXPECT_NE(text.find(L"p" VX_PLUGIN_SUFFIX L" on sample.txt\r\nto stdout\r\nto stderr\r\nto the debugger\r\n"),
              std::wstring::npos)
        << Utf8(text);
    OpenPluginMenu();
    EXPECT_EQ(form->mnOutput->caption, L"Plugin output...");
    // while it is open the lines of the next evaluation come in as they are told
    Key(form->ListView1->hwnd, VK_F5);
    // the evaluation F5 starts may not have begun when a first pump is over (a loaded machine)
    PumpUntil([&] { return !form->Evaluating() && form->Output().Lines().size() >= 8; });
    const std::wstring more = form->OutputWindow()->Text();
    EXPECT_EQ(form->Output().Lines().size(), 8u);
    EXPECT_NE(more.find(L"to the debugger\r\n== "), std::wstring::npos) << Utf8(more);
    form->OutputWindow()->Close();
    Key(form->ListView1->hwnd, VK_F5);
    PumpUntil([&] { return !form->Evaluating() && form->Output().Lines().size() >= 12; });
    OpenPluginMenu();
    EXPECT_EQ(form->mnOutput->caption, L"Plugin output (3 new)...");
    // evaluated in this process, the same lines, and nothing of them elsewhere
    form->InProcess = true;
    Key(form->ListView1->hwnd, VK_F5);
    PumpUntil([&] { return !form->Evaluating() && form->Output().Lines().size() >= 16; });
    OpenPluginMenu();
    EXPECT_EQ(form->mnOutput->caption, L"Plugin output (6 new)...");
    const auto& lines = form->Output().Lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(std::vector<std::wstring>(lines.end() - 3, lines.end()),
              (std::vector<std::wstring>{L"to stdout", L"to stderr", L"to the debugger"}));
    EXPECT_EQ(form->RowCount(), 4);
}

// A plugin that writes its own test file when asked about it: the change it made is no
// reason to evaluate again (which would write it again, and again).
TEST_F(LoopTest, APluginThatWritesItsTestFileIsNotEvaluatedAgainByThat) {
    const std::wstring log = dir / L"calls.log";
    SetEnvironmentVariableW(L"VXFX_LOG", log.c_str());
    WriteFileBytes(scriptA, before + "fault\tvalue:0:0\tappendfile\n");
    WriteSettings("", "p");
    Open();
    PumpUntil([] { return false; }, 1500);  // longer than the writes take to settle
    SetEnvironmentVariableW(L"VXFX_LOG", nullptr);
    size_t enumerations = 0;
    for (const std::string& line : SplitLines(ReadFileBytes(log))) enumerations += line.rfind("GetSupportedField\t0\t", 0) == 0;
    EXPECT_EQ(enumerations, 1u);
    EXPECT_EQ(ReadFileBytes(sample), "one\r\ntwo\r\n+");
}

// A call that crashes or ends the evaluation process shows its box, and the fields after it
// are shown all the same: they come from a new evaluation process.
TEST_F(LoopTest, TheFieldsAfterAFatalCallAreShown) {
    for (const char* fault : {"exit:7", "thread"}) {
        SCOPED_TRACE(fault);
        rec.boxes.clear();
        WriteFileBytes(scriptA, before + "fault\tvalue:1:0\t" + fault + "\n");
        WriteSettings("", "p");
        Open();
        ASSERT_EQ(rec.boxes.size(), 1u);
        EXPECT_NE(rec.boxes[0].find(L"in ContentGetValue: B\n"), std::wstring::npos) << Utf8(rec.boxes[0]);
        EXPECT_NE(rec.boxes[0].find(L"; the evaluation goes on in a new evaluation process"), std::wstring::npos);
        EXPECT_EQ(Marked(), (std::vector<std::wstring>{L" A.=5", L" B.y=5", L" C.=same"}));
        Close();
    }
}

// The window while a plugin call hangs in the evaluation process: it keeps answering, its
// caption line names the call it waits for, and the limit ends the evaluation with the
// error box; the rows before the hang stay.
class HangTest : public GuiTest {
  protected:
    void SetUp() override {
        GuiTest::SetUp();
        WriteFileBytes(script,
                       "field\tA\t1\nfield\tStuck\t1\nfield\tC\t1\nvalue\t*\t*\t1\ti32\t5\n"
                       "fault\tvalue:1:0\thang\n");
        SetEnvironmentVariableW(L"VXFX_SCRIPT", script.c_str());
        WriteHost({Registered(L"scriptable"), Registered(L"filefacts")});
    }
    void TearDown() override {
        GuiTest::TearDown();
        SetEnvironmentVariableW(L"VXFX_SCRIPT", nullptr);
    }
    bool Waiting() const {
        static const wchar_t prefix[] = L"Waiting for ContentGetValue: Stuck (";
        return wcsncmp(form->Label3->Text().c_str(), prefix, wcslen(prefix)) == 0;
    }
    void OpenWithoutWaiting() {
        form = std::make_unique<TForm1>(std::vector<std::wstring>{});
        form->Show();
    }
    const std::wstring script = dir / L"script.txt";
    const std::wstring design = L"Fields (double-click to see full text):";
};

// The limit ends the evaluation process; the evaluation goes on with the next field in a
// new one ([Opt] ResumeAfterFatal=0: it stops there).
TEST_F(HangTest, WindowAnswersWhileWaitingAndTheLimitEndsTheEvaluation) {
    for (const bool resume : {true, false}) {
        SCOPED_TRACE(resume ? "resumed" : "ResumeAfterFatal=0");
        rec.boxes.clear();
        WriteSettings(resume ? "[Opt]\r\nCallTimeout=2\r\n" : "[Opt]\r\nCallTimeout=2\r\nResumeAfterFatal=0\r\n",
                      "scriptable");
        OpenWithoutWaiting();
        ASSERT_TRUE(PumpUntil([&] { return Waiting(); })) << Utf8(form->Label3->Text());
        EXPECT_TRUE(form->Evaluating());
        EXPECT_TRUE(IsWindowVisible(form->btnStop->hwnd));
        EXPECT_EQ(form->RowCount(), 1);  // the row before the hang is there already
        EXPECT_TRUE(rec.boxes.empty());
        EXPECT_NE(form->Label3->Text().find(L" of 2)..."), std::wstring::npos) << Utf8(form->Label3->Text());
        ASSERT_TRUE(PumpUntil([&] { return !form->Evaluating(); }));
        EXPECT_EQ(rec.boxes, std::vector<std::wstring>{L"No answer from ContentGetValue: Stuck within 2 s; " +
                                                       std::wstring(resume ? L"the evaluation goes on in a new evaluation process"
                                                                           : L"the evaluation was stopped")});
        EXPECT_EQ(form->RowCount(), resume ? 2 : 1);
        EXPECT_EQ(Value(L"A"), L"5");
        EXPECT_EQ(Value(L"C"), resume ? L"5" : L"<no row>");
        EXPECT_EQ(form->Label3->Text(), design);
        EXPECT_FALSE(IsWindowVisible(form->btnStop->hwnd));
        Close();
    }
}

TEST_F(HangTest, StopAndAnotherPluginEndTheRunningEvaluation) {
    WriteSettings("[Opt]\r\nCallTimeout=0\r\n", "scriptable");  // no limit
    OpenWithoutWaiting();
    ASSERT_TRUE(PumpUntil([&] { return Waiting(); }));
    SendMessageW(form->btnStop->hwnd, BM_CLICK, 0, 0);
    Pump();
    EXPECT_FALSE(form->Evaluating());
    EXPECT_EQ(form->RowCount(), 1);
    EXPECT_EQ(form->Label3->Text(), design);
    EXPECT_FALSE(IsWindowVisible(form->btnStop->hwnd));
    // picking the plugin again starts anew; picking another one stops that and evaluates it
    auto pick = [&](int i) {  // as SelectPlugin, without waiting for an end that never comes
        SendMessageW(form->ListBox1->hwnd, LB_SETCURSEL, static_cast<WPARAM>(i), 0);
        SendMessageW(GetParent(form->ListBox1->hwnd), WM_COMMAND, MAKEWPARAM(idListBox1, LBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(form->ListBox1->hwnd));
    };
    pick(0);
    ASSERT_TRUE(PumpUntil([&] { return Waiting(); }));
    pick(1);
    ASSERT_TRUE(PumpUntil([&] { return !form->Evaluating(); }));
    EXPECT_GT(form->RowCount(), 3);
    EXPECT_EQ(Value(L"A"), L"<no row>");  // nothing of the stopped run
    EXPECT_EQ(form->Label3->Text(), design);
    EXPECT_TRUE(rec.boxes.empty());
}

// The previous plugin's rows stay until the new ones are shown, but not while the new
// plugin gives no row at all.
TEST_F(HangTest, ThePreviousRowsGoEvenWhenTheNewPluginGivesNoRow) {
    WriteFileBytes(script, "field\tStuck\t1\nvalue\t*\t*\t1\ti32\t5\nfault\tvalue:0:0\thang\n");
    WriteSettings("[Opt]\r\nCallTimeout=0\r\n", "filefacts");
    Open();
    ASSERT_GT(form->RowCount(), 3);
    SendMessageW(form->ListBox1->hwnd, LB_SETCURSEL, 0, 0);  // scriptable, without waiting for its end
    SendMessageW(GetParent(form->ListBox1->hwnd), WM_COMMAND, MAKEWPARAM(idListBox1, LBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(form->ListBox1->hwnd));
    ASSERT_TRUE(PumpUntil([&] { return Waiting(); }));
    EXPECT_EQ(form->RowCount(), 0);
    EXPECT_EQ(form->RowText(0, 0), L"");
    SendMessageW(form->btnStop->hwnd, BM_CLICK, 0, 0);
    Pump();
    EXPECT_FALSE(form->Evaluating());
}

// The window's evaluation is over with the plugin's last answer; the evaluation process
// then pauses and frees the library by itself: picking another plugin meanwhile does not cut
// that short, and a crash after the freeing still comes as a box of its own.
TEST_F(HangTest, AfterTheLastAnswerTheProcessFreesTheLibraryAndALateCrashIsStillTold) {
    WriteFileBytes(script, "field\tA\t1\nfield\tB\t1\nvalue\t*\t*\t1\ti32\t5\n");
    const std::wstring freed = dir / L"freed";
    SetEnvironmentVariableW(L"VXFX_FREED", freed.c_str());
    WriteSettings("", "scriptable");
    OpenWithoutWaiting();
    ASSERT_TRUE(PumpUntil([&] { return !form->Evaluating() && form->RowCount() == 2; }));
    SelectPlugin(1);  // at once: the first process is still in its pause
    EXPECT_TRUE(PumpUntil([&] { return GetFileAttributesW(freed.c_str()) != INVALID_FILE_ATTRIBUTES; }));
    SetEnvironmentVariableW(L"VXFX_FREED", nullptr);
    EXPECT_TRUE(rec.boxes.empty());

    WriteFileBytes(script,
                   "field\tA\t1\nfield\tB\t1\nvalue\t*\t*\t1\ti32\t5\nfault\tvalue:0:0\tleftthread\n");
    SelectPlugin(0);
    ASSERT_TRUE(PumpUntil([&] { return !rec.boxes.empty(); }));
    EXPECT_EQ(form->RowCount(), 2);
    EXPECT_EQ(Value(L"B"), L"5");
    const std::wstring box = rec.boxes.at(0);
    EXPECT_EQ(box.rfind(L"Exception after FreeLibrary\n", 0), 0u) << Utf8(box);
    EXPECT_NE(box.find(L"crash after the library was freed"), std::wstring::npos) << Utf8(box);
    EXPECT_EQ(form->Label3->Text(), design);
}

TEST_F(HangTest, EvaluateInThisProcessMenuItemIsStoredAtOnce) {
    WriteSettings("", "filefacts");
    Open();
    EXPECT_FALSE(form->InProcess);
    for (bool on : {true, false}) {
        Menu(idmnInProcess);
        EXPECT_EQ(form->InProcess, on);
        EXPECT_EQ(ReadIni(settings, L"Opt", L"InProcess"), on ? L"1" : L"0");
        OpenPluginMenu();
        EXPECT_EQ(GetMenuState(form->popupPluginList.handle(), idmnInProcess, MF_BYCOMMAND) & MF_CHECKED,
                  on ? static_cast<UINT>(MF_CHECKED) : 0u);
    }
    // the same rows either way
    std::vector<std::wstring> rows[2];
    for (int inProcess : {0, 1}) {
        form->InProcess = inProcess == 1;
        form->RefreshFields();
        Pump();
        for (int r = 0; r < form->RowCount(); ++r)
            for (int sub = 0; sub <= 4; ++sub) rows[inProcess].push_back(form->RowText(r, sub));
    }
    EXPECT_FALSE(rows[0].empty());
    EXPECT_EQ(rows[0], rows[1]);
}

// The runner on its own: the rows of a run are shown with its end, and never again after
// it (a late show would put them back over a list emptied or refilled meanwhile).
TEST(Runner, RowsAreShownWithTheEndAndNotAgain) {
    TempDir dir;
    const std::wstring sample = dir / L"sample.txt";
    WriteFileBytes(sample, "one\r\ntwo\r\n");
    int rows = 0, shows = 0, showsAtEnd = -1;
    EvalRunner::Callbacks cb;
    cb.row = [&](const FieldRow&, const RowInfo&) { ++rows; };
    cb.drained = [&] { ++shows; };
    cb.finished = [&](const EvalResult&) { showsAtEnd = shows; };
    EvalRunner runner(cb);
    EvalRequest request;
    request.PluginPath = FixturePath(L"filefacts");
    request.TestFileName = sample;
    for (int round = 0; round < 3; ++round) {
        rows = 0;
        showsAtEnd = -1;
        runner.Start(request, false);
        const ULONGLONG start = GetTickCount64();
        while (showsAtEnd < 0 && GetTickCount64() - start < 60000) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
            ui::ProcessMessages();
        }
        ASSERT_GE(showsAtEnd, 1) << "round " << round << ": the run did not end";
        EXPECT_GT(rows, 0);
        // longer than the runner's pace between two shows
        const ULONGLONG end = GetTickCount64();
        while (GetTickCount64() - end < 4 * 250) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
            ui::ProcessMessages();
        }
        EXPECT_EQ(shows, showsAtEnd) << "round " << round << ": shown again after the end";
        shows = 0;
    }
}

TEST(UiLayer, DpiChangeBeforeTheChildrenExist) {
    ui::Form f;
    f.CreateFromTable(L"bare", 10, 10, 200, 100, {}, nullptr);
    RECT s{0, 0, 300, 200};
    SendMessageW(f.hwnd, WM_DPICHANGED, MAKEWPARAM(192, 192), reinterpret_cast<LPARAM>(&s));
    EXPECT_EQ(f.dpi, 192u);
    LOGFONTW lf{};
    GetObjectW(f.font(), sizeof lf, &lf);
    EXPECT_EQ(lf.lfHeight, -ui::Scale(11, 192));
    EXPECT_STREQ(lf.lfFaceName, L"Tahoma");
    RECT r;
    GetWindowRect(f.hwnd, &r);
    EXPECT_EQ(r.right - r.left, 300);
    f.Destroy();
}

TEST_F(GuiTest, DpiChangeRescalesControlsAndFont) {
    WriteHost({Registered(L"filefacts")});
    WriteSettings();
    Open();
    const UINT d0 = form->dpi;
    const int close0 = form->btnClose->Width(), col0 = form->ColumnWidth(0), tab0 = form->Panel5->Width();
    RECT wr;
    GetWindowRect(form->hwnd, &wr);
    RECT suggested{wr.left, wr.top, wr.left + (wr.right - wr.left) * 3 / 2,
                   wr.top + (wr.bottom - wr.top) * 3 / 2};
    SendMessageW(form->hwnd, WM_DPICHANGED, MAKEWPARAM(d0 * 3 / 2, d0 * 3 / 2),
                 reinterpret_cast<LPARAM>(&suggested));
    Pump();
    EXPECT_EQ(form->dpi, d0 * 3 / 2);
    EXPECT_NEAR(form->btnClose->Width(), close0 * 3 / 2, 2);
    EXPECT_NEAR(form->ColumnWidth(0), col0 * 3 / 2, 2);
    EXPECT_NEAR(form->Panel5->Width(), tab0 * 3 / 2, 2);
    LOGFONTW lf{};
    GetObjectW(form->font(), sizeof lf, &lf);
    EXPECT_EQ(lf.lfHeight, -ui::Scale(11, d0 * 3 / 2));
}

}  // namespace

// ---- End to end: the real executable under Wine and Xvfb ----

namespace {

struct FindCtx {
    DWORD pid;
    const wchar_t* cls;
    HWND found;
};

// A visible top-level window of the process with this class.
BOOL CALLBACK FindWindowProc(HWND h, LPARAM lp) {
    auto* c = reinterpret_cast<FindCtx*>(lp);
    DWORD p = 0;
    GetWindowThreadProcessId(h, &p);
    wchar_t cls[64];
    GetClassNameW(h, cls, 64);
    if (p == c->pid && IsWindowVisible(h) && wcscmp(cls, c->cls) == 0) {
        c->found = h;
        return FALSE;
    }
    return TRUE;
}

HWND FindWindowOf(DWORD pid, const wchar_t* cls) {
    FindCtx ctx{pid, cls, nullptr};
    EnumWindows(FindWindowProc, reinterpret_cast<LPARAM>(&ctx));
    return ctx.found;
}

HWND FindMainWindow(DWORD pid) { return FindWindowOf(pid, L"VxForm"); }

BOOL CALLBACK FindListViewProc(HWND h, LPARAM lp) {
    wchar_t cls[64];
    GetClassNameW(h, cls, 64);
    if (wcscmp(cls, WC_LISTVIEWW) == 0) {
        *reinterpret_cast<HWND*>(lp) = h;
        return FALSE;
    }
    return TRUE;
}

// A box the process shows (a dialog of its own, visible).
HWND FindBox(DWORD pid) { return FindWindowOf(pid, L"#32770"); }

// Copied alone into an empty folder (its settings beside it, the host's files elsewhere),
// the window starts itself as its evaluation process: the saved plugin is evaluated, and
// no box comes up for a missing helper file.
TEST(EndToEnd, TheWindowCopiedAloneEvaluates) {
    TempDir dir, host;
    const std::wstring exe = dir / VX_GUI_EXE;
    ASSERT_TRUE(CopyFileW(BinPath(VX_GUI_EXE).c_str(), exe.c_str(), FALSE));
    ScriptedPlugin plugin("field\tA\t1\nfield\tB\t1\nvalue\t*\t*\t1\ti32\t5\n");  // its script in our environment
    WriteFileBytes(host / L"Totalcmd.exe", "MZ");
    WriteFileBytes(host / L"wincmd.ini", "[ContentPlugins]\r\n0=" + Utf8(Registered(L"scriptable")) + "\r\n");
    WriteFileBytes(host / L"s.txt", "abc");
    WriteFileBytes(exe.substr(0, exe.size() - 4) + L".ini",
                   "[Paths]\r\nTCExe=" + Utf8(host / L"Totalcmd.exe") + "\r\nTCIni=" + Utf8(host / L"wincmd.ini") +
                       "\r\nTestFile=" + Utf8(host / L"s.txt") + "\r\n[Window]\r\nTabS=scriptable\r\n");
    ASSERT_EQ(GetFileAttributesW((dir / VX_EVALUATION_PROGRAM_EXE).c_str()), INVALID_FILE_ATTRIBUTES);

    std::wstring cmd = L"\"" + exe + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, dir.path().c_str(),
                               &si, &pi));
    HWND main = nullptr, lv = nullptr;
    for (int i = 0; i < 300 && !main; ++i) {
        main = FindMainWindow(pi.dwProcessId);
        if (!main) Sleep(100);
    }
    if (main) EnumChildWindows(main, FindListViewProc, reinterpret_cast<LPARAM>(&lv));
    for (int i = 0; lv && i < 300 && ListView_GetItemCount(lv) < 2 && !FindBox(pi.dwProcessId); ++i) Sleep(100);
    EXPECT_NE(main, nullptr) << "no window";
    EXPECT_EQ(FindBox(pi.dwProcessId), nullptr) << "a box came up";
    EXPECT_EQ(lv ? ListView_GetItemCount(lv) : -1, 2) << "the plugin was not evaluated";
    if (main) PostMessageW(main, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(pi.hProcess, 30000) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);

    // "Check..." too: the window alone serves as the check's process
    engine::SetEvaluationProgramPath(exe);
    check::CheckRequest request;
    request.plugin = FixturePath(L"scriptable");
    request.testFile = host / L"s.txt";
    request.rules = {"fields"};
    const check::CheckRun run = check::RunCheck(request);
    engine::SetEvaluationProgramPath(L"");
    EXPECT_TRUE(run.error.empty()) << Utf8(run.error);
    ASSERT_EQ(run.reports.size(), 1u);
    EXPECT_EQ(run.reports[0].result, check::Result::Pass) << Utf8(check::ReportText(run.reports));
}

TEST(EndToEnd, StartsShowsTheWindowClosesOnEscAndWritesItsSettings) {
    TempDir dir;
    const std::wstring exe = dir / VX_GUI_EXE;
    ASSERT_TRUE(CopyFileW(BinPath(VX_GUI_EXE).c_str(), exe.c_str(), FALSE));
    // the evaluation process lies beside the window's executable
    ASSERT_TRUE(CopyFileW(BinPath(VX_EVALUATION_PROGRAM_EXE).c_str(), (dir / VX_EVALUATION_PROGRAM_EXE).c_str(), FALSE));
    const std::wstring settings = exe.substr(0, exe.size() - 4) + L".ini";
    const std::wstring hostExe = dir / L"Totalcmd.exe", hostIni = dir / L"wincmd.ini",
                       sample = dir / L"s.txt";
    WriteFileBytes(hostExe, "MZ");
    WriteFileBytes(hostIni, "[ContentPlugins]\r\n0=" + Utf8(Registered(L"scriptable")) +
                                "\r\n1=" + Utf8(Registered(L"filefacts")) + "\r\n");
    WriteFileBytes(sample, "abc");
    const std::string dk = Utf8(GetDisplayKey());
    WriteFileBytes(settings, "[Paths]\r\nTCExe=" + Utf8(hostExe) + "\r\nTCIni=" + Utf8(hostIni) +
                                 "\r\nTestFile=C:\\old.txt\r\n[Opt]\r\nPluginsSorted=1\r\nShowText=1\r\n"
                                 "[Window]\r\nTabS=filefacts\r\n[" +
                                 dk +
                                 "]\r\nLeft=50\r\nTop=60\r\nWidth=640\r\nHeight=480\r\nTabWidth=130\r\n");

    std::wstring cmd = L"\"" + exe + L"\" \"" + sample + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               dir.path().c_str(), &si, &pi));
    HWND main = nullptr;
    for (int i = 0; i < 300 && !main; ++i) {
        main = FindMainWindow(pi.dwProcessId);
        if (!main) Sleep(100);
    }
    ASSERT_NE(main, nullptr) << "no window";
    wchar_t caption[256];
    GetWindowTextW(main, caption, 256);
    // each build names its window, program and settings file its own way
#ifdef _WIN64
    EXPECT_STREQ(caption, L"WDX Vexlor - testing of Content plugins (x64)");
    EXPECT_EQ(settings.substr(settings.find_last_of(L'\\') + 1), L"Vexlor64.ini");
#else
    EXPECT_STREQ(caption, L"WDX Vexlor - testing of Content plugins");
    EXPECT_EQ(settings.substr(settings.find_last_of(L'\\') + 1), L"Vexlor.ini");
#endif
    RECT r;
    GetWindowRect(main, &r);
    EXPECT_EQ(r.left, 50);
    EXPECT_EQ(r.right - r.left, 640);
    // Esc to the field list: the window's key preview closes it
    HWND lv = nullptr;
    EnumChildWindows(main, FindListViewProc, reinterpret_cast<LPARAM>(&lv));
    ASSERT_NE(lv, nullptr);
    for (int i = 0; i < 300 && ListView_GetItemCount(lv) == 0; ++i) Sleep(100);  // rows arrive as sent
    EXPECT_EQ(ListView_GetItemCount(lv) > 0, true);                              // the plugin was evaluated
    PostMessageW(lv, WM_KEYDOWN, VK_ESCAPE, 1);
    const DWORD waited = WaitForSingleObject(pi.hProcess, 30000);
    EXPECT_EQ(waited, WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(code, 0u);
    if (waited != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);

    const std::wstring wdk = Wide(dk);
    EXPECT_EQ(ReadIni(settings, L"Paths", L"TestFile"), sample);
    EXPECT_EQ(ReadIni(settings, L"Paths", L"TCExe"), hostExe);
    EXPECT_EQ(ReadIni(settings, L"Opt", L"PluginsSorted"), L"1");
    EXPECT_EQ(ReadIni(settings, L"Opt", L"ShowText"), L"1");
    EXPECT_EQ(ReadIni(settings, L"Opt", L"FloatFieldShowText"), L"0");
    EXPECT_EQ(ReadIni(settings, L"Window", L"TabS"), L"filefacts");
    EXPECT_EQ(ReadIni(settings, L"Window", L"Style"), L"Windows");
    EXPECT_EQ(ReadIni(settings, wdk.c_str(), L"Left"), L"50");
    EXPECT_EQ(ReadIni(settings, wdk.c_str(), L"Top"), L"60");
    EXPECT_EQ(ReadIni(settings, wdk.c_str(), L"Width"), L"640");
    EXPECT_EQ(ReadIni(settings, wdk.c_str(), L"Height"), L"480");
    EXPECT_EQ(ReadIni(settings, wdk.c_str(), L"State"), L"0");
    EXPECT_EQ(ReadIni(settings, wdk.c_str(), L"TabWidth"), L"130");
    EXPECT_NE(ReadIni(settings, wdk.c_str(), L"FontSize"), L"<missing>");
}

}  // namespace

// "Check..." in the plugin list's menu, after "Exports...": the report in a window of its
// own, failing rules first; it answers while the check runs, and Stop ends the check.
class CheckWindowTest : public GuiTest {
  protected:
    std::wstring script = dir / L"check.txt";
    void SetUp() override {
        GuiTest::SetUp();
        SetEnvironmentVariableW(L"VXFX_SCRIPT", script.c_str());
        WriteHost({Registered(L"hostcalls")});
        WriteSettings("", "hostcalls");
    }
    void TearDown() override {
        TFormCheck::ModalHook() = nullptr;
        GuiTest::TearDown();
        SetEnvironmentVariableW(L"VXFX_SCRIPT", nullptr);
    }
    // Opens the check on the selected plugin; `inside` runs in the window's modal loop.
    void RunCheck(const std::function<void(TFormCheck&)>& inside) {
        TFormCheck::ModalHook() = [&](TFormCheck& w) {
            inside(w);
            w.Close();
        };
        Menu(idmnCheck);
    }
};

TEST_F(CheckWindowTest, TheReportFailingRulesFirstCopyable) {
    WriteFileBytes(script,
                   "field\tName\t8\nfield\tSize.bytes\t2\nvalue\t0\t0\t8\ta\tone\nvalue\t1\t0\t2\ti64\t5\n"
                   "flags\t0\t1\nsetmode\tlie\n");
    Open();
    // the menu item follows "Exports..."
    HMENU menu = form->popupPluginList.handle();
    int exports = -1;
    for (int i = 0; i < GetMenuItemCount(menu); ++i)
        if (GetMenuItemID(menu, i) == static_cast<UINT>(idmnExports)) exports = i;
    ASSERT_GE(exports, 0);
    EXPECT_EQ(GetMenuItemID(menu, exports + 1), static_cast<UINT>(idmnCheck));
    OpenPluginMenu();
    EXPECT_TRUE(form->mnCheck->enabled);

    std::vector<std::array<std::wstring, 3>> rows;
    std::wstring status, clip;
    RunCheck([&](TFormCheck& w) {
        EXPECT_TRUE(PumpUntil([&] { return !w.IsRunning(); }));
        for (int r = 0; r < w.RowCount(); ++r) rows.push_back({w.RowText(r, 0), w.RowText(r, 1), w.RowText(r, 2)});
        status = w.StatusText();
        SendMessageW(w.btnCopy->hwnd, BM_CLICK, 0, 0);
        clip = ui::GetClipboardText(w.hwnd);
    });
    EXPECT_EQ(status, L"16 rules: 8 pass, 0 warn, 2 fail, 6 n/a");
    ASSERT_GE(rows.size(), 16u);
    EXPECT_EQ(rows[0][0], L"fields");
    EXPECT_EQ(rows[0][1], L"fail");
    EXPECT_NE(rows[0][2].find(L"field 1 \"Size.bytes\": the name holds \".\""), std::wstring::npos) << rows[0][2];
    // the failing rules first, then the others in the table's order
    std::vector<std::wstring> order;
    for (const auto& r : rows)
        if (!r[0].empty()) order.push_back(r[0] + L" " + r[1]);
    EXPECT_EQ(order[1], L"set fail");
    EXPECT_EQ(order[2], L"flags pass");
    EXPECT_EQ(clip.substr(0, 10), L"hostcalls ");
    EXPECT_NE(clip.find(L"\r\nfields       fail  field 1 \"Size.bytes\""), std::wstring::npos) << Utf8(clip);
    EXPECT_NE(clip.find(L"\r\n16 rules: 8 pass, 0 warn, 2 fail, 6 n/a\r\n"), std::wstring::npos) << Utf8(clip);
}

TEST_F(CheckWindowTest, TheWindowAnswersWhileTheCheckRunsAndStopEndsIt) {
    // the hang only where the check calls: the window's own evaluation goes through
    WriteFileBytes(script, "field\tName\t8\nvalue\t0\t0\t8\ta\tv\nfault\tstate:2\thang\n");
    WriteSettings("[Opt]\r\nCallTimeout=0\r\n", "hostcalls");  // no limit: only Stop ends it
    Open();
    std::wstring running, stopped;
    bool answered = false;
    RunCheck([&](TFormCheck& w) {
        EXPECT_TRUE(PumpUntil([&] { return w.StatusText().find(L"Checking state") == 0; }, 20000))
            << Utf8(w.StatusText());
        running = w.StatusText();
        DWORD_PTR reply = 0;  // the window answers meanwhile
        answered = SendMessageTimeoutW(w.hwnd, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 1000, &reply) != 0;
        SendMessageW(w.btnStop->hwnd, BM_CLICK, 0, 0);
        EXPECT_TRUE(PumpUntil([&] { return !w.IsRunning(); }, 20000));
        stopped = w.StatusText();
    });
    EXPECT_EQ(running, L"Checking state (12 of 16)...");
    EXPECT_TRUE(answered);
    EXPECT_EQ(stopped.substr(0, 9), L"Stopped -") << Utf8(stopped);
}
