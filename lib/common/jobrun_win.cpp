// The runner of a job with a window: the worker thread, the calling thread's
// message loop, and the job events that connect the engines to the job
// window. See jobrun_win.h.
#include "common/jobrun_win.h"

#include <process.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <vector>

#include "common/jobwindow_win.h"
#include "common/unique_win.h"

namespace common {

namespace {

constexpr UINT kShowAfterMs = 500;
// The worker's stack: the engines were written for a program's main thread.
constexpr unsigned kWorkerStack = 4u << 20;

// The owner's top-level window, or null when the handle cannot own the job
// window: none, gone, or of another process.
HWND usable_owner(HWND given)
{
    if (!given || !IsWindow(given)) return nullptr;
    DWORD pid = 0;
    GetWindowThreadProcessId(given, &pid);
    if (pid != GetCurrentProcessId()) return nullptr;
    HWND root = GetAncestor(given, GA_ROOT);
    return root ? root : given;
}

// What the engines report, kept where the window's timer reads it. The
// reports come from worker threads, bytes_done once per buffer: counters are
// atomics, the rest is under a mutex taken once per member.
class WindowEvents final : public JobEvents {
public:
    explicit WindowEvents(JobWindow& window) : window_(window) {}

    void job_started(uint64_t total_bytes, uint64_t members) override
    {
        total_bytes_.store(total_bytes, std::memory_order_relaxed);
        members_.store(members, std::memory_order_relaxed);
    }
    void member_started(const std::string& name, uint64_t) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        member_ = name;
    }
    void bytes_done(uint64_t n) override { done_bytes_.fetch_add(n, std::memory_order_relaxed); }
    void member_finished(const std::string& name, Result result, Reason reason,
                         const std::string&) override
    {
        members_done_.fetch_add(1, std::memory_order_relaxed);
        if (result == Result::ok || result == Result::cancelled || reason == Reason::cancelled) return;
        std::lock_guard<std::mutex> lock(mutex_);
        failed_.push_back({name, result, reason});
    }

    // Asked from a worker: one question at a time across the job's threads.
    // The question waits in the slot until the window's thread takes it; a
    // cancel before then withdraws it, and one after ends the open question
    // (the window's timer sees to that), both as skip. An answer for the
    // rest of the job is given again without asking.
    std::optional<ReplaceAnswer> ask_replace(const ReplaceQuestion& question) override
    {
        const ReplaceAnswer skip{ReplaceChoice::skip, false};
        if (cancel_requested()) return skip;
        std::lock_guard<std::mutex> one_at_a_time(asking_);
        if (rest_) return rest_;
        if (cancel_requested()) return skip;
        Pending pending;
        pending.question = &question;
        std::unique_lock<std::mutex> lock(mutex_);
        pending_ = &pending;
        if (!window_.post_ask()) {
            pending_ = nullptr;
            return skip;
        }
        while (!pending.done) {
            if (!pending.taken && cancel_requested()) {
                pending_ = nullptr;
                return skip;
            }
            answered_.wait_for(lock, std::chrono::milliseconds(50));
        }
        if (pending.answer.for_rest) rest_ = pending.answer;
        return pending.answer;
    }

    // The password question, through the same slot and one at a time with
    // the replace question: never two dialogs at once. A cancel of the job
    // answers it as declined.
    PasswordAnswer ask_password(const PasswordQuestion& question) override
    {
        PasswordAnswer declined;
        declined.choice = PasswordChoice::cancelled;
        if (cancel_requested()) return declined;
        std::lock_guard<std::mutex> one_at_a_time(asking_);
        if (cancel_requested()) return declined;
        Pending pending;
        pending.password_question = &question;
        std::unique_lock<std::mutex> lock(mutex_);
        pending_ = &pending;
        if (!window_.post_ask()) {
            pending_ = nullptr;
            return PasswordAnswer{};
        }
        while (!pending.done) {
            if (!pending.taken && cancel_requested()) {
                pending_ = nullptr;
                return declined;
            }
            answered_.wait_for(lock, std::chrono::milliseconds(50));
        }
        return std::move(pending.password_answer);
    }

    // On the window's thread, after post_ask.
    void answer_pending()
    {
        ReplaceQuestion question;
        PasswordQuestion password_question;
        bool password = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!pending_ || pending_->taken) return;
            pending_->taken = true;
            password = pending_->password_question != nullptr;
            if (password) password_question = *pending_->password_question;
            else question = *pending_->question;
        }
        ReplaceAnswer answer;
        PasswordAnswer password_answer;
        if (password) password_answer = window_.ask_password(password_question);
        else answer = window_.ask_replace(question);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            pending_->answer = answer;
            pending_->password_answer = std::move(password_answer);
            pending_->done = true;
            pending_ = nullptr;
        }
        answered_.notify_all();
    }

    JobProgress progress(uint64_t elapsed_ms)
    {
        JobProgress p;
        p.total_bytes = total_bytes_.load(std::memory_order_relaxed);
        p.done_bytes = done_bytes_.load(std::memory_order_relaxed);
        p.members = members_.load(std::memory_order_relaxed);
        p.members_done = members_done_.load(std::memory_order_relaxed);
        p.elapsed_ms = elapsed_ms;
        std::lock_guard<std::mutex> lock(mutex_);
        p.member = member_;
        return p;
    }

    std::vector<FailedMember> failed()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return failed_;
    }

