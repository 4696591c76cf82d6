// The field value window TFormMemo: one row's whole value, read-only, with the
// field's name, unit and type above it and the count of its characters beside it. A
// full-text field is read in full for it first (views/EvalRunner, with the owner kept
// painting); what that read tells goes to the callbacks.
#pragma once
#include <windows.h>

#include <functional>
#include <string>

#include "plugin/Evaluate.h"
#include "ui/Ui.h"

enum MemoIds : int { idlblField = 300, idlblCharCount, idMemo1, idButton1, idCheckBox1 };

class TFormMemo : public ui::Form {
  public:
    struct Callbacks {
        std::function<void(const std::wstring&)> exception;    // a plugin exception while the value is read
        std::function<void(const std::wstring& line)> output;  // a line of the plugin's own output meanwhile
    };
    explicit TFormMemo(Callbacks callbacks = {});
    ~TFormMemo() override;

    // One field's value modally over `owner`: its name and unit ("name.unit"), then its type,
    // above the value; returns when the window is closed.
    void ShowValue(HWND owner, const std::wstring& name, const std::wstring& unit, const std::wstring& type,
                   const std::wstring& value);
    // The same for a full-text field, whose whole value `request` reads first (in the
    // evaluation process, or in this one), `owner` disabled meanwhile.
    void ShowFullText(HWND owner, const std::wstring& name, const std::wstring& unit, const std::wstring& type,
                      const EvalRequest& request, bool inProcess);

    ui::Control *lblField, *lblCharCount, *Memo1, *Button1, *CheckBox1;

    void Button1Click() { Close(); }
    void FormKeyDown(WPARAM key);
    void CheckBox1Click();
    void Memo1Change();
    void lblFieldClick();

    void SetFieldLabel(const std::wstring& text);  // and sizes the label to its lines
    // The memo's text; line breaks of any kind (CR, LF, CR LF) are shown as lines.
    void SetMemoText(const std::wstring& text);
    std::wstring MemoText() const { return Memo1->Text(); }
    bool WordWrap() const;
    std::wstring MemoFontName() const;
    int MemoFontPoints() const;
    std::wstring FormFontName() const;

    // Shows the window modally over `owner`; returns when it is closed.
    void ShowModal(HWND owner);
    // Test seam: runs once the window is shown, inside the modal loop (nullptr: none).
    static std::function<void(TFormMemo&)>& ModalHook();

    void KeyDown(WPARAM vk) override { FormKeyDown(vk); }

  protected:
    bool OnMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result) override;

  private:
    void SetFieldLabel(const std::wstring& name, const std::wstring& unit, const std::wstring& type);
    Callbacks cb_;
    HFONT memoFont_ = nullptr;
    void SetMemoFont(HFONT f);
};
