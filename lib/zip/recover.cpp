// The walk of the local headers of an archive cut short, and how the end of
// a member with a data descriptor is found.
//
// Format facts used here. A local header is 30 bytes (signature 50 4B 03 04,
// version needed, flags, method, DOS time and date, CRC-32, compressed and
// uncompressed size, name and extra lengths), then the name, the extra field
// and the data. In a local Zip64 field (0x0001) both sizes are present,
// uncompressed first. With flag bit 3 the CRC and sizes follow the data in a
// data descriptor: an optional signature 50 4B 07 08, the CRC-32, then the
// compressed and uncompressed sizes, 4 bytes each, or 8 when the writer
// used Zip64. The local values are then zero or meaningless, so such a
// member's end is known only from its data: a deflate stream ends with its
// final block, a bzip2 stream with its end marker. Stored data has no end of
// its own.
#include "zip/recover.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <zlib.h>

#include "zip/bytes.h"
#include "zip/bzip2.h"
#include "zip/deflate64.h"

namespace zip {

using common::Result;

namespace {

constexpr uint32_t kDescriptorSig = 0x08074b50;
// The highest version a writer can state as needed (APPNOTE 6.3).
constexpr unsigned kMaxVersionNeeded = 63;
constexpr size_t kChunk = 256 * 1024;
// Host "Unix": see the naming note in recover_directory.
constexpr uint8_t kHostUnix = 3;

// Method ids APPNOTE assigns; the others (11, 13, 15, 17, 21-92) are
// reserved and no writer uses them.
bool assigned_method(uint16_t m)
{
    return m <= 10 || m == 12 || m == 14 || m == 16 || (m >= 18 && m <= 20) || (m >= 93 && m <= 99);
}

// The checks on a local header's fixed part that the probe and the walk
// share. b holds the 30 bytes.
bool fixed_part_valid(const uint8_t* b)
{
    return get32(b) == kLocalHeaderSig && (get16(b + 4) & 0xFF) <= kMaxVersionNeeded &&
           assigned_method(get16(b + 8)) && get16(b + 26) != 0;
}

struct LocalHeader {
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t dos_time = 0;
    uint16_t dos_date = 0;
    uint32_t crc = 0;
    uint64_t compressed_size = 0;
    uint64_t size = 0;
    std::string raw_name;
    std::string extra;
    uint64_t data_start = 0;
};

enum class HeaderStatus { ok, cut, broken, read_error };

// Reads the local header at `at`.
HeaderStatus read_local_header(common::InputFile& file, uint64_t at, LocalHeader& h, std::string& why)
{
    const uint64_t file_size = file.size();
    uint8_t b[kLocalHeaderSize];
    if (file_size - at < kLocalHeaderSize) {
        why = "local header cut short";
        return HeaderStatus::cut;
    }
    if (file.read_at(at, b, sizeof b) != static_cast<int64_t>(sizeof b)) {
        why = "read error";
        return HeaderStatus::read_error;
    }
    if (!fixed_part_valid(b)) {
        why = "local header damaged";
        return HeaderStatus::broken;
    }
    h.flags = get16(b + 6);
    h.method = get16(b + 8);
    h.dos_time = get16(b + 10);
    h.dos_date = get16(b + 12);
    h.crc = get32(b + 14);
    uint32_t csize32 = get32(b + 18);
    uint32_t size32 = get32(b + 22);
    size_t name_length = get16(b + 26);
    size_t extra_length = get16(b + 28);
    if (file_size - at - kLocalHeaderSize < name_length + extra_length) {
        why = "local header cut short";
        return HeaderStatus::cut;
    }
    std::string both(name_length + extra_length, '\0');
    if (file.read_at(at + kLocalHeaderSize, both.data(), both.size()) !=
        static_cast<int64_t>(both.size())) {
        why = "read error";
        return HeaderStatus::read_error;
    }
    h.raw_name = both.substr(0, name_length);
    h.extra = both.substr(name_length);
    if (h.raw_name.find('\0') != std::string::npos) {
        why = "local header damaged";
        return HeaderStatus::broken;
    }
    h.compressed_size = csize32;
    h.size = size32;
    if (csize32 == 0xFFFFFFFF || size32 == 0xFFFFFFFF) {
        bool found = false;
        for_each_extra(h.extra, [&](uint16_t id, const uint8_t* d, size_t n) {
            if (id != 0x0001 || found || n < 16) return;
            h.size = get64(d);
            h.compressed_size = get64(d + 8);
            found = true;
        });
        if (!found && !(h.flags & flag::kDataDescriptor)) {
            why = "local header lacks its Zip64 sizes";
            return HeaderStatus::broken;
        }
    }
    h.data_start = at + kLocalHeaderSize + name_length + extra_length;
    return HeaderStatus::ok;
}

struct Descriptor {
    uint32_t crc = 0;
    uint64_t size = 0;
    uint64_t length = 0;   // bytes the descriptor takes
};

// Whether a data descriptor stands at `at` for a member whose data starts at
// data_start: with or without its signature, with 4- or 8-byte sizes. Its
// compressed size must be the bytes from data_start to `at`, and its size
// `size` when that is known. That the descriptor names its own position is
// what makes it one: stray bytes do not do that.
bool descriptor_at(common::InputFile& file, uint64_t at, uint64_t data_start,
                   std::optional<uint64_t> size, Descriptor& d)
{
    uint8_t b[24];
    int64_t got = file.read_at(at, b, sizeof b);
    const uint64_t compressed = at - data_start;
    for (bool signature : {true, false}) {
        for (size_t width : {size_t{8}, size_t{4}}) {
            size_t start = signature ? 4 : 0;
            size_t length = start + 4 + 2 * width;
            if (got < static_cast<int64_t>(length)) continue;
            if (signature && get32(b) != kDescriptorSig) continue;
            const uint8_t* p = b + start + 4;
            uint64_t csize = width == 8 ? get64(p) : get32(p);
            uint64_t usize = width == 8 ? get64(p + 8) : get32(p + 4);
            if (csize != compressed) continue;
            if (size && usize != (width == 8 ? *size : (*size & 0xFFFFFFFFu))) continue;
            d.crc = get32(b + start);
            d.size = size ? *size : usize;
            d.length = length;
            return true;
        }
    }
    return false;
}

enum class ScanStatus { ended, cut, corrupt, read_error, cancelled, no_memory };

// Where a compressed stream ends: somewhere in [first, last] (a decoder may
// have read a few bytes past its last bit), and what it decoded to when
// that is known.
struct Scan {
    ScanStatus status = ScanStatus::ended;
    uint64_t first = 0;
    uint64_t last = 0;
    std::optional<uint64_t> size;
};

// Finds where members' compressed streams end, one after another. The
// buffers and the zlib state are kept from member to member, and reads
// start small and grow, so that an archive of many small members costs
// what their bytes cost.
// A byte source and a byte sink over two callables, for the scan's decoders.
template <typename Read>
class Pulled final : public common::ByteSource {
public:
    explicit Pulled(Read& read) : read_(read) {}
    int64_t read(uint8_t* buffer, size_t n) override { return read_(buffer, n); }

private:
    Read& read_;
};

template <typename Write>
class Pushed final : public common::ByteSink {
public:
    explicit Pushed(Write& write) : write_(write) {}
    bool write(const uint8_t* data, size_t n) override { return write_(data, n); }

private:
    Write& write_;
};

class StreamScanner {
public:
    StreamScanner(common::InputFile& file, const std::function<bool()>& cancelled)
        : file_(file), cancelled_(cancelled) {}
    ~StreamScanner()
    {
        if (zlib_ready_) inflateEnd(&z_);
    }
    StreamScanner(const StreamScanner&) = delete;
    StreamScanner& operator=(const StreamScanner&) = delete;

