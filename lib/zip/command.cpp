// Switch table, member selection and the extraction of each member into the
// destination folder.
#include "zip/command.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>

#include "common/cmdline.h"
#include "common/extraction.h"
#include "common/fileio.h"
#include "common/safepath.h"
#include "common/workers.h"
#include "zip/decrypt.h"
#include "zip/directory.h"
#include "zip/member.h"
#include "zip/recover.h"

#include <zlib.h>

namespace zip {

using common::Result;

namespace {

constexpr size_t kMaxReport = 1 << 20;
constexpr size_t kMaxLinkTarget = 4096;

class Report {
public:
    explicit Report(bool quiet) : quiet_(quiet) {}

    void failure(const std::string& name, const std::string& why)
    {
        add(printable(name) + ": " + why);
    }
    // Names may hold control characters; the report shows them as '?'.
    static std::string printable(std::string text)
    {
        for (char& ch : text)
            if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = '?';
        return text;
    }
    void info(const std::string& line)
    {
        if (!quiet_) add(line);
    }
    void always(const std::string& line) { add(line); }
    std::string take() { return std::move(text_); }

private:
    void add(const std::string& line)
    {
        if (text_.size() + line.size() + 1 > kMaxReport) {
            if (!cut_) text_ += "...\n";
            cut_ = true;
            return;
        }
        text_ += line;
        text_ += '\n';
    }
    bool quiet_;
    bool cut_ = false;
    std::string text_;
};

// Decoded bytes on their way through the job's sink: progress, cancel and,
// when extracting, the file.
class JobSink : public common::ByteSink {
public:
    explicit JobSink(common::MemberSink& sink) : sink_(sink) {}
    bool write(const uint8_t* data, size_t n) override { return sink_.write(data, n); }

private:
    common::MemberSink& sink_;
};

std::string strip_trailing_separators(std::string path)
{
    while (path.size() > 1 && (path.back() == '\\' || path.back() == '/') &&
           path[path.size() - 2] != ':')
        path.pop_back();
    return path;
}

// Why a member failed, from its result and the reader's words.
common::Reason reason_of(const Entry& e, Result r, const std::string& why)
{
    switch (r) {
    case Result::ok: return common::Reason::none;
    case Result::unsupported: return (e.flags & 1) ? common::Reason::encrypted : common::Reason::unsupported;
    case Result::data_error:
        return why.rfind("CRC", 0) == 0 ? common::Reason::crc_error : common::Reason::damaged;
    case Result::limit_exceeded: return common::Reason::damaged;
    case Result::unsafe_path: return common::Reason::unsafe_name;
    case Result::write_error: return common::Reason::access_denied;
    case Result::cancelled: return common::Reason::cancelled;
    default: return common::Reason::other;
    }
}

struct MemberResult {
    Result result = Result::ok;
    std::string why, note;
};

// The job's password, shared by its worker threads. Asked when the first
// encrypted member needs it, then tried first for every following member;
// asked again (saying the last one was wrong) when a member rejects it.
// One question at a time: a thread that needs a password while another
// asks waits for that answer and tries it before asking itself.
class JobPasswords {
public:
    JobPasswords(common::JobEvents& events, std::string archive)
        : events_(events), archive_(std::move(archive))
    {
    }

    enum class State { ready, cancelled, none };
    struct Try {
        State state = State::none;
        std::shared_ptr<const Password> password;
        std::string why;   // when not ready
    };

    // The password to try on member: the current one, unless that is the
    // one that failed on it; else the answer to a question.
    Try get(const std::string& member, const std::shared_ptr<const Password>& failed)
    {
        std::lock_guard<std::mutex> one_at_a_time(lock_);
        Try t;
        if (current_ && current_ != failed) {
            t.state = State::ready;
            t.password = current_;
            return t;
        }
        if (cancelled_) {
            t.state = State::cancelled;
            t.why = "no password given (cancelled)";
            return t;
        }
        if (!nobody_) {
            common::PasswordQuestion q{archive_, member, failed != nullptr};
            common::PasswordAnswer a = events_.ask_password(q);
            if (a.choice == common::PasswordChoice::given) {
                current_ = std::make_shared<const Password>(password_forms(a.password));
                t.state = State::ready;
                t.password = current_;
                return t;
            }
            if (a.choice == common::PasswordChoice::cancelled) {
                cancelled_ = true;
                t.state = State::cancelled;
                t.why = "no password given (cancelled)";
                return t;
            }
            nobody_ = true;
        }
        t.state = State::none;
        t.why = failed ? "wrong password" : "encrypted member: no password given";
        return t;
    }

