// The plugin's own output in the window: the lines the evaluations told (what the plugin wrote
// to stdout and stderr or passed to OutputDebugString), each evaluation's under a heading line
// that names the plugin and the file, shown in a "Plugin output" window of its own, opened
// from the plugin list's menu. The log keeps the lines while the window is closed and counts
// those that came since it was last seen, for the menu item's text.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/Ui.h"

class PluginOutput {
  public:
    static constexpr size_t MaxLines = 20000;  // the oldest go first

    // An evaluation starts; its heading comes before its first line, and not at all for an
    // evaluation that writes nothing.
    void Begin(const std::wstring& plugin, const std::wstring& file);
    void Add(const std::wstring& line);
    void Clear();
    const std::vector<std::wstring>& Lines() const { return lines_; }  // the headings among them
    size_t Written() const { return written_; }                        // the plugins' lines kept
    size_t Unseen() const { return unseen_; }
    void Seen() { unseen_ = 0; }
    // "Plugin output...", or "Plugin output (3 new)..." while lines are unseen.
    std::wstring MenuCaption() const;
    // Told of each line added (the window appends it while it is open).
    std::function<void(const std::wstring& line)> onAdded;

  private:
    void Push(const std::wstring& line, bool heading);
    std::vector<std::wstring> lines_;
    std::vector<bool> heading_flags_;  // which of lines_ are headings
    size_t written_ = 0;
    size_t unseen_ = 0;
    std::wstring heading_;  // due before the next line
};

enum OutputIds : int { idlblOutput = 500, idmemoOutput, idbtnOutputClear, idbtnOutputClose };

class TFormOutput : public ui::Form {
  public:
    explicit TFormOutput(PluginOutput& log);
    ~TFormOutput() override;

    ui::Control *lblOutput, *memoOutput, *btnClear, *btnClose;

    // Shown beside its owner (not modal: the evaluations go on), every line in it so far.
    void ShowFor(HWND owner);
    bool IsOpen() const;
    std::wstring Text() const { return memoOutput->Text(); }
    void KeyDown(WPARAM vk) override;

  private:
    void Fill();
    void Append(const std::wstring& line);
    void UpdateCount();
    PluginOutput& log_;
};

// The log and its window, made on first use and kept.
class OutputView {
  public:
    OutputView() = default;
    OutputView(const OutputView&) = delete;
    OutputView& operator=(const OutputView&) = delete;
    ~OutputView();

    PluginOutput& Log() { return log_; }
    TFormOutput* Window() const { return window_.get(); }  // nullptr before the first Show
    // Shows the window beside `owner` (not modal), every line so far in it.
    void Show(HWND owner);

  private:
    PluginOutput log_;
    std::unique_ptr<TFormOutput> window_;
};
