// Adding files to an archive: the existing archive is walked and checked
// first, then a new archive is written through a temporary file beside it
// (kept members copied raw, new members encoded) and put in its place only
// when complete: a pack that fails or is killed leaves no archive, or the
// old one as it was.
//
// The member header holds the packed size, which is known only at the end, so
// the header is written first and rewritten in place afterwards, while the
// encoder's output streams straight into the temporary archive. Encoding
// stops as soon as the output would reach the original size; such a member
// is stored instead, written over what was packed.
#include "lha/add.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "common/fileio.h"
#include "lha/encoder.h"
#include "lha/header_write.h"
#include "lha/reader.h"

namespace lha {

namespace {

using common::Result;

constexpr size_t kIoBlock = 256 * 1024;   // each read is a system call (a wineserver round trip under Wine)

// The new archive as it is written, with the offset of the next byte.
class ArchiveOut {
public:
    explicit ArchiveOut(std::unique_ptr<common::OutputFile> file) : file_(std::move(file)) {}
    bool write(const void* data, size_t n)
    {
        if (!file_->write(data, n)) return false;
        position_ += n;
        return true;
    }
    // Back to an earlier offset (to rewrite what follows it), or forward
    // again to the end of what was written.
    bool seek(uint64_t offset)
    {
        if (!file_->seek(offset)) return false;
        position_ = offset;
        return true;
    }
    uint64_t position() const { return position_; }
    bool commit() { return file_->commit(); }
    bool disk_full() const { return file_->disk_full(); }

private:
    std::unique_ptr<common::OutputFile> file_;
    uint64_t position_ = 0;
};

// The encoder's output, straight into the archive behind the member's
// header. Refuses the byte that would make it as large as the file.
class MemberSink final : public ByteSink {
public:
    MemberSink(ArchiveOut& out, uint64_t give_up_at) : out_(out), give_up_at_(give_up_at) {}

    bool write(const uint8_t* data, size_t n) override
    {
        if (size_ + n >= give_up_at_) return false;
        if (!out_.write(data, n)) {
            failed_ = true;
            return false;
        }
        size_ += n;
        return true;
    }

