// The plugin list, its header, sort commands, popup menu and "Go to file".
#include "views/PluginList.h"

#include <algorithm>

#include "app/UFormMain.h"
#include "check/Detect.h"
#include "check/Platform.h"
#include "base/SProc.h"
#include "plugin/Exports.h"
#include "settings/IniFile.h"
#include "views/CheckRunner.h"
#include "views/CheckWindow.h"
#include "views/FieldList.h"
#include "views/ReevalWatch.h"
#include "views/PluginInfoBox.h"

std::wstring PluginShortName(const std::wstring& fn) {
    size_t start = fn.find_last_of(L"\\:");
    std::wstring name = start == std::wstring::npos ? fn : fn.substr(start + 1);
    size_t dot = name.find_last_of(L'.');
    if (dot != std::wstring::npos) name.resize(dot);
    return name;
}

int ComparePluginOrder(const PluginTextList& list, int index1, int index2) {
    const int a = list[static_cast<size_t>(index1)].second->Index;
    const int b = list[static_cast<size_t>(index2)].second->Index;
    return a < b ? -1 : a > b ? 1 : 0;
}

namespace {
// ShowPluginInfo's box goes through the message-box seam, so tests see its text.
int WINAPI SeamBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT flags) {
    return ui::ShowMessageBox(owner, text, caption, flags);
}
}  // namespace

namespace {
// The system list control's collation: alphabetical, ignoring case.
int Collate(const std::wstring& a, const std::wstring& b) {
    return CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.c_str(), static_cast<int>(a.size()),
                          b.c_str(), static_cast<int>(b.size())) -
           2;
}
}  // namespace

int TForm1::ListCount() const { return static_cast<int>(SendMessageW(ListBox1->hwnd, LB_GETCOUNT, 0, 0)); }