private:
    struct Pending {
        const ReplaceQuestion* question = nullptr;            // one of these two
        const PasswordQuestion* password_question = nullptr;
        bool taken = false;
        bool done = false;
        ReplaceAnswer answer;
        PasswordAnswer password_answer;
    };

    JobWindow& window_;
    std::atomic<uint64_t> total_bytes_{0};
    std::atomic<uint64_t> done_bytes_{0};
    std::atomic<uint64_t> members_{0};
    std::atomic<uint64_t> members_done_{0};
    std::mutex mutex_;   // member_, failed_, pending_ and what it points to
    std::string member_;
    std::vector<FailedMember> failed_;
    Pending* pending_ = nullptr;
    std::condition_variable answered_;
    std::mutex asking_;  // held by the one asking; guards rest_
    std::optional<ReplaceAnswer> rest_;
};

struct Worker {
    const JobWork* work = nullptr;
    JobEvents* events = nullptr;
    Result result = Result::internal;
    std::exception_ptr error;

    static unsigned __stdcall run(void* self)
    {
        auto* w = static_cast<Worker*>(self);
        try {
            w->result = (*w->work)(*w->events);
        } catch (...) {
            w->error = std::current_exception();
        }
        return 0;
    }
};

// The kinds of messages dispatched while the job window is not up: all but
// keyboard and mouse input.
constexpr DWORD kQuietWake = QS_POSTMESSAGE | QS_TIMER | QS_HOTKEY | QS_PAINT | QS_SENDMESSAGE;
constexpr UINT kQuietPeek = PM_QS_POSTMESSAGE | PM_QS_PAINT | PM_QS_SENDMESSAGE;

} // namespace

Result run_job(HWND given, JobKind kind, const std::string& archive_utf8, const JobWork& work)
{
    HWND owner = usable_owner(given);
    if (!owner) {
        JobEvents events;
        return work(events);
    }

    const uint64_t start = GetTickCount64();
    JobWindow window(owner, given, kind, archive_utf8);
    WindowEvents events(window);
    Worker worker;
    worker.work = &work;
    worker.events = &events;
    UniqueHandle worker_thread;
    if (window.hwnd())
        worker_thread.reset(reinterpret_cast<HANDLE>(_beginthreadex(
            nullptr, kWorkerStack, Worker::run, &worker, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr)));
    if (!worker_thread) {
        window.close();
        JobEvents plain;
        return work(plain);
    }
    HANDLE thread = worker_thread.get();   // the wait calls take an array of handles

    bool quit = false;
    int quit_code = 0;
    window.on_cancel = [&] {
        events.request_cancel();
        window.end_question();
    };
    window.on_tick = [&] {
        window.update(events.progress(GetTickCount64() - start));
        if (events.cancel_requested()) window.end_question();
    };
    window.on_ask = [&] { events.answer_pending(); };
    window.on_quit = [&](int code) {
        quit = true;
        quit_code = code;
        events.request_cancel();
    };
    uint64_t spent = GetTickCount64() - start;
    window.show_after(spent < kShowAfterMs ? static_cast<UINT>(kShowAfterMs - spent) : 1);

    // The calling thread's loop until the worker ends. WM_QUIT cancels the
    // job; the worker then needs nothing of this thread (a question waiting
    // to be shown withdraws itself), so the rest is a plain wait.
    for (;;) {
        MSG msg;
        while (!quit && PeekMessageW(&msg, nullptr, 0, 0,
                                     PM_REMOVE | (window.shown() ? 0 : kQuietPeek))) {
            if (msg.message == WM_QUIT) {
                window.on_quit(static_cast<int>(msg.wParam));
                break;
            }
            if (window.shown() && IsDialogMessageW(window.hwnd(), &msg)) continue;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (quit) {
            WaitForSingleObject(thread, INFINITE);
            break;
        }
        DWORD wake = window.shown() ? QS_ALLINPUT : kQuietWake;
        DWORD r = MsgWaitForMultipleObjectsEx(1, &thread, INFINITE, wake, 0);
        if (r == WAIT_OBJECT_0) break;
        if (r == WAIT_FAILED) {
            WaitForSingleObject(thread, INFINITE);
            break;
        }
    }
    worker_thread.reset();

    // A cancelled job lists nothing: the user knows why it stopped.
    if (!quit && !events.cancel_requested() && worker.result != Result::cancelled && !worker.error) {
        auto failed = events.failed();
        if (!failed.empty()) window.show_failures(failed);
    }
    window.close();
    if (quit) PostQuitMessage(quit_code);
    if (worker.error) std::rethrow_exception(worker.error);
    return worker.result;
}

} // namespace common
