// The main window built in this process, where its menu bar and its fonts
// can be read: the four commands, settopmost's effect on a window, and the
// captions of the main window and of 設定 opened over it, each of which must
// show whole in its control.
#include <windows.h>
#include <ole2.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "forms/app.h"
#include "settings/hensuu.h"
#include "settings/settei_form.h"
#include "shell/mainform.h"

namespace {

class MainWindow : public testing::Test {
protected:
    static void SetUpTestSuite() { OleInitialize(nullptr); }
    static void TearDownTestSuite() { OleUninitialize(); }
};

TEST_F(MainWindow, MenuBarHoldsTheFourCommandsInOrder) {
    shell::MainForm main;
    HWND w = main.form.hwnd();
    ASSERT_TRUE(w);
    HMENU bar = GetMenu(w);
    ASSERT_TRUE(bar);
    const std::vector<std::wstring> captions = {L"圧縮(&A)", L"解凍(&K)", L"タスクトレイ(&T)",
                                                L"設定(&S)"};
    ASSERT_EQ(GetMenuItemCount(bar), static_cast<int>(captions.size()));
    for (int i = 0; i < GetMenuItemCount(bar); ++i) {
        SCOPED_TRACE(i);
        wchar_t text[64] = {};
        GetMenuStringW(bar, i, text, 64, MF_BYPOSITION);
        EXPECT_EQ(std::wstring(text), captions[i]);
        EXPECT_EQ(GetSubMenu(bar, i), nullptr) << "a command, not a submenu";
    }
    EXPECT_EQ(main.menuayuku.caption(), captions[0]);
    EXPECT_EQ(main.menukaitou.caption(), captions[1]);
    EXPECT_EQ(main.menutorei.caption(), captions[2]);
    EXPECT_EQ(main.menuset.caption(), captions[3]);
}

// SetWindowPos with HWND_TOPMOST / HWND_NOTOPMOST and flags 0x43: shown,
// neither moved nor sized, whatever the flag's non-zero value.
TEST_F(MainWindow, SettopmostShowsWithoutMovingAndTogglesTopmost) {
    shell::MainForm main;
    HWND w = main.form.hwnd();
    ASSERT_TRUE(w);
    ASSERT_FALSE(IsWindowVisible(w)) << "made hidden; Load has not run";
    RECT before;
    GetWindowRect(w, &before);
    auto topmost = [&] { return (GetWindowLongPtrW(w, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; };

    EXPECT_NE(shell::settopmost(main.form, 1), 0);
    EXPECT_TRUE(IsWindowVisible(w));
    EXPECT_TRUE(topmost());
    EXPECT_NE(shell::settopmost(main.form, 0), 0);
    EXPECT_FALSE(topmost());
    EXPECT_NE(shell::settopmost(main.form, -1), 0);
    EXPECT_TRUE(topmost()) << "any value but 0 counts as true";

    RECT after;
    GetWindowRect(w, &after);
    EXPECT_TRUE(EqualRect(&before, &after));
}

// The room a control takes beside the text of its caption, in pixels: an
// option button's round mark and the gap after it, a frame's inset of its
// caption on both sides, a push button's edges on both sides; a label none.
int caption_margin(HWND control) {
    wchar_t cls[32] = {};
    GetClassNameW(control, cls, 32);
    if (lstrcmpiW(cls, L"Button") != 0) return 0;
    switch (GetWindowLongPtrW(control, GWL_STYLE) & BS_TYPEMASK) {
    case BS_GROUPBOX: return 2 * 8;
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON: return GetSystemMetrics(SM_CXMENUCHECK) + 4;
    default: return 2 * 4;
    }
}

BOOL CALLBACK add_child(HWND child, LPARAM found) {
    reinterpret_cast<std::vector<HWND>*>(found)->push_back(child);
    return TRUE;
}

// Measures the caption of every control of the window in the control's own
// font against the control's width. Returns how many captions it measured.
int expect_captions_fit(HWND window) {
    std::vector<HWND> children;
    EnumChildWindows(window, add_child, reinterpret_cast<LPARAM>(&children));
    int measured = 0;
    for (HWND control : children) {
        wchar_t text[256] = {};
        int n = GetWindowTextW(control, text, 256);
        if (n == 0) continue;   // the folder labels of 設定 start empty
        SCOPED_TRACE(testing::Message() << "caption " << text);
        HFONT font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
        EXPECT_TRUE(font) << "a control in the system font";
        HDC dc = GetDC(control);
        HGDIOBJ old = SelectObject(dc, font);
        SIZE size{};
        GetTextExtentPoint32W(dc, text, n, &size);
        SelectObject(dc, old);
        ReleaseDC(control, dc);
        RECT r{};
        GetWindowRect(control, &r);
        EXPECT_LE(size.cx + caption_margin(control), r.right - r.left)
            << "text " << size.cx << " px, margin " << caption_margin(control) << " px";
        ++measured;
    }
    return measured;
}

TEST_F(MainWindow, EveryCaptionFitsItsControl) {
    shell::MainForm main;
    ASSERT_TRUE(main.form.hwnd());
    EXPECT_GT(expect_captions_fit(main.form.hwnd()), 0);
}

// What the timer below found in 設定 while its modal loop ran.
struct SetteiVisit {
    HWND dialog = nullptr;
    int measured = 0;
    int ticks = 0;
} visit;

BOOL CALLBACK find_settei(HWND window, LPARAM found) {
    wchar_t text[16] = {};
    GetWindowTextW(window, text, 16);
    if (IsWindowVisible(window) && std::wstring(text) == L"設定") {
        *reinterpret_cast<HWND*>(found) = window;
        return FALSE;
    }
    return TRUE;
}

// Runs inside the dialog's modal loop: measures its captions once it is
// shown and closes it as its close box does; gives up after some seconds.
void CALLBACK visit_settei(HWND, UINT, UINT_PTR timer, DWORD) {
    HWND dialog = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), find_settei, reinterpret_cast<LPARAM>(&dialog));
    if (dialog) {
        KillTimer(nullptr, timer);
        visit.dialog = dialog;
        visit.measured = expect_captions_fit(dialog);
        PostMessageW(dialog, WM_CLOSE, 0, 0);
    } else if (++visit.ticks > 200) {
        KillTimer(nullptr, timer);
        PostQuitMessage(0);
    }
}

TEST_F(MainWindow, EveryCaptionOfTheSettingsDialogFitsItsControl) {
    shell::MainForm main;
    ASSERT_TRUE(main.form.hwnd());
    visit = {};
    settings::SettingsStore store;
    ASSERT_TRUE(SetTimer(nullptr, 0, 25, visit_settei));
    // Closed without ＯＫ: the settings file is not written.
    settings::show_settei(main.form, store, L"C:\\never-written\\himo.INI");
    ASSERT_TRUE(visit.dialog) << "設定 did not open";
    EXPECT_GT(visit.measured, 0);
}

} // namespace
