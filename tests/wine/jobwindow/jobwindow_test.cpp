// The job window and its runner: the test thread owns a window and calls
// run_job as a program calls the DLLs; synthetic jobs step through bytes and
// members on the worker, and helper threads watch the windows, answer
// questions and press buttons as a user would.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/jobrun_win.h"
#include "common/jobwindow_win.h"
#include "jobwindow_support.h"

namespace {

using common::JobEvents;
using common::JobKind;
using common::Reason;
using common::ReplaceAnswer;
using common::ReplaceChoice;
using common::ReplaceQuestion;
using common::Result;
namespace id = common::jobwin_id;
using namespace jobtest;

// Reads a control's text through text_of, so it waits at most two seconds for the dialog's thread.
// A missing control or an unanswered message leaves that function's zeroed buffer as it was and
// reads as an empty string, which a failed comparison then shows.
std::wstring item_text(HWND dialog, int control) { return text_of(GetDlgItem(dialog, control)); }

// Presses a button of another thread's dialog as a click would.
void press(HWND dialog, int control) { PostMessageW(GetDlgItem(dialog, control), BM_CLICK, 0, 0); }

// Sends a message to a window of another thread and hands back its result, cut to an int. A
// timeout leaves r at 0, so a caller can't tell an unanswered message from a real zero. Callers
// that want a handle widen the int again through UINT_PTR.
int sent_result(HWND hwnd, UINT msg, WPARAM wp = 0, LPARAM lp = 0)
{
    DWORD_PTR r = 0;
    SendMessageTimeoutW(hwnd, msg, wp, lp, SMTO_ABORTIFHUNG, 2000, &r);
    return static_cast<int>(r);
}

// If a test fails while a window is still up, the job would wait for ever:
// the watchdog closes whatever the owner still owns.
void close_everything(HWND owner)
{
    // Goes one level deeper than the owner: a question is owned by the job window, not by the
    // owner, so owned_by(owner) alone would miss it. Questions get their WM_CLOSE first. Posting
    // rather than sending keeps the helper from blocking on a thread that hangs.
    for (HWND w : owned_by(owner, false)) {
        for (HWND q : owned_by(w, false)) PostMessageW(q, WM_CLOSE, 0, 0);
        PostMessageW(w, WM_CLOSE, 0, 0);
    }
}

// EnumWindows callback; lp points to a bool. It is set but not cleared here, so the caller must
// start it at false. Returning TRUE goes on to the next window, and filtering by process id keeps
// the rest of the desktop from counting.
BOOL CALLBACK note_visible_of_this_process(HWND hwnd, LPARAM lp)
{
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid == GetCurrentProcessId() && IsWindowVisible(hwnd)) *reinterpret_cast<bool*>(lp) = true;
    return TRUE;
}

// Builds a question whose values the replace test checks as text: 12345 must appear as "12,345
// バイト", and member_time is larger than existing_time, so the member must be marked as the newer
// one. The target keeps the member's forward slash; the dialog is expected to show a backslash
// there.
ReplaceQuestion sample_question(const std::string& member = "docs/readme.txt")
{
    ReplaceQuestion q;
    q.member = member;
    q.target = "C:\\dest\\" + member;
    q.member_size = 12345;
    q.existing_size = 10000;
    q.member_time = 133500000000000000ull;
    q.existing_time = 133400000000000000ull;
    return q;
}

// Ten buffers of 15 ms make about 150 ms of work, well below the 450 ms that the long job test
// takes as the earliest moment for the window to appear. The checks run in the job's own callback,
// so they sample the windows after each buffer.
TEST(JobWindow, ShortJobShowsNothingAndLeavesTheOwnerAlone)
{
    Owner owner;
    std::atomic<bool> made_hidden{false}, ever_visible{false}, owner_disabled{false};
    auto job = stepping_job(10, 15, [&](JobEvents&, int) {
        // Asks for hidden windows too, unlike the lookup two lines down. Finding one here and none
        // there is what shows that the window exists but has not been put on screen.
        HWND w = owned_window(owner.hwnd);
        if (w && !IsWindowVisible(w)) made_hidden = true;
        if (owned_window(owner.hwnd, true)) ever_visible = true;
        if (!IsWindowEnabled(owner.hwnd)) owner_disabled = true;
    });
    EXPECT_EQ(common::run_job(owner.hwnd, JobKind::extract, "C:\\in\\sample.lzh", job), Result::ok);
    EXPECT_TRUE(made_hidden) << "the job window is made at the start, hidden";
    EXPECT_FALSE(ever_visible);
    EXPECT_FALSE(owner_disabled);
    EXPECT_EQ(owned_window(owner.hwnd), nullptr);
    EXPECT_TRUE(IsWindowEnabled(owner.hwnd));
}

// For each handle that can't serve as owner, run_job must still do the work and return its result,
// but on the calling thread, with no window and with ask_replace returning an empty optional.
TEST(JobWindow, WithoutAUsableOwnerNothingIsShownAndNobodyIsAsked)
{
    // A real handle made stale on purpose: the window is created and destroyed at once, so the
    // value once named a window and no longer does.
    HWND gone = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                nullptr, nullptr);
    DestroyWindow(gone);
    const struct {
        const char* name;
        HWND handle;
    } cases[] = {
        {"null", nullptr},
        {"destroyed window", gone},
        {"never a window", reinterpret_cast<HWND>(static_cast<UINT_PTR>(0x7ff01234))},
        {"another process's window", GetShellWindow()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DWORD caller = GetCurrentThreadId();
        // Each flag starts at the value that the job has to confirm or overturn. They can be plain
        // bools because the work is expected to run on this same thread.
        bool on_caller = true, asked = false, window = false;
        auto job = [&](JobEvents& ev) {
            on_caller = GetCurrentThreadId() == caller;
            asked = ev.ask_replace(sample_question()).has_value();
            // Outlasts the half second or so after which a job with a proper owner would show its
            // window, so a window shown by mistake would be up when the enumeration below looks
            // for it.
            Sleep(600);
            // Any window this process showed during the job.
            EnumWindows(note_visible_of_this_process, reinterpret_cast<LPARAM>(&window));
            // A result other than ok shows two things: it comes back unchanged, and a failing job
            // without an owner doesn't stop to show a list that nobody could close.
            return Result::data_error;
        };
        EXPECT_EQ(common::run_job(c.handle, JobKind::extract, "C:\\in\\sample.lzh", job),
                  Result::data_error);
        EXPECT_TRUE(on_caller);
        EXPECT_FALSE(asked);
        EXPECT_FALSE(window);
    }
}