    // A member decoded with a password to its CRC or authentication code:
    // from now on a failure after the password check is damage, not a
    // wrong password that happened to pass the check.
    void worked() { confirmed_.store(true, std::memory_order_relaxed); }
    bool confirmed() const { return confirmed_.load(std::memory_order_relaxed); }

private:
    common::JobEvents& events_;
    std::string archive_;
    std::mutex lock_;   // held while asking; guards what follows
    std::shared_ptr<const Password> current_;
    bool cancelled_ = false;
    bool nobody_ = false;
    std::atomic<bool> confirmed_{false};
};

// Whether a decode with a password that passed or failed its check means
// the password was wrong: a rejection always does; a data error does until
// a password has produced one good member of this archive.
bool wrong_password(Result r, PasswordUse use, const JobPasswords& passwords)
{
    if (use == PasswordUse::rejected) return true;
    return use == PasswordUse::accepted && r == Result::data_error && !passwords.confirmed();
}

MemberResult extract_entry(common::Extraction& ex, common::InputFile& file, const Entry& e,
                           common::JobEvents& events, JobPasswords& passwords)
{
    MemberResult out;
    common::MemberFacts m;
    m.name = e.name;
    while (m.name.size() > 1 && m.name.back() == '/') m.name.pop_back();
    m.is_directory = e.is_directory;
    m.is_symlink = e.is_symlink;
    m.size = e.is_directory || e.is_symlink ? 0 : e.size;
    m.times = {e.created, e.modified, e.accessed};
    m.read_only = e.read_only;
    if (e.time_dropped) out.note = "stored time out of range, not applied";
    auto finished = [&](const common::MemberOutcome& o) {
        out.result = o.result;
        out.why = o.detail;
        if (!o.note.empty()) out.note += (out.note.empty() ? "" : "; ") + o.note;
        return out;
    };
    auto failed = [&](Result r, const std::string& why) {
        events.member_started(m.name, m.size);
        events.bytes_done(m.size);
        events.member_finished(m.name, r, reason_of(e, r, why), why);
        out.result = r;
        out.why = why;
        return out;
    };

    // "./" (bsdtar writes it) names the destination itself; "../" does not.
    if (e.is_directory && e.name.find_first_not_of("./") == std::string::npos &&
        e.name.find("..") == std::string::npos)
        return out;
    if (!e.is_directory) {
        std::string why;
        Result check = check_member(e, why);
        if (check != Result::ok) return failed(check, why);
    }
    // An encrypted member is tried with the job's password until it is not
    // the wrong one; a failed try leaves nothing behind and reports nothing.
    std::shared_ptr<const Password> tried;
    for (;;) {
        std::shared_ptr<const Password> password;
        if (needs_password(e) && !e.is_directory) {
            JobPasswords::Try t = passwords.get(e.name, tried);
            if (t.state == JobPasswords::State::cancelled) return failed(Result::cancelled, t.why);
            if (t.state == JobPasswords::State::none) return failed(Result::unsupported, t.why);
            password = t.password;
        }
        PasswordUse use = PasswordUse::none;
        if (e.is_symlink) {
            // The link's target is its data; it is checked, never created.
            struct LinkText : common::ByteSink {
                bool write(const uint8_t* data, size_t n) override
                {
                    if (text.size() + n > kMaxLinkTarget) return false;
                    text.append(reinterpret_cast<const char*>(data), n);
                    return true;
                }
                std::string text;
            } target;
            std::string why;
            Result r = decode_member(file, e, target, why, password.get(), &use);
            if (wrong_password(r, use, passwords)) {
                tried = password;
                continue;
            }
            if (r == Result::write_error) return failed(Result::unsafe_path, "symbolic link target too long");
            if (r != Result::ok) return failed(r, why);
            if (password) passwords.worked();
            m.link_target = target.text;
        }
        // An existing file of the member's size holds it when its CRC-32 is
        // the stored one (AE-2 stores none: never the same).
        bool has_crc = !(e.method == 99 && e.crc == 0);
        auto same = [&e, has_crc](common::InputFile& f) {
            if (!has_crc) return false;
            std::unique_ptr<uint8_t[]> buf(new uint8_t[64 * 1024]);
            uLong crc = crc32(0, nullptr, 0);
            for (int64_t n; (n = f.read(buf.get(), 64 * 1024)) > 0;)
                crc = crc32(crc, buf.get(), static_cast<uInt>(n));
            return crc == e.crc;
        };
        auto place = ex.begin(m, same);
        if (!place->writing()) return finished(common::Extraction::outcome(*place));
        JobSink sink(place->sink());
        std::string why;
        Result r = decode_member(file, e, sink, why, password.get(), &use);
        if (wrong_password(r, use, passwords) && !place->sink().cancelled()) {
            ex.abandon(*place);
            tried = password;
            continue;
        }
        if (r == Result::ok && password) passwords.worked();
        return finished(ex.finish(*place, r, reason_of(e, r, why), why));
    }
}

MemberResult test_entry(common::InputFile& file, const Entry& e, common::JobEvents& events,
                        JobPasswords& passwords)
{
    MemberResult out;
    std::shared_ptr<const Password> tried;
    for (;;) {
        std::string why;
        Result r = Result::ok;
        std::shared_ptr<const Password> password;
        if (!e.is_directory) r = check_member(e, why);
        if (r == Result::ok && !e.is_directory && needs_password(e)) {
            JobPasswords::Try t = passwords.get(e.name, tried);
            if (t.state != JobPasswords::State::ready) {
                r = t.state == JobPasswords::State::cancelled ? Result::cancelled : Result::unsupported;
                why = t.why;
            }
            password = t.password;
        }
        // A failed try is not finished: the next one starts the member anew.
        common::MemberTest test(events, e.name, e.is_directory ? 0 : e.size);
        if (r == Result::ok && !e.is_directory) {
            JobSink sink(test.sink());
            PasswordUse use = PasswordUse::none;
            r = decode_member(file, e, sink, why, password.get(), &use);
            if (wrong_password(r, use, passwords) && !test.sink().cancelled()) {
                tried = password;
                continue;
            }
            if (r == Result::ok && password) passwords.worked();
        }
        common::MemberOutcome o = test.finish(r, r == Result::cancelled ? common::Reason::cancelled
                                                                          : reason_of(e, r, why), why);
        out.result = o.result;
        out.why = o.detail;
        return out;
    }
}

bool selected(const Entry& e, const std::vector<std::string>& patterns)
{
    return common::member_selected(e.name, patterns);
}

std::string list_line(const Entry& e)
{
    char head[64];
    std::snprintf(head, sizeof head, "%12llu  %04u-%02u-%02u %02u:%02u  ",
                  static_cast<unsigned long long>(e.size), 1980u + (e.dos_date >> 9),
                  (e.dos_date >> 5) & 15u, e.dos_date & 31u, static_cast<unsigned>(e.dos_time >> 11),
                  (e.dos_time >> 5) & 63u);
    return head + e.name;
}

// The last part of the file name, for the row the events show for the
// archive itself.
std::string file_name_of(const std::string& path)
{
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What the walk of a cut archive's local headers found, for the report.
std::string walk_summary(const Directory& dir, const WalkEnd& end)
{
    size_t n = dir.entries.size();
    std::string text = "archive cut short (no central directory): " + std::to_string(n) +
                       (n == 1 ? " member" : " members") + " found from the local headers; " +
                       "the rest of the file, from offset " + std::to_string(end.offset) +
                       ", could not be read (";
    text += end.member.empty() ? end.why : end.member + ": " + end.why;
    return text + ")";
}

} // namespace

Result parse_command(std::string_view line, Options& o, std::string& why)
{
    o = Options{};
    bool have_action = false;
    bool have_archive = false;
    bool have_destination = false;
    for (const common::Token& t : common::split_command_line(line)) {
        if (t.is_switch()) {
            for (size_t i = 1; i < t.text.size(); ++i) {
                char s = t.text[i];
                Action a;
                switch (s) {
                case 'o': o.overwrite = true; continue;
                case 'k': o.keep_top_folder = true; continue;
                case 'q': o.quiet = true; continue;
                case 'x': a = Action::extract; break;
                case 'l': a = Action::list; break;
                case 't': a = Action::test; break;
                default:
                    why = "unknown switch -" + std::string(1, s);
                    return Result::bad_command;
                }
                if (have_action && a != o.action) {
                    why = "only one of -x, -l and -t may be given";
                    return Result::bad_command;
                }
                o.action = a;
                have_action = true;
            }
        } else if (t.text.empty()) {
            continue;   // "" stands for nothing, as in the LHA library
        } else if (!have_archive) {
            o.archive = t.text;
            have_archive = true;
        } else if (!have_destination && o.patterns.empty() && common::ends_with_separator(t.text)) {
            o.destination = strip_trailing_separators(t.text);
            have_destination = true;
        } else {
            o.patterns.push_back(t.text);
        }
    }
    if (!have_archive || o.archive.empty()) {
        why = "no archive named";
        return Result::bad_command;
    }
    if (o.destination.empty()) o.destination.assign(1, '.');
    return Result::ok;
}

Result run(const Options& o, std::string& report_text, common::JobEvents* job_events)
{
    Report report(o.quiet);
    auto finish = [&](Result r, const std::string& why) {
        if (!why.empty()) report.always(why);
        report_text += report.take();
        return r;
    };

    common::FileInfo info = common::stat_path(o.archive);
    if (!info.exists || info.is_directory)
        return finish(Result::cannot_open, o.archive + ": cannot open");
    std::unique_ptr<common::InputFile> file = common::InputFile::open(o.archive);
    if (!file) return finish(Result::cannot_open, o.archive + ": cannot open");

    common::JobEvents quiet;
    common::JobEvents& events = job_events ? *job_events : quiet;

    Directory dir;
    WalkEnd walk;
    std::string why;
    bool cut_short = false;
    Result r = read_directory(*file, dir, why, &cut_short);
    // Without an end record, a file that starts with a local header is an
    // archive cut short: its whole members are found by walking the local
    // headers, and the job fails for what was lost.
    if (r == Result::not_archive && cut_short && starts_with_local_header(*file)) {
        r = recover_directory(*file, dir, walk, [&events] { return events.cancel_requested(); });
        if (r == Result::cancelled) return finish(r, "cancelled");
        if (r != Result::ok) why = "read error";
    }
    if (r != Result::ok) return finish(r, o.archive + ": " + why);

    std::vector<const Entry*> chosen;
    for (const Entry& e : dir.entries)
        if (selected(e, o.patterns)) chosen.push_back(&e);
    // An empty archive has nothing to match: extracting it is no failure.
    // Nor is a member of a cut archive said to be absent: it may have been
    // in the part that was lost.
    if (chosen.empty() && !o.patterns.empty() && !dir.entries.empty() && !dir.recovered)
        return finish(Result::no_match, "no member matched");

    if (o.action == Action::list) {
        uint64_t total = 0;
        for (const Entry* e : chosen) {
            report.always(Report::printable(list_line(*e)));
            total += e->size;
        }
        report.always(std::to_string(chosen.size()) + " members, " + std::to_string(total) + " bytes");
        if (dir.recovered) {
            report.always(o.archive + ": " + walk_summary(dir, walk));
            return finish(Result::data_error, "");
        }
        return finish(Result::ok, "");
    }

    {
        uint64_t total = 0;
        for (const Entry* e : chosen)
            if (!e->is_directory && !e->is_symlink) total += e->size;
        events.job_started(total, chosen.size());
    }
    common::ExtractionSettings settings;
    settings.destination = o.destination;
    settings.archive = o.archive;
    settings.overwrite = o.overwrite;
    common::Extraction ex(settings, events);
    if (o.action == Action::extract && !o.keep_top_folder) {
        // The doubled-folder rule decides from every name of the archive;
        // only a whole central directory is sure to hold them all, not the
        // members walked from the local headers of an archive cut short.
        const bool names_complete = !dir.recovered;
        common::DoubledFolder doubled(o.destination);
        for (const Entry& e : dir.entries) doubled.add(e.name, e.is_directory);
        ex.drop_top_folder(doubled.folder(names_complete));
    }
    JobPasswords passwords(events, o.archive);
    if (o.action == Action::extract) {
        common::MemberOutcome prepared;
        if (!ex.prepare(prepared)) return finish(prepared.result, o.destination + ": " + prepared.detail);
        if (!prepared.note.empty()) report.info(prepared.note);
    }

    std::vector<MemberResult> outcomes(chosen.size());
    auto work = [&](size_t i, unsigned) {
        const Entry& e = *chosen[i];
        MemberResult& m = outcomes[i];
        try {
            if (events.cancel_requested()) {
                m.result = Result::cancelled;
                m.why = "cancelled";
            } else if (o.action == Action::test) {
                m = test_entry(*file, e, events, passwords);
            } else {
                m = extract_entry(ex, *file, e, events, passwords);
            }
        } catch (const std::bad_alloc&) {
            m.result = Result::internal;
            m.why = "out of memory";
        } catch (...) {
            // Nothing may escape a worker thread.
            m.result = Result::internal;
            m.why = "internal error";
        }
    };
    std::vector<std::string> names;
    names.reserve(chosen.size());
    for (const Entry* e : chosen) names.push_back(e->name);
    common::for_each_in_runs(chosen.size(), common::worker_count(names, o.action == Action::extract), work);

    Result total = Result::ok;
    size_t done = 0, skipped = 0, failed = 0, cancelled = 0;
    for (size_t i = 0; i < chosen.size(); ++i) {
        const Entry* e = chosen[i];
        const MemberResult& m = outcomes[i];
        if (m.result == Result::ok) {
            // A link inside the destination is left out, and is no failure.
            bool skip = o.action == Action::extract && e->is_symlink;
            ++(skip ? skipped : done);
            const char* verb = o.action == Action::test ? "ok: " : skip ? "skipped: " : "extracted: ";
            report.info(verb + Report::printable(e->name) + (m.note.empty() ? "" : " (" + m.note + ")"));
        } else if (m.result == Result::cancelled) {
            ++cancelled;
        } else {
            ++failed;
            report.failure(e->name, m.why);
        }
        // A cancel is the job's result, whatever else failed before it.
        if (m.result == Result::cancelled) total = Result::cancelled;
        else common::merge(total, m.result);
    }
    // A cut archive: the member whose end the walk could not find fails,
    // and so does the archive itself, as a row of its own for the events
    // (the job window lists it with the failed members).
    if (dir.recovered && total != Result::cancelled) {
        auto fail_row = [&](const std::string& name, Result result, common::Reason reason,
                            const std::string& detail) {
            events.member_started(name, 0);
            events.member_finished(name, result, reason, detail);
        };
        if (!walk.member.empty() && common::member_selected(walk.member, o.patterns)) {
            ++failed;
            report.failure(walk.member, walk.why);
            Entry lost;
            lost.flags = walk.flags;
            fail_row(walk.member, walk.result, reason_of(lost, walk.result, walk.why), walk.why);
            common::merge(total, walk.result);
        }
        std::string summary = walk_summary(dir, walk);
        report.always(o.archive + ": " + summary);
        Result archive_result = walk.member.empty() ? walk.result : Result::data_error;
        fail_row(file_name_of(o.archive), archive_result, common::Reason::damaged, summary);
        common::merge(total, archive_result);
    }
    if (o.action == Action::extract) ex.finish_job();

    std::string summary = std::to_string(done) +
                          (o.action == Action::test ? " members ok" : " members extracted");
    if (skipped > 0) summary += ", " + std::to_string(skipped) + " skipped";
    if (cancelled > 0) summary += ", " + std::to_string(cancelled) + " not done (cancelled)";
    if (failed > 0) summary += ", " + std::to_string(failed) + " failed";
    if (dir.recovered) summary += ", archive cut short";
    if (failed > 0 || dir.recovered) summary += std::string(" (") + common::describe(total) + ")";
    if (failed > 0 || cancelled > 0 || dir.recovered || !o.quiet) report.always(summary);
    return finish(total, "");
}

Result run_command(std::string_view line, std::string& report, common::JobEvents* events)
{
    Options o;
    std::string why;
    Result r = parse_command(line, o, why);
    if (r != Result::ok) {
        report += why + "\n";
        return r;
    }
    return run(o, report, events);
}

int file_count(const std::string& path)
{
    common::FileInfo info = common::stat_path(path);
    if (!info.exists || info.is_directory) return -1;
    std::unique_ptr<common::InputFile> file = common::InputFile::open(path);
    if (!file) return -1;
    Directory dir;
    std::string why;
    bool cut_short = false;
    Result r = read_directory(*file, dir, why, &cut_short);
    // An archive cut short is a ZIP too. Its members are known only by
    // walking the whole file, so the probe counts the first one, which
    // starts_with_local_header has seen.
    if (r == Result::not_archive && cut_short) return starts_with_local_header(*file) ? 1 : -1;
    if (r != Result::ok) return -1;
    return dir.entries.size() > INT_MAX ? INT_MAX : static_cast<int>(dir.entries.size());
}

} // namespace zip
