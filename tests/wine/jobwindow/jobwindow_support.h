// What the job window tests share: an owner window standing for the
// program's main window, finding the windows it owns, helper threads, and a
// synthetic job that reports as an engine does.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/jobrun_win.h"

namespace jobtest {

using Clock = std::chrono::steady_clock;

inline long long ms_since(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Polls f every few milliseconds; false if it stays false for ms.
inline bool wait_until(const std::function<bool()>& f, int ms)
{
    auto start = Clock::now();
    while (!f()) {
        if (ms_since(start) > ms) return false;
        Sleep(5);
    }
    return true;
}

// A top-level window of the test thread. It answers WM_GETFONT with the font
// it is given and counts the clicks and key presses it receives.
class Owner {
public:
    explicit Owner(RECT r = {200, 150, 700, 500}, HFONT font = nullptr) : font_(font)
    {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.lpszClassName = L"JobWindowTestOwner";
        RegisterClassExW(&wc);
        hwnd = CreateWindowExW(0, wc.lpszClassName, L"ヒモトキ", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                               r.left, r.top, r.right - r.left, r.bottom - r.top, nullptr, nullptr,
                               wc.hInstance, nullptr);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        SetActiveWindow(hwnd);
        pump();
    }
    ~Owner() { DestroyWindow(hwnd); }
    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;

    // Dispatches what is queued for the test thread.
    static void pump()
    {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }

    HWND hwnd;
    std::atomic<int> clicks{0};
    std::atomic<int> keys{0};

private:
    static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
    {
        auto* self = reinterpret_cast<Owner*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (self) {
            if (msg == WM_GETFONT) return reinterpret_cast<LRESULT>(self->font_);
            if (msg == WM_LBUTTONDOWN) ++self->clicks;
            if (msg == WM_KEYDOWN) ++self->keys;
        }
        return DefWindowProcW(hwnd, msg, wp, lp);
    }

    HFONT font_;
};

struct Found {
    HWND owner;
    bool visible_only;
    std::vector<HWND> out;
};

inline BOOL CALLBACK collect_owned(HWND hwnd, LPARAM lp)
{
    auto* f = reinterpret_cast<Found*>(lp);
    if (GetWindow(hwnd, GW_OWNER) == f->owner && (!f->visible_only || IsWindowVisible(hwnd)))
        f->out.push_back(hwnd);
    return TRUE;
}

// Top-level windows that the window owns (of any thread).
inline std::vector<HWND> owned_by(HWND owner, bool visible_only)
{
    Found f{owner, visible_only, {}};
    EnumWindows(collect_owned, reinterpret_cast<LPARAM>(&f));
    return f.out;
}

inline HWND owned_window(HWND owner, bool visible_only = false)
{
    auto all = owned_by(owner, visible_only);
    return all.empty() ? nullptr : all.front();
}

inline std::wstring text_of(HWND hwnd)
{
    wchar_t buf[512] = {};
    DWORD_PTR n = 0;
    SendMessageTimeoutW(hwnd, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(buf), SMTO_ABORTIFHUNG,
                        2000, &n);
    return buf;
}

// A helper thread that is always joined.
class Helper {
public:
    explicit Helper(std::function<void()> f) : thread_(std::move(f)) {}
    ~Helper() { join(); }
    void join()
    {
        if (thread_.joinable()) thread_.join();
    }

private:
    std::thread thread_;
};

constexpr uint64_t kStepBytes = 4096;

// A job of `steps` buffers of `step_ms` each in two members, reporting as an
// engine does and stopping at the next buffer when cancelled. `each` runs
// after every buffer, on the worker.
inline common::JobWork stepping_job(int steps, int step_ms,
                                    std::function<void(common::JobEvents&, int)> each = {})
{
    using common::Reason;
    using common::Result;
    return [=](common::JobEvents& ev) {
        ev.job_started(steps * kStepBytes, 2);
        ev.member_started("docs/first.txt", steps / 2 * kStepBytes);
        for (int i = 0; i < steps; ++i) {
            if (i == steps / 2) {
                ev.member_finished("docs/first.txt", Result::ok, Reason::none, "");
                ev.member_started("docs/second.txt", (steps - steps / 2) * kStepBytes);
            }
            if (ev.cancel_requested()) {
                ev.member_finished("docs/second.txt", Result::cancelled, Reason::cancelled, "");
                return Result::cancelled;
            }
            Sleep(step_ms);
            ev.bytes_done(kStepBytes);
            if (each) each(ev, i);
        }
        ev.member_finished("docs/second.txt", Result::ok, Reason::none, "");
        return Result::ok;
    };
}

} // namespace jobtest
