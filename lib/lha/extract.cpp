// Extracting, testing and listing the members of an LHA archive.
//
// Extraction never leaves the destination and never destroys a good file:
// names go through common::make_safe_name, folders are made one component at
// a time refusing links, links stored in the archive are never created, and
// every file is written to a temporary beside its target that replaces the
// target only after the whole member decoded to its stored CRC-16. A member
// that does not fit on the disk fails alone (disk_full) and leaves nothing.
#include "lha/extract.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <functional>
#include <set>

#include "common/cmdline.h"
#include "common/fileio.h"
#include "common/safepath.h"

namespace lha {

namespace {

using common::Result;

// Decodes one member into sink, checking size and CRC-16. Members without
// data (folders, links) decode to nothing.
Result decode_member(Reader& reader, const MemberHeader& h,
                     const std::function<bool(const uint8_t*, size_t)>& sink, std::string& why)
{
    if (h.is_directory || h.is_symlink) return Result::ok;
    if (h.compressed_size > reader.source().size() - std::min(h.data_offset, reader.source().size())) {
        why = "archive cut short";
        return Result::data_error;
    }
    if (h.method == Method::unknown || h.method == Method::lhd) {
        why = "unsupported method " + h.method_id;
        return Result::unsupported;
    }
    auto data = reader.open_data(h);
    auto decoder = Decoder::create(h.method, *data, h.original_size);
    if (!decoder) {
        why = "unsupported method " + h.method_id;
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
        return Result::data_error;
    }
    return Result::ok;
}

struct OpenArchive {
    std::unique_ptr<Source> src;
    std::unique_ptr<Reader> reader;
};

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
// already handled is the archive's failure.
void finish_walk(Reader& reader, Result& total, std::string& report)
{
    if (reader.status() != Result::ok) {
        report += "archive damaged: " + reader.error() + "\n";
        common::merge(total, reader.status());
    }
}

std::string display_name(const MemberHeader& h)
{
    return h.is_directory ? h.path + "/" : h.path;
}

enum class DirStatus { ok, link_in_way, failed };

// Makes the folders parts[0..count) below dest, one component at a time, so
// that no component may be a link (which could lead out of the destination).
DirStatus ensure_folders(const std::string& dest, const std::vector<std::string>& parts, size_t count,
                         std::set<std::string>& made)
{
    std::vector<std::string> sub;
    for (size_t i = 0; i < count; ++i) {
        sub.push_back(parts[i]);
        std::string p = common::join_path(dest, sub);
        if (made.count(p)) continue;
        common::FileInfo info = common::stat_path(p);
        if (info.is_symlink) return DirStatus::link_in_way;
        if (info.exists && !info.is_directory) return DirStatus::failed;
        // The destination itself may lie behind links (the user's choice);
        // only the member's own components are refused as links.
        if (!info.exists && !common::make_directories_below(dest, sub, true)) return DirStatus::failed;
        made.insert(p);
    }
    return DirStatus::ok;
}

common::FileTimes times_of(const MemberHeader& h)
{
    common::FileTimes t;
    t.modified = h.modified_filetime();
    t.created = h.filetime_created;
    t.accessed = h.filetime_accessed ? h.filetime_accessed : t.modified;
    return t;
}

std::string strip_trailing_separators(std::string s)
{
    while (s.size() > 1 && (s.back() == '/' || s.back() == '\\') &&
           !(s.size() == 3 && s[1] == ':'))
        s.pop_back();
    return s;
}

void print_time(const MemberHeader& h, char* out, size_t n)
{
    if (h.filetime_modified == 0 && !h.has_unix_time) {
        uint32_t d = h.dos_time;
        std::snprintf(out, n, "%04u-%02u-%02u %02u:%02u:%02u", ((d >> 25) & 0x7F) + 1980,
                      (d >> 21) & 0x0F, (d >> 16) & 0x1F, (d >> 11) & 0x1F, (d >> 5) & 0x3F,
                      (d & 0x1F) * 2);
        return;
    }
    // FILETIME ticks to a UTC civil date (days-from-civil inverted).
    int64_t secs = static_cast<int64_t>(h.modified_filetime() / 10000000ULL) - 11644473600LL;
    int64_t days = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
    int64_t rem = secs - days * 86400;
    days += 719468;
    int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    int64_t doe = days - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + era * 400;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t dd = doy - (153 * mp + 2) / 5 + 1;
    int64_t mm = mp < 10 ? mp + 3 : mp - 9;
    if (mm <= 2) ++y;
    std::snprintf(out, n, "%04d-%02d-%02d %02d:%02d:%02d", static_cast<int>(y), static_cast<int>(mm),
                  static_cast<int>(dd), static_cast<int>(rem / 3600), static_cast<int>(rem / 60 % 60),
                  static_cast<int>(rem % 60));
}

} // namespace

bool member_selected(const MemberHeader& member, const std::vector<std::string>& patterns)
{
    if (patterns.empty()) return true;
    std::string_view base = member.path;
    size_t slash = base.rfind('/');
    if (slash != std::string_view::npos) base = base.substr(slash + 1);
    for (const auto& p : patterns)
        if (common::matches_pattern(member.path, p) || common::matches_pattern(base, p)) return true;
    return false;
}

Result extract_archive(const ExtractOptions& options, std::string& report)
{
    OpenArchive a;
    Result r = open_archive(options.archive, a, report);
    if (r != Result::ok) return r;

    std::string dest = options.destination.empty() ? std::string(".")
                                                   : strip_trailing_separators(options.destination);
    common::FileInfo dinfo = common::stat_path(dest);
    if (dinfo.exists && !dinfo.is_directory) {
        report += "destination is not a folder: " + dest + "\n";
        return Result::write_error;
    }
    if (!dinfo.exists && !common::make_directories(dest, false)) {
        report += "cannot create " + dest + "\n";
        return Result::write_error;
    }

    Result total = Result::ok;
    std::set<std::string> made;
    std::vector<std::pair<std::string, common::FileTimes>> folder_times;
    size_t selected = 0, extracted = 0;
    MemberHeader h;
    auto failed = [&](Result code, const std::string& text) {
        report += text + "\n";
        common::merge(total, code);
    };

    while (a.reader->next(h)) {
        if (!member_selected(h, options.patterns)) continue;
        ++selected;
        common::SafeName safe = common::make_safe_name(h.path);
        if (!safe.ok) {
            failed(Result::unsafe_path, "unsafe name, skipped: " + h.path + " (" + safe.why + ")");
            continue;
        }
        if (safe.was_absolute) report += "absolute name kept inside the destination: " + h.path + "\n";
        std::vector<std::string> parts = safe.parts;

        if (h.is_symlink) {
            if (!common::link_stays_inside(parts, h.link_target))
                failed(Result::unsafe_path, "link leads outside, skipped: " + h.path + " -> " + h.link_target);
            else
                report += "link not created: " + h.path + " -> " + h.link_target + "\n";
            continue;
        }
        if (!options.keep_paths) {
            if (h.is_directory) continue;
            parts = {parts.back()};
        }
        size_t folder_count = h.is_directory ? parts.size() : parts.size() - 1;
        DirStatus ds = ensure_folders(dest, parts, folder_count, made);
        if (ds == DirStatus::link_in_way) {
            failed(Result::unsafe_path, "a link is in the way, skipped: " + h.path);
            continue;
        }
        if (ds == DirStatus::failed) {
            failed(Result::write_error, "cannot create the folder for " + h.path);
            continue;
        }
        std::string target = common::join_path(dest, parts);
        if (h.is_directory) {
            folder_times.emplace_back(target, times_of(h));
            ++extracted;
            continue;
        }

        common::FileInfo info = common::stat_path(target);
        if (info.is_symlink || info.is_directory) {
            failed(Result::write_error, "something else is in the way, kept: " + h.path);
            continue;
        }
        if (info.exists && common::same_file(target, options.archive)) {
            failed(Result::write_error, "would replace the archive being read, kept: " + h.path);
            continue;
        }
        if (info.exists && !options.overwrite) {
            failed(Result::write_error, "exists, kept: " + h.path);
            continue;
        }
        // A member that surely does not fit is refused before any of it is
        // written; the smaller ones after it may still fit.
        if (common::lacks_space(common::join_path(dest, {parts.begin(), parts.end() - 1}),
                                h.original_size)) {
            failed(Result::disk_full, h.path + ": not enough disk space for " +
                                          std::to_string(h.original_size) + " bytes");
            continue;
        }
        auto out = common::OutputFile::create(target);
        if (!out) {
            failed(Result::write_error, "cannot write " + h.path);
            continue;
        }
        std::string why;
        Result mr = decode_member(*a.reader, h,
                                  [&](const uint8_t* d, size_t n) { return out->write(d, n); }, why);
        if (mr == Result::write_error && out->disk_full()) {
            mr = Result::disk_full;
            why = "disk full";
        }
        if (mr != Result::ok) {
            out.reset();   // the temporary goes; an existing file stays as it was
            failed(mr, h.path + ": " + why);
            continue;
        }
        bool was_read_only = info.exists && common::is_read_only(target);
        if (was_read_only) common::set_read_only(target, false);
        if (!out->commit()) {
            if (was_read_only) common::set_read_only(target, true);
            if (out->disk_full())
                failed(Result::disk_full, h.path + ": disk full");
            else
                failed(Result::write_error, "cannot write " + h.path);
            continue;
        }
        out.reset();
        common::set_file_times(target, times_of(h));
        if (h.read_only()) common::set_read_only(target, true);
        ++extracted;
    }
    finish_walk(*a.reader, total, report);
    // Folder times last: writing their files changed them.
    for (auto it = folder_times.rbegin(); it != folder_times.rend(); ++it)
        common::set_file_times(it->first, it->second);

    if (selected == 0 && !options.patterns.empty()) {
        report += "no member matches\n";
        common::merge(total, Result::no_match);
    }
    report += std::to_string(extracted) + " of " + std::to_string(selected) + " members extracted\n";
    return total;
}

Result test_members(Source& src, const std::vector<std::string>& patterns, std::string& report)
{
    Reader reader(src);
    Result r = reader.open();
    if (r != Result::ok) {
        report += "not an LHA archive\n";
        return r;
    }
    Result total = Result::ok;
    size_t selected = 0, good = 0;
    MemberHeader h;
    while (reader.next(h)) {
        if (!member_selected(h, patterns)) continue;
        ++selected;
        std::string why;
        Result mr = decode_member(reader, h, nullptr, why);
        if (mr == Result::ok) {
            ++good;
        } else {
            report += h.path + ": " + why + "\n";
            common::merge(total, mr);
        }
    }
    finish_walk(reader, total, report);
    if (selected == 0 && !patterns.empty()) {
        report += "no member matches\n";
        common::merge(total, Result::no_match);
    }
    report += std::to_string(good) + " of " + std::to_string(selected) + " members OK\n";
    return total;
}

Result test_archive(const std::string& archive, const std::vector<std::string>& patterns,
                    std::string& report)
{
    auto src = open_file_source(archive);
    if (!src) {
        report += "cannot open " + archive + "\n";
        return Result::cannot_open;
    }
    return test_members(*src, patterns, report);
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
        sum_size += h.original_size;
        sum_packed += h.compressed_size;
        char when[64];
        print_time(h, when, sizeof when);
        char line[128];
        std::snprintf(line, sizeof line, "%12" PRIu64 " %12" PRIu64 " %s  %04X  %s  ", h.original_size,
                      h.compressed_size, h.method_id.c_str(), h.crc16, when);
        report += line;
        report += display_name(h);
        if (h.is_symlink) report += " -> " + h.link_target;
        report += "\n";
    }
    finish_walk(*a.reader, total, report);
    char line[96];
    std::snprintf(line, sizeof line, "%12" PRIu64 " %12" PRIu64 " %zu members\n", sum_size, sum_packed,
                  count);
    report += line;
    if (count == 0 && !patterns.empty()) common::merge(total, Result::no_match);
    return total;
}

} // namespace lha
