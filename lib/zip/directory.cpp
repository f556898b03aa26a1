// End-record search, Zip64 records and the central-directory walk.
#include "zip/directory.h"

#include <algorithm>
#include <ctime>
#include <numeric>
#include <optional>

#include <zlib.h>

#include "common/fileio.h"
#include "common/text.h"
#include "zip/bytes.h"

namespace zip {

using common::Result;

namespace {

constexpr uint64_t kTicksPerSecond = 10000000;
constexpr uint64_t kUnixEpochSeconds = 11644473600;   // 1601-01-01 to 1970-01-01

uint64_t unix_to_filetime(int64_t seconds)
{
    int64_t since_1601 = seconds + static_cast<int64_t>(kUnixEpochSeconds);
    if (since_1601 <= 0) return 0;
    return static_cast<uint64_t>(since_1601) * kTicksPerSecond;
}

bool read_exact(common::InputFile& file, uint64_t offset, void* buffer, size_t n)
{
    return file.read_at(offset, buffer, n) == static_cast<int64_t>(n);
}

// Reads the central directory sequentially through one fixed buffer.
class DirectoryReader {
public:
    DirectoryReader(common::InputFile& file, uint64_t start, uint64_t length)
        : file_(file), position_(start), remaining_(length), buffer_(kChunk) {}

    // Copies n bytes out; false when the directory ends first or a read fails.
    bool take(void* out, size_t n)
    {
        auto* dst = static_cast<uint8_t*>(out);
        while (n > 0) {
            if (head_ == tail_ && !refill()) return false;
            size_t step = std::min(n, tail_ - head_);
            std::memcpy(dst, buffer_.data() + head_, step);
            head_ += step;
            dst += step;
            n -= step;
        }
        return true;
    }

    bool take(std::string& out, size_t n)
    {
        out.resize(n);
        return n == 0 || take(out.data(), n);
    }

    bool failed() const { return failed_; }

private:
    static constexpr size_t kChunk = 256 * 1024;

    bool refill()
    {
        if (remaining_ == 0) return false;
        size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, remaining_));
        int64_t got = file_.read_at(position_, buffer_.data(), want);
        if (got <= 0) {
            failed_ = got < 0;
            return false;
        }
        head_ = 0;
        tail_ = static_cast<size_t>(got);
        position_ += tail_;
        remaining_ -= tail_;
        return true;
    }

    common::InputFile& file_;
    uint64_t position_;
    uint64_t remaining_;
    std::vector<uint8_t> buffer_;
    size_t head_ = 0;
    size_t tail_ = 0;
    bool failed_ = false;
};

struct EndRecord {
    uint64_t entries = 0;
    uint64_t directory_size = 0;
    uint64_t directory_offset = 0;   // as stored (relative to the ZIP data)
    uint64_t record_position = 0;    // where the record that gave the values sits
};

// The Zip64 end record named by the locator exactly 20 bytes before the
// classic end record. The locator is never searched for: names can hold its
// signature.
std::optional<EndRecord> read_zip64_end(common::InputFile& file, uint64_t end_position)
{
    if (end_position < kZip64LocatorSize + kZip64EndSize) return std::nullopt;
    uint8_t loc[kZip64LocatorSize];
    uint64_t loc_position = end_position - kZip64LocatorSize;
    if (!read_exact(file, loc_position, loc, sizeof loc)) return std::nullopt;
    if (get32(loc) != kZip64LocatorSig) return std::nullopt;
    uint64_t stated = get64(loc + 8);

    // The record is normally right before the locator; with a prefix the
    // stated offset is short by the prefix length, so try both places.
    uint64_t candidates[2] = {stated, loc_position - kZip64EndSize};
    for (uint64_t at : candidates) {
        if (at > loc_position - kZip64EndSize) continue;
        uint8_t rec[kZip64EndSize];
        if (!read_exact(file, at, rec, sizeof rec)) continue;
        if (get32(rec) != kZip64EndSig) continue;
        if (get64(rec + 4) < kZip64EndSize - 12) continue;
        EndRecord r;
        r.entries = get64(rec + 32);
        r.directory_size = get64(rec + 40);
        r.directory_offset = get64(rec + 48);
        r.record_position = at;
        return r;
    }
    return std::nullopt;
}

