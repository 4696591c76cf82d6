// The field value window TFormMemo: one row's whole value, read-only, with the
// field's name, unit and type above it and the count of its characters beside it.
#pragma once
#include <functional>
#include <string>

#include "ui/Ui.h"

enum MemoIds : int { idlblField = 300, idlblCharCount, idMemo1, idButton1, idCheckBox1 };

class TFormMemo : public ui::Form {
  public:
    TFormMemo();
    ~TFormMemo() override;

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
    HFONT memoFont_ = nullptr;
    void SetMemoFont(HFONT f);
};

// The one instance, created on first use (ListView1DblClick) and kept; nullptr before.
extern TFormMemo* FormMemo;
TFormMemo& GetFormMemo();
