// タスクトレイ(&T) of a running himo.exe. Without a window manager, Wine shows
// notification icons in a small window of its own, which exists while at
// least one icon does; the program's tests run in a prefix where no other
// program has icons.
#include <windows.h>
#include <shellapi.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "drive.h"
#include "forms/form.h"
#include "shell/tray.h"

namespace {

HWND tray_window()
{
    HWND t = FindWindowW(L"__winex11_standalone_tray", nullptr);
    return t && IsWindowVisible(t) ? t : nullptr;
}

bool icon_shown() { return drive::wait_until([] { return tray_window() != nullptr; }, 10000); }
bool icon_gone() { return drive::wait_until([] { return tray_window() == nullptr; }, 10000); }

// The shell's callback: WM_MOUSEMOVE with the icon's id in wParam and the
// mouse message in lParam. Sent, so the handler has run when this returns.
void callback(HWND main, LPARAM mouse_message)
{
    constexpr WPARAM kIconId = 1;
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(main, WM_MOUSEMOVE, kIconId, mouse_message, SMTO_NORMAL, 10000, &ignored);
}

bool hidden_in_tray(HWND main)
{
    return drive::wait_until([&] { return !IsWindowVisible(main); }, 10000) && IsIconic(main);
}

bool restored(HWND main)
{
    return drive::wait_until([&] { return IsWindowVisible(main) != 0; }, 10000) && !IsIconic(main);
}

class Tray : public ::testing::Test {
protected:
    void SetUp() override
    {
        box_ = std::make_unique<drive::Sandbox>(L"tray");
        ASSERT_TRUE(icon_gone()) << "an icon is left over from elsewhere";
        himo_ = std::make_unique<drive::Himo>(*box_);
        ASSERT_TRUE(himo_->started());
    }
    void TearDown() override
    {
        himo_.reset();
        if (HasFailure()) box_->keep();
    }
    std::unique_ptr<drive::Sandbox> box_;
    std::unique_ptr<drive::Himo> himo_;
};

TEST_F(Tray, InByTheMenuOutByADoubleClickOnly)
{
    HWND main = himo_->main();
    himo_->menu(L't');
    ASSERT_TRUE(hidden_in_tray(main));
    ASSERT_TRUE(icon_shown());

    // Movement, single clicks, the right and middle buttons: nothing.
    for (LPARAM message : {WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONDOWN, WM_RBUTTONUP,
                           WM_RBUTTONDBLCLK, WM_MBUTTONDOWN, WM_MBUTTONUP, WM_MBUTTONDBLCLK}) {
        SCOPED_TRACE(message);
        callback(main, message);
        EXPECT_FALSE(IsWindowVisible(main));
    }
    callback(main, WM_LBUTTONDBLCLK);
    ASSERT_TRUE(restored(main));
    // The icon stays until the program ends.
    EXPECT_TRUE(tray_window() != nullptr);

    // Over the visible window the same numbers are plain mouse positions.
    callback(main, WM_LBUTTONDBLCLK);
    callback(main, WM_MOUSEMOVE);
    EXPECT_TRUE(IsWindowVisible(main));

    // Into the tray again, and out by a real double-click on the icon.
    himo_->menu(L't');
    ASSERT_TRUE(hidden_in_tray(main));
    HWND tray = tray_window();
    ASSERT_NE(tray, nullptr);
    // The tray has laid out its icon once its thread answers.
    ASSERT_TRUE(drive::settle(tray));
    RECT r{};
    GetWindowRect(tray, &r);
    // Wine's tray turns two clicks into a double-click only when both reach
    // it within the double-click time; on a loaded machine the pair can be
    // split, which a user answers by double-clicking again. Single clicks
    // doing nothing is shown above.
    bool back = false;
    for (int attempt = 0; attempt < 3 && !back; ++attempt) {
        SetCursorPos(r.left + 12, r.top + 32);   // where Wine puts the first icon
        INPUT click[4] = {};
        for (INPUT& in : click) in.type = INPUT_MOUSE;
        click[0].mi.dwFlags = click[2].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
        click[1].mi.dwFlags = click[3].mi.dwFlags = MOUSEEVENTF_LEFTUP;
        SendInput(4, click, sizeof(INPUT));
        back = drive::wait_until([&] { return IsWindowVisible(main) != 0; }, 3000);
        if (!back) Sleep(GetDoubleClickTime() + 100);   // the next pair starts afresh
    }
    EXPECT_TRUE(back && !IsIconic(main));

    EXPECT_TRUE(himo_->close());
    EXPECT_TRUE(icon_gone());
}

// Wine also drops the icons of a window that is gone, so this shows the
// whole shutdown running from the tray; that the program itself takes the
// icon away is shown by TrayResidence.RemoveTakesTheIconAway.
TEST_F(Tray, ShutdownWhileHiddenRemovesTheIcon)
{
    HWND main = himo_->main();
    himo_->menu(L't');
    ASSERT_TRUE(hidden_in_tray(main));
    ASSERT_TRUE(icon_shown());
    ASSERT_TRUE(himo_->close());
    EXPECT_TRUE(icon_gone());
    // Shutdown went on to save the position after removing the icon.
    EXPECT_NE(drive::read_file(himo_->ini()).find("[xy]"), std::string::npos);
}

TEST_F(Tray, IconComesBackWhenTheShellRestarts)
{
    HWND main = himo_->main();
    const UINT taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
    DWORD_PTR ignored = 0;

    // Before the window ever went to the tray, a restart adds nothing.
    SendMessageTimeoutW(main, taskbar_created, 0, 0, SMTO_NORMAL, 10000, &ignored);
    EXPECT_EQ(tray_window(), nullptr);

    himo_->menu(L't');
    ASSERT_TRUE(hidden_in_tray(main));
    ASSERT_TRUE(icon_shown());

    // The shell forgets the icon, as a restarted one would, and announces
    // itself.
    NOTIFYICONDATAW forget{};
    forget.cbSize = NOTIFYICONDATAW_V1_SIZE;
    forget.hWnd = main;
    forget.uID = 1;
    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &forget));
    ASSERT_TRUE(icon_gone());
    SendMessageTimeoutW(main, taskbar_created, 0, 0, SMTO_NORMAL, 10000, &ignored);
    EXPECT_TRUE(icon_shown());

    // The new icon answers as the old one did.
    callback(main, 0x203);
    EXPECT_TRUE(restored(main));
}

// The residence on a window of this process: removal takes the icon away
// while the window still exists.
TEST(TrayResidence, RemoveTakesTheIconAway)
{
    ASSERT_TRUE(icon_gone());
    forms::FormArgs args;
    args.caption = L"tray residence";
    forms::Form form(args);
    form.show();
    shell::TrayResidence* tray = shell::TrayResidence::of(form);
    ASSERT_NE(tray, nullptr);
    EXPECT_EQ(shell::TrayResidence::of(form), tray);
    tray->to_tray();
    EXPECT_FALSE(form.visible());
    EXPECT_EQ(form.window_state(), forms::WindowState::minimized);
    ASSERT_TRUE(icon_shown());
    tray->remove();
    EXPECT_TRUE(icon_gone());
    EXPECT_TRUE(IsWindow(form.hwnd()));
    // Once removed, a shell restart brings nothing back.
    SendMessageW(form.hwnd(), RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_EQ(tray_window(), nullptr);
}

} // namespace
