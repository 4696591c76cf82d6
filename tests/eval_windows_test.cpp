// Field evaluation where only Windows has the thing asked about: the caller's windows.
#include <gtest/gtest.h>
#include <windows.h>

#include "tests/test_support.h"

namespace {

// While a call runs on the worker, messages sent to the caller's windows are answered
// (a plugin may send to the window in front, e.g. as the owner of its message box).
LRESULT CALLBACK AnswerApp(HWND h, UINT m, WPARAM w, LPARAM l) {
    return m == WM_APP ? 1234 : DefWindowProcW(h, m, w, l);
}

TEST(Evaluation, MessagesSentToTheCallersWindowsAreAnsweredDuringACall) {
    WNDCLASSW wc{};
    wc.lpszClassName = L"VxEvalTarget";
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpfnWndProc = AnswerApp;
    RegisterClassW(&wc);
    HWND target =
        CreateWindowW(L"VxEvalTarget", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    ASSERT_NE(target, nullptr);
    ScriptedPlugin plugin("field\tReply\t1\nvalue\t0\t0\t1\tsendto\tVxEvalTarget\n");
    EvalRun run = plugin.Run();
    DestroyWindow(target);
    ASSERT_EQ(run.list.rows.size(), 1u);
    EXPECT_EQ(Utf8(run.list.rows[0].value()), "1234");
}

}  // namespace
