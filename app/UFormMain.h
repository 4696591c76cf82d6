// The main window TForm1 with the plugin list (views/PluginList.cpp)
// and the field list with its clipboard commands (views/FieldList.cpp).
#pragma once
#include <windows.h>
#include <shellapi.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/tcProc.h"
#include "plugin/Evaluate.h"
#include "ui/Ui.h"
#include "views/FieldList.h"
#include "views/PluginOutput.h"

class EvalRunner;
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
        *mnInProcess, *mnReevaluate, *mnOutput;
    WINDOWPLACEMENT Placement{};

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
    void comboStyleChange();  // app/Styles.cpp
    void StyleStep();         // step 11 of FormCreate

    // views/PluginList.cpp
    void LoadPluginList(bool refresh);
    std::wstring GetSelectedPlugin() const;
    TPluginData* SelectedEntry() const;
    void UpdateSortCaption();
    void ListChange() { RefreshFields(); }
    void HeaderControl1SectionClick(int section);
    void popupPluginListPopup();
    void mnPluginListSortClick();
    void mnPluginListUnSortClick();
    void mnGotoFileClick();
    void mnInfoClick();
    void mnExportsClick();
    // the list box with the VCL's Sorted property
    bool listSorted = false;
    int ListCount() const;
    std::wstring ListItem(int i) const;
    int ListItemIndex() const;
    void SetListItemIndex(int i);
    void SelectByText(const std::wstring& text);
    void ListAdd(const std::wstring& text, TPluginData* data);
    void SetListSorted(bool sorted);
    // Entries whose detect string (as the host ini stores it) rejects the test file are
    // greyed, the reason in their tooltip; a detect string with a syntax error has a tooltip.
    void MarkRejectedPlugins();
    bool PluginDimmed(int item) const;
    std::wstring PluginTip(int item) const;
    void mnCheckClick();

    // views/FieldList.cpp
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
    PluginOutput& Output() { return output_; }
    TFormOutput* OutputWindow() const { return outputForm_.get(); }
    RowChange RowMark(int row) const;  // the field list's mark of a row
    const ReevalWatch& Reeval() const { return *reeval_; }
    EvalRequest FieldsRequest(int fieldFilter, bool readFullText) const;
    bool Evaluating() const;  // an evaluation of the field list runs
    void btnStopClick();
    void mnInProcessClick();
    void ShowWaiting(const std::wstring& call, const std::wstring& field, int seconds);
    void ShowPluginError(const std::wstring& message);
    std::wstring GetTestFile() const;
    std::wstring GetContPlugIni() const;
    std::wstring GetFieldCaption(int row) const;
    static constexpr const wchar_t* kFieldsCaption = L"Fields (double-click to see full text):";
    void ShowFieldsCaption(const EvalStatus& status, const std::wstring& plugin);
    const EvalStatus& LastStatus() const { return lastStatus_; }  // of the latest RefreshFields
    void mnuCopy1Click();
    void mnuCopy2Click();
    void mnuCopy3Click();
    void CopyRows(int piece);
    void ListView1DblClick();
    int dblClickCount = 0;  // double-click actions run (views/UFormMemo.cpp)
    int RowCount() const;
    std::wstring RowText(int row, int sub) const;  // sub 0: caption, 1..4: sub-items
    int ColumnWidth(int i) const;
    void SetColumnWidth(int i, int w);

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
    std::vector<std::wstring> args_;
    std::unique_ptr<ListViewTarget> target_;
    std::unique_ptr<EvalRunner> runner_;
    std::unique_ptr<ReevalWatch> reeval_;
    PluginOutput output_;
    std::unique_ptr<TFormOutput> outputForm_;
    std::unique_ptr<ListViewTarget::Batch> rowBatch_;  // open while rows arrive from the runner
    bool showDone_ = false, activateDone_ = false;
    EvalStatus lastStatus_;
    bool saveSettings_ = true;  // false when the settings file could not be read at start
    struct DetectMark {
        bool dimmed = false;
        std::wstring tip;
        bool operator==(const DetectMark&) const = default;
    };
    std::map<const TPluginData*, DetectMark> detectMarks_;
};

extern TForm1* Form1;