// Sixty buffers of 25 ms take at least 1.5 seconds, which leaves the window on screen for a good
// part of the job. A watcher thread samples it about every 20 ms while the test thread is inside
// run_job, and the results are compared after the watcher has been joined.
TEST(JobWindow, LongJobShowsAModalWindowOverTheOwnerWhileTheOwnerStaysResponsive)
{
    HFONT font = CreateFontW(-15, 0, 0, 0, FW_NORMAL, 0, 0, 0, SHIFTJIS_CHARSET, 0, 0, 0, 0,
                             L"IPAPGothic");
    Owner owner({150, 100, 750, 550}, font);
    // Taken before the call, so shown_at counts from just before run_job starts and includes the
    // time it needs to set up.
    auto start = Clock::now();
    std::atomic<bool> done{false};
    long long shown_at = -1;
    bool owner_disabled_while_shown = true;
    std::atomic<bool> kept_foreground{true};
    std::vector<long long> unanswered;   // when the WM_NULL was sent
    std::vector<int> positions;
    std::wstring caption, status, button, percent;
    HFONT control_font = nullptr;
    RECT job_rect{}, owner_rect{};
    HWND seen = nullptr, seen_owner = nullptr;
    Helper watcher([&] {
        while (!done) {
            // Probes whether the owner's thread still handles messages while run_job holds it. The
            // time of sending is kept, not the time of the timeout, because the check after the
            // job needs to know when the 250 ms began.
            DWORD_PTR r = 0;
            long long asked = ms_since(start);
            if (!SendMessageTimeoutW(owner.hwnd, WM_NULL, 0, 0, SMTO_NORMAL, 250, &r))
                unanswered.push_back(asked);
            if (HWND w = owned_window(owner.hwnd, true)) {
                // Texts, font and rectangles are taken once, at the first sighting. The owner's
                // rectangle is read at the same moment as the job window's, so the centring check
                // compares positions that belong together.
                if (shown_at < 0) {
                    shown_at = ms_since(start);
                    seen = w;
                    seen_owner = GetWindow(w, GW_OWNER);
                    caption = text_of(w);
                    status = item_text(w, id::status);
                    button = item_text(w, id::cancel);
                    control_font = reinterpret_cast<HFONT>(
                        static_cast<UINT_PTR>(sent_result(GetDlgItem(w, id::status), WM_GETFONT)));
                    GetWindowRect(w, &job_rect);
                    GetWindowRect(owner.hwnd, &owner_rect);
                }
                // Read before the bar's position, and the order matters. Were the position read
                // first, the job could end between the two calls: the sample would pair an old
                // position such as 980 with an owner already enabled, and the test would fail
                // without cause.
                bool enabled = IsWindowEnabled(owner.hwnd);
                if (GetForegroundWindow() != w) kept_foreground = false;
                DWORD_PTR pos = 0;
                // If the window goes away between the lookup and this call, the message fails and
                // the sample is dropped, so a late zero can't break the ascending order checked
                // below.
                if (SendMessageTimeoutW(GetDlgItem(w, id::bar), PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG,
                                        2000, &pos)) {
                    positions.push_back(static_cast<int>(pos));
                    // At the end the owner is enabled just before the window goes.
                    if (enabled && pos < 1000) owner_disabled_while_shown = false;
                }
                // Keeps the last text that was not empty, since a read that comes too late, when
                // the window is closing, gives an empty string.
                std::wstring p = item_text(w, id::percent);
                if (!p.empty()) percent = p;
            }
            Sleep(20);
        }
    });
    auto result = common::run_job(owner.hwnd, JobKind::extract, "C:\\in\\sample.lzh",
                                  stepping_job(60, 25));
    // Measured before the join, because from here on this thread answers no messages. With a
    // return at 1560 ms, an unanswered WM_NULL sent at 1400 is excused, since its wait ran to
    // 1650; one sent at 1200 is not, since it expired at 1450 with the job still running.
    long long returned = ms_since(start);
    HWND foreground_after = GetForegroundWindow();
    done = true;
    watcher.join();

    EXPECT_EQ(result, Result::ok);
    EXPECT_GE(shown_at, 450);
    EXPECT_LE(shown_at, 1000);
    EXPECT_EQ(seen_owner, owner.hwnd);
    EXPECT_TRUE(owner_disabled_while_shown);
    // Every WM_NULL sent during the job was answered within 250 ms (after the
    // call the test thread waits for the watcher and answers nothing).
    for (long long t : unanswered) EXPECT_GT(t + 250, returned) << "WM_NULL sent at " << t << " ms";
    EXPECT_EQ(caption, L"解凍中 - sample.lzh");
    EXPECT_EQ(status, L"「sample.lzh」を解凍しています");
    EXPECT_EQ(button, L"キャンセル");
    // Compares the handles themselves: the owner answers WM_GETFONT with this font, and the job
    // window's controls must use that very object, not a similar one.
    EXPECT_EQ(control_font, font) << "the owner's font";
    EXPECT_NE(percent.find(L'%'), std::wstring::npos);
    // Centred over the owner.
    EXPECT_NEAR((job_rect.left + job_rect.right) / 2, (owner_rect.left + owner_rect.right) / 2, 2);
    // The owner spans 100 to 550 vertically, so its middle is at 325. The tolerance of two pixels
    // absorbs the halves lost in integer division when a window has an odd height.
    EXPECT_NEAR((job_rect.top + job_rect.bottom) / 2, (owner_rect.top + owner_rect.bottom) / 2, 2);
    // Has to be an ASSERT: front() and back() below are undefined on an empty vector. Three
    // samples are also the least that make the sorted check worth anything.
    ASSERT_GE(positions.size(), 3u);
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    EXPECT_GT(positions.back(), positions.front());

    EXPECT_FALSE(IsWindow(seen));
    EXPECT_TRUE(IsWindowEnabled(owner.hwnd));
    // Activation goes back to the owner, as after a modal dialog, when the
    // job window had it. Windows of other tests running beside this one may
    // take the foreground, and then there is nothing to give back.
    DWORD foreground_pid = 0;
    GetWindowThreadProcessId(foreground_after, &foreground_pid);
    if (kept_foreground && foreground_pid == GetCurrentProcessId()) {
        // GetActiveWindow speaks for the calling thread, which is the one that made the owner. The
        // condition above skips this check when another process held the foreground.
        EXPECT_EQ(GetActiveWindow(), owner.hwnd);
    }
    DeleteObject(font);
}

