#include "views/PluginList.h"

#include <algorithm>

#include "base/SProc.h"
#include "check/Detect.h"
#include "check/Platform.h"
#include "views/FieldList.h"
#include "views/PluginInfoBox.h"

// Cuts the folder first and the extension second, so a dot in a folder name cannot be taken for
// the extension's. Just the last dot counts: "C:\p\a.b.wdx" gives "a.b", and a name without a dot
// comes back whole.
std::wstring PluginShortName(const std::wstring& fn) {
    size_t start = fn.find_last_of(L"\\:");
    std::wstring name = start == std::wstring::npos ? fn : fn.substr(start + 1);
    size_t dot = name.find_last_of(L'.');
    if (dot != std::wstring::npos) name.resize(dot);
    return name;
}

// The two indexes are positions in `list`; what is compared is the Index field of the plugin
// entries behind them. Both entries must be non-null. Equal Index values give 0, which leaves
// their order to the stable sort of the caller.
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

// The system list control's collation: alphabetical, ignoring case.
int Collate(const std::wstring& a, const std::wstring& b) {
    // CompareStringW answers 1, 2 or 3 for less, equal and greater, so taking 2 off gives the
    // usual -1, 0 or 1. The lengths are passed explicitly, so the texts are compared by their size
    // and not up to a terminator.
    return CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.c_str(), static_cast<int>(a.size()),
                          b.c_str(), static_cast<int>(b.size())) -
           2;
}
}  // namespace

PluginListView::PluginListView(ui::Form& form, ui::Control* list, ui::Control* header, ui::Control* countLabel,
                               Callbacks callbacks)
    : form_(form), list_(list), header_(header), count_(countLabel), cb_(std::move(callbacks)) {
    // the header: one auto-sized section
    HDITEMW hi{};
    hi.mask = HDI_TEXT | HDI_WIDTH | HDI_FORMAT;
    hi.pszText = const_cast<wchar_t*>(L"Unsorted");
    hi.cxy = header_->Width();
    hi.fmt = HDF_LEFT | HDF_STRING;
    Header_InsertItem(header_->hwnd, 0, &hi);
    header_->onResize = [this] {
        HDITEMW w{};
        w.mask = HDI_WIDTH;
        w.cxy = header_->Width();
        Header_SetItem(header_->hwnd, 0, &w);
    };
    header_->onNotify = [this](NMHDR* n) -> LRESULT {
        if ((n->code == HDN_ITEMCLICKW || n->code == HDN_ITEMCLICKA) &&
            reinterpret_cast<NMHEADERW*>(n)->iItem == 0 && cb_.headerClicked)
            cb_.headerClicked();
        return 0;
    };
    SendMessageW(list_->hwnd, LB_SETITEMHEIGHT, 0, ui::Scale(13, form_.dpi));
    list_->onClick = [this] {
        if (cb_.selected) cb_.selected();
    };
    list_->itemDimmed = [this](int item) { return Dimmed(item); };
    list_->itemTip = [this](int item) { return Tip(item); };
}

int PluginListView::Count() const { return static_cast<int>(SendMessageW(list_->hwnd, LB_GETCOUNT, 0, 0)); }

