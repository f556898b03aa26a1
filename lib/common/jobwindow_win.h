// The job window: what the user sees of a running job of unlha32.dll or
// unzip32.dll called with a window. It shows the job's progress, asks the
// replace question and the password of an encrypted archive, lists the
// members that failed, and offers キャンセル.
// It lives on the thread that called the DLL; run_job (jobrun_win.h) drives
// it and is the only user. All its text is Japanese.
//
// The window is a dialog (the system's dialog class, from a template in
// memory: nothing registered that could outlive the DLL), laid out in dialog
// units of the owner's font (WM_GETFONT, else the message font of the
// system's NONCLIENTMETRICS), which carries the system DPI.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/events.h"
#include "common/result.h"

namespace common {

// Control ids, for keyboard handling and for the tests that drive them.
namespace jobwin_id {
enum : int {
    cancel = IDCANCEL,   // キャンセル; 閉じる on the failure page; スキップ in the question
    status = 1001,       // 「x.lzh」を解凍しています
    member,
    bar,
    percent,
    elapsed,
    remaining,
    failure_text = 1101,
    failure_list,        // a list view: name, reason
    question = 1201,
    target,
    icon,
    member_label,
    member_size,
    member_time,
    existing_label,
    existing_size,
    existing_time,
    for_rest,            // check box: the same answer for the rest of the job
    replace,
    keep_both,
    skip = IDCANCEL,
    password_prompt = 1301,  // パスワードを入力してください (or: it was wrong)
    password_archive,
    password_member,
    password_label,
    password_edit,           // masked
    password_ok = IDOK,
    password_cancel = IDCANCEL,
};
} // namespace jobwin_id

struct JobProgress {
    uint64_t total_bytes = 0;
    uint64_t done_bytes = 0;
    uint64_t members = 0;
    uint64_t members_done = 0;
    std::string member;        // the member being worked on, UTF-8
    uint64_t elapsed_ms = 0;   // since the call began
};

struct FailedMember {
    std::string name;          // UTF-8
    Result result = Result::ok;
    Reason reason = Reason::none;
};

// Why a member failed, in Japanese: the reason's words, or the result's
// when the reason is none.
std::wstring failure_text(Result result, Reason reason);

class JobWindow {
public:
    // owner: the top-level window that owns the job window and is disabled
    // while it is up; font_source: the window first asked for its font
    // (the handle the program gave, perhaps a control of the owner).
    JobWindow(HWND owner, HWND font_source, JobKind kind, const std::string& archive_utf8);
    ~JobWindow();
    JobWindow(const JobWindow&) = delete;
    JobWindow& operator=(const JobWindow&) = delete;

    // Null when the window could not be made.
    HWND hwnd() const { return hwnd_; }
    bool shown() const { return shown_; }

    // Shows the window after ms unless it is up by then.
    void show_after(UINT ms);
    // Disables the owner (as a modal dialog does), places the window over
    // it and shows it. Input the owner received meanwhile is dropped.
    void show();
    void update(const JobProgress& progress);

    // Asks on_ask to look for a question (from any thread).
    bool post_ask() const;
    // Shows the replace question owned by this window, shown first if it is
    // not up yet, and returns the answer; ended by end_question or WM_QUIT,
    // the answer is skip.
    ReplaceAnswer ask_replace(const ReplaceQuestion& question);
    // The password question, the same way: owned by this window, ended by
    // end_question or WM_QUIT as cancelled.
    PasswordAnswer ask_password(const PasswordQuestion& question);
    bool question_open() const { return question_ != nullptr || password_ != nullptr; }
    void end_question();

    // Turns the window into the list of failed members (shown first if it
    // is not up yet) and returns when the user has closed it, or at WM_QUIT.
    void show_failures(const std::vector<FailedMember>& failed);

    // Enables and activates the owner again and destroys the window.
    void close();

    // キャンセル, Esc, the close box or WM_CLOSE on the progress page.
    std::function<void()> on_cancel;
    // Ten times a second while the window is up.
    std::function<void()> on_tick;
    // After post_ask.
    std::function<void()> on_ask;
    // WM_QUIT met by one of the window's own loops (the question, the list):
    // the loop ends; the message is the caller's to post again.
    std::function<void(int code)> on_quit;

private:
    class Question;
    friend class Question;
    class PasswordDialog;
    friend class PasswordDialog;

    static INT_PTR CALLBACK dialog_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    INT_PTR handle(UINT msg, WPARAM wp, LPARAM lp);
    void build_progress_page();
    void build_failure_page(const std::vector<FailedMember>& failed);
    void set_client_size(int width, int height);
    void place();
    void set_text(int id, const std::wstring& text);
    void modal_loop(HWND dialog, const bool& ended);

    HWND owner_;
    JobKind kind_;
    std::wstring archive_name_;
    HWND hwnd_ = nullptr;
    HFONT font_ = nullptr;
    bool own_font_ = false;
    int base_x_ = 6;           // dialog base units of the font, in pixels
    int base_y_ = 13;
    bool shown_ = false;
    bool owner_disabled_ = false;
    bool owner_was_active_ = false;
    bool failure_page_ = false;
    bool failures_closed_ = false;
    Question* question_ = nullptr;
    PasswordDialog* password_ = nullptr;
};

} // namespace common