// The owner gives no font and sits where centring would fail. It runs from 150 pixels inside the
// right edge to 350 beyond, so its centre lies 100 pixels outside the work area, and likewise 100
// below the bottom. The job window has to be moved back inside.
TEST(JobWindow, PlacedInsideTheWorkAreaInTheMessageFontWhenTheOwnerHasNone)
{
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // An owner hanging over the bottom right corner of the screen.
    Owner owner({work.right - 150, work.bottom - 100, work.right + 350, work.bottom + 300});
    RECT rect{};
    LOGFONTW used{};
    Helper watcher([&] {
        HWND w = nullptr;
        // The condition stores the window it finds in w, so the handle is ready for use once
        // wait_until returns true.
        if (wait_until([&] { return (w = owned_window(owner.hwnd, true)) != nullptr; }, 5000)) {
            GetWindowRect(w, &rect);
            auto font = reinterpret_cast<HFONT>(
                static_cast<UINT_PTR>(sent_result(GetDlgItem(w, id::member), WM_GETFONT)));
            // The font's description is copied while the window is still up, before the WM_CLOSE
            // below ends the job. The handle itself isn't relied on later; the comparison at the
            // end uses the copy.
            GetObjectW(font, sizeof used, &used);
            PostMessageW(w, WM_CLOSE, 0, 0);
        }
    });
    // The full job would take six seconds. The watcher closes the window as soon as it has its
    // measurements, which is why cancelled is the expected result here.
    EXPECT_EQ(common::run_job(owner.hwnd, JobKind::pack, "C:\\out\\new.lzh", stepping_job(300, 20)),
              Result::cancelled);
    watcher.join();
    EXPECT_GE(rect.left, work.left);
    EXPECT_GE(rect.top, work.top);
    EXPECT_LE(rect.right, work.right);
    EXPECT_LE(rect.bottom, work.bottom);
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    // Asks the system for the message font instead of naming one, so the test holds whatever font
    // the machine is set to. cbSize must be filled in first, or the call fails.
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0));
    EXPECT_STREQ(used.lfFaceName, metrics.lfMessageFont.lfFaceName);
    EXPECT_EQ(used.lfHeight, metrics.lfMessageFont.lfHeight);
}

