// The yardstick of bench_start: a bare Win32 window with one list view (report view, four
// columns, owner data) and nothing else, with the program's manifest; it shows ROWS rows.
//   bare_window [ROWS]
#include <windows.h>
#include <commctrl.h>

#include <cstdlib>
#include <cwchar>

namespace {

int g_rows = 0;
HWND g_list = nullptr;

LRESULT CALLBACK WndProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_CREATE: {
            g_list = CreateWindowExW(0, WC_LISTVIEWW, L"", WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_OWNERDATA, 0, 0,
                                     0, 0, h, nullptr, GetModuleHandleW(nullptr), nullptr);
            const wchar_t* names[] = {L"Field name", L"Unit", L"Type", L"Value"};
            for (int i = 0; i < 4; ++i) {
                LVCOLUMNW col{};
                col.mask = LVCF_TEXT | LVCF_WIDTH;
                col.pszText = const_cast<wchar_t*>(names[i]);
                col.cx = 140;
                ListView_InsertColumn(g_list, i, &col);
            }
            ListView_SetItemCountEx(g_list, g_rows, 0);
            return 0;
        }
        case WM_SIZE:
            MoveWindow(g_list, 0, 0, LOWORD(lp), HIWORD(lp), TRUE);
            return 0;
        case WM_NOTIFY: {
            auto* info = reinterpret_cast<NMLVDISPINFOW*>(lp);
            if (info->hdr.code == LVN_GETDISPINFOW && (info->item.mask & LVIF_TEXT))
                swprintf(info->item.pszText, info->item.cchTextMax, L"%d.%d", info->item.iItem, info->item.iSubItem);
            return 0;
        }
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
    }
    return DefWindowProcW(h, msg, wp, lp);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
    g_rows = __argc > 1 ? _wtoi(__wargv[1]) : 0;
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&icc);
    WNDCLASSW wc{};
    wc.lpfnWndProc = WndProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = L"VxBare";
    RegisterClassW(&wc);
    HWND h = CreateWindowExW(0, L"VxBare", L"A bare window", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 760,
                             500, nullptr, nullptr, instance, nullptr);
    ShowWindow(h, show);
    UpdateWindow(h);
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    return 0;
}
