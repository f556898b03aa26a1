// Real input during a job: a click and a key press reach the owner through
// the system's input queue while the job window is not yet up. They must not
// be dispatched during the job (the program would start a second job from
// its own click handler): after a short job they arrive when the program's
// loop runs again; when the job window comes up they are dropped, as input
// to a disabled window is. Synthetic input goes to whatever window is under
// the cursor, so CTest runs this program alone.
#include <windows.h>

#include <gtest/gtest.h>

#include "common/jobrun_win.h"
#include "jobwindow_support.h"

namespace {

using namespace jobtest;

void send_click_and_key(HWND target)
{
    RECT r{};
    GetClientRect(target, &r);
    POINT centre{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    ClientToScreen(target, &centre);
    SetCursorPos(centre.x, centre.y);
    INPUT in[4] = {};
    in[0].type = in[1].type = INPUT_MOUSE;
    in[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    in[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    in[2].type = in[3].type = INPUT_KEYBOARD;
    in[2].ki.wVk = in[3].ki.wVk = 'A';
    in[3].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(4, in, sizeof(INPUT));
}

TEST(JobWindowInput, InputOfTheFirstHalfSecondWaitsForTheJob)
{
    const struct {
        const char* name;
        int job_ms;
        int expected_after;   // clicks and keys the owner gets after the call
    } cases[] = {
        {"short job: delivered after it", 300, 1},
        {"long job: dropped when the window comes up", 1200, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Owner owner;
        SetForegroundWindow(owner.hwnd);
        SetFocus(owner.hwnd);
        Owner::pump();
        // Without a job the same input reaches the owner.
        send_click_and_key(owner.hwnd);
        ASSERT_TRUE(wait_until([&] { Owner::pump(); return owner.clicks == 1 && owner.keys == 1; },
                               2000));
        owner.clicks = 0;
        owner.keys = 0;

        Helper user([&] {
            Sleep(100);
            send_click_and_key(owner.hwnd);
        });
        bool window_came = false;
        auto job = [&](common::JobEvents&) {
            for (int t = 0; t < c.job_ms; t += 20) {
                Sleep(20);
                if (owned_window(owner.hwnd, true)) window_came = true;
            }
            return common::Result::ok;
        };
        common::run_job(owner.hwnd, common::JobKind::extract, "C:\\in\\sample.lzh", job);
        user.join();
        EXPECT_EQ(owner.clicks, 0) << "dispatched during the job";
        EXPECT_EQ(owner.keys, 0) << "dispatched during the job";
        EXPECT_EQ(window_came, c.job_ms > 500);
        Sleep(50);
        Owner::pump();
        EXPECT_EQ(owner.clicks, c.expected_after);
        EXPECT_EQ(owner.keys, c.expected_after);
    }
}

} // namespace