// Every way the user stops a job: the job ends at its next buffer, well
// within half a second, with cancelled, and shows no list of failures.
TEST(JobWindow, CancelEndsTheJobPromptly)
{
    // before_shown picks the window the helper waits for: true accepts the hidden job window soon
    // after the start, false waits until it is visible. act then performs the user's action on it.
    const struct {
        const char* name;
        bool before_shown;
        std::function<void(HWND)> act;
    } cases[] = {
        {"WM_CLOSE", false, [](HWND w) { PostMessageW(w, WM_CLOSE, 0, 0); }},
        // The program posts WM_CLOSE to what it owns when it is closed itself,
        // also in the first half second.
        {"WM_CLOSE before the window is up", true, [](HWND w) { PostMessageW(w, WM_CLOSE, 0, 0); }},
        {"キャンセル", false, [](HWND w) { press(w, id::cancel); }},
        {"Esc", false, [](HWND w) {
             // The key goes to the button, where it would arrive if the button had the focus. The
             // low word of lParam is a repeat count of 1; the key-up message also sets the two top
             // bits, as Windows does for a key being released.
             PostMessageW(GetDlgItem(w, id::cancel), WM_KEYDOWN, VK_ESCAPE, 0x00010001);
             PostMessageW(GetDlgItem(w, id::cancel), WM_KEYUP, VK_ESCAPE, 0xC0010001);
         }},
        {"close box", false, [](HWND w) { PostMessageW(w, WM_SYSCOMMAND, SC_CLOSE, 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Owner owner;
        std::atomic<bool> done{false};
        Clock::time_point acted{};
        bool acted_ok = false;
        Helper user([&] {
            HWND w = nullptr;
            // The negation turns before_shown into owned_window's visible_only argument, so the
            // hidden case takes the window as soon as it exists.
            auto ready = [&] { return (w = owned_window(owner.hwnd, !c.before_shown)) != nullptr; };
            if (!wait_until(ready, 5000)) return;
            // Lets the job get under way while staying well short of the moment the window
            // appears. The check two lines down confirms that it was still hidden; otherwise the
            // case would prove nothing about the early phase.
            if (c.before_shown) Sleep(100);
            acted = Clock::now();
            acted_ok = !c.before_shown || !IsWindowVisible(w);
            c.act(w);
            // Keeps a failing test from hanging: if the job has not ended three seconds after the
            // action, whatever is still open gets closed so that run_job can return and the
            // expectations can report.
            if (!wait_until([&] { return done.load(); }, 3000)) close_everything(owner.hwnd);
        });
        // A member failed before the cancel; a cancelled job still lists nothing.
        auto job = stepping_job(400, 20, [](JobEvents& ev, int i) {
            // Reports a failure for a member outside the job's own two. In a job that ran to its
            // end, such a failure would bring up the list and hold the call until somebody closed
            // it.
            if (i == 0) ev.member_finished("bad.txt", Result::data_error, Reason::crc_error, "");
        });
        // Left alone, the job would run for eight seconds, so a return within 500 ms of the action
        // can't be its natural end. The time is taken before the join, and done is set first, or
        // the helper would wait out its three seconds.
        auto result = common::run_job(owner.hwnd, JobKind::extract, "C:\\in\\sample.lzh", job);
        auto returned = Clock::now();
        done = true;
        user.join();
        ASSERT_TRUE(acted_ok);
        EXPECT_EQ(result, Result::cancelled);
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(returned - acted).count(), 500);
        EXPECT_TRUE(IsWindowEnabled(owner.hwnd));
        EXPECT_EQ(owned_window(owner.hwnd), nullptr);
    }
}

// A program may call the DLL from a thread of its own with its main window,
// whose thread goes on pumping.
TEST(JobWindow, CalledFromAnotherThreadTheJobWindowIsStillOwnedAndModal)
{
    Owner owner;
    std::atomic<bool> finished{false};
    // Starts at a value the test doesn't expect, so a call that never stored its result can't pass
    // for a cancelled one.
    Result result = Result::internal;
    bool owner_disabled = false;
    HWND seen = nullptr;
    std::thread caller([&] {
        // Runs after each buffer. At the first visible window it notes whether the owner is
        // disabled and then asks for the cancel itself; stepping_job sees that request at the top
        // of its next round. Without it the job would go on for eight seconds.
        auto job = stepping_job(400, 20, [&](JobEvents& ev, int) {
            HWND w = owned_window(owner.hwnd, true);
            if (w && !seen) {
                seen = w;
                owner_disabled = !IsWindowEnabled(owner.hwnd);
                ev.request_cancel();
            }
        });
        result = common::run_job(owner.hwnd, JobKind::extract, "C:\\in\\sample.lzh", job);
        finished = true;
    });
    auto start = Clock::now();
    while (!finished && ms_since(start) < 10000) {
        // Plays the program's main loop. The job window's thread differs from the owner's here,
        // and calls that send messages to the owner wait until this thread handles them. The 10 ms
        // limit lets the loop notice finished even when no message arrives.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        Owner::pump();
    }
    caller.join();
    EXPECT_EQ(result, Result::cancelled);
    EXPECT_NE(seen, nullptr);
    EXPECT_TRUE(owner_disabled);
    EXPECT_TRUE(IsWindowEnabled(owner.hwnd));
    EXPECT_FALSE(IsWindow(seen));
}

// Failed members are listed after the job, in the job window when it was up
// and in one of its kind after a short job; the call returns when the user
// has closed the list.
TEST(JobWindow, FailedMembersAreListedAndTheCallWaitsForTheList)
{
    // Four members of four pieces each take about 80 ms at 5 ms a piece and 640 ms at 40, so the
    // first round ends before the window would appear and the second goes on after it is up.
    for (int step_ms : {5, 40}) {
        SCOPED_TRACE(step_ms == 5 ? "short job" : "long job");
        Owner owner;
        HWND job_window = nullptr, list_window = nullptr;
        std::wstring caption, message, button;
        std::vector<std::pair<std::wstring, std::wstring>> rows;
        bool owner_disabled = false;
        Clock::time_point closed{};
        Helper user([&] {
            HWND w = nullptr;
            // Remembers the first visible window separately from the one that holds the list. In
            // the long job the first is the progress window, so their later comparison proves that
            // the list reuses it; in the short job both are found at the same sighting.
            auto listing = [&] {
                w = owned_window(owner.hwnd, true);
                if (w && !job_window) job_window = w;
                return w && GetDlgItem(w, id::failure_list);
            };
            if (!wait_until(listing, 5000)) return;
            list_window = w;
            caption = text_of(w);
            message = item_text(w, id::failure_text);
            // The list has no close button id of its own here: the control that cancels a running
            // job is expected to carry the text 閉じる once the list is up.
            button = item_text(w, id::cancel);
            owner_disabled = !IsWindowEnabled(owner.hwnd);
            HWND list = GetDlgItem(w, id::failure_list);
            int n = sent_result(list, LVM_GETITEMCOUNT);
            for (int i = 0; i < n; ++i) {
                // Zeroed for each row, so a cell whose text isn't delivered reads as empty instead
                // of repeating the row before.
                wchar_t cell[2][256] = {};
                for (int col = 0; col < 2; ++col) {
                    LVITEMW item{};
                    // iSubItem selects the column, 0 for the member's name and 1 for the reason,
                    // while the row goes in wParam. The list view writes into this thread's
                    // buffer, which works because both threads share one process.
                    item.iSubItem = col;
                    item.pszText = cell[col];
                    item.cchTextMax = 256;
                    sent_result(list, LVM_GETITEMTEXTW, i, reinterpret_cast<LPARAM>(&item));
                }
                rows.emplace_back(cell[0], cell[1]);
            }
            // Leaves the list open for a while, so a run_job that didn't wait for it would return
            // before closed is taken and fail the comparison of the two times.
            Sleep(300);
            closed = Clock::now();
            press(w, id::cancel);
        });
        // One member succeeds and three fail, so the list must have three rows, in the order
        // reported. Two names contain a slash, to show that it is displayed as a backslash, and
        // the last has no reason, so its row takes its words from the result.
        auto job = [&](JobEvents& ev) {
            const struct {
                const char* name;
                Result result;
                Reason reason;
            } members[] = {
                {"a.txt", Result::ok, Reason::none},
                {"sub/b.txt", Result::data_error, Reason::crc_error},
                {"../evil.txt", Result::unsafe_path, Reason::unsafe_name},
                {"c.txt", Result::write_error, Reason::none},
            };
            ev.job_started(4 * kStepBytes, 4);
            for (const auto& m : members) {
                ev.member_started(m.name, kStepBytes);
                for (int i = 0; i < 4; ++i) {
                    Sleep(step_ms);
                    ev.bytes_done(kStepBytes / 4);
                }
                ev.member_finished(m.name, m.result, m.reason, "");
            }
            return Result::data_error;
        };
        auto result = common::run_job(owner.hwnd, JobKind::extract, "C:\\in\\sample.lzh", job);
        auto returned = Clock::now();
        user.join();

        EXPECT_EQ(result, Result::data_error);
        ASSERT_NE(list_window, nullptr);
        EXPECT_GE(returned, closed) << "returned before the list was closed";
        EXPECT_EQ(list_window, job_window) << "one window from the progress to the list";
        EXPECT_EQ(caption, L"解凍できなかったファイル - sample.lzh");
        EXPECT_EQ(message, L"次の 3 個のファイルを解凍できませんでした。");
        EXPECT_EQ(button, L"閉じる");
        EXPECT_TRUE(owner_disabled);
        using Row = std::pair<std::wstring, std::wstring>;
        EXPECT_EQ(rows, (std::vector<Row>{
                            {L"sub\\b.txt", common::failure_text(Result::data_error, Reason::crc_error)},
                            {L"..\\evil.txt", common::failure_text(Result::unsafe_path, Reason::unsafe_name)},
                            {L"c.txt", common::failure_text(Result::write_error, Reason::none)},
                        }));
        EXPECT_TRUE(IsWindowEnabled(owner.hwnd));
        EXPECT_EQ(owned_window(owner.hwnd), nullptr);
    }
}

TEST(JobWindow, ReasonsHaveJapaneseWordsOfTheirOwn)
{
    // The result passed below is the same for all of these, so any difference between the texts
    // has to come from the reason.
    const Reason reasons[] = {Reason::crc_error,   Reason::damaged,       Reason::unsupported,
                              Reason::encrypted,   Reason::unsafe_name,   Reason::in_the_way,
                              Reason::exists,      Reason::access_denied, Reason::disk_full,
                              Reason::cannot_read, Reason::cancelled};
    std::vector<std::wstring> seen;
    for (Reason r : reasons) {
        std::wstring text = common::failure_text(Result::data_error, r);
        EXPECT_TRUE(std::any_of(text.begin(), text.end(), [](wchar_t c) { return c >= 0x3000; }))
            << "Japanese text for reason " << static_cast<int>(r);
        // Counts earlier texts equal to this one before adding it, so a duplicate is reported at
        // the second reason that uses it.
        EXPECT_EQ(std::count(seen.begin(), seen.end(), text), 0) << static_cast<int>(r);
        seen.push_back(text);
    }
    // Without a reason the result speaks.
    EXPECT_NE(common::failure_text(Result::write_error, Reason::none),
              common::failure_text(Result::data_error, Reason::none));
}

// The replace question, owned by the job window, which appears at once for
// it; each answer reaches the work, and an answer for the rest of the job is
// given again without asking.
TEST(JobWindow, ReplaceQuestionIsAskedByTheJobWindow)
{
    // Each case answers in one way and asks twice. Where for_rest is set, the second question must
    // get the same answer with no second dialog. The close box has no control id, hence the 0, and
    // counts as a skip.
    const struct {
        const char* name;
        int button;     // 0: the close box
        bool for_rest;
        ReplaceChoice expected;
    } cases[] = {
        {"置き換える", id::replace, false, ReplaceChoice::replace},
        {"両方残す for the rest", id::keep_both, true, ReplaceChoice::keep_both},
        {"スキップ", id::skip, false, ReplaceChoice::skip},
        {"close box", 0, false, ReplaceChoice::skip},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Owner owner;
        auto start = Clock::now();
        std::atomic<int> dialogs{0};
        long long asked_at = -1;
        bool job_disabled = false, owner_disabled = false;
        std::wstring caption, question, target, member_size, existing_size, member_time, replace,
            keep_both, skip, rest;
        std::atomic<bool> done{false};
        Helper user([&] {
            // The dialog answered last. Its button press is only posted, so the dialog stays
            // visible for a moment; without this check the loop would count it again and press a
            // second time.
            HWND answered = nullptr;
            while (!done) {
                HWND job = owned_window(owner.hwnd, true);
                HWND q = job ? owned_window(job, true) : nullptr;
                if (!q || q == answered) {
                    Sleep(5);
                    continue;
                }
                // Counts each dialog but records the texts and states of the first alone, since
                // the expectations name its file, docs/readme.txt.
                if (++dialogs == 1) {
                    asked_at = ms_since(start);
                    job_disabled = !IsWindowEnabled(job);
                    owner_disabled = !IsWindowEnabled(owner.hwnd);
                    caption = text_of(q);
                    question = item_text(q, id::question);
                    target = item_text(q, id::target);
                    member_size = item_text(q, id::member_size);
                    existing_size = item_text(q, id::existing_size);
                    member_time = item_text(q, id::member_time);
                    replace = item_text(q, id::replace);
                    keep_both = item_text(q, id::keep_both);
                    skip = item_text(q, id::skip);
                    rest = item_text(q, id::for_rest);
                }
                // The check mark is sent, which waits for the dialog to take it, while the button
                // press after it is posted. The box is therefore ticked by the time the dialog
                // handles the button.
                if (c.for_rest)
                    sent_result(GetDlgItem(q, id::for_rest), BM_SETCHECK, BST_CHECKED);
                if (c.button)
                    press(q, c.button);
                else
                    PostMessageW(q, WM_SYSCOMMAND, SC_CLOSE, 0);
                answered = q;
            }
        });
        std::optional<ReplaceAnswer> first, second;
        auto job = [&](JobEvents& ev) {
            ev.job_started(100, 2);
            // Both calls block the worker until they have an answer. They follow each other
            // directly, so the first question comes almost at once, long before the window would
            // appear by itself.
            first = ev.ask_replace(sample_question("docs/readme.txt"));
            second = ev.ask_replace(sample_question("docs/other.txt"));
            return Result::ok;
        };
        auto result = common::run_job(owner.hwnd, JobKind::extract, "C:\\in\\sample.lzh", job);
        done = true;
        user.join();

        EXPECT_EQ(result, Result::ok);
        // Guards the dereferences below: an optional left empty would mean the question was not
        // put to the user at all.
        ASSERT_TRUE(first && second);
        EXPECT_EQ(first->choice, c.expected);
        EXPECT_EQ(first->for_rest, c.for_rest);
        EXPECT_EQ(second->choice, c.expected);
        EXPECT_EQ(dialogs, c.for_rest ? 1 : 2);
        // Uses the bound that the long job test sets as the earliest time for a window without a
        // question, so a window that merely came up on its usual delay would fail here.
        EXPECT_LT(asked_at, 450) << "the job window came up for the question at once";
        EXPECT_TRUE(job_disabled);
        EXPECT_TRUE(owner_disabled);
        EXPECT_EQ(caption, L"ファイルの置き換え");
        EXPECT_EQ(question, L"この名前のファイルはすでにあります。置き換えますか？");
        EXPECT_EQ(target, L"C:\\dest\\docs\\readme.txt");
        EXPECT_EQ(member_size, L"12,345 バイト");
        EXPECT_EQ(existing_size, L"10,000 バイト");
        EXPECT_NE(member_time.find(L"（新しい）"), std::wstring::npos);
        EXPECT_EQ(replace, L"置き換える(&R)");
        EXPECT_EQ(keep_both, L"両方残す(&B)");
        EXPECT_EQ(skip, L"スキップ(&S)");
        EXPECT_EQ(rest, L"以降すべてに適用(&A)");
        EXPECT_TRUE(IsWindowEnabled(owner.hwnd));
        EXPECT_EQ(owned_window(owner.hwnd), nullptr);
    }
}

// ZIP asks from several threads: the questions come one at a time and each
// answer goes to the thread that asked.
TEST(JobWindow, QuestionsFromSeveralThreadsComeOneAtATime)
{
    Owner owner;
    constexpr int kThreads = 4, kEach = 3;
    std::atomic<bool> done{false};
    std::atomic<int> most_at_once{0}, shown{0};
    Helper user([&] {
        HWND answered = nullptr;
        while (!done) {
            HWND job = owned_window(owner.hwnd, true);
            auto questions = job ? owned_by(job, true) : std::vector<HWND>{};
            // Records the largest number of questions seen at one time. Reading, comparing and
            // storing are separate steps, which is fine because this helper is the one thread that
            // writes the value.
            most_at_once = std::max<int>(most_at_once, static_cast<int>(questions.size()));
            if (questions.empty() || questions.front() == answered) {
                Sleep(2);
                continue;
            }
            HWND q = questions.front();
            ++shown;
            // docs/t<thread>-<n>.txt: even sums are replaced, odd ones skipped.
            std::wstring target = item_text(q, id::target);
            // For C:\dest\docs\t2-1.txt the match is the backslash before t, so the digits stand 2
            // and 4 places on: 2 + 1 = 3 is odd and the answer is skip. This reads single digits,
            // so kThreads and kEach must stay at ten or below. A name without a match counts as
            // odd.
            size_t t = target.find(L"\\t");
            int sum = (t == std::wstring::npos) ? 1 : (target[t + 2] - L'0') + (target[t + 4] - L'0');
            // Holds the question open briefly, so the other threads have time to bring up theirs
            // if nothing keeps them waiting; the next pass would then count more than one.
            Sleep(10);
            press(q, sum % 2 == 0 ? id::replace : id::skip);
            answered = q;
        }
    });
    std::atomic<int> wrong{0}, answered{0};
    auto job = [&](JobEvents& ev) {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // t is captured by value because the loop goes on changing it. The references stay
            // valid because the job joins its threads before it returns.
            threads.emplace_back([&ev, &wrong, &answered, t] {
                for (int n = 0; n < kEach; ++n) {
                    std::string name = "docs/t" + std::to_string(t) + "-" + std::to_string(n) + ".txt";
                    auto a = ev.ask_replace(sample_question(name));
                    // The same rule the helper applies to the name in the dialog. An answer handed
                    // to the wrong thread shows up when the two threads' sums differ in parity, as
                    // for t0-0 (replace) and t1-0 (skip).
                    auto expected = (t + n) % 2 == 0 ? ReplaceChoice::replace : ReplaceChoice::skip;
                    if (!a || a->choice != expected) ++wrong;
                    ++answered;
                }
            });
        }
        for (auto& th : threads) th.join();
        return Result::ok;
    };
    auto result = common::run_job(owner.hwnd, JobKind::extract, "C:\\in\\many.zip", job);
    done = true;
    user.join();
    EXPECT_EQ(result, Result::ok);
    EXPECT_EQ(answered, kThreads * kEach);
    EXPECT_EQ(shown, kThreads * kEach);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(most_at_once, 1);
}

// The job has one question and nothing else, so it can't go on until that question ends. Closing
// the job window has to end it, and the worker must then get a real answer of skip, not an empty
// optional.
TEST(JobWindow, CancelWhileAQuestionIsOpenEndsItAsSkip)
{
    Owner owner;
    Clock::time_point acted{};
    bool question_gone = false;
    Helper user([&] {
        HWND job = nullptr, q = nullptr;
        if (!wait_until([&] {
                job = owned_window(owner.hwnd, true);
                q = job ? owned_window(job, true) : nullptr;
                return q != nullptr;
            }, 5000))
            return;
        // Set before the message is posted, so the 500 ms limit covers its delivery, the closing
        // of the question and the end of the job.
        acted = Clock::now();
        PostMessageW(job, WM_CLOSE, 0, 0);   // as the program does on its own WM_CLOSE
        // IsWindowVisible is false for a hidden window and for a destroyed one, so this accepts
        // either way of taking the question down.
        question_gone = wait_until([&] { return !IsWindowVisible(q); }, 500);
    });
    std::optional<ReplaceAnswer> answer;
    bool cancelled = false;
    auto job = [&](JobEvents& ev) {
        answer = ev.ask_replace(sample_question());
        // Read straight after the answer arrives: the cancel must already be recorded by the time
        // the waiting worker is released, or the work would take the skip for the user's choice
        // and carry on.
        cancelled = ev.cancel_requested();
        return cancelled ? Result::cancelled : Result::ok;
    };
    auto result = common::run_job(owner.hwnd, JobKind::extract, "C:\\in\\sample.lzh", job);
    auto returned = Clock::now();
    user.join();
    EXPECT_EQ(result, Result::cancelled);
    EXPECT_TRUE(question_gone);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->choice, ReplaceChoice::skip);
    EXPECT_FALSE(answer->for_rest);
    EXPECT_TRUE(cancelled);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(returned - acted).count(), 500);
}