// Whether the directory an end record describes is where it says: the
// shift (prefix length) it implies is sane and the first header is there.
bool directory_fits(common::InputFile& file, const EndRecord& r, uint64_t& shift)
{
    if (r.directory_size > r.record_position ||
        r.directory_offset > r.record_position - r.directory_size)
        return false;
    shift = r.record_position - r.directory_size - r.directory_offset;
    if (r.entries == 0) return r.directory_size == 0;
    auto directory_at = [&](uint64_t at) {
        uint8_t sig[4];
        return read_exact(file, at, sig, 4) && get32(sig) == kCentralHeaderSig;
    };
    if (directory_at(r.directory_offset + shift)) return true;
    // Bytes between the directory and the end record (a signature record,
    // padding) also look like a prefix; the offsets as stored may be right.
    if (shift != 0 && directory_at(r.directory_offset)) {
        shift = 0;
        return true;
    }
    return false;
}

// Checks one candidate end record at pos; fills the directory's location.
// When a Zip64 end record is present the directory ends where it starts, so
// its values are tried first; the classic ones serve when they need no
// Zip64 and the Zip64 record is absent or does not fit (a name can mimic the
// locator).
bool accept_end(common::InputFile& file, const uint8_t* rec, uint64_t pos,
                uint64_t file_size, EndRecord& out, uint64_t& shift)
{
    uint16_t comment_length = get16(rec + 20);
    if (pos + kEndSize + comment_length > file_size) return false;

    EndRecord classic;
    classic.entries = get16(rec + 10);
    classic.directory_size = get32(rec + 12);
    classic.directory_offset = get32(rec + 16);
    classic.record_position = pos;
    bool needs_zip64 = get16(rec + 8) == 0xFFFF || classic.entries == 0xFFFF ||
                       classic.directory_size == 0xFFFFFFFF ||
                       classic.directory_offset == 0xFFFFFFFF;
    if (auto z = read_zip64_end(file, pos)) {
        if (directory_fits(file, *z, shift)) {
            out = *z;
            return true;
        }
    }
    if (needs_zip64 || !directory_fits(file, classic, shift)) return false;
    out = classic;
    return true;
}

// The Zip64 field of a central extra: only the fields whose classic value
// is all ones are there, in this order. zip64_ok is false when one is
// missing.
void apply_zip64(Entry& e, const std::string& extra, bool size_full, bool csize_full,
                 bool offset_full, bool& zip64_ok)
{
    zip64_ok = !(size_full || csize_full || offset_full);
    if (zip64_ok) return;
    for_each_extra(extra, [&](uint16_t id, const uint8_t* d, size_t n) {
        if (id != 0x0001 || zip64_ok) return;
        size_t at = 0;
        bool ok = true;
        auto take = [&](uint64_t& field) {
            if (at + 8 > n) { ok = false; return; }
            field = get64(d + at);
            at += 8;
        };
        if (size_full) take(e.size);
        if (csize_full && ok) take(e.compressed_size);
        if (offset_full && ok) take(e.local_offset);
        zip64_ok = ok;
    });
}

} // namespace

void apply_times(Entry& e, const std::string& extra)
{
    uint64_t ntfs_mtime = 0, ntfs_atime = 0, ntfs_ctime = 0;
    bool have_unix_mtime = false;
    int64_t unix_mtime = 0;
    for_each_extra(extra, [&](uint16_t id, const uint8_t* d, size_t n) {
        if (id == 0x000A && n >= 4) {
            size_t at = 4;
            while (at + 4 <= n) {
                uint16_t tag = get16(d + at);
                uint16_t size = get16(d + at + 2);
                if (at + 4 + size > n) break;
                if (tag == 1 && size >= 24) {
                    ntfs_mtime = get64(d + at + 4);
                    ntfs_atime = get64(d + at + 12);
                    ntfs_ctime = get64(d + at + 20);
                }
                at += 4 + size;
            }
        } else if (id == 0x5455 && n >= 5 && (d[0] & 1)) {
            have_unix_mtime = true;
            unix_mtime = static_cast<int32_t>(get32(d + 1));
        }
    });
    // A stored time no file can carry counts as not stored.
    auto keep = [&e](uint64_t t) {
        if (common::file_time_fits(t)) return t;
        e.time_dropped = true;
        return uint64_t(0);
    };
    ntfs_mtime = keep(ntfs_mtime);
    ntfs_atime = keep(ntfs_atime);
    ntfs_ctime = keep(ntfs_ctime);
    if (ntfs_mtime != 0) {
        e.modified = ntfs_mtime;
        e.accessed = ntfs_atime;
        e.created = ntfs_ctime;
    } else if (have_unix_mtime) {
        e.modified = unix_to_filetime(unix_mtime);
    } else {
        e.modified = dos_to_filetime(e.dos_date, e.dos_time);
    }
}

