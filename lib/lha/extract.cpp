// Extracting, testing and listing the members of an LHA archive.
//
// Extraction never leaves the destination and never destroys a good file:
// names go through common::make_safe_name, folders are made one component at
// a time refusing links, links stored in the archive are never created, and
// every file is committed only after the whole member decoded to its stored
// CRC-16 (common::Extraction, common/fileio.h).
#include "lha/extract.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <functional>

#include "common/cmdline.h"
#include "common/extraction.h"
#include "common/fileio.h"
#include "common/safepath.h"
#include "common/workers.h"

namespace lha {

namespace {

using common::Result;

// Decodes one member into sink, checking size and CRC-16. Members without
// data (folders, links) decode to nothing.
Result decode_member(Source& src, const MemberHeader& h,
                     const std::function<bool(const uint8_t*, size_t)>& sink, std::string& why,
                     common::Reason& reason)
{
    reason = common::Reason::damaged;
    if (h.is_directory || h.is_symlink) return Result::ok;
    if (h.compressed_size > src.size() - std::min(h.data_offset, src.size())) {
        why = "archive cut short";
        return Result::data_error;
    }
    if (h.method == Method::unknown || h.method == Method::lhd) {
        why = "unsupported method " + h.method_id;
        reason = common::Reason::unsupported;
        return Result::unsupported;
    }
    auto data = open_member_data(src, h);
    auto decoder = Decoder::create(h.method, *data, h.original_size);
    if (!decoder) {
        why = "unsupported method " + h.method_id;
        reason = common::Reason::unsupported;
        return Result::unsupported;
    }
    // The LZ decoders hand out their window itself: no copy on the way to
    // the output file.
    uint16_t crc = 0;
    uint64_t total = 0;
    for (;;) {
        const uint8_t* data = nullptr;
        int64_t n = decoder->next_span(data);
        if (n < 0) {
            why = "corrupt or truncated data";
            return Result::data_error;
        }
        if (n == 0) break;
        crc = crc16(crc, data, static_cast<size_t>(n));
        total += static_cast<uint64_t>(n);
        if (total > h.original_size) {
            why = "more data than the stored size";
            return Result::data_error;
        }
        if (sink && !sink(data, static_cast<size_t>(n))) {
            why = "write failed";
            reason = common::Reason::access_denied;
            return Result::write_error;
        }
    }
    if (total != h.original_size) {
        why = "data ends early";
        return Result::data_error;
    }
    if (crc != h.crc16) {
        char text[64];
        std::snprintf(text, sizeof text, "CRC error (stored %04X, computed %04X)", h.crc16, crc);
        why = text;
        reason = common::Reason::crc_error;
        return Result::data_error;
    }
    return Result::ok;
}

// The reader works on *src, so src is declared first: members are destroyed in reverse order and
// the reader goes before its source.
struct OpenArchive {
    std::unique_ptr<Source> src;
    std::unique_ptr<Reader> reader;
};

// On cannot_open the reader stays null, so callers must return on any result but ok before they
// touch a.reader.
Result open_archive(const std::string& path, OpenArchive& a, std::string& report)
{
    a.src = open_file_source(path);
    if (!a.src) {
        report += "cannot open " + path + "\n";
        return Result::cannot_open;
    }
    a.reader = std::make_unique<Reader>(*a.src);
    Result r = a.reader->open();
    if (r != Result::ok) report += "not an LHA archive: " + path + "\n";
    return r;
}

// Ends the walk: a broken header or a cut-off archive after the members
// already handled is the archive's failure. The events hear of it as of a
// member named after the archive, so that the failure list shows it.
void finish_walk(Reader& reader, Result& total, std::string& report, common::JobEvents& events,
                 const std::string& archive)
{
    // next() returns false both at the proper end and at a broken header; only the status tells
    // the two apart.
    if (reader.status() != Result::ok) {
        report += "archive damaged: " + reader.error() + "\n";
        common::merge(total, reader.status());
        // Without a separator find_last_of returns npos, and npos + 1 wraps to 0, so the whole
        // string is kept; "dir/a.lzh" gives "a.lzh".
        std::string name = archive.substr(archive.find_last_of("/\\") + 1);
        events.member_started(name, 0);
        events.member_finished(name, reader.status(), common::Reason::damaged, reader.error());
    }
}

std::string display_name(const MemberHeader& h)
{
    return h.is_directory ? h.path + "/" : h.path;
}

// Tells the events the job's totals. LHA has no directory, so the headers
// are walked once first, from header to header without the data.
void start_job(Source& src, const std::vector<std::string>& patterns, common::JobEvents& events)
{
    Reader headers(src);
    uint64_t total = 0, count = 0;
    MemberHeader h;
    if (headers.open() == Result::ok)
        while (headers.next(h)) {
            if (common::member_selected(h.path, patterns)) {
                ++count;
                if (!h.is_directory && !h.is_symlink) total += h.original_size;
            }
        }
    events.job_started(total, count);
}

// CRC-16 of a whole file, for comparing an existing file with a member.
uint16_t file_crc16(common::InputFile& f)
{
    std::unique_ptr<uint8_t[]> buf(new uint8_t[64 * 1024]);
    uint16_t crc = 0;
    // Each piece continues the running CRC, so the result does not depend on how the reads split
    // the file. An empty file gives 0.
    for (int64_t n; (n = f.read(buf.get(), 64 * 1024)) > 0;) crc = crc16(crc, buf.get(), static_cast<size_t>(n));
    return crc;
}

common::FileTimes times_of(const MemberHeader& h)
{
    common::FileTimes t;
    t.modified = h.modified_filetime();
    t.created = h.filetime_created;
    // A zero access time means the header has none, and the modification time stands in. The
    // creation time is passed on as it is, zero included.
    t.accessed = h.filetime_accessed ? h.filetime_accessed : t.modified;
    return t;
}

// Keeps a root intact: "/" is protected by the size test, and a drive root such as "C:/" by the
// second one, since "C:" alone would mean the current folder of that drive. "out//" becomes "out".
std::string strip_trailing_separators(std::string s)
{
    while (s.size() > 1 && (s.back() == '/' || s.back() == '\\') &&
           !(s.size() == 3 && s[1] == ':'))
        s.pop_back();
    return s;
}

void print_time(const MemberHeader& h, char* out, size_t n)
{
    // With only a DOS time in the header its fields are printed as stored, with no zone
    // conversion; otherwise the time is shown in UTC.
    if (h.filetime_modified == 0 && !h.has_unix_time) {
        uint32_t d = h.dos_time;
        // Seconds are stored halved and years from 1980. For example 0x58CF63C5 prints as
        // 2024-06-15 12:30:10.
        std::snprintf(out, n, "%04u-%02u-%02u %02u:%02u:%02u", ((d >> 25) & 0x7F) + 1980,
                      (d >> 21) & 0x0F, (d >> 16) & 0x1F, (d >> 11) & 0x1F, (d >> 5) & 0x3F,
                      (d & 0x1F) * 2);
        return;
    }
    // FILETIME ticks to a UTC civil date (days-from-civil inverted).
    int64_t secs = static_cast<int64_t>(h.modified_filetime() / 10000000ULL) - 11644473600LL;
    // Rounds down for times before 1970 too: -1 second gives day -1 and a remainder of 86399,
    // which is 23:59:59. Plain division would give day 0 and a negative time.
    int64_t days = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
    int64_t rem = secs - days * 86400;
    // Moves day 0 from 1970-01-01 to 0000-03-01. Years then start in March, a leap day comes last
    // in its year, and every 400-year era has 146097 days.
    days += 719468;
    int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    int64_t doe = days - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + era * 400;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March, so mp 0 is March and 11 is February. Day 0 of 1970 becomes 719468:
    // era 4, doe 135080, yoe 369, doy 306, mp 10, which is the 1st of January.
    int64_t mp = (5 * doy + 2) / 153;
    int64_t dd = doy - (153 * mp + 2) / 5 + 1;
    int64_t mm = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year that began the calendar year before, so
    // in the example 1969 becomes 1970.
    if (mm <= 2) ++y;
    std::snprintf(out, n, "%04d-%02d-%02d %02d:%02d:%02d", static_cast<int>(y), static_cast<int>(mm),
                  static_cast<int>(dd), static_cast<int>(rem / 3600), static_cast<int>(rem / 60 % 60),
                  static_cast<int>(rem % 60));
}

} // namespace

// Applies the same test to the same path as start_job, so the announced totals cover the members
// the walks then handle.
bool member_selected(const MemberHeader& member, const std::vector<std::string>& patterns)
{
    return common::member_selected(member.path, patterns);
}

Result extract_archive(const ExtractOptions& options, std::string& report)
{
    common::JobEvents quiet;
    common::JobEvents& events = options.events ? *options.events : quiet;
    OpenArchive a;
    Result r = open_archive(options.archive, a, report);
    if (r != Result::ok) return r;

    common::ExtractionSettings settings;
    settings.destination = options.destination.empty() ? std::string(".")
                                                       : strip_trailing_separators(options.destination);
    // LHA has no directory: one walk from header to header, without the
    // data, gives the job's totals, every name for the doubled-folder rule
    // and the members to extract. After a broken header the names that
    // follow are unknown, and the rule does not apply.
    common::DoubledFolder doubled(settings.destination);
    std::vector<MemberHeader> chosen;
    uint64_t total_bytes = 0;
    {
        MemberHeader h;
        while (a.reader->next(h)) {
            doubled.add(h.path, h.is_directory);
            if (!member_selected(h, options.patterns)) continue;
            if (!h.is_directory && !h.is_symlink) total_bytes += h.original_size;
            chosen.push_back(std::move(h));
        }
    }
    const bool all_names = a.reader->status() == Result::ok;
    events.job_started(total_bytes, chosen.size());

    settings.archive = options.archive;
    settings.keep_paths = options.keep_paths;
    settings.overwrite = options.overwrite;
    common::Extraction ex(settings, events);
    if (options.keep_paths && options.drop_doubled_folder) ex.drop_top_folder(doubled.folder(all_names));
    common::MemberOutcome prepared;
    if (!ex.prepare(prepared)) {
        report += prepared.detail + "\n";
        return prepared.result;
    }
    if (!prepared.note.empty()) report += prepared.note + "\n";

    // Members go to the threads of common::for_each_in_runs; each thread
    // reads through a twin of the source (a file source keeps a window of
    // the file, and neighbouring members of a run share its reads).
    // The thread rule compares where the members land: without the
    // folders (e), by the last component alone.
    std::vector<std::string> names;
    names.reserve(chosen.size());
    for (const MemberHeader& h : chosen)
        names.push_back(options.keep_paths ? h.path : h.path.substr(h.path.find_last_of("/\\") + 1));
    const unsigned workers = common::worker_count(names, true);
    std::vector<std::unique_ptr<Source>> sources;
    for (unsigned w = 1; w < workers; ++w) sources.push_back(a.src->twin());

    struct Done {
        Result result = Result::ok;
        std::string lines;   // the member's report lines
    };
    std::vector<Done> done(chosen.size());
    auto work = [&](size_t i, unsigned worker) {
        const MemberHeader& h = chosen[i];
        Done& d = done[i];
        try {
            if (events.cancel_requested()) {
                d.result = Result::cancelled;
                d.lines = display_name(h) + ": cancelled\n";
                return;
            }
            if (h.time_dropped) d.lines += "stored time out of range, not applied: " + h.path + "\n";
            common::MemberFacts m;
            m.name = h.path;
            m.is_directory = h.is_directory;
            m.is_symlink = h.is_symlink;
            m.link_target = h.link_target;
            m.size = h.is_directory || h.is_symlink ? 0 : h.original_size;
            m.times = times_of(h);
            m.read_only = h.read_only();
            // An existing file of the member's size holds it when its CRC-16
            // is the stored one; the member is then still decoded, to check it.
            auto same = [&h](common::InputFile& f) { return file_crc16(f) == h.crc16; };
            auto place = ex.begin(m, same);
            common::MemberOutcome o = common::Extraction::outcome(*place);
            if (place->writing()) {
                std::string why;
                common::Reason reason = common::Reason::none;
                common::MemberSink& sink = place->sink();
                Source& src = worker == 0 ? *a.src : *sources[worker - 1];
                Result mr = decode_member(src, h,
                                          [&sink](const uint8_t* p, size_t n) { return sink.write(p, n); },
                                          why, reason);
                o = ex.finish(*place, mr, reason, why);
            }
            if (!o.note.empty()) d.lines += display_name(h) + ": " + o.note + "\n";
            d.result = o.result;
            if (o.result != Result::ok) d.lines += display_name(h) + ": " + o.detail + "\n";
        } catch (const std::bad_alloc&) {
            d.result = Result::internal;
            d.lines += display_name(h) + ": out of memory\n";
        } catch (...) {
            // Nothing may escape a worker thread.
            d.result = Result::internal;
            d.lines += display_name(h) + ": internal error\n";
        }
    };
    common::for_each_in_runs(chosen.size(), workers, work);

    // The report in archive order. After a cancel only the first cancelled
    // member is named; members other threads finished before it are counted.
    Result total = Result::ok;
    size_t extracted = 0;
    bool cancel_named = false;
    for (const Done& d : done) {
        if (d.result == Result::cancelled) {
            if (cancel_named) continue;
            cancel_named = true;
        }
        report += d.lines;
        if (d.result == Result::ok) ++extracted;
        else common::merge(total, d.result);
    }
    const size_t selected = chosen.size();
    if (total != Result::cancelled) finish_walk(*a.reader, total, report, events, options.archive);
    ex.finish_job();

    if (selected == 0 && !options.patterns.empty()) {
        report += "no member matches\n";
        common::merge(total, Result::no_match);
    }
    report += std::to_string(extracted) + " of " + std::to_string(selected) + " members extracted\n";
    return total;
}

Result test_members(Source& src, const std::vector<std::string>& patterns, std::string& report,
                    common::JobEvents* events, const std::string& archive_name)
{
    common::JobEvents quiet;
    common::JobEvents& ev = events ? *events : quiet;
    Reader reader(src);
    Result r = reader.open();
    if (r != Result::ok) {
        report += "not an LHA archive\n";
        return r;
    }
    start_job(src, patterns, ev);
    Result total = Result::ok;
    size_t selected = 0, good = 0;
    MemberHeader h;
    while (reader.next(h)) {
        if (!member_selected(h, patterns)) continue;
        ++selected;
        common::MemberTest test(ev, h.path, h.is_directory || h.is_symlink ? 0 : h.original_size);
        std::string why;
        common::Reason reason = common::Reason::none;
        common::MemberSink& sink = test.sink();
        Result mr = decode_member(reader.source(), h, [&sink](const uint8_t* d, size_t n) { return sink.write(d, n); },
                                  why, reason);
        common::MemberOutcome o = test.finish(mr, reason, why);
        if (o.result == Result::ok) {
            ++good;
        } else {
            report += h.path + ": " + o.detail + "\n";
            common::merge(total, o.result);
            if (o.result == Result::cancelled) break;
        }
    }
    if (total != Result::cancelled) finish_walk(reader, total, report, ev, archive_name);
    if (selected == 0 && !patterns.empty()) {
        report += "no member matches\n";
        common::merge(total, Result::no_match);
    }
    report += std::to_string(good) + " of " + std::to_string(selected) + " members OK\n";
    return total;
}

Result test_archive(const std::string& archive, const std::vector<std::string>& patterns,
                    std::string& report, common::JobEvents* events)
{
    auto src = open_file_source(archive);
    if (!src) {
        report += "cannot open " + archive + "\n";
        return Result::cannot_open;
    }
    return test_members(*src, patterns, report, events, archive);
}

Result list_archive(const std::string& archive, const std::vector<std::string>& patterns,
                    std::string& report)
{
    OpenArchive a;
    Result r = open_archive(archive, a, report);
    if (r != Result::ok) return r;
    Result total = Result::ok;
    report += "        size       packed method  crc   modified            name\n";
    uint64_t sum_size = 0, sum_packed = 0;
    size_t count = 0;
    MemberHeader h;
    while (a.reader->next(h)) {
        if (!member_selected(h, patterns)) continue;
        ++count;
        // Sums the stored sizes of every selected entry, folders and links included, unlike the
        // totals of start_job.
        sum_size += h.original_size;
        sum_packed += h.compressed_size;
        char when[64];
        print_time(h, when, sizeof when);
        char line[128];
        std::snprintf(line, sizeof line, "%12" PRIu64 " %12" PRIu64 " %s  %04X  %s  ", h.original_size,
                      h.compressed_size, h.method_id.c_str(), h.crc16, when);
        // Only the columns go through the fixed buffer. The name and link target are appended to
        // the string directly, because a long path would be cut off there.
        report += line;
        report += display_name(h);
        if (h.is_symlink) report += " -> " + h.link_target;
        report += "\n";
    }
    // Listing has no listener, but finish_walk is still needed to put a damaged archive into the
    // report and the result.
    common::JobEvents none;
    finish_walk(*a.reader, total, report, none, archive);
    char line[96];
    std::snprintf(line, sizeof line, "%12" PRIu64 " %12" PRIu64 " %zu members\n", sum_size, sum_packed,
                  count);
    report += line;
    // Here a pattern without a match shows only in the result; the report just has its line of
    // zero members.
    if (count == 0 && !patterns.empty()) common::merge(total, Result::no_match);
    return total;
}

} // namespace lha
