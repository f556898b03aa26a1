// The main window built in this process, where its menu bar can be read:
// the four commands, and settopmost's effect on a window.
#include <windows.h>
#include <ole2.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "forms/app.h"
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

} // namespace
