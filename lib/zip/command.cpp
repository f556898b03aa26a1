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
#include <system_error>
#include <thread>
#include <unordered_set>

#include "common/cmdline.h"
#include "common/fileio.h"
#include "common/safepath.h"
#include "zip/directory.h"
#include "zip/member.h"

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

class FileSink : public Sink {
public:
    explicit FileSink(common::OutputFile& out) : out_(out) {}
    bool write(const uint8_t* data, size_t n) override { return out_.write(data, n); }

private:
    common::OutputFile& out_;
};

class NullSink : public Sink {
public:
    bool write(const uint8_t*, size_t) override { return true; }
};

class TextSink : public Sink {
public:
    bool write(const uint8_t* data, size_t n) override
    {
        if (text.size() + n > kMaxLinkTarget) return false;
        text.append(reinterpret_cast<const char*>(data), n);
        return true;
    }
    std::string text;
};

// Folders below the destination, created on demand through the shared
// folder maker, which refuses to pass through a symbolic link below the
// destination. Folders already made are remembered, so a tree of thousands
// of members costs one check per folder, not per member.
class FolderMaker {
public:
    explicit FolderMaker(std::string root) : root_(std::move(root)) {}

    Result ensure(const std::vector<std::string>& parts, size_t count, std::string& why)
    {
        if (count == 0) return Result::ok;
        // Members are extracted in parallel; folders are made one at a time.
        std::lock_guard<std::mutex> hold(lock_);
        std::vector<std::string> prefix(parts.begin(), parts.begin() + static_cast<long>(count));
        std::string path = common::join_path(root_, prefix);
        if (made_.count(path)) return Result::ok;
        if (!common::make_directories_below(root_, prefix, true)) {
            // Say why: a link on the way, or something else in the way.
            std::vector<std::string> walk;
            for (const auto& part : prefix) {
                walk.push_back(part);
                common::FileInfo info = common::stat_path(common::join_path(root_, walk));
                if (info.is_symlink) {
                    why = "path goes through a symbolic link";
                    return Result::unsafe_path;
                }
                if (info.exists && !info.is_directory) {
                    why = "a file is in the way of folder " + part;
                    return Result::write_error;
                }
            }
            why = "cannot create folder";
            return Result::write_error;
        }
        made_.insert(path);
        return Result::ok;
    }

private:
    std::mutex lock_;
    std::string root_;
    std::set<std::string> made_;
};

struct Context {
    common::InputFile& file;
    const Options& options;
    FolderMaker& folders;
};

std::string strip_trailing_separators(std::string path)
{
    while (path.size() > 1 && (path.back() == '\\' || path.back() == '/') &&
           path[path.size() - 2] != ':')
        path.pop_back();
    return path;
}

