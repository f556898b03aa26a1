// A JobEvents that writes down everything a job reports, and answers the
// replace question as the test says (or cannot be asked at all). Safe for
// the ZIP extractor's threads. cancel_after cancels the job once that many
// bytes have been reported.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/events.h"

namespace testsup {

class RecordingEvents : public common::JobEvents {
public:
    struct Finished {
        std::string name;
        common::Result result;
        common::Reason reason;
    };

    void job_started(uint64_t total, uint64_t members) override
    {
        std::lock_guard<std::mutex> hold(lock);
        ++jobs;
        total_bytes = total;
        member_count = members;
    }
    void member_started(const std::string& name, uint64_t) override
    {
        std::lock_guard<std::mutex> hold(lock);
        started.push_back(name);
    }
    void bytes_done(uint64_t n) override
    {
        std::lock_guard<std::mutex> hold(lock);
        bytes += n;
        ++progress_calls;
        if (cancel_after && bytes >= *cancel_after) request_cancel();
    }
    void member_finished(const std::string& name, common::Result r, common::Reason why,
                         const std::string&) override
    {
        std::lock_guard<std::mutex> hold(lock);
        finished.push_back({name, r, why});
    }
    std::optional<common::ReplaceAnswer> ask_replace(const common::ReplaceQuestion& q) override
    {
        std::lock_guard<std::mutex> hold(lock);
        questions.push_back(q);
        return answer;
    }

    std::mutex lock;
    int jobs = 0;
    uint64_t total_bytes = 0;
    uint64_t member_count = 0;
    uint64_t bytes = 0;
    uint64_t progress_calls = 0;
    std::vector<std::string> started;
    std::vector<Finished> finished;
    std::vector<common::ReplaceQuestion> questions;
    std::optional<common::ReplaceAnswer> answer;
    std::optional<uint64_t> cancel_after;
};

} // namespace testsup
