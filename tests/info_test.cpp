// Plugin file information: the version query and the information box text on
// fixture libraries with version resources of our own (tests/fixtures/ver_*.rc).
#include <gtest/gtest.h>
#include <windows.h>

#include "tests/test_support.h"
#include "views/PluginInfoBox.h"

namespace {

struct InfoCase {
    const wchar_t* fixture;  // fixtures/<name><plugin suffix>
    const wchar_t* info;     // expected text after the path and the two CRs
};

const InfoCase kCases[] = {
    // every piece, in order; 65535 and zeros unpadded; strings trimmed; the file
    // version, not the product version, in the fixed part
    {L"ver_full",
     L"Version: 65535.2.0.0  (65535.2)  [2024 edition]\rpadded comment\rFull fixture\r"
     L"WDX Vexlor tests\r(c) nobody\rVX.Full.1"},
    // both zeros at the end shown; strings of blanks and control characters left out
    {L"ver_zeros", L"Version: 3.0.0.0"},
    // first translation (040704E4) first; what its table lacks comes from 040904E4, then
    // from 040904B0
    {L"ver_fallback",
     L"Version: 1.2.3.4  (1.2.3.4-de)\rDeutsche Beschreibung\rB0 company\rE4 copyright\rB0.Program"},
    // ProgramID asked like the standard strings, found without a translation block
    {L"ver_programid", L"Version: 10.20.30.40\rVX-PROGRAM-ID"},
    // no version resource at all
    {L"ver_none", L""},
    // string table and translation, but no fixed part: nothing shown
    {L"ver_nofixed", L""},
    // not a library, and no file at all
    {L"notalib", L""},
    {L"missing", L""},
};

class InfoText : public ::testing::TestWithParam<InfoCase> {};

TEST_P(InfoText, IsThePathTwoCrsAndThePieces) {
    const std::wstring fn = FixturePath(GetParam().fixture);
    EXPECT_EQ(Utf8(PluginInfoText(fn)), Utf8(fn + L"\r\r" + GetParam().info));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, InfoText, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<InfoCase>& info) {
                             return Utf8(info.param.fixture);
                         });

TEST(FileVersionString, FixedVersionAndSingleStrings) {
    const std::wstring full = FixturePath(L"ver_full");
    EXPECT_EQ(GetFileVersionString(full), L"65535.2.0.0");
    EXPECT_EQ(GetFileVersionString(full, L"FileVersion"), L"65535.2");
    EXPECT_EQ(GetFileVersionString(full, L"Comments"), L"padded comment");
    EXPECT_EQ(GetFileVersionString(full, L"InternalName"), L"not shown");
    EXPECT_EQ(GetFileVersionString(full, L"NoSuchString"), L"");
    EXPECT_EQ(GetFileVersionString(FixturePath(L"ver_zeros"), L"CompanyName"), L"");
    EXPECT_EQ(GetFileVersionString(FixturePath(L"ver_none")), L"");
    EXPECT_EQ(GetFileVersionString(FixturePath(L"ver_none"), L"CompanyName"), L"");
}

TEST(FileVersionString, WithoutFixedPartTheStringsAreStillThere) {
    // so the empty box of ver_nofixed is the missing fixed part's doing, not a bad table
    const std::wstring fn = FixturePath(L"ver_nofixed");
    EXPECT_EQ(GetFileVersionString(fn), L"");
    EXPECT_EQ(GetFileVersionString(fn, L"CompanyName"), L"Raw company");
}

TEST(FileVersionString, LookUpOrder) {
    const std::wstring fn = FixturePath(L"ver_fallback");
    EXPECT_EQ(GetFileVersionString(fn, L"FileDescription"), L"Deutsche Beschreibung");  // 1st translation
    EXPECT_EQ(GetFileVersionString(fn, L"LegalCopyright"), L"E4 copyright");            // 040904E4
    EXPECT_EQ(GetFileVersionString(fn, L"CompanyName"), L"B0 company");                 // 040904B0
}

// Restores the thread locale of the test thread.
class ThreadLocale {
  public:
    ThreadLocale() : saved_(GetThreadLocale()) {}
    ~ThreadLocale() { SetThreadLocale(saved_); }

  private:
    LCID saved_;
};