Result extract_entry(Context& c, const Entry& e, std::string& why, std::string& note)
{
    // "./" (bsdtar writes it) names the destination itself; "../" does not.
    if (e.is_directory && e.name.find_first_not_of("./") == std::string::npos &&
        e.name.find("..") == std::string::npos)
        return Result::ok;

    common::SafeName safe = common::make_safe_name(e.name);
    if (!safe.ok) {
        why = "unsafe name (" + safe.why + ")";
        return Result::unsafe_path;
    }
    if (safe.was_absolute) note = "absolute name placed inside the destination";

    // A folder has no data, so its method and flags do not matter.
    if (e.is_directory) return c.folders.ensure(safe.parts, safe.parts.size(), why);

    Result check = check_member(e, why);
    if (check != Result::ok) return check;

    if (e.is_symlink) {
        TextSink target;
        Result r = decode_member(c.file, e, target, why);
        if (r == Result::write_error) {
            why = "symbolic link target too long";
            return Result::unsafe_path;
        }
        if (r != Result::ok) return r;
        if (!common::link_stays_inside(safe.parts, target.text)) {
            why = "symbolic link points outside the destination";
            return Result::unsafe_path;
        }
        note = "symbolic link not created";
        return Result::ok;
    }

    Result r = c.folders.ensure(safe.parts, safe.parts.size() - 1, why);
    if (r != Result::ok) return r;
    std::string target = common::join_path(c.options.destination, safe.parts);
    common::FileInfo info = common::stat_path(target);
    if (info.exists && info.is_directory && !info.is_symlink) {
        why = "a folder of that name exists";
        return Result::write_error;
    }
    // Even with -o the archive being read is never replaced.
    if (info.exists && common::same_file(target, c.options.archive)) {
        why = "would replace the archive being read; kept";
        return Result::write_error;
    }
    if (info.exists && !c.options.overwrite) {
        why = "file exists and was kept (use -o to overwrite)";
        return Result::write_error;
    }
    // A member that surely does not fit is refused before any of it is
    // written; the smaller ones after it may still fit.
    if (common::lacks_space(common::join_path(c.options.destination, {safe.parts.begin(), safe.parts.end() - 1}),
                            e.size)) {
        why = "not enough disk space for " + std::to_string(e.size) + " bytes";
        return Result::disk_full;
    }
    // Windows does not rename over a read-only file. Should the member
    // fail, the old file gets its attribute back along with its content.
    bool was_read_only = info.exists && !info.is_symlink && common::is_read_only(target);
    if (was_read_only) common::set_read_only(target, false);
    auto keep_old = [&](Result failure) {
        if (was_read_only) common::set_read_only(target, true);
        return failure;
    };

    std::unique_ptr<common::OutputFile> out = common::OutputFile::create(target);
    if (!out) {
        why = "cannot create file";
        return keep_old(Result::write_error);
    }
    FileSink sink(*out);
    r = decode_member(c.file, e, sink, why);
    if (r == Result::write_error && out->disk_full()) {
        r = Result::disk_full;
        why = "disk full";
    }
    if (r != Result::ok) {
        out.reset();   // removes the temporary
        return keep_old(r);
    }
    if (!out->commit()) {
        bool full = out->disk_full();
        why = full ? "disk full" : "cannot write file";
        out.reset();
        return keep_old(full ? Result::disk_full : Result::write_error);
    }
    out.reset();
    common::set_file_times(target, {e.created, e.modified, e.accessed});
    if (e.read_only) common::set_read_only(target, true);
    return Result::ok;
}