uint64_t dos_to_filetime(uint16_t dos_date, uint16_t dos_time)
{
    std::tm t{};
    t.tm_year = 80 + (dos_date >> 9);
    t.tm_mon = ((dos_date >> 5) & 15) - 1;
    t.tm_mday = dos_date & 31;
    t.tm_hour = dos_time >> 11;
    t.tm_min = (dos_time >> 5) & 63;
    t.tm_sec = (dos_time & 31) * 2;
    t.tm_isdst = -1;
    if (t.tm_mon < 0 || t.tm_mon > 11 || t.tm_mday < 1 || t.tm_hour > 23 ||
        t.tm_min > 59 || t.tm_sec > 59)
        return 0;
    std::time_t seconds = std::mktime(&t);
    if (seconds == static_cast<std::time_t>(-1)) return 0;
    return unix_to_filetime(static_cast<int64_t>(seconds));
}

std::string decode_name(const std::string& raw, uint16_t flags, uint8_t host,
                        const std::string& central_extra, NameSource* source)
{
    std::string name;
    NameSource from = NameSource::legacy;
    if ((flags & flag::kUtf8) && common::is_valid_utf8(raw)) {
        name = raw;
        from = NameSource::utf8_flag;
    } else {
        bool found = false;
        for_each_extra(central_extra, [&](uint16_t id, const uint8_t* d, size_t n) {
            if (found || id != 0x7075 || n < 5 || d[0] != 1) return;
            uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(raw.data()),
                              static_cast<uInt>(raw.size()));
            std::string text(reinterpret_cast<const char*>(d + 5), n - 5);
            if (get32(d + 1) == static_cast<uint32_t>(crc) && !text.empty() &&
                common::is_valid_utf8(text)) {
                name = std::move(text);
                from = NameSource::unicode_extra;
                found = true;
            }
        });
        if (!found) {
            // Unix and macOS tools write UTF-8 and often skip the flag.
            bool unix_host = host == 3 || host == 19;
            if (unix_host && common::is_valid_utf8(raw)) {
                name = raw;
                from = NameSource::utf8_unix;
            } else {
                name = common::decode_legacy_name(raw);
                from = NameSource::legacy;
            }
        }
    }
    // '\' becomes '/' only after decoding: in CP932 0x5C can be a trail byte.
    std::replace(name.begin(), name.end(), '\\', '/');
    if (source) *source = from;
    return name;
}

