// Shows one page of the job window over an owner window, for a picture:
//   jobwindow_demo progress|question|password|failures
// Prints "HWND left top right bottom" of the window to photograph once it is
// up, and ends when that window gets WM_CLOSE (the job is cancelled, the
// question skipped, the list closed).
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "common/jobrun_win.h"

namespace {

using common::JobEvents;
using common::Reason;
using common::Result;

LRESULT CALLBACK owner_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    return DefWindowProcW(hwnd, msg, wp, lp);
}

struct Find {
    HWND owner;
    HWND found;
};

// The system calls this for the top-level windows of one thread. Returning TRUE keeps the search
// going, so with several matches the last one is kept.
BOOL CALLBACK find_owned(HWND hwnd, LPARAM lp)
{
    auto* f = reinterpret_cast<Find*>(lp);
    if (GetWindow(hwnd, GW_OWNER) == f->owner && IsWindowVisible(hwnd)) f->found = hwnd;
    return TRUE;
}

// May be called from another thread, as the announcer does. It searches the windows of the owner's
// thread, so a window made by a different thread is not found. Null means that none is visible
// yet.
HWND owned_visible(HWND owner)
{
    Find f{owner, nullptr};
    EnumThreadWindows(GetWindowThreadProcessId(owner, nullptr), find_owned,
                      reinterpret_cast<LPARAM>(&f));
    return f.found;
}

// Waits until `ready` gives a window, lets it draw, and prints it.
void announce(HWND owner, bool question, int settle_ms)
{
    HWND w = nullptr;
    // Up to 1000 tries, 10 ms apart, give the window about ten seconds to come up. The question is
    // owned by the job window and not by the owner, so it takes a second search from there, and w
    // stays null until the question is visible.
    for (int i = 0; i < 1000 && !w; ++i) {
        HWND job = owned_visible(owner);
        w = job && question ? owned_visible(job) : job;
        if (!w) Sleep(10);
    }
    if (!w) return;
    Sleep(settle_ms);
    RECT r{};
    GetWindowRect(w, &r);
    std::printf("0x%lx %ld %ld %ld %ld\n",
                static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(w)), r.left, r.top, r.right,
                r.bottom);
    // Output to a pipe or a file is buffered, and the reader needs this line while the program is
    // still running.
    std::fflush(stdout);
}

const char* kMember = "ドキュメント/報告書/2024年度_売上集計表.xlsx";

} // namespace

int main(int argc, char** argv)
{
    SetProcessDPIAware();
    std::string scene = argc > 1 ? argv[1] : "progress";

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = owner_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_APPWORKSPACE + 1);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = L"JobWindowDemoOwner";
    RegisterClassExW(&wc);
    int dpi = 96;
    if (HDC dc = GetDC(nullptr)) {
        dpi = GetDeviceCaps(dc, LOGPIXELSY);
        ReleaseDC(nullptr, dc);
    }
    HWND owner = CreateWindowExW(0, wc.lpszClassName, L"ヒモトキ", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                 MulDiv(40, dpi, 96), MulDiv(30, dpi, 96), MulDiv(600, dpi, 96),
                                 MulDiv(420, dpi, 96), nullptr, nullptr, wc.hInstance, nullptr);

    const std::string archive = "C:\\Users\\hanako\\Downloads\\年度末資料_最終版.lzh";
    common::JobWork work;
    bool question = false;
    int settle = 200;
    if (scene == "progress") {
        settle = 1200;   // past the first second, when the remaining time is known
        work = [](JobEvents& ev) {
            constexpr uint64_t total = 80u << 20;
            ev.job_started(total, 24);
            ev.member_started(kMember, total / 4);
            for (uint64_t done = 0; !ev.cancel_requested(); done += 64 << 10) {
                Sleep(done < total * 3 / 10 ? 1 : 25);
                if (done < total * 97 / 100) ev.bytes_done(64 << 10);
            }
            return Result::cancelled;
        };
    } else if (scene == "question") {
        question = true;
        work = [](JobEvents& ev) {
            ev.job_started(4u << 20, 24);
            ev.member_started(kMember, 1234567);
            common::ReplaceQuestion q;
            q.member = kMember;
            q.target = "C:\\Users\\hanako\\Documents\\展開先\\ドキュメント\\報告書\\2024年度_売上集計表.xlsx";
            q.member_size = 1234567;
            q.existing_size = 1198003;
            q.member_time = 133528824000000000ull;
            q.existing_time = 133497288000000000ull;
            ev.ask_replace(q);
            return Result::ok;
        };
    } else if (scene == "password") {
        question = true;
        work = [](JobEvents& ev) {
            ev.job_started(4u << 20, 24);
            ev.member_started(kMember, 1234567);
            common::PasswordQuestion q;
            q.archive = "C:\\Users\\hanako\\Downloads\\見積書_株式会社サンプル御中.zip";
            q.member = kMember;
            q.wrong = true;
            ev.ask_password(q);
            return Result::ok;
        };
    } else {
        work = [](JobEvents& ev) {
            const struct {
                const char* name;
                Result result;
                Reason reason;
            } failed[] = {
                {"ドキュメント/報告書/2024年度_売上集計表.xlsx", Result::data_error, Reason::crc_error},
                {"写真/旅行/IMG_0412.JPG", Result::data_error, Reason::damaged},
                {"ツール/setup.exe", Result::unsupported, Reason::unsupported},
                {"秘密/パスワード一覧.txt", Result::unsupported, Reason::encrypted},
                {"../../Windows/system.ini", Result::unsafe_path, Reason::unsafe_name},
                {"メモ", Result::write_error, Reason::in_the_way},
                {"設定/config.ini", Result::write_error, Reason::access_denied},
                {"動画/記録.mp4", Result::write_error, Reason::disk_full},
            };
            ev.job_started(0, 8);
            for (const auto& f : failed) {
                ev.member_started(f.name, 0);
                ev.member_finished(f.name, f.result, f.reason, "");
            }
            return Result::data_error;
        };
    }
    std::thread announcer(announce, owner, question, settle);
    common::run_job(owner, common::JobKind::extract, archive, work);
    announcer.join();
    DestroyWindow(owner);
    return 0;
}
