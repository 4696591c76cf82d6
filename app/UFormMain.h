// The main window TForm1: its control table and layout, the settings it reads at start and
// writes at exit, its keys, dropped files and browse buttons, its menus; and the views it
// puts on its controls and connects: the plugin list (views/PluginList), the field list
// (views/FieldList), the value window (views/UFormMemo), the check's window (views/CheckView),
// the "Exports..." window (views/ExportsWindow) and the "Plugin output" window
// (views/PluginOutput). Its handlers are thin calls into those views.
#pragma once
#include <windows.h>
#include <shellapi.h>

#include <memory>
#include <string>
#include <vector>

#include "host/tcProc.h"
#include "plugin/Evaluate.h"
#include "ui/Ui.h"
#include "views/ExportsWindow.h"
#include "views/FieldList.h"
#include "views/PluginList.h"
#include "views/PluginOutput.h"
#include "views/UFormMemo.h"

class ReevalWatch;

// Control ids; also the rows of the control table in UFormMain.cpp.
enum FormIds : int {
    idPanel1 = 100,
    idImage1,
    idLabel4,
    idsTCExe,
    idbtnBrowseExe,
    idLabel5,
    idsTcIni,
    idbtnBrowseIni,
    idPanel2,
    idLabel2,
    idsFilename,
    idbtnBrowse,
    idLabel1,
    idLabel3,
    idPanel3,
    idPanel4,
    idPanel5,
    idHeaderControl1,
    idListBox1,
    idSplitter1,
    idListView1,
    idcomboStyle,
    idchkText,
    idchkFloatFieldShowText,
    idbtnClose,
    idbtnStop,
    // menu items
    idmnuCopy1 = 200,
    idmnuCopy2,
    idmnuCopy3,
    idmnPluginListSort = 210,
    idmnPluginListUnSort,
    idmnInfo,
    idmnGotoFile,
    idmnExports,
    idmnInProcess,
    idmnCheck,
    idmnReevaluate,
    idmnOutput,
    idmnCompareBuilds,
};

class TForm1 : public ui::Form {
  public:
    // args: the command-line arguments after the program name.
    explicit TForm1(std::vector<std::wstring> args);
    ~TForm1() override;

    // Controls
    ui::Control *Panel1, *Image1, *Label4, *sTCExe, *btnBrowseExe, *Label5, *sTcIni, *btnBrowseIni;
    ui::Control *Panel2, *Label2, *sFilename, *btnBrowse, *Label1, *Label3, *Panel3, *Panel4, *Panel5;
    ui::Control *HeaderControl1, *ListBox1, *Splitter1, *ListView1, *comboStyle, *chkText,
        *chkFloatFieldShowText;
    ui::Control *btnClose, *btnStop;
    ui::PopupMenu PopupMenu1, popupPluginList;
    ui::PopupMenu::Item *mnuCopy1, *mnuCopy2, *mnuCopy3;
    ui::PopupMenu::Item *mnPluginListSort, *mnPluginListUnSort, *mnInfo, *mnExports, *mnCheck, *mnGotoFile,
        *mnInProcess, *mnReevaluate, *mnOutput, *mnCompareBuilds;
    WINDOWPLACEMENT Placement{};

    // The views on those controls.
    PluginListView& Plugins() { return *plugins_; }
    const PluginListView& Plugins() const { return *plugins_; }
    FieldListView& Fields() { return *fields_; }
    const FieldListView& Fields() const { return *fields_; }

    // Lifecycle and events
    void FormCreate();
    void FormShow();
    void FormActivate();
    void FormDestroy();
    void FormKeyDown(WPARAM key, bool ctrl, bool shift, bool alt);
    void WMDropFiles(HDROP drop);
    void btnBrowseClick();
    void btnBrowseExeClick();
    void btnBrowseIniClick();
    void btnCloseClick() { Close(); }
    void chkTextClick() { RefreshFields(); }
    void ListView1Resize();
    void comboStyleChange();
    void StyleStep();  // step 11 of FormCreate

    // The plugin list
    void LoadPluginList(bool refresh);
    std::wstring GetSelectedPlugin() const { return plugins_->SelectedPath(); }
    TPluginData* SelectedEntry() const { return plugins_->Selected(); }
    void UpdateSortCaption() { plugins_->UpdateSortCaption(); }
    void ListChange() { RefreshFields(); }
    void HeaderControl1SectionClick(int section);
    void popupPluginListPopup();
    void mnPluginListSortClick() { plugins_->Sort(); }
    void mnPluginListUnSortClick() { plugins_->Unsort(); }
    void mnGotoFileClick() { plugins_->ShowInHost(hwnd, sTCExe->Text()); }
    void mnInfoClick() { plugins_->ShowInfo(hwnd); }
    void mnExportsClick();
    void mnCheckClick();
    void mnCompareBuildsClick();
    static std::wstring OtherBuild(const std::wstring& plugin);
    int ListCount() const { return plugins_->Count(); }
    std::wstring ListItem(int i) const { return plugins_->Item(i); }
    int ListItemIndex() const { return plugins_->ItemIndex(); }
    void SetListItemIndex(int i) { plugins_->SetItemIndex(i); }
    void SelectByText(const std::wstring& text) { plugins_->SelectByText(text); }
    void ListAdd(const std::wstring& text, TPluginData* data) { plugins_->Add(text, data); }
    void SetListSorted(bool sorted) { plugins_->SetSorted(sorted); }
    // Entries whose detect string (as the host ini stores it) rejects the test file are
    // greyed, the reason in their tooltip; a detect string with a syntax error has a tooltip.
    void MarkRejectedPlugins() { plugins_->MarkRejected(GetTestFile()); }
    bool PluginDimmed(int item) const { return plugins_->Dimmed(item); }
    std::wstring PluginTip(int item) const { return plugins_->Tip(item); }