    Scan scan(uint16_t method, uint64_t data_start)
    {
        if (in_.empty()) in_.resize(kChunk);
        return method == method::kDeflate ? deflate(data_start) : pulled(method, data_start);
    }

private:
    static constexpr size_t kFirstRead = 16 * 1024;

    bool cancelled() const { return cancelled_ && cancelled_(); }

    // Deflate through zlib, output thrown away. zlib gives back the bytes it
    // did not use, so the end is exact.
    Scan deflate(uint64_t data_start)
    {
        Scan scan;
        int rc = zlib_ready_ ? inflateReset(&z_) : inflateInit2(&z_, -15);
        if (rc != Z_OK) {
            scan.status = ScanStatus::no_memory;
            return scan;
        }
        zlib_ready_ = true;
        if (out_.empty()) out_.resize(kChunk);
        const uint64_t file_size = file_.size();
        uint64_t position = data_start;
        uint64_t produced = 0;
        size_t step = kFirstRead;
        z_.avail_in = 0;
        for (;;) {
            if (cancelled()) {
                scan.status = ScanStatus::cancelled;
                return scan;
            }
            if (z_.avail_in == 0) {
                size_t want = static_cast<size_t>(std::min<uint64_t>(step, file_size - position));
                step = std::min(step * 2, kChunk);
                if (want == 0) {
                    scan.status = ScanStatus::cut;
                    return scan;
                }
                int64_t got = file_.read_at(position, in_.data(), want);
                if (got != static_cast<int64_t>(want)) {
                    scan.status = got < 0 ? ScanStatus::read_error : ScanStatus::cut;
                    return scan;
                }
                position += want;
                z_.next_in = in_.data();
                z_.avail_in = static_cast<uInt>(want);
            }
            z_.next_out = out_.data();
            z_.avail_out = static_cast<uInt>(out_.size());
            rc = inflate(&z_, Z_NO_FLUSH);
            produced += out_.size() - z_.avail_out;
            if (rc == Z_STREAM_END) {
                scan.first = scan.last = position - z_.avail_in;
                scan.size = produced;
                return scan;
            }
            if (rc == Z_MEM_ERROR) {
                scan.status = ScanStatus::no_memory;
                return scan;
            }
            if (rc != Z_OK && rc != Z_BUF_ERROR) {
                scan.status = ScanStatus::corrupt;
                return scan;
            }
        }
    }

