// The host commands' side of a job: a one-line progress display on standard
// error while it is a terminal, Ctrl+C as cancel, and the password of an
// encrypted archive: the one given on the command line first, then asked
// without echo while standard input is a terminal. POSIX only.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

#include "common/events.h"

namespace common {

class ConsoleEvents final : public JobEvents {
public:
    // show: draw the progress line (the caller passes false for -q); it is
    // drawn only when standard error is a terminal. Ctrl+C requests cancel
    // for as long as the object lives; a second Ctrl+C ends the process.
    explicit ConsoleEvents(bool show);
    ~ConsoleEvents() override;
    ConsoleEvents(const ConsoleEvents&) = delete;
    ConsoleEvents& operator=(const ConsoleEvents&) = delete;

    void job_started(uint64_t total_bytes, uint64_t members) override;
    void member_started(const std::string& name, uint64_t size) override;
    void bytes_done(uint64_t n) override;
    PasswordAnswer ask_password(const PasswordQuestion& question) override;

    // The answer to the first password question.
    void set_password(Secret password) { given_ = std::move(password); has_given_ = true; }

private:
    void draw();

    bool show_;
    uint64_t total_ = 0;
    std::atomic<uint64_t> done_{0};
    std::mutex lock_;   // guards name_, next_draw_ and the terminal
    std::string name_;
    std::chrono::steady_clock::time_point next_draw_{};
    bool drawn_ = false;
    Secret given_;
    bool has_given_ = false;
};

} // namespace common