    // The field list
    void RefreshFields();
    // [Opt] PluginErrorsWorkaround=1: the field list ends at the first "no such field" answer,
    // and the plugin list is filled without a refresh.
    bool PluginErrorsWorkaround = false;
    // Evaluations run in the evaluation process unless [Opt] InProcess=1; a plugin call
    // without an answer within [Opt] CallTimeout seconds ends it there.
    bool InProcess = false;
    int CallTimeout = 30;
    // [Opt] ResumeAfterFatal=0: a call that ends the evaluation process or hangs stops the
    // evaluation, instead of the next row going on in a new evaluation process.
    bool ResumeAfterFatal = true;
    // [Opt] ReevaluateOnChange (the plugin list menu's "Re-evaluate on change", stored at
    // once): the plugin's library and the test file are watched, and a change on disk
    // evaluates the plugin again once the writes have settled, its rows marked.
    bool ReevaluateOnChange = true;
    void mnReevaluateClick();
    void mnOutputClick();
    PluginOutput& Output() { return output_->Log(); }
    TFormOutput* OutputWindow() const { return output_->Window(); }
    TFormMemo* ValueWindow() const { return memo_.get(); }  // made on the first double-click, kept
    RowChange RowMark(int row) const { return fields_->RowMark(row); }
    const ReevalWatch& Reeval() const { return *reeval_; }
    EvalRequest FieldsRequest(int fieldFilter, bool readFullText) const;
    bool Evaluating() const { return fields_->Evaluating(); }  // an evaluation of the field list runs
    void btnStopClick() { fields_->Stop(); }
    void mnInProcessClick();
    void ShowWaiting(const std::wstring& call, const std::wstring& field, int seconds) {
        fields_->ShowWaiting(call, field, seconds);
    }
    void ShowPluginError(const std::wstring& message);
    std::wstring GetTestFile() const { return sFilename->Text(); }
    std::wstring GetContPlugIni() const;
    std::wstring GetFieldCaption(int row) const { return fields_->FieldCaption(row); }
    static constexpr const wchar_t* kFieldsCaption = FieldListView::kCaption;
    void ShowFieldsCaption(const EvalStatus& status, const std::wstring& plugin) {
        fields_->ShowCaption(status, plugin);
    }
    const EvalStatus& LastStatus() const { return fields_->LastStatus(); }  // of the latest RefreshFields
    void mnuCopy1Click() { CopyRows(1); }
    void mnuCopy2Click() { CopyRows(2); }
    void mnuCopy3Click() { CopyRows(3); }
    void CopyRows(int piece) { fields_->CopyRows(piece); }
    void ListView1DblClick();
    int dblClickCount = 0;  // double-click actions run
    int RowCount() const { return fields_->RowCount(); }
    std::wstring RowText(int row, int sub) const { return fields_->RowText(row, sub); }  // sub 0: caption, 1..4: sub-items
    int ColumnWidth(int i) const { return fields_->ColumnWidth(i); }
    void SetColumnWidth(int i, int w) { fields_->SetColumnWidth(i, w); }

    // The state of the three-state check box: 0 unchecked, 1 checked, 2 grayed.
    int CheckState(ui::Control* c) const;
    void SetCheckState(ui::Control* c, int state);
    int WindowState() const;  // 0 normal, 1 minimized, 2 maximized
    std::wstring StyleName() const;

    void KeyDown(WPARAM vk) override;

  protected:
    void OnCreateHandle() override;
    void OnDestroyHandle() override;
    void OnDestroy() override { FormDestroy(); }
    void OnShow() override { FormShow(); }
    void OnActivate() override { FormActivate(); }
    bool OnMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result) override;

  private:
    void MakeMenus();
    // Where the "Exports..." report comes from, on the report's worker thread.
    static PluginCapabilities QueryExports(const ExportsQuery& query,
                                           const std::function<void(const std::wstring&)>& exception, HANDLE stop);

    std::vector<std::wstring> args_;
    std::unique_ptr<PluginListView> plugins_;
    std::unique_ptr<FieldListView> fields_;
    std::unique_ptr<ReevalWatch> reeval_;
    std::unique_ptr<OutputView> output_ = std::make_unique<OutputView>();
    std::unique_ptr<ExportsView> exports_;
    std::unique_ptr<TFormMemo> memo_;
    bool showDone_ = false, activateDone_ = false;
    bool saveSettings_ = true;  // false when the settings file could not be read at start
};

extern TForm1* Form1;
