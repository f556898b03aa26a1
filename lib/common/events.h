// What a running job tells the one who started it, and asks of it. Both
// engines report to a JobEvents and poll it; the DLLs hand them the job
// window's implementation, the host commands a line on standard error, the
// tests a recorder. The engines know nothing of windows or terminals.
//
// Calls may come from any thread of the job, and from several at once (ZIP
// extracts members in parallel): an implementation serialises what it must.
// Between member_started and member_finished of one member, calls about that
// member come from one thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"
#include "common/secret.h"

namespace common {

enum class JobKind { pack, extract, test };

// Why a member failed, finer than its Result: the job window shows each in
// words of its own.
enum class Reason {
    none,
    crc_error,        // the data decoded, but its CRC does not match
    damaged,          // the data or its header cannot be decoded
    unsupported,      // a method this library does not handle
    encrypted,        // encryption this library does not handle
    unsafe_name,      // the name would leave the destination
    in_the_way,       // a folder, a link or the archive itself is where the file goes
    exists,           // a different file is there and was kept
    access_denied,    // the system refused to write or read it
    disk_full,        // no space left for it
    cannot_read,      // a file to pack could not be read
    cancelled,        // the job was cancelled while this member was worked on
    other,
};

// A file that existed before the job and differs from the member that would
// take its place. Times are FILETIME ticks (0 = unknown).
struct ReplaceQuestion {
    std::string member;       // the member's name as stored, UTF-8
    std::string target;       // the existing file's path, UTF-8
    uint64_t member_size = 0;
    uint64_t member_time = 0;
    uint64_t existing_size = 0;
    uint64_t existing_time = 0;
};

enum class ReplaceChoice {
    replace,     // the member takes the file's place
    keep_both,   // the member is written as "name (2).ext"
    skip,        // the file stays, the member is not written
};

struct ReplaceAnswer {
    ReplaceChoice choice = ReplaceChoice::skip;
    bool for_rest = false;   // the same answer for the rest of this job
};

// An encrypted member needs a password. Asked when the job meets the first
// one, and again when the password given is wrong for a member.
struct PasswordQuestion {
    std::string archive;      // the archive's path, UTF-8
    std::string member;       // the member's name as stored, UTF-8
    bool wrong = false;       // the last password given was wrong for it
};

enum class PasswordChoice {
    none,        // nobody can be asked: encrypted members fail as unsupported
    given,       // try password
    cancelled,   // the user declined: the job's remaining encrypted members are skipped
};

struct PasswordAnswer {
    PasswordChoice choice = PasswordChoice::none;
    Secret password;          // UTF-8 of what was typed; given only
};

class JobEvents {
public:
    virtual ~JobEvents() = default;

    // Once, before the first member: the bytes the whole job will process
    // (the files to pack, or the members' original sizes) and the number of
    // members.
    virtual void job_started(uint64_t /*total_bytes*/, uint64_t /*members*/) {}
    virtual void member_started(const std::string& /*name*/, uint64_t /*size*/) {}
    // n more bytes of the job's total are done. Engines call it once per
    // buffer they process (tens of KiB), never per byte.
    virtual void bytes_done(uint64_t /*n*/) {}
    // Every started member finishes, with Result::ok or its failure.
    virtual void member_finished(const std::string& /*name*/, Result /*result*/,
                                 Reason /*reason*/, const std::string& /*detail*/)
    {
    }
    // Asked before a different existing file is replaced. No answer means
    // nobody can be asked: the command's switches decide.
    virtual std::optional<ReplaceAnswer> ask_replace(const ReplaceQuestion&) { return std::nullopt; }
    // Asked for an encrypted member; the engine asks one question at a time
    // for the whole job, whatever its threads. The default: nobody to ask.
    virtual PasswordAnswer ask_password(const PasswordQuestion&) { return {}; }

    // Engines poll this at each safe point (between buffers and members) and
    // then stop with Result::cancelled. Cheap enough for every buffer.
    bool cancel_requested() const { return cancel_.load(std::memory_order_relaxed); }
    // Callable from any thread, also from a signal handler.
    void request_cancel() { cancel_.store(true, std::memory_order_relaxed); }

private:
    std::atomic<bool> cancel_{false};
};

} // namespace common