    // Deflate64 and bzip2 through our decoders, output thrown away. They are
    // handed one byte per pull, so they hold no more input than the bits
    // they are about to look at (fewer than 64): the stream ends within the
    // last few bytes pulled.
    Scan pulled(uint16_t method, uint64_t data_start)
    {
        constexpr uint64_t kLookahead = 8;
        size_t head = 0, tail = 0;
        const uint64_t file_size = file_.size();
        uint64_t position = data_start;
        uint64_t pulled = 0;
        size_t step = kFirstRead;
        bool stopped = false, read_failed = false;
        auto pull = [&](uint8_t* buffer, size_t n) -> int64_t {
            if (n == 0) return 0;
            if (head == tail) {
                if (cancelled()) {
                    stopped = true;
                    return -1;
                }
                size_t want = static_cast<size_t>(std::min<uint64_t>(step, file_size - position));
                step = std::min(step * 2, kChunk);
                if (want == 0) return 0;
                int64_t got = file_.read_at(position, in_.data(), want);
                if (got <= 0) {
                    read_failed = got < 0;
                    return got < 0 ? -1 : 0;
                }
                position += static_cast<uint64_t>(got);
                head = 0;
                tail = static_cast<size_t>(got);
            }
            *buffer = in_[head++];
            ++pulled;
            return 1;
        };
        uint64_t produced = 0;
        auto push = [&](const uint8_t*, size_t n) {
            produced += n;
            stopped = cancelled();
            return !stopped;
        };
        Pulled<decltype(pull)> in(pull);
        Pushed<decltype(push)> out(push);
        Scan scan;
        auto failed = [&](ScanStatus s) {
            scan.status = stopped ? ScanStatus::cancelled : read_failed ? ScanStatus::read_error : s;
            return scan;
        };
        uint64_t ignored = 0;
        if (method == method::kDeflate64) {
            DecodeStatus s = inflate64(in, out, UINT64_MAX, ignored);
            scan.last = data_start + pulled;
            scan.first = scan.last - std::min(pulled, kLookahead);
            if (s == DecodeStatus::ok) {
                scan.size = produced;
                return scan;
            }
            return failed(s == DecodeStatus::corrupt ? ScanStatus::corrupt : ScanStatus::cut);
        }
        // The decoder reads bzip2 streams until its input ends; here a
        // descriptor follows the stream, and the decoder stops, "corrupt",
        // where a next stream's header would start. What it decoded of the
        // last block is not counted then, so the size is left to the
        // descriptor and checked when the member is decoded.
        DecodeStatus s = bunzip2(in, out, UINT64_MAX, ignored);
        scan.last = data_start + pulled;
        scan.first = scan.last - std::min(pulled, kLookahead);
        switch (s) {
        case DecodeStatus::ok:
        case DecodeStatus::corrupt:
        case DecodeStatus::unsupported:
            if (stopped) return failed(ScanStatus::cancelled);
            return scan;
        case DecodeStatus::no_memory: return failed(ScanStatus::no_memory);
        default: return failed(ScanStatus::cut);
        }
    }