// The password question, owned by the job window like the replace
// question: what is typed reaches the work, キャンセル and the close box
// decline, a cancel of the job ends it as declined; asked from several
// threads beside replace questions, one dialog at a time.
TEST(JobWindow, PasswordQuestionIsAskedByTheJobWindow)
{
    const struct {
        const char* name;
        int button;     // 0: the close box; -1: the job window's WM_CLOSE
        common::PasswordChoice expected;
    } cases[] = {
        {"ＯＫ", IDOK, common::PasswordChoice::given},
        {"キャンセル", IDCANCEL, common::PasswordChoice::cancelled},
        {"close box", 0, common::PasswordChoice::cancelled},
        {"job cancelled", -1, common::PasswordChoice::cancelled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Owner owner;
        std::wstring caption, prompt, archive, member, ok, cancel;
        LONG edit_style = 0;
        bool job_disabled = false;
        Helper user([&] {
            HWND job = nullptr, q = nullptr;
            if (!wait_until([&] {
                    job = owned_window(owner.hwnd, true);
                    q = job ? owned_window(job, true) : nullptr;
                    return q != nullptr;
                }, 5000))
                return;
            job_disabled = !IsWindowEnabled(job);
            caption = text_of(q);
            prompt = item_text(q, id::password_prompt);
            archive = item_text(q, id::password_archive);
            member = item_text(q, id::password_member);
            ok = item_text(q, id::password_ok);
            cancel = item_text(q, id::password_cancel);
            HWND edit = GetDlgItem(q, id::password_edit);
            edit_style = GetWindowLongW(edit, GWL_STYLE);
            for (wchar_t ch : std::wstring(L"秘密 pw")) PostMessageW(edit, WM_CHAR, ch, 1);
            if (c.button > 0)
                press(q, c.button);
            else if (c.button == 0)
                PostMessageW(q, WM_SYSCOMMAND, SC_CLOSE, 0);
            else
                PostMessageW(job, WM_CLOSE, 0, 0);
        });
        common::PasswordAnswer answer;
        auto job = [&](JobEvents& ev) {
            common::PasswordQuestion q{"C:\\in\\見積書.zip", "docs/秘密.txt", true};
            answer = ev.ask_password(q);
            return ev.cancel_requested() ? Result::cancelled : Result::ok;
        };
        auto result = common::run_job(owner.hwnd, JobKind::extract, "C:\\in\\見積書.zip", job);
        user.join();
        EXPECT_EQ(result, c.button == -1 ? Result::cancelled : Result::ok);
        EXPECT_EQ(answer.choice, c.expected);
        if (c.expected == common::PasswordChoice::given) {
            EXPECT_EQ(answer.password.view(), "秘密 pw");
        } else {
            EXPECT_TRUE(answer.password.empty());
        }
        EXPECT_TRUE(job_disabled);
        EXPECT_EQ(caption, L"パスワードの入力");
        EXPECT_EQ(prompt, L"パスワードが違います。もう一度入力してください。");
        EXPECT_EQ(archive, L"書庫: 見積書.zip");
        EXPECT_EQ(member, L"ファイル: docs\\秘密.txt");
        EXPECT_EQ(ok, L"ＯＫ");
        EXPECT_EQ(cancel, L"キャンセル");
        EXPECT_TRUE(edit_style & ES_PASSWORD);
        EXPECT_TRUE(IsWindowEnabled(owner.hwnd));
        EXPECT_EQ(owned_window(owner.hwnd), nullptr);
    }

    // Password and replace questions from four threads: one at a time.
    Owner owner;
    std::atomic<bool> done{false};
    std::atomic<int> most_at_once{0}, shown{0};
    Helper user([&] {
        HWND answered = nullptr;
        while (!done) {
            HWND job = owned_window(owner.hwnd, true);
            auto questions = job ? owned_by(job, true) : std::vector<HWND>{};
            most_at_once = std::max<int>(most_at_once, static_cast<int>(questions.size()));
            if (questions.empty() || questions.front() == answered) {
                Sleep(2);
                continue;
            }
            HWND q = questions.front();
            ++shown;
            Sleep(10);
            press(q, IDCANCEL);
            answered = q;
        }
    });
    std::atomic<int> answered{0};
    auto job = [&](JobEvents& ev) {
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&ev, &answered, t] {
                for (int n = 0; n < 2; ++n) {
                    if ((t + n) % 2) ev.ask_password({"C:\\in\\many.zip", "m" + std::to_string(t), false});
                    else ev.ask_replace(sample_question("docs/t" + std::to_string(t) + ".txt"));
                    ++answered;
                }
            });
        }
        for (auto& th : threads) th.join();
        return Result::ok;
    };
    EXPECT_EQ(common::run_job(owner.hwnd, JobKind::extract, "C:\\in\\many.zip", job), Result::ok);
    done = true;
    user.join();
    EXPECT_EQ(answered, 8);
    EXPECT_EQ(shown, 8);
    EXPECT_EQ(most_at_once, 1);
}