bool selected(const Entry& e, const std::vector<std::string>& patterns)
{
    if (patterns.empty()) return true;
    std::string name = e.name;
    while (!name.empty() && name.back() == '/') name.pop_back();
    for (const auto& p : patterns)
        if (common::matches_pattern(name, p)) return true;
    return false;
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

// The name a target is known by on a file system that ignores case.
// Windows upper-cases names with a table that covers the cased letters of
// Latin, Greek, Cyrillic, Armenian, Georgian, the full-width forms and more,
// not only ASCII. Here ASCII is folded, and every letter of those other
// ranges counts as one and the same letter: Ä.txt and ä.txt share a key (as
// do, harmlessly, é.txt and è.txt). Letters that upper-case to ASCII (dotless
// i, long s, the Kelvin sign) fold to their ASCII letter.
std::string collision_key(const std::string& utf8)
{
    std::string key;
    key.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        auto b = static_cast<unsigned char>(utf8[i]);
        if (b < 0x80) {
            key += b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : static_cast<char>(b);
            ++i;
            continue;
        }
        size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
        if (i + n > utf8.size()) n = utf8.size() - i;
        uint32_t c = n == 4 ? b & 0x07u : n == 3 ? b & 0x0Fu : b & 0x1Fu;
        for (size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
        bool cased = c == 0xB5 || (c >= 0xC0 && c <= 0x2AF && c != 0xD7 && c != 0xF7) ||
                     (c >= 0x370 && c <= 0x58F) || (c >= 0x10A0 && c <= 0x10FF) ||
                     (c >= 0x13A0 && c <= 0x13FF) || (c >= 0x1C80 && c <= 0x1CBF) ||
                     (c >= 0x1D00 && c <= 0x1FFF) || (c >= 0x2100 && c <= 0x218F) ||
                     (c >= 0x24B6 && c <= 0x24E9) || (c >= 0x2C00 && c <= 0x2D2F) ||
                     (c >= 0xA640 && c <= 0xA7FF) || (c >= 0xAB70 && c <= 0xABBF) ||
                     (c >= 0xFF21 && c <= 0xFF5A);
        if (c == 0x131) key += 'i';
        else if (c == 0x17F) key += 's';
        else if (c == 0x212A) key += 'k';
        else if (cased) key += '\x01';   // no safe name holds a control character
        else key.append(utf8, i, n);
        i += n;
    }
    return key;
}

// Threads for a run: one for small runs, and one when two members would
// land on the same file (their order then decides which one stays). Names
// are compared by collision_key, as a case-blind file system sees them.
unsigned worker_count(const std::vector<const Entry*>& chosen, const Options& o)
{
    constexpr size_t kParallelFrom = 8;
    constexpr unsigned kMaxWorkers = 8;
    if (chosen.size() < kParallelFrom) return 1;
    unsigned workers = std::min(kMaxWorkers, std::max(1u, std::thread::hardware_concurrency()));
    if (workers <= 1 || o.action != Action::extract) return workers;
    std::unordered_set<std::string> targets;
    for (const Entry* e : chosen) {
        common::SafeName safe = common::make_safe_name(e->name);
        if (!safe.ok) continue;
        if (!targets.insert(collision_key(common::join_path("", safe.parts))).second) return 1;
    }
    return workers;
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

Outcome run(const Options& o)
{
    Outcome out;
    Report report(o.quiet);
    auto finish = [&](Result r, const std::string& why) {
        if (!why.empty()) report.always(why);
        out.result = r;
        out.report = report.take();
        return out;
    };

    common::FileInfo info = common::stat_path(o.archive);
    if (!info.exists || info.is_directory)
        return finish(Result::cannot_open, o.archive + ": cannot open");
    std::unique_ptr<common::InputFile> file = common::InputFile::open(o.archive);
    if (!file) return finish(Result::cannot_open, o.archive + ": cannot open");

    Directory dir;
    std::string why;
    Result r = read_directory(*file, dir, why);
    if (r != Result::ok) return finish(r, o.archive + ": " + why);

    std::vector<const Entry*> chosen;
    for (const Entry& e : dir.entries)
        if (selected(e, o.patterns)) chosen.push_back(&e);
    // An empty archive has nothing to match: extracting it is no failure.
    if (chosen.empty() && !o.patterns.empty() && !dir.entries.empty())
        return finish(Result::no_match, "no member matched");

    if (o.action == Action::list) {
        uint64_t total = 0;
        for (const Entry* e : chosen) {
            report.always(Report::printable(list_line(*e)));
            total += e->size;
        }
        report.always(std::to_string(chosen.size()) + " members, " + std::to_string(total) + " bytes");
        return finish(Result::ok, "");
    }

    if (o.action == Action::extract && !common::make_directories(o.destination, false))
        return finish(Result::write_error, o.destination + ": cannot create folder");

    FolderMaker folders(o.destination);
    Context c{*file, o, folders};
    struct MemberOutcome {
        Result result = Result::ok;
        std::string why, note;
    };
    std::vector<MemberOutcome> outcomes(chosen.size());
    auto work = [&](size_t i) {
        const Entry& e = *chosen[i];
        MemberOutcome& m = outcomes[i];
        try {
            if (o.action == Action::test) {
                NullSink sink;
                m.result = e.is_directory ? Result::ok : decode_member(*file, e, sink, m.why);
            } else {
                m.result = extract_entry(c, e, m.why, m.note);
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
    unsigned workers = worker_count(chosen, o);
    if (workers <= 1) {
        for (size_t i = 0; i < chosen.size(); ++i) work(i);
    } else {
        // Each member is a self-contained job on the shared archive handle
        // (positioned reads only); results are reported in archive order.
        //
        // Members of one folder sit together in an archive, and creating and
        // renaming files in one folder serialises in the file system. So each
        // thread takes long runs of neighbouring members (two runs per thread
        // leave some room for balancing), handed out in a strided order that
        // keeps the threads in different parts of the archive.
        const size_t run = std::max<size_t>(16, (chosen.size() + 2 * workers - 1) / (2 * workers));
        size_t runs = (chosen.size() + run - 1) / run;
        size_t stride = std::max<size_t>(1, runs / workers);
        std::vector<size_t> order;
        order.reserve(runs);
        for (size_t start = 0; start < stride; ++start)
            for (size_t r = start; r < runs; r += stride) order.push_back(r);
        std::atomic<size_t> next{0};
        auto take_runs = [&] {
            for (size_t k; (k = next.fetch_add(1)) < order.size();) {
                size_t first = order[k] * run;
                size_t last = std::min(first + run, chosen.size());
                for (size_t i = first; i < last; ++i) work(i);
            }
        };
        // This thread works too; threads that cannot be started are done
        // without.
        std::vector<std::thread> pool;
        for (unsigned t = 1; t < workers; ++t) {
            try {
                pool.emplace_back(take_runs);
            } catch (const std::system_error&) {
                break;
            }
        }
        take_runs();
        for (auto& t : pool) t.join();
    }

    Result total = Result::ok;
    size_t done = 0, skipped = 0, failed = 0;
    for (size_t i = 0; i < chosen.size(); ++i) {
        const Entry* e = chosen[i];
        const MemberOutcome& m = outcomes[i];
        if (m.result == Result::ok) {
            // A link inside the destination is left out, and is no failure.
            bool skip = o.action == Action::extract && e->is_symlink;
            ++(skip ? skipped : done);
            const char* verb = o.action == Action::test ? "ok: " : skip ? "skipped: " : "extracted: ";
            report.info(verb + Report::printable(e->name) + (m.note.empty() ? "" : " (" + m.note + ")"));
        } else {
            ++failed;
            report.failure(e->name, m.why);
        }
        common::merge(total, m.result);
    }

    // Folder times last: writing their files changed them.
    if (o.action == Action::extract) {
        for (const Entry* e : chosen) {
            if (!e->is_directory || e->is_symlink) continue;
            common::SafeName safe = common::make_safe_name(e->name);
            if (safe.ok)
                common::set_file_times(common::join_path(o.destination, safe.parts),
                                       {e->created, e->modified, e->accessed});
        }
    }

    std::string summary = std::to_string(done) +
                          (o.action == Action::test ? " members ok" : " members extracted");
    if (skipped > 0) summary += ", " + std::to_string(skipped) + " skipped";
    if (failed > 0)
        summary += ", " + std::to_string(failed) + " failed (" + common::describe(total) + ")";
    if (failed > 0 || !o.quiet) report.always(summary);
    return finish(total, "");
}

Outcome run_command(std::string_view line)
{
    Options o;
    std::string why;
    Result r = parse_command(line, o, why);
    if (r != Result::ok) return Outcome{r, why + "\n"};
    return run(o);
}

int file_count(const std::string& path)
{
    common::FileInfo info = common::stat_path(path);
    if (!info.exists || info.is_directory) return -1;
    std::unique_ptr<common::InputFile> file = common::InputFile::open(path);
    if (!file) return -1;
    Directory dir;
    std::string why;
    if (read_directory(*file, dir, why) != Result::ok) return -1;
    return dir.entries.size() > INT_MAX ? INT_MAX : static_cast<int>(dir.entries.size());
}

} // namespace zip