    common::InputFile& file_;
    const std::function<bool()>& cancelled_;
    std::vector<uint8_t> in_;
    std::vector<uint8_t> out_;
    z_stream z_{};
    bool zlib_ready_ = false;
};

const char* scan_failure(ScanStatus s)
{
    switch (s) {
    case ScanStatus::cut: return "member data cut short";
    case ScanStatus::corrupt: return "compressed data corrupt";
    case ScanStatus::no_memory: return "out of memory";
    default: return "read error";
    }
}

} // namespace

bool starts_with_local_header(common::InputFile& file)
{
    uint8_t b[kLocalHeaderSize];
    if (file.read_at(0, b, sizeof b) != static_cast<int64_t>(sizeof b) || !fixed_part_valid(b))
        return false;
    std::string name(get16(b + 26), '\0');
    return file.read_at(kLocalHeaderSize, name.data(), name.size()) ==
               static_cast<int64_t>(name.size()) &&
           name.find('\0') == std::string::npos;
}

Result recover_directory(common::InputFile& file, Directory& out, WalkEnd& end,
                         const std::function<bool()>& cancelled)
{
    out = Directory{};
    out.recovered = true;
    end = WalkEnd{};
    const uint64_t file_size = file.size();
    StreamScanner scanner(file, cancelled);
    uint64_t at = 0;
    uint16_t flags = 0;
    auto stop = [&](Result r, const std::string& member, const std::string& why) {
        end.result = r;
        end.member = member;
        end.flags = member.empty() ? 0 : flags;
        end.why = why;
        end.offset = at;
        return Result::ok;
    };
    for (;;) {
        if (cancelled && cancelled()) return Result::cancelled;
        if (at == file_size) return stop(Result::data_error, "", "the file ends before its central directory");
        if (out.entries.size() >= kMaxEntries) return stop(Result::limit_exceeded, "", "too many entries");
        uint8_t sig[4];
        int64_t got = file.read_at(at, sig, sizeof sig);
        if (got < 0) return Result::cannot_open;
        if (got < 4) return stop(Result::data_error, "", "local header cut short");
        if (get32(sig) == kCentralHeaderSig)
            return stop(Result::data_error, "", "central directory cut short");
        if (get32(sig) != kLocalHeaderSig)
            return stop(Result::data_error, "", "no local header where the last member ends");

        LocalHeader h;
        std::string why;
        switch (read_local_header(file, at, h, why)) {
        case HeaderStatus::ok: break;
        case HeaderStatus::read_error: return Result::cannot_open;
        default: return stop(Result::data_error, "", why);
        }
        flags = h.flags;
        Entry e;
        e.raw_name = h.raw_name;
        // A local header does not say which system wrote it. Its name is read
        // as a Unix tool's: the UTF-8 flag, a matching 0x7075 field, then
        // valid UTF-8, then the legacy code pages. CP932 names are hardly
        // ever valid UTF-8 (most of their lead bytes, 0x81-0x9F, are UTF-8
        // continuation bytes).
        e.name = decode_name(h.raw_name, h.flags, kHostUnix, h.extra, &e.name_source);
        e.host = kHostUnix;
        e.flags = h.flags;
        e.method = h.method;
        e.dos_time = h.dos_time;
        e.dos_date = h.dos_date;
        e.crc = h.crc;
        e.compressed_size = h.compressed_size;
        e.size = h.size;
        e.local_offset = at;
        e.is_directory = !e.name.empty() && e.name.back() == '/';
        apply_times(e, h.extra);

        uint64_t next = 0;
        if (!(h.flags & flag::kDataDescriptor)) {
            if (h.data_start > file_size || h.compressed_size > file_size - h.data_start)
                return stop(Result::data_error, e.name, "member data cut short");
            next = h.data_start + h.compressed_size;
        } else if (h.method == method::kStored) {
            // Nothing in stored data shows where it ends. The local sizes are
            // taken when a descriptor right after that many bytes repeats
            // them; a writer that did not know them wrote zeros there.
            Descriptor d;
            bool sized = h.compressed_size != 0 && h.compressed_size == h.size;
            bool fits = h.data_start <= file_size && h.compressed_size <= file_size - h.data_start;
            if (sized && !fits) return stop(Result::data_error, e.name, "member data cut short");
            bool known = fits && h.compressed_size == h.size &&
                         descriptor_at(file, h.data_start + h.compressed_size, h.data_start, h.size, d);
            if (!known && sized && file_size - (h.data_start + h.compressed_size) < 24)
                return stop(Result::data_error, e.name, "data descriptor cut short");
            if (!known)
                return stop(Result::data_error, e.name,
                            "stored with a data descriptor: where its data ends is not recorded");
            e.crc = d.crc;
            next = h.data_start + h.compressed_size + d.length;
        } else if ((h.flags & (flag::kEncrypted | flag::kStrongEncryption | flag::kMaskedHeaders)) ||
                   (h.method != method::kDeflate && h.method != method::kDeflate64 &&
                    h.method != method::kBzip2)) {
            bool encrypted = h.flags & (flag::kEncrypted | flag::kStrongEncryption | flag::kMaskedHeaders);
            return stop(Result::unsupported, e.name,
                        std::string(encrypted ? "encrypted" : "compression method " + std::to_string(h.method)) +
                            ", with a data descriptor: where its data ends is not known");
        } else {
            Scan scan = scanner.scan(h.method, h.data_start);
            if (scan.status == ScanStatus::cancelled) return Result::cancelled;
            if (scan.status == ScanStatus::read_error) return Result::cannot_open;
            if (scan.status != ScanStatus::ended)
                return stop(scan.status == ScanStatus::no_memory ? Result::internal : Result::data_error,
                            e.name, scan_failure(scan.status));
            Descriptor d;
            bool found = false;
            for (uint64_t p = scan.first; p <= scan.last && !found; ++p) {
                found = descriptor_at(file, p, h.data_start, scan.size, d);
                if (found) next = p + d.length;
            }
            if (!found)
                return stop(Result::data_error, e.name,
                            file_size - scan.first < 24 ? "data descriptor cut short"
                                                        : "no data descriptor where its data ends");
            e.crc = d.crc;
            e.compressed_size = next - d.length - h.data_start;
            e.size = d.size;
        }
        e.data_limit = next;
        out.entries.push_back(std::move(e));
        at = next;
    }
}

} // namespace zip