std::wstring PluginListView::Item(int i) const {
    LRESULT n = SendMessageW(list_->hwnd, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
    if (n < 0) return {};
    std::wstring s(static_cast<size_t>(n) + 1, L'\0');
    n = SendMessageW(list_->hwnd, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(s.data()));
    s.resize(static_cast<size_t>(std::max<LRESULT>(n, 0)));
    return s;
}

int PluginListView::ItemIndex() const { return static_cast<int>(SendMessageW(list_->hwnd, LB_GETCURSEL, 0, 0)); }

void PluginListView::SetItemIndex(int i) { SendMessageW(list_->hwnd, LB_SETCURSEL, static_cast<WPARAM>(i), 0); }

TPluginData* PluginListView::Data(int i) const {
    return reinterpret_cast<TPluginData*>(SendMessageW(list_->hwnd, LB_GETITEMDATA, static_cast<WPARAM>(i), 0));
}

TPluginData* PluginListView::Selected() const {
    const int i = ItemIndex();
    return i < 0 ? nullptr : Data(i);
}

std::wstring PluginListView::SelectedPath() const {
    TPluginData* p = Selected();
    return p ? p->fn : std::wstring();
}

std::wstring PluginListView::SelectedText() const {
    const int i = ItemIndex();
    return i < 0 ? std::wstring() : Item(i);
}

void PluginListView::SelectByText(const std::wstring& text) {
    const int n = Count();
    for (int i = 0; i < n; ++i)
        if (SameTextAscii(Item(i), text)) {
            SetItemIndex(i);
            return;
        }
    SetItemIndex(-1);
}

void PluginListView::Add(const std::wstring& text, TPluginData* data) {
    int pos = Count();
    if (sorted_) {  // after the last entry that does not sort behind it
        pos = 0;
        const int n = Count();
        while (pos < n && Collate(Item(pos), text) <= 0) ++pos;
    }
    LRESULT at = SendMessageW(list_->hwnd, LB_INSERTSTRING, static_cast<WPARAM>(pos),
                              reinterpret_cast<LPARAM>(text.c_str()));
    if (at >= 0)
        SendMessageW(list_->hwnd, LB_SETITEMDATA, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(data));
}

PluginTextList PluginListView::Entries() const {
    PluginTextList items;
    for (int i = 0; i < Count(); ++i) items.emplace_back(Item(i), Data(i));
    return items;
}

// Every entry anew, in the given order (where the list is unsorted).
void PluginListView::Refill(const PluginTextList& items) {
    UpdateBlock block(list_->hwnd);
    SendMessageW(list_->hwnd, LB_RESETCONTENT, 0, 0);
    for (const auto& [text, data] : items) Add(text, data);
}

void PluginListView::SetSorted(bool sorted) {
    if (sorted && !sorted_) {
        PluginTextList items = Entries();
        std::stable_sort(items.begin(), items.end(),
                         [](const auto& a, const auto& b) { return Collate(a.first, b.first) < 0; });
        Refill(items);
    }
    sorted_ = sorted;
}

void PluginListView::UpdateSortCaption() {
    HDITEMW hi{};
    hi.mask = HDI_TEXT;
    hi.pszText = const_cast<wchar_t*>(sorted_ ? L"Sorted" : L"Unsorted");
    Header_SetItem(header_->hwnd, 0, &hi);
}

bool PluginListView::Load(const std::wstring& hostExe, const std::wstring& hostIni) {
    if (!FileExists(hostExe) || !FileExists(hostIni)) return false;
    SetTcPaths(hostExe, hostIni);
    LoadTcPlugins();
    {
        UpdateBlock block(list_->hwnd);
        SendMessageW(list_->hwnd, LB_RESETCONTENT, 0, 0);
        for (int i = 1; i <= PluginCount; ++i)
            if (Plugins[i].fType == fContent && !Plugins[i].fDisabled)
                Add(PluginShortName(Plugins[i].fn), &Plugins[i]);
    }
    form_.SetLabelText(count_, L"Plugins (" + std::to_wstring(Count()) + L"):");
    return true;
}

void PluginListView::Sort() {
    const std::wstring remembered = SelectedText();
    SetSorted(false);
    SetSorted(true);
    UpdateSortCaption();
    SelectByText(remembered);
}

void PluginListView::Unsort() {
    const std::wstring remembered = SelectedText();
    SetSorted(false);
    const PluginTextList items = Entries();
    std::vector<int> order(items.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return ComparePluginOrder(items, a, b) < 0; });
    PluginTextList ordered;
    for (int i : order) ordered.push_back(items[static_cast<size_t>(i)]);
    Refill(ordered);
    UpdateSortCaption();
    SelectByText(remembered);
}

// An entry the host would not call for this file is greyed, with the reason in its tooltip;
// a detect string with a syntax error has a tooltip.
void PluginListView::MarkRejected(const std::wstring& testFile) {
    std::map<const TPluginData*, DetectMark> marks;
    detect::FileFacts facts;
    if (!testFile.empty() && check::ReadFileFacts(testFile, facts)) {
        const std::wstring name = check::FileNameOf(testFile);
        for (int i = 0; i < Count(); ++i) {
            const TPluginData* p = Data(i);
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
    if (marks == marks_) return;
    marks_ = std::move(marks);
    list_->tipItem = -1;  // the tip follows at the next mouse move
    InvalidateRect(list_->hwnd, nullptr, TRUE);
}

bool PluginListView::Dimmed(int item) const {
    auto it = marks_.find(Data(item));
    return it != marks_.end() && it->second.dimmed;
}

std::wstring PluginListView::Tip(int item) const {
    auto it = marks_.find(Data(item));
    return it == marks_.end() ? std::wstring() : it->second.tip;
}

void PluginListView::ShowInfo(HWND owner) const {
    TPluginData* p = Selected();
    if (!p) return;
    ShowPluginInfo(owner, p->fn, SelectedText(), SeamBox);
}

void PluginListView::ShowInHost(HWND owner, const std::wstring& hostExe) const {
    std::wstring exe = hostExe;
    if (!FileExists(exe)) {
        wchar_t buf[3300];
        DWORD n = GetEnvironmentVariableW(L"COMMANDER_EXE", buf, 3300);
        exe = (n > 0 && n < 3300) ? std::wstring(buf, n) : std::wstring();
    }
    TPluginData* p = Selected();
    if (!FileExists(exe) || !p) return;
    ui::ShellOpen(owner, L"open", exe, L"/O /A /T /L=\"" + p->fn + L"\"", SW_SHOW);
}