TEST(FileVersionString, ThreadLocaleAndAnsiCodePageLast) {
    if (GetACP() != 1252) GTEST_SKIP() << "ver_locale's tables assume ANSI code page 1252, not " << GetACP();
    ThreadLocale restore;
    const std::wstring fn = FixturePath(L"ver_locale");
    ASSERT_TRUE(SetThreadLocale(MAKELCID(0x0409, SORT_DEFAULT)));
    EXPECT_EQ(GetFileVersionString(fn, L"CompanyName"), L"");
    ASSERT_TRUE(SetThreadLocale(MAKELCID(0x041D, SORT_DEFAULT)));
    EXPECT_EQ(GetFileVersionString(fn, L"CompanyName"), L"Svenska");
    EXPECT_EQ(Utf8(PluginInfoText(fn)), Utf8(fn + L"\r\rVersion: 5.0.0.1\rSvenska"));
    // a locale identifier of more than four hexadecimal digits keeps all of them
    // (Wine drops the sort order from a thread locale, so there only LocaleTableKey shows it)
    if (SetThreadLocale(MAKELCID(0x0407, SORT_GERMAN_PHONE_BOOK)) && GetThreadLocale() == 0x10407) {
        EXPECT_EQ(GetFileVersionString(fn, L"CompanyName"), L"Telefonbuch");
    }
}

TEST(FileVersionString, LocaleTableKeyHasAtLeastFourDigitsEach) {
    EXPECT_EQ(LocaleTableKey(0x0409, 1252), L"040904E4");
    EXPECT_EQ(LocaleTableKey(0x041D, 1252), L"041D04E4");
    EXPECT_EQ(LocaleTableKey(0x0409, 65001), L"0409FDE9");
    EXPECT_EQ(LocaleTableKey(0x7F, 437), L"007F01B5");
    EXPECT_EQ(LocaleTableKey(0x10407, 1252), L"1040704E4");
}

// The box as the main window's mnInfoClick calls it.
struct BoxCall {
    HWND owner;
    std::wstring text, title;
    UINT type;
};
BoxCall lastBox;
int WINAPI FakeBox(HWND owner, LPCWSTR text, LPCWSTR title, UINT type) {
    lastBox = {owner, text, title, type};
    return IDOK;
}

TEST(InfoBox, OwnerTitleAndInformationIcon) {
    const std::wstring fn = FixturePath(L"ver_programid");
    const HWND owner = reinterpret_cast<HWND>(0x1234);
    EXPECT_EQ(ShowPluginInfo(owner, fn, L"ver_programid", FakeBox), IDOK);
    EXPECT_EQ(lastBox.owner, owner);
    EXPECT_EQ(Utf8(lastBox.text), Utf8(PluginInfoText(fn)));
    EXPECT_EQ(lastBox.title, L"ver_programid");
    EXPECT_EQ(lastBox.type, 0x40u);
}

// The real system box, shown on a thread of its own: found by its title, holding the text,
// the information icon and OK alone; closed with OK.
struct BoxThreadArgs {
    std::wstring fn, title;
    int result = 0;
};
BoxThreadArgs boxArgs;  // static: outlives the thread even when the test gives up on it
DWORD WINAPI BoxThread(void*) {
    boxArgs.result = ShowPluginInfo(nullptr, boxArgs.fn, boxArgs.title);
    return 0;
}

TEST(InfoBox, RealMessageBox) {
    const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    if (wine && !GetEnvironmentVariableW(L"DISPLAY", nullptr, 0)) GTEST_SKIP() << "Wine without an X display";
    const std::wstring fn = FixturePath(L"ver_full");
    const std::wstring title = L"ver_full box " + std::to_wstring(GetCurrentProcessId());
    boxArgs = {fn, title, 0};
    HANDLE thread = CreateThread(nullptr, 0, BoxThread, nullptr, 0, nullptr);
    ASSERT_TRUE(thread);
    HWND box = nullptr;
    for (int i = 0; i < 1200 && !box; ++i) {
        box = FindWindowW(L"#32770", title.c_str());
        if (!box) Sleep(50);
    }
    ASSERT_TRUE(box) << "no message box titled " << Utf8(title);
    wchar_t text[4096] = {};
    GetDlgItemTextW(box, 0xFFFF, text, 4096);
    EXPECT_EQ(Utf8(text), Utf8(PluginInfoText(fn)));
    const HICON info = LoadIconW(nullptr, IDI_INFORMATION);
    HWND icon = GetDlgItem(box, 0x440);       // Wine's icon control
    if (!icon) icon = GetDlgItem(box, 0x14);  // Windows'
    ASSERT_TRUE(icon);
    EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(icon, STM_GETICON, 0, 0)), info);
    EXPECT_TRUE(GetDlgItem(box, IDOK));
    EXPECT_FALSE(GetDlgItem(box, IDCANCEL));
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    CloseHandle(thread);
    EXPECT_EQ(boxArgs.result, IDOK);
}

}  // namespace
