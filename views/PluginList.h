// The plugin list: the host's content plugins in a list box with a header above it that says
// whether the list is sorted, the count in a label, the entries the host would not call for
// the test file greyed (the reason in their tooltips), and what the list does with the
// selected entry (the library's information, "Go to file"). It is given its controls and
// tells its owner of a click through its callbacks; it reads no settings.
#pragma once
#include <windows.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host/tcProc.h"
#include "ui/Ui.h"

// The list text of a library path: file name without directory and last extension.
std::wstring PluginShortName(const std::wstring& fn);
// A text list whose objects are catalogue entries.
using PluginTextList = std::vector<std::pair<std::wstring, TPluginData*>>;
// Order of two entries of the list by their catalogue Index: -1, 0 or 1.
int ComparePluginOrder(const PluginTextList& list, int index1, int index2);

class PluginListView {
  public:
    struct Callbacks {
        std::function<void()> selected;       // a click in the list (LBN_SELCHANGE)
        std::function<void()> headerClicked;  // a click on the header's one section
    };
    // `form`: the window the controls are on; `list` a list box, `header` the header control
    // above it, `countLabel` the label that counts the entries.
    PluginListView(ui::Form& form, ui::Control* list, ui::Control* header, ui::Control* countLabel,
                   Callbacks callbacks);
    PluginListView(const PluginListView&) = delete;
    PluginListView& operator=(const PluginListView&) = delete;

    // Reads the host's catalogue (its executable and ini, as given) and lists its enabled
    // content plugins; false, the list left as it was, when either file does not exist.
    bool Load(const std::wstring& hostExe, const std::wstring& hostIni);

    int Count() const;
    std::wstring Item(int i) const;
    int ItemIndex() const;
    void SetItemIndex(int i);
    TPluginData* Selected() const;       // nullptr when nothing is selected
    std::wstring SelectedPath() const;   // the selected entry's library, empty when none
    std::wstring SelectedText() const;   // its list text, empty when none
    // The first entry of that text (ASCII letters without case); nothing selected when none.
    void SelectByText(const std::wstring& text);
    // The VCL's Sorted: a new entry goes where it sorts; turning it on sorts the entries,
    // turning it off keeps their order.
    void Add(const std::wstring& text, TPluginData* data);
    bool Sorted() const { return sorted_; }
    void SetSorted(bool sorted);
    void UpdateSortCaption();  // the header says "Sorted" or "Unsorted"
    // The menu's Sort and Unsort (back to the catalogue's order), the selection kept by its text.
    void Sort();
    void Unsort();

    // What the host decides from the detect string it keeps in its ini, for this test file.
    void MarkRejected(const std::wstring& testFile);
    bool Dimmed(int item) const;
    std::wstring Tip(int item) const;

    // The selected library's information box, owned by `owner`.
    void ShowInfo(HWND owner) const;
    // Starts the host (`hostExe`, else %COMMANDER_EXE%) on the selected library; nothing
    // when neither exists or nothing is selected.
    void ShowInHost(HWND owner, const std::wstring& hostExe) const;

  private:
    TPluginData* Data(int i) const;
    PluginTextList Entries() const;
    void Refill(const PluginTextList& items);

    ui::Form& form_;
    ui::Control *list_, *header_, *count_;
    Callbacks cb_;
    bool sorted_ = false;
    struct DetectMark {
        bool dimmed = false;
        std::wstring tip;
        bool operator==(const DetectMark&) const = default;
    };
    std::map<const TPluginData*, DetectMark> marks_;
};