Result read_directory(common::InputFile& file, Directory& out, std::string& why, bool* cut_short)
{
    out = Directory{};
    if (cut_short) *cut_short = false;
    uint64_t file_size = file.size();
    if (file_size < kEndSize) {
        if (cut_short) *cut_short = true;
        why = "too short for a ZIP archive";
        return Result::not_archive;
    }

    // The end record sits in the last 22 + 65535 bytes; scan them backwards
    // and take the last candidate that is consistent.
    uint64_t tail_length = std::min<uint64_t>(file_size, kEndSize + 0xFFFF);
    uint64_t tail_start = file_size - tail_length;
    std::vector<uint8_t> tail(static_cast<size_t>(tail_length));
    if (!read_exact(file, tail_start, tail.data(), tail.size())) {
        why = "read error";
        return Result::cannot_open;
    }
    // A comment may itself hold the signature, and some files carry bytes
    // after the record: first look for a record whose comment ends the file,
    // then for any consistent one.
    EndRecord end;
    uint64_t shift = 0;
    bool found = false;
    bool record_ends_file = false;
    for (int pass = 0; pass < 2 && !found; ++pass) {
        for (size_t i = tail.size() - kEndSize + 1; i-- > 0;) {
            if (tail[i] != 'P' || get32(&tail[i]) != kEndSig) continue;
            bool ends_file = tail_start + i + kEndSize + get16(&tail[i + 20]) == file_size;
            record_ends_file = record_ends_file || ends_file;
            if (pass == 0 && !ends_file) continue;
            if (accept_end(file, &tail[i], tail_start + i, file_size, end, shift)) {
                found = true;
                break;
            }
        }
    }
    if (!found) {
        // A record that ends the file but names no directory is damage to
        // the archive's end; without one the file was cut before its end
        // (or is no ZIP at all).
        if (cut_short) *cut_short = !record_ends_file;
        why = "no end of central directory record";
        return Result::not_archive;
    }
    if (end.entries > kMaxEntries) {
        why = "too many entries";
        return Result::limit_exceeded;
    }
    // Every entry takes at least a fixed header of the directory.
    if (end.entries > end.directory_size / kCentralHeaderSize) {
        why = "central directory too small for its entry count";
        return Result::not_archive;
    }

    out.prefix = shift;
    out.directory_offset = end.directory_offset + shift;
    const uint64_t directory_start = out.directory_offset;
    DirectoryReader reader(file, directory_start, end.directory_size);
    // The count is checked against the directory size, but not trusted
    // further: a large claim grows the vector only as entries are read.
    out.entries.reserve(static_cast<size_t>(std::min<uint64_t>(end.entries, 65536)));
    std::string extra, comment;
    for (uint64_t index = 0; index < end.entries; ++index) {
        uint8_t h[kCentralHeaderSize];
        if (!reader.take(h, sizeof h) || get32(h) != kCentralHeaderSig) {
            why = reader.failed() ? "read error" : "central directory truncated or corrupt";
            return reader.failed() ? Result::cannot_open : Result::not_archive;
        }
        Entry e;
        uint16_t made_by = get16(h + 4);
        e.host = static_cast<uint8_t>(made_by >> 8);
        e.flags = get16(h + 8);
        e.method = get16(h + 10);
        e.dos_time = get16(h + 12);
        e.dos_date = get16(h + 14);
        e.crc = get32(h + 16);
        uint32_t csize32 = get32(h + 20);
        uint32_t size32 = get32(h + 24);
        uint16_t name_length = get16(h + 28);
        uint16_t extra_length = get16(h + 30);
        uint16_t comment_length = get16(h + 32);
        e.external_attributes = get32(h + 38);
        uint32_t offset32 = get32(h + 42);
        e.compressed_size = csize32;
        e.size = size32;
        e.local_offset = offset32;
        if (!reader.take(e.raw_name, name_length) || !reader.take(extra, extra_length) ||
            !reader.take(comment, comment_length)) {
            why = reader.failed() ? "read error" : "central directory truncated";
            return reader.failed() ? Result::cannot_open : Result::not_archive;
        }
        bool zip64_ok = true;
        apply_zip64(e, extra, size32 == 0xFFFFFFFF, csize32 == 0xFFFFFFFF,
                    offset32 == 0xFFFFFFFF, zip64_ok);
        if (!zip64_ok) {
            why = "entry lacks its Zip64 sizes";
            return Result::not_archive;
        }
        apply_times(e, extra);
        e.name = decode_name(e.raw_name, e.flags, e.host, extra, &e.name_source);

        uint16_t unix_mode = static_cast<uint16_t>(e.external_attributes >> 16);
        uint16_t unix_type = unix_mode & 0170000;
        bool dos_like = e.host == 0 || e.host == 10 || e.host == 11 || e.host == 14;
        bool ends_in_separator = !e.name.empty() && e.name.back() == '/';
        // Unix and macOS keep st_mode in the high 16 bits.
        bool unix_like = e.host == 3 || e.host == 19;
        e.is_symlink = unix_like && unix_type == 0120000;
        e.is_directory = !e.is_symlink &&
                         (ends_in_separator || (unix_like && unix_type == 0040000) ||
                          (dos_like && (e.external_attributes & 0x10)));
        // The DOS read-only bit: DOS-like hosts and Info-ZIP on Unix set it.
        e.read_only = !e.is_directory && (e.external_attributes & 0x01);

        if (e.local_offset > UINT64_MAX - shift) {
            why = "local header offset out of range";
            return Result::not_archive;
        }
        e.local_offset += shift;
        // Compared without adding, so an offset near 2^64 cannot wrap.
        if (directory_start < kLocalHeaderSize ||
            e.local_offset > directory_start - kLocalHeaderSize) {
            why = "local header offset out of range";
            return Result::not_archive;
        }
        out.entries.push_back(std::move(e));
    }

    // Each member may use the bytes up to the next local header (in file
    // order) or the central directory. Entries that share or overlap bytes
    // are caught against this limit when their data is read.
    std::vector<size_t> order(out.entries.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return out.entries[a].local_offset < out.entries[b].local_offset;
    });
    for (size_t i = 0; i < order.size(); ++i) {
        uint64_t limit = i + 1 < order.size() ? out.entries[order[i + 1]].local_offset
                                              : directory_start;
        out.entries[order[i]].data_limit = limit;
    }
    return Result::ok;
}

} // namespace zip