// WM_QUIT reaching the runner's loop: the job is cancelled, and the program
// finds the WM_QUIT (with its code) in its own loop afterwards.
TEST(JobWindow, QuitDuringTheJobCancelsItAndIsPostedAgain)
{
    enum class When { hidden, shown, question };
    const struct {
        const char* name;
        When when;
    } cases[] = {{"before the window is up", When::hidden},
                 {"while the window is up", When::shown},
                 {"while a question is open", When::question}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Owner owner;
        // Taken on the test thread, since inside the helper the same call would give the helper's
        // own id and the WM_QUIT would go to the wrong queue.
        DWORD ui = GetCurrentThreadId();
        Clock::time_point acted{};
        bool acted_ok = false;
        std::atomic<bool> done{false};
        Helper user([&] {
            // The hidden case accepts a window that is not yet visible, the shown case waits until
            // it is, and the question case also waits for a visible dialog owned by the job
            // window.
            auto ready = [&] {
                HWND job = owned_window(owner.hwnd, c.when != When::hidden);
                if (!job) return false;
                return c.when != When::question || owned_window(job, true) != nullptr;
            };
            if (!wait_until(ready, 5000)) return;
            if (c.when == When::hidden) Sleep(100);
            acted = Clock::now();
            // Posts to the thread instead of a window, as WM_QUIT belongs to a message loop. The 7
            // is an arbitrary exit code that must still be there when the message is found again.
            acted_ok = PostThreadMessageW(ui, WM_QUIT, 7, 0);
            if (!wait_until([&] { return done.load(); }, 3000)) close_everything(owner.hwnd);
        });
        // In the question case the first buffer ends in a question, which blocks the worker until
        // the quit ends it. The answer is not used; the cancel is noticed at the next buffer.
        auto job = stepping_job(400, 20, [&](JobEvents& ev, int i) {
            if (c.when == When::question && i == 0) ev.ask_replace(sample_question());
        });
        auto result = common::run_job(owner.hwnd, JobKind::extract, "C:\\in\\sample.lzh", job);
        auto returned = Clock::now();
        done = true;
        user.join();
        ASSERT_TRUE(acted_ok);
        EXPECT_EQ(result, Result::cancelled);
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(returned - acted).count(), 500);
        MSG msg{};
        bool quit = false;
        // Breaks off at WM_QUIT so that msg still holds it when the exit code is checked. Removing
        // it matters as well: left in the queue, it would be met by the next case on this same
        // thread.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                quit = true;
                break;
            }
            DispatchMessageW(&msg);
        }
        EXPECT_TRUE(quit);
        EXPECT_EQ(msg.wParam, 7u);
        EXPECT_TRUE(IsWindowEnabled(owner.hwnd));
    }
}

// An exception thrown by the work reaches the caller after the window is
// gone and the owner enabled.
TEST(JobWindow, AnExceptionOfTheWorkReachesTheCaller)
{
    Owner owner;
    // Throws after the last of 30 buffers of 25 ms, some 750 ms in, when the window is normally up
    // and the owner disabled. That leaves run_job both to undo before the exception goes on.
    auto job = stepping_job(30, 25, [](JobEvents&, int i) {
        if (i == 29) throw std::runtime_error("boom");
    });
    // The work runs on a worker thread, where an escaping exception would end the process, so it
    // has to be carried over to this thread and arrive with its type intact.
    EXPECT_THROW(common::run_job(owner.hwnd, JobKind::test, "C:\\in\\sample.lzh", job),
                 std::runtime_error);
    EXPECT_TRUE(IsWindowEnabled(owner.hwnd));
    EXPECT_EQ(owned_window(owner.hwnd), nullptr);
}

} // namespace
