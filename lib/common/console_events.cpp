#include "common/console_events.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace common {

namespace {

// The one job of this process that Ctrl+C cancels. A signal handler may only
// touch lock-free atomics, and request_cancel is one store.
std::atomic<JobEvents*> interrupted_job{nullptr};

extern "C" void on_interrupt(int)
{
    if (JobEvents* job = interrupted_job.load()) job->request_cancel();
    // A second Ctrl+C ends the process the usual way.
    signal(SIGINT, SIG_DFL);
}

constexpr auto kDrawInterval = std::chrono::milliseconds(100);

} // namespace

ConsoleEvents::ConsoleEvents(bool show) : show_(show && isatty(STDERR_FILENO))
{
    interrupted_job.store(this);
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
}

ConsoleEvents::~ConsoleEvents()
{
    signal(SIGINT, SIG_DFL);
    interrupted_job.store(nullptr);
    std::lock_guard<std::mutex> hold(lock_);
    if (drawn_) std::fputs("\r\033[K", stderr);
}

void ConsoleEvents::job_started(uint64_t total_bytes, uint64_t)
{
    total_ = total_bytes;
}

void ConsoleEvents::member_started(const std::string& name, uint64_t)
{
    if (!show_) return;
    {
        std::lock_guard<std::mutex> hold(lock_);
        name_ = name;
    }
    draw();
}

void ConsoleEvents::bytes_done(uint64_t n)
{
    done_.fetch_add(n, std::memory_order_relaxed);
    if (show_) draw();
}

PasswordAnswer ConsoleEvents::ask_password(const PasswordQuestion& q)
{
    PasswordAnswer a;
    if (has_given_) {
        has_given_ = false;
        a.choice = PasswordChoice::given;
        a.password = std::move(given_);
        return a;
    }
    if (!isatty(STDIN_FILENO) || cancel_requested()) return a;
    // The progress line waits while the question is open.
    std::lock_guard<std::mutex> hold(lock_);
    if (drawn_) std::fputs("\r\033[K", stderr);
    drawn_ = false;
    std::fprintf(stderr, "%sPassword for %s (%s; empty to skip the encrypted members): ",
                 q.wrong ? "Wrong password. " : "", q.member.c_str(), q.archive.c_str());
    std::fflush(stderr);
    termios before{};
    bool quiet = tcgetattr(STDIN_FILENO, &before) == 0;
    if (quiet) {
        termios no_echo = before;
        no_echo.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        no_echo.c_lflag |= ECHONL;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &no_echo);
    }
    // Read byte by byte straight into the secret: nothing else holds it.
    Secret line(1024);
    size_t n = 0;
    bool ended = false;
    for (;;) {
        char c;
        ssize_t got = read(STDIN_FILENO, &c, 1);
        if (got != 1) break;   // end of input, or Ctrl+C
        if (c == '\n') {
            ended = true;
            break;
        }
        if (n < line.size()) line.data()[n++] = static_cast<uint8_t>(c);
        c = 0;
    }
    if (quiet) tcsetattr(STDIN_FILENO, TCSAFLUSH, &before);
    if (!ended) std::fputc('\n', stderr);
    if (ended && n > 0 && !cancel_requested()) {
        a.choice = PasswordChoice::given;
        a.password = Secret(line.data(), n);
    } else {
        a.choice = PasswordChoice::cancelled;
    }
    return a;
}

void ConsoleEvents::draw()
{
    // Threads that find the terminal busy skip this update; the next one
    // shows their bytes too.
    std::unique_lock<std::mutex> hold(lock_, std::try_to_lock);
    if (!hold) return;
    auto now = std::chrono::steady_clock::now();
    if (now < next_draw_) return;
    next_draw_ = now + kDrawInterval;
    uint64_t done = done_.load(std::memory_order_relaxed);
    unsigned percent = total_ ? static_cast<unsigned>(std::min<uint64_t>(done, total_) * 100 / total_) : 0;
    // The name's tail, so the line fits a narrow terminal.
    size_t from = name_.size() > 50 ? name_.size() - 47 : 0;
    while (from > 0 && from < name_.size() && (static_cast<unsigned char>(name_[from]) & 0xC0) == 0x80)
        ++from;
    std::string name = from ? "..." + name_.substr(from) : name_;
    std::fprintf(stderr, "\r\033[K%3u%%  %llu / %llu KiB  %s", percent,
                 static_cast<unsigned long long>(done >> 10),
                 static_cast<unsigned long long>(total_ >> 10), name.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

} // namespace common