    bool failed() const { return failed_; }
    uint64_t size() const { return size_; }

private:
    ArchiveOut& out_;
    uint64_t give_up_at_;
    uint64_t size_ = 0;
    bool failed_ = false;
};

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_absolute(const std::string& p)
{
    if (!p.empty() && is_separator(p[0])) return true;
    return p.size() >= 2 && p[1] == ':' &&
           ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}

// The path a file is stored under, '/'-separated; empty when there is no
// file name at all.
std::string stored_path(const std::string& file)
{
    std::vector<std::string> parts;
    std::string part;
    bool dot_dot = false;
    auto end_part = [&]() {
        if (part == "..") dot_dot = true;
        if (!part.empty() && part != ".") parts.push_back(part);
        part.clear();
    };
    for (char c : file) {
        if (is_separator(c)) end_part();
        else part += c;
    }
    end_part();
    if (parts.empty() || file.empty() || is_separator(file.back())) return {};
    if (is_absolute(file) || dot_dot) return parts.back();
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
    return out;
}

bool same_member_name(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (is_separator(x) && is_separator(y)) continue;
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

Method method_for(int m)
{
    switch (m) {
    case 5: return Method::lh5;
    case 6: return Method::lh6;
    case 7: return Method::lh7;
    default: return Method::unknown;
    }
}

struct NewFile {
    std::string source;   // as given
    std::string name;     // stored path
    bool written = false;
};

class Adder {
public:
    Adder(const AddOptions& o, std::string& report, common::JobEvents& events)
        : o_(o), report_(report), ev_(events)
    {
    }

    Result run();

private:
    Result fail(Result r, const std::string& text)
    {
        report_ += text + "\n";
        return r;
    }
    // A write to the new archive failed: for want of space, or otherwise.
    Result write_failed()
    {
        if (out_->disk_full()) return fail(Result::disk_full, o_.archive + ": disk full");
        return fail(Result::write_error, o_.archive + ": write error");
    }
    Result copy_range(Source& src, uint64_t from, uint64_t to);
    Result add_member(NewFile& f);
    Result encode_member(NewFile& f, common::InputFile& in);
    Result stored_member(common::InputFile& in, NewMember& m);

    const AddOptions& o_;
    std::string& report_;
    common::JobEvents& ev_;
    std::unique_ptr<ArchiveOut> out_;
    std::unique_ptr<uint8_t[]> buf_{new uint8_t[kIoBlock]};
};

Result Adder::copy_range(Source& src, uint64_t from, uint64_t to)
{
    while (from < to) {
        if (ev_.cancel_requested()) return fail(Result::cancelled, "cancelled");
        size_t n = static_cast<size_t>(std::min<uint64_t>(to - from, kIoBlock));
        int64_t got = src.read_at(from, buf_.get(), n);
        if (got != static_cast<int64_t>(n)) return fail(Result::cannot_open, o_.archive + ": read error");
        if (!out_->write(buf_.get(), n)) return write_failed();
        from += n;
    }
    return Result::ok;
}

Result Adder::run()
{
    if (o_.files.empty()) return fail(Result::bad_command, "no file to add");
    const Method method = method_for(o_.method);
    if (method == Method::unknown) return fail(Result::bad_command, "method must be 5, 6 or 7");
    if (o_.header_level < 0 || o_.header_level > 2)
        return fail(Result::bad_command, "header level must be 0, 1 or 2");
    if (o_.archive.empty()) return fail(Result::bad_command, "no archive named");

    // The files: each must be a readable regular file and not the archive.
    // A later file with the same stored name wins.
    std::vector<NewFile> files;
    for (const auto& path : o_.files) {
        std::string name = stored_path(path);
        if (name.empty()) return fail(Result::cannot_open, path + ": not a file name");
        common::FileInfo fi = common::stat_path(path);
        if (!fi.exists) return fail(Result::cannot_open, path + ": cannot open");
        if (fi.is_directory) return fail(Result::cannot_open, path + ": is a folder");
        if (common::same_file(o_.archive, path))
            return fail(Result::same_file, path + ": is the archive itself");
        if (!common::InputFile::open(path)) return fail(Result::cannot_open, path + ": cannot open");
        files.erase(std::remove_if(files.begin(), files.end(),
                                   [&](const NewFile& f) { return same_member_name(f.name, name); }),
                    files.end());
        files.push_back({path, name});
    }
    uint64_t total = 0;
    for (const auto& f : files) total += common::stat_path(f.source).size;
    ev_.job_started(total, files.size());

    // The existing archive, if any, must be intact before anything is written.
    common::FileInfo ai = common::stat_path(o_.archive);
    std::unique_ptr<Source> src;
    std::vector<MemberHeader> members;
    uint64_t start = 0;
    if (ai.exists) {
        if (ai.is_directory) return fail(Result::cannot_open, o_.archive + ": is a folder");
        src = open_file_source(o_.archive);
        if (!src) return fail(Result::cannot_open, o_.archive + ": cannot open");
        Reader reader(*src);
        Result r = reader.open();
        if (r == Result::ok) r = read_all_headers(reader, members);
        if (r == Result::cannot_open) return fail(r, o_.archive + ": read error");
        if (r != Result::ok)
            return fail(Result::not_archive, o_.archive + ": not an intact LHA archive; left unchanged");
        start = reader.archive_offset();
    }

    auto file = common::OutputFile::create(o_.archive);
    if (!file) return fail(Result::write_error, o_.archive + ": cannot create");
    out_ = std::make_unique<ArchiveOut>(std::move(file));

    // Whatever precedes the first member (a self-extractor stub) stays.
    Result r = Result::ok;
    if (src) r = copy_range(*src, 0, start);
    uint64_t copied_to = start;
    for (const auto& m : members) {
        if (r != Result::ok) return r;
        const uint64_t member_end = m.data_offset + m.compressed_size;
        auto same = std::find_if(files.begin(), files.end(),
                                 [&](const NewFile& f) { return same_member_name(f.name, m.path); });
        if (same == files.end()) {
            r = copy_range(*src, copied_to, member_end);
        } else if (!same->written) {
            r = add_member(*same);
            same->written = true;
        }
        // else: a second old member of that name; the new one replaces both.
        copied_to = member_end;
    }
    for (auto& f : files) {
        if (r != Result::ok) return r;
        if (!f.written) r = add_member(f);
        f.written = true;
    }
    if (r != Result::ok) return r;
    const uint8_t end_marker = 0;
    if (!out_->write(&end_marker, 1)) return write_failed();
    src.reset();
    if (!out_->commit()) {
        if (out_->disk_full()) return fail(Result::disk_full, o_.archive + ": disk full");
        return fail(Result::write_error, o_.archive + ": cannot replace");
    }
    return Result::ok;
}

// Copies the file unchanged (-lh0-), checking that it still has the size and
// CRC seen while encoding.
Result Adder::stored_member(common::InputFile& in, NewMember& m)
{
    std::vector<uint8_t> header;
    std::string why;
    m.method_id = "-lh0-";
    m.compressed_size = m.original_size;
    Result r = build_header(m, header, why);
    if (r != Result::ok) return fail(r, m.path + ": " + why);
    if (!out_->write(header.data(), header.size())) return write_failed();
    if (!in.seek(0)) return fail(Result::cannot_open, m.path + ": read error");
    uint16_t crc = 0;
    uint64_t left = m.original_size;
    while (left > 0) {
        int64_t got = in.read(buf_.get(), static_cast<size_t>(std::min<uint64_t>(left, kIoBlock)));
        if (got < 0) return fail(Result::cannot_open, m.path + ": read error");
        if (got == 0) break;
        crc = crc16(crc, buf_.get(), static_cast<size_t>(got));
        if (!out_->write(buf_.get(), static_cast<size_t>(got))) return write_failed();
        left -= static_cast<uint64_t>(got);
    }
    if (left != 0 || crc != m.crc) return fail(Result::data_error, m.path + ": changed while being read");
    return Result::ok;
}

Result Adder::add_member(NewFile& f)
{
    auto in = common::InputFile::open(f.source);
    if (!in) {
        ev_.member_started(f.name, 0);
        ev_.member_finished(f.name, Result::cannot_open, common::Reason::cannot_read, "cannot open");
        return fail(Result::cannot_open, f.source + ": cannot open");
    }
    ev_.member_started(f.name, in->size());
    Result r = encode_member(f, *in);
    common::Reason reason = r == Result::ok          ? common::Reason::none
                            : r == Result::cancelled ? common::Reason::cancelled
                            : r == Result::cannot_open || r == Result::data_error ? common::Reason::cannot_read
                            : r == Result::disk_full   ? common::Reason::disk_full
                            : r == Result::write_error ? common::Reason::access_denied
                                                       : common::Reason::other;
    ev_.member_finished(f.name, r, reason, "");
    return r;
}

Result Adder::encode_member(NewFile& f, common::InputFile& file)
{
    common::InputFile* in = &file;

    NewMember m;
    m.path = f.name;
    m.level = o_.header_level;
    if (auto t = common::get_file_times(f.source)) m.times = *t;
#ifndef _WIN32
    // Off Windows only the modification time is kept, as LHA tools there
    // do: the birth time some file systems report cannot be set back on
    // extraction, and would cost each header the 27-byte Windows times record.
    m.times.created = 0;
    m.times.accessed = 0;
#endif
    m.attributes = static_cast<uint8_t>(0x20 | (common::is_read_only(f.source) ? 0x01 : 0x00));

    const Method method = method_for(o_.method);
    const uint64_t expected = in->size();
    const uint64_t member_start = out_->position();
    MemberSink sink(*out_, expected);
    EncodeOptions eo;
    eo.max_compression = o_.max_compression;
    eo.size_hint = expected;
    auto enc = expected > 0 ? Encoder::create(method, sink, eo) : nullptr;

    // The header goes first with the packed size still unknown; it is
    // rewritten in place once the data is out. Its length does not depend
    // on that size: a packed member is smaller than the file, so the file's
    // size alone decides whether 64-bit sizes (0x42) are needed.
    m.method_id = method_id(method);
    m.original_size = expected;
    std::vector<uint8_t> header;
    std::string why;
    if (enc) {
        Result r = build_header(m, header, why);
        if (r != Result::ok) return fail(r, f.source + ": " + why);
        if (!out_->write(header.data(), header.size())) return write_failed();
    }

    // One pass: CRC and size of the file, and its encoding while that still
    // promises to be smaller.
    uint16_t crc = 0;
    uint64_t size = 0;
    bool encoding = enc != nullptr;
    for (;;) {
        if (ev_.cancel_requested()) return fail(Result::cancelled, "cancelled");
        int64_t got = in->read(buf_.get(), kIoBlock);
        if (got < 0) return fail(Result::cannot_open, f.source + ": read error");
        if (got == 0) break;
        ev_.bytes_done(static_cast<uint64_t>(got));
        crc = crc16(crc, buf_.get(), static_cast<size_t>(got));
        size += static_cast<uint64_t>(got);
        if (encoding && !enc->write(buf_.get(), static_cast<size_t>(got))) encoding = false;
    }
    if (encoding && !enc->finish()) encoding = false;
    if (sink.failed()) return write_failed();
    m.crc = crc;
    m.original_size = size;

    if (!encoding || size != expected || sink.size() >= size) {
        // Whatever was packed is overwritten (or cut off at the end).
        if (!out_->seek(member_start)) return write_failed();
        Result r = stored_member(*in, m);
        if (r == Result::ok)
            report_ += f.name + ": " + std::to_string(size) + " bytes stored (-lh0-)\n";
        return r;
    }
    m.compressed_size = sink.size();
    const size_t placeholder_size = header.size();
    Result r = build_header(m, header, why);
    if (r != Result::ok) return fail(r, f.source + ": " + why);
    if (header.size() != placeholder_size) return fail(Result::internal, f.source + ": header length changed");
    const uint64_t member_end = out_->position();
    if (!out_->seek(member_start) || !out_->write(header.data(), header.size()) || !out_->seek(member_end))
        return write_failed();
    report_ += f.name + ": " + std::to_string(size) + " -> " + std::to_string(sink.size()) + " bytes (" +
               m.method_id + ")\n";
    return Result::ok;
}

} // namespace

Result add_to_archive(const AddOptions& options, std::string& report)
{
    try {
        common::JobEvents quiet;
        Adder adder(options, report, options.events ? *options.events : quiet);
        return adder.run();
    } catch (const std::bad_alloc&) {
        report += "out of memory\n";
        return Result::internal;
    }
}

} // namespace lha