std::wstring TForm1::ListItem(int i) const {
    LRESULT n = SendMessageW(ListBox1->hwnd, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
    if (n < 0) return {};
    std::wstring s(static_cast<size_t>(n) + 1, L'\0');
    n = SendMessageW(ListBox1->hwnd, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(s.data()));
    s.resize(static_cast<size_t>(std::max<LRESULT>(n, 0)));
    return s;
}

int TForm1::ListItemIndex() const {
    return static_cast<int>(SendMessageW(ListBox1->hwnd, LB_GETCURSEL, 0, 0));
}
void TForm1::SetListItemIndex(int i) {
    SendMessageW(ListBox1->hwnd, LB_SETCURSEL, static_cast<WPARAM>(i), 0);
}

TPluginData* TForm1::SelectedEntry() const {
    const int i = ListItemIndex();
    if (i < 0) return nullptr;
    return reinterpret_cast<TPluginData*>(
        SendMessageW(ListBox1->hwnd, LB_GETITEMDATA, static_cast<WPARAM>(i), 0));
}

std::wstring TForm1::GetSelectedPlugin() const {
    TPluginData* p = SelectedEntry();
    return p ? p->fn : std::wstring();
}

void TForm1::SelectByText(const std::wstring& text) {
    const int n = ListCount();
    for (int i = 0; i < n; ++i)
        if (SameTextAscii(ListItem(i), text)) {
            SetListItemIndex(i);
            return;
        }
    SetListItemIndex(-1);
}

void TForm1::ListAdd(const std::wstring& text, TPluginData* data) {
    int pos = ListCount();
    if (listSorted) {  // after the last entry that does not sort behind it
        pos = 0;
        const int n = ListCount();
        while (pos < n && Collate(ListItem(pos), text) <= 0) ++pos;
    }
    LRESULT at = SendMessageW(ListBox1->hwnd, LB_INSERTSTRING, static_cast<WPARAM>(pos),
                              reinterpret_cast<LPARAM>(text.c_str()));
    if (at >= 0)
        SendMessageW(ListBox1->hwnd, LB_SETITEMDATA, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(data));
}

// The VCL's Sorted: turning it on sorts the entries; turning it off keeps their order.
void TForm1::SetListSorted(bool sorted) {
    if (sorted && !listSorted) {
        PluginTextList items;
        for (int i = 0; i < ListCount(); ++i)
            items.emplace_back(ListItem(i), reinterpret_cast<TPluginData*>(SendMessageW(
                                                ListBox1->hwnd, LB_GETITEMDATA, static_cast<WPARAM>(i), 0)));
        std::stable_sort(items.begin(), items.end(),
                         [](const auto& a, const auto& b) { return Collate(a.first, b.first) < 0; });
        UpdateBlock block(ListBox1->hwnd);
        SendMessageW(ListBox1->hwnd, LB_RESETCONTENT, 0, 0);
        listSorted = false;
        for (auto& [t, d] : items) ListAdd(t, d);
    }
    listSorted = sorted;
}

void TForm1::UpdateSortCaption() {
    HDITEMW hi{};
    hi.mask = HDI_TEXT;
    hi.pszText = const_cast<wchar_t*>(listSorted ? L"Sorted" : L"Unsorted");
    Header_SetItem(HeaderControl1->hwnd, 0, &hi);
}

void TForm1::LoadPluginList(bool refresh) {
    const std::wstring exe = ExpandAppPath(sTCExe->Text());
    const std::wstring ini = ExpandAppPath(sTcIni->Text());
    if (!FileExists(exe) || !FileExists(ini)) return;
    SetTcPaths(exe, ini);
    LoadTcPlugins();
    {
        UpdateBlock block(ListBox1->hwnd);
        SendMessageW(ListBox1->hwnd, LB_RESETCONTENT, 0, 0);
        for (int i = 1; i <= PluginCount; ++i)
            if (Plugins[i].fType == fContent && !Plugins[i].fDisabled)
                ListAdd(PluginShortName(Plugins[i].fn), &Plugins[i]);
    }
    SetLabelText(Label1, L"Plugins (" + std::to_wstring(ListCount()) + L"):");
    MarkRejectedPlugins();
    SelectByText(IniReadString(L"Window", L"TabS", L""));
    if (refresh) RefreshFields();
}

void TForm1::HeaderControl1SectionClick(int section) {
    if (section != 0) return;
    if (listSorted)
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
    CheckMenuItem(popupPluginList.handle(), idmnInProcess,
                  MF_BYCOMMAND | (InProcess ? MF_CHECKED : MF_UNCHECKED));
    CheckMenuItem(popupPluginList.handle(), idmnReevaluate,
                  MF_BYCOMMAND | (ReevaluateOnChange ? MF_CHECKED : MF_UNCHECKED));
    mnOutput->SetCaption(output_.MenuCaption());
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
    if (!outputForm_) outputForm_ = std::make_unique<TFormOutput>(output_);
    outputForm_->ShowFor(hwnd);
    mnOutput->SetCaption(output_.MenuCaption());
}

// Back to the evaluation in this process (or away from it), stored at once.
void TForm1::mnInProcessClick() {
    InProcess = !InProcess;
    if (saveSettings_) IniWriteInt(L"Opt", L"InProcess", InProcess ? 1 : 0);
    SetEvalSpareProcess(!InProcess);
    CheckMenuItem(popupPluginList.handle(), idmnInProcess,
                  MF_BYCOMMAND | (InProcess ? MF_CHECKED : MF_UNCHECKED));
}

void TForm1::mnPluginListSortClick() {
    const int sel = ListItemIndex();
    const std::wstring remembered = sel >= 0 ? ListItem(sel) : std::wstring();
    SetListSorted(false);
    SetListSorted(true);
    UpdateSortCaption();
    SelectByText(remembered);
}

void TForm1::mnPluginListUnSortClick() {
    const int sel = ListItemIndex();
    const std::wstring remembered = sel >= 0 ? ListItem(sel) : std::wstring();
    SetListSorted(false);
    PluginTextList items;
    for (int i = 0; i < ListCount(); ++i)
        items.emplace_back(ListItem(i), reinterpret_cast<TPluginData*>(SendMessageW(
                                            ListBox1->hwnd, LB_GETITEMDATA, static_cast<WPARAM>(i), 0)));
    std::vector<int> order(items.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return ComparePluginOrder(items, a, b) < 0; });
    {
        UpdateBlock block(ListBox1->hwnd);
        SendMessageW(ListBox1->hwnd, LB_RESETCONTENT, 0, 0);
        for (int i : order)
            ListAdd(items[static_cast<size_t>(i)].first, items[static_cast<size_t>(i)].second);
    }
    UpdateSortCaption();
    SelectByText(remembered);
}

void TForm1::mnGotoFileClick() {
    std::wstring exe = sTCExe->Text();
    if (!FileExists(exe)) {
        wchar_t buf[3300];
        DWORD n = GetEnvironmentVariableW(L"COMMANDER_EXE", buf, 3300);
        exe = (n > 0 && n < 3300) ? std::wstring(buf, n) : std::wstring();
    }
    TPluginData* p = SelectedEntry();
    if (!FileExists(exe) || !p) return;
    ui::ShellOpen(hwnd, L"open", exe, L"/O /A /T /L=\"" + p->fn + L"\"", SW_SHOW);
}

void TForm1::mnInfoClick() {
    TPluginData* p = SelectedEntry();
    if (!p) return;
    ShowPluginInfo(hwnd, p->fn, ListItem(ListItemIndex()), SeamBox);
}

// What the host finds in the library: the same report as "vexlorc exports". The plugin is
// loaded and told of the same settings file as for an evaluation.
void TForm1::mnExportsClick() {
    TPluginData* p = SelectedEntry();
    if (!p) return;
    const std::wstring text = CapabilitiesText(QueryPluginCapabilities(
        p->fn, GetContPlugIni(), PluginErrorsWorkaround, [this](const std::wstring& m) { ShowPluginError(m); }));
    ui::ShowMessageBox(hwnd, text, ListItem(ListItemIndex()), MB_ICONINFORMATION);
}

// The selected plugin checked on the test file the way the host calls it, in the
// evaluation process; the report in a window of its own, which stays responsive meanwhile.
void TForm1::mnCheckClick() {
    TPluginData* p = SelectedEntry();
    if (!p || GetTestFile().empty()) return;
    TFormCheck window;
    CheckRunner runner({[&window](const std::string& rule) { window.Running(rule); },
                        [&window](const check::RuleReport& r) { window.Add(r); },
                        [&window](const check::CheckRun& run) {
                            std::wstring why = run.error;
                            if (run.stopped) why = L"Stopped";
                            if (run.setup.outcome == check::CheckSetup::NotLoaded)
                                why = L"Cannot load the plugin library: " + SystemMessage(run.setup.loadError);
                            else if (run.setup.outcome == check::CheckSetup::MissingExport)
                                why = L"The plugin library does not export " + run.setup.missingExport;
                            for (const std::wstring& w : run.warnings) why += (why.empty() ? L"" : L"; ") + w;
                            window.Finished(why);
                        }});
    window.onStop = [&runner] { runner.Stop(); };
    check::CheckRequest request;
    request.plugin = p->fn;
    request.testFile = GetTestFile();
    request.ini = GetContPlugIni();
    request.timeoutSeconds = CallTimeout;
    window.Begin(ListItem(ListItemIndex()), request.testFile, check::RuleTable().size());
    runner.Start(request);
    window.ShowModal(hwnd);
}

// What the host decides from the detect string it keeps in its ini, for the test file: an
// entry it would not call for this file is greyed, with the reason in its tooltip.
void TForm1::MarkRejectedPlugins() {
    std::map<const TPluginData*, DetectMark> marks;
    const std::wstring file = GetTestFile();
    detect::FileFacts facts;
    if (!file.empty() && check::ReadFileFacts(file, facts)) {
        const std::wstring name = check::FileNameOf(file);
        for (int i = 0; i < ListCount(); ++i) {
            const auto* p = reinterpret_cast<const TPluginData*>(
                SendMessageW(ListBox1->hwnd, LB_GETITEMDATA, static_cast<WPARAM>(i), 0));
            if (!p || reinterpret_cast<LRESULT>(p) == LB_ERR) continue;
            const detect::Verdict v = detect::Judge(p->params, facts);
            if (!v.syntaxOk)
                marks[p] = {false, L"Detect string: " + p->params + L"\r\nSyntax error at character " +
                                       std::to_wstring(v.position) + L": " + v.error};
            else if (!v.accepts)
                marks[p] = {true, L"The host does not call this plugin for " + name + L".\r\nDetect string: " +
                                      p->params + L"\r\nFalse for this file" +
                                      (v.facts.empty() ? L"" : L": " + v.facts)};
        }
    }
    if (marks == detectMarks_) return;
    detectMarks_ = std::move(marks);
    ListBox1->tipItem = -1;  // the tip follows at the next mouse move
    InvalidateRect(ListBox1->hwnd, nullptr, TRUE);
}

bool TForm1::PluginDimmed(int item) const {
    const auto* p = reinterpret_cast<const TPluginData*>(
        SendMessageW(ListBox1->hwnd, LB_GETITEMDATA, static_cast<WPARAM>(item), 0));
    auto it = detectMarks_.find(p);
    return it != detectMarks_.end() && it->second.dimmed;
}

std::wstring TForm1::PluginTip(int item) const {
    const auto* p = reinterpret_cast<const TPluginData*>(
        SendMessageW(ListBox1->hwnd, LB_GETITEMDATA, static_cast<WPARAM>(item), 0));
    auto it = detectMarks_.find(p);
    return it == detectMarks_.end() ? std::wstring() : it->second.tip;
}
