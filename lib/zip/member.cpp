// Member decoding through fixed buffers: memory stays the same whatever the
// sizes an archive declares.
#include "zip/member.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <zlib.h>

#include "zip/bytes.h"
#include "zip/bzip2.h"
#include "zip/deflate64.h"
#include "zip/decrypt.h"

namespace zip {

using common::Result;

namespace {

constexpr size_t kInputChunk = 256 * 1024;
constexpr size_t kOutputChunk = 1024 * 1024;

const char* method_name(uint16_t m)
{
    switch (m) {
    case 1: return "shrink";
    case 2: case 3: case 4: case 5: return "reduce";
    case 6: return "implode";
    case 9: return "deflate64";
    case 12: return "bzip2";
    case 14: return "LZMA";
    case 93: return "Zstandard";
    case 95: return "XZ";
    case 96: return "JPEG";
    case 97: return "WavPack";
    case 98: return "PPMd";
    case 99: return "AES encryption";
    default: return nullptr;
    }
}

uint32_t update_crc(uint32_t crc, const uint8_t* data, size_t n)
{
    while (n > 0) {
        uInt step = static_cast<uInt>(std::min<size_t>(n, 1u << 30));
        crc = static_cast<uint32_t>(crc32(crc, data, step));
        data += step;
        n -= step;
    }
    return crc;
}

// Takes decoded chunks, keeps their CRC-32 and hands them to the sink. For
// a large member this runs on a thread of its own, so that inflating the
// next chunk overlaps with checksumming and writing the last one.
class ChunkWriter final : public common::ByteSink {
public:
    ChunkWriter(common::ByteSink& sink, size_t chunk, bool background) : sink_(sink)
    {
        size_t count = background ? 3 : 1;
        for (size_t i = 0; i < count; ++i) {
            buffers_.emplace_back(chunk);
            free_.push_back(buffers_.back().data());
        }
        if (background) {
            try {
                thread_ = std::thread([this] { drain(); });
            } catch (const std::system_error&) {
                // Without a second thread the chunks are written in turn.
            }
        }
    }

    ~ChunkWriter()
    {
        abort();
        stop();
    }

    uint8_t* buffer()
    {
        std::unique_lock<std::mutex> hold(lock_);
        ready_.wait(hold, [&] { return !free_.empty(); });
        uint8_t* b = free_.front();
        free_.pop_front();
        return b;
    }

    // Returns false once a write has failed.
    bool submit(uint8_t* data, size_t n)
    {
        if (!thread_.joinable()) {
            crc_ = update_crc(crc_, data, n);
            failed_ = failed_ || !sink_.write(data, n);
            free_.push_back(data);
            return !failed_;
        }
        std::lock_guard<std::mutex> hold(lock_);
        full_.push_back({data, n});
        ready_.notify_all();
        return !failed_;
    }

    // Without a thread of its own: checksums and writes the bytes at once.
    bool write(const uint8_t* data, size_t n) override
    {
        crc_ = update_crc(crc_, data, n);
        failed_ = failed_ || !sink_.write(data, n);
        return !failed_;
    }

    // Waits until every chunk is written; false when a write failed.
    bool finish(uint32_t& crc)
    {
        stop();
        crc = crc_;
        return !failed_;
    }

    // On an early return the queued chunks are dropped, not written.
    void abort()
    {
        std::lock_guard<std::mutex> hold(lock_);
        aborting_ = true;
    }

private:
    struct Chunk {
        uint8_t* data;
        size_t size;
    };

    void drain()
    {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            ready_.wait(hold, [&] { return !full_.empty() || stopping_; });
            if (full_.empty()) return;
            Chunk c = full_.front();
            full_.pop_front();
            bool skip = failed_ || aborting_;
            hold.unlock();
            bool ok = true;
            if (!skip) {
                crc_ = update_crc(crc_, c.data, c.size);
                ok = sink_.write(c.data, c.size);
            }
            hold.lock();
            if (!ok) failed_ = true;
            free_.push_back(c.data);
            ready_.notify_all();
        }
    }

    void stop()
    {
        if (!thread_.joinable()) return;
        {
            std::lock_guard<std::mutex> hold(lock_);
            stopping_ = true;
            ready_.notify_all();
        }
        thread_.join();
    }

    common::ByteSink& sink_;
    std::vector<std::vector<uint8_t>> buffers_;
    std::deque<uint8_t*> free_;
    std::deque<Chunk> full_;
    std::mutex lock_;
    std::condition_variable ready_;
    std::thread thread_;
    uint32_t crc_ = 0;
    bool failed_ = false;
    bool stopping_ = false;
    bool aborting_ = false;
};

// Members from this size on are written by a ChunkWriter thread.
constexpr uint64_t kBackgroundWriteSize = 8u << 20;

struct InflateStream {
    z_stream z{};
    bool ready = false;
    ~InflateStream() { if (ready) inflateEnd(&z); }
};

constexpr uint16_t kAesMethod = 99;

struct MethodRow;
const MethodRow* find_method(uint16_t m);

// The method's part of check_member: also asked of AES's inner method.
Result check_method(const Entry& e, uint16_t m, std::string& why)
{
    if (!find_method(m)) {
        const char* name = method_name(m);
        why = std::string("compression method ") + std::to_string(m) +
              (name ? std::string(" (") + name + ")" : std::string()) + " is not supported";
        return Result::unsupported;
    }
    if (e.size > kRatioCheckedSize && e.size / max_ratio(m) > e.compressed_size) {
        why = "declared size is more than the compression method can produce";
        return Result::limit_exceeded;
    }
    return Result::ok;
}

} // namespace

Result check_member(const Entry& e, std::string& why)
{
    if (e.flags & (flag::kStrongEncryption | flag::kMaskedHeaders)) {
        why = "strong encryption is not supported";
        return Result::unsupported;
    }
    if (e.method == kAesMethod && !(e.flags & flag::kEncrypted)) {
        why = "AES method without the encryption flag";
        return Result::unsupported;
    }
    if (e.flags & flag::kPatched) {
        why = "patched data is not supported";
        return Result::unsupported;
    }
    // AES's real method is in the local header's extra field.
    if (e.method == kAesMethod) return Result::ok;
    return check_method(e, e.method, why);
}

uint64_t max_ratio(uint16_t m)
{
    switch (m) {
    case method::kDeflate: return 258 * 8 / 2 + 1;
    case method::kDeflate64: return 65538 * 8 / 18 + 1;
    // A bzip2 block holds at most 900,000 bytes before the final run-length
    // stage, which turns each 5 of them (4 equal bytes and a count of 255)
    // into 259: at most 180,000 * 259 + 4 bytes out. The block can take no
    // fewer than 173 bits: magic 48, CRC 32, randomised flag 1, origPtr 24,
    // bitmap 16 + 16, table count 3, selector count 15, one selector 1,
    // two tables of a 5-bit start and 3 one-bit lengths 16, end symbol 1.
    case method::kBzip2: return (180000ull * 259 + 4) * 8 / 173 + 1;
    default: return 1;
    }
}

namespace {

// The first two stages: the member's stored bytes in order from the file,
// through the decryption stage when there is one.
class Source final : public common::ByteSource {
public:
    Source(common::InputFile& file, uint64_t position, uint64_t size, Decryption* decryption)
        : file_(file), position_(position), left_(size), decryption_(decryption)
    {
    }

    // Up to n bytes, 0 at the end; -1 on a failure, which why() names.
    int64_t read(uint8_t* buffer, size_t n) override
    {
        size_t want = static_cast<size_t>(std::min<uint64_t>(n, left_));
        if (want == 0) return 0;
        int64_t got = file_.read_at(position_, buffer, want);
        if (got != static_cast<int64_t>(want)) {
            why_ = got < 0 ? "read error" : "member data truncated";
            failed_ = true;
            return -1;
        }
        if (decryption_ && !decryption_->decrypt(buffer, want)) {
            why_ = "decryption failed";
            failed_ = true;
            return -1;
        }
        position_ += want;
        left_ -= want;
        return got;
    }

    uint64_t left() const { return left_; }
    uint64_t position() const { return position_; }
    bool failed() const { return failed_; }
    const char* why() const { return why_; }

private:
    common::InputFile& file_;
    uint64_t position_;
    uint64_t left_;
    Decryption* decryption_;
    const char* why_ = "read error";
    bool failed_ = false;
};

// What a decoder stage made; the CRC and the size are checked after.
struct Decoded {
    uint64_t produced = 0;
    uint32_t crc = 0;
};

// Stages 3 and 4 for one method: the decoder from the source into the CRC
// stage (ChunkWriter), which hands the bytes on to the sink.
using DecoderStage = DecodeStatus (*)(Source& source, common::ByteSink& sink, uint64_t size, Decoded& d);

DecodeStatus decode_stored(Source& source, common::ByteSink& sink, uint64_t size, Decoded& d)
{
    // Reading and checksumming cost so little here that a thread for the
    // writes costs more than it saves.
    size_t chunk = static_cast<size_t>(std::max<uint64_t>(1, std::min<uint64_t>(kOutputChunk, size)));
    ChunkWriter writer(sink, chunk, false);
    while (source.left() > 0) {
        uint8_t* buffer = writer.buffer();
        int64_t got = source.read(buffer, chunk);
        if (got < 0) return DecodeStatus::truncated;
        if (!writer.submit(buffer, static_cast<size_t>(got))) return DecodeStatus::write_error;
        d.produced += static_cast<uint64_t>(got);
    }
    return writer.finish(d.crc) ? DecodeStatus::ok : DecodeStatus::write_error;
}

// zlib inflates straight into the CRC stage's buffers, which a thread of
// their own checksums and writes for a large member.
DecodeStatus decode_deflate(Source& source, common::ByteSink& sink, uint64_t size, Decoded& d)
{
    InflateStream s;
    if (inflateInit2(&s.z, -15) != Z_OK) return DecodeStatus::no_memory;
    s.ready = true;
    std::vector<uint8_t> input(static_cast<size_t>(std::min<uint64_t>(kInputChunk, std::max<uint64_t>(1, source.left()))));
    // One spare byte past the declared size shows a stream that lies.
    size_t chunk = static_cast<size_t>(std::min<uint64_t>(kOutputChunk, size + 1));
    ChunkWriter writer(sink, chunk, size >= kBackgroundWriteSize);
    bool ended = false;
    while (!ended) {
        if (s.z.avail_in == 0 && source.left() > 0) {
            int64_t got = source.read(input.data(), input.size());
            if (got < 0) return DecodeStatus::truncated;
            s.z.next_in = input.data();
            s.z.avail_in = static_cast<uInt>(got);
        }
        uint8_t* output = writer.buffer();
        uint64_t room = std::min<uint64_t>(chunk, size + 1 - d.produced);
        s.z.next_out = output;
        s.z.avail_out = static_cast<uInt>(room);
        int rc = inflate(&s.z, Z_NO_FLUSH);
        size_t made = static_cast<size_t>(room - s.z.avail_out);
        if (rc == Z_MEM_ERROR) return DecodeStatus::no_memory;
        if (rc != Z_OK && rc != Z_STREAM_END && !(rc == Z_BUF_ERROR && made > 0))
            return rc == Z_BUF_ERROR ? DecodeStatus::truncated : DecodeStatus::corrupt;
        if (d.produced + made > size) return DecodeStatus::too_long;
        if (!writer.submit(output, made)) return DecodeStatus::write_error;
        d.produced += made;
        if (rc == Z_STREAM_END) ended = true;
        else if (made == 0 && s.z.avail_in == 0 && source.left() == 0)
            return DecodeStatus::truncated;
    }
    return writer.finish(d.crc) ? DecodeStatus::ok : DecodeStatus::write_error;
}

// A MethodDecoder (deflate64, bzip2) pulls its input and pushes its output
// itself, through a CRC stage without buffers of its own.
template <MethodDecoder decode>
DecodeStatus decode_pulled(Source& source, common::ByteSink& sink, uint64_t size, Decoded& d)
{
    ChunkWriter writer(sink, 0, false);
    DecodeStatus status = decode(source, writer, size, d.produced);
    if (status == DecodeStatus::ok) writer.finish(d.crc);
    return status;
}

// The methods this library decodes, each with its stage and what it says of
// a variant it does not read.
struct MethodRow {
    uint16_t id;
    DecoderStage decode;
    const char* unsupported;
};

constexpr MethodRow kMethods[] = {
    {method::kStored, decode_stored, nullptr},
    {method::kDeflate, decode_deflate, nullptr},
    {method::kDeflate64, decode_pulled<inflate64>, nullptr},
    {method::kBzip2, decode_pulled<bunzip2>, "randomised bzip2 blocks are not supported"},
};

const MethodRow* find_method(uint16_t m)
{
    for (const MethodRow& row : kMethods)
        if (row.id == m) return &row;
    return nullptr;
}

// The status as the member's result; a source that failed says why itself.
Result decode_failure(DecodeStatus status, const MethodRow& row, const Source& source, std::string& why)
{
    switch (status) {
    case DecodeStatus::ok: return Result::ok;
    case DecodeStatus::corrupt: why = "compressed data corrupt"; return Result::data_error;
    case DecodeStatus::unsupported: why = row.unsupported ? row.unsupported : "unsupported data"; return Result::data_error;
    case DecodeStatus::truncated:
        why = source.failed() ? source.why() : "compressed data truncated";
        return Result::data_error;
    case DecodeStatus::too_long: why = "data runs past the declared size"; return Result::data_error;
    case DecodeStatus::write_error: why = "write failed"; return Result::write_error;
    case DecodeStatus::no_memory: why = "out of memory"; return Result::internal;
    }
    why = "internal error";
    return Result::internal;
}

// The AES extra field 0x9901 of a local header.
struct AesField {
    bool found = false;
    int version = 0;    // 1 = AE-1, 2 = AE-2
    int strength = 0;   // 1, 2, 3
    uint16_t method = 0;
};

AesField find_aes_field(const std::vector<uint8_t>& extra)
{
    AesField f;
    size_t i = 0;
    while (i + 4 <= extra.size()) {
        uint16_t id = get16(extra.data() + i);
        uint16_t n = get16(extra.data() + i + 2);
        if (i + 4 + n > extra.size()) break;
        const uint8_t* d = extra.data() + i + 4;
        if (id == 0x9901 && n >= 7 && d[2] == 'A' && d[3] == 'E') {
            f.found = true;
            f.version = get16(d);
            f.strength = d[4];
            f.method = get16(d + 5);
            break;
        }
        i += 4 + n;
    }
    return f;
}

} // namespace

Result decode_member(common::InputFile& file, const Entry& e, common::ByteSink& sink, std::string& why,
                     const Password* password, PasswordUse* use)
{
    PasswordUse unused;
    PasswordUse& used = use ? *use : unused;
    used = PasswordUse::none;
    Result check = check_member(e, why);
    if (check != Result::ok) return check;

    uint8_t h[kLocalHeaderSize];
    if (file.read_at(e.local_offset, h, sizeof h) != static_cast<int64_t>(sizeof h) ||
        get32(h) != kLocalHeaderSig) {
        why = "local header missing";
        return Result::data_error;
    }
    if (get16(h + 8) != e.method) {
        why = "local header disagrees with the central directory";
        return Result::data_error;
    }
    // The local name and extra lengths give the data position; they often
    // differ from the central ones.
    const uint16_t name_length = get16(h + 26), extra_length = get16(h + 28);
    uint64_t data_start = e.local_offset + kLocalHeaderSize + name_length + extra_length;
    if (data_start > e.data_limit || e.compressed_size > e.data_limit - data_start) {
        why = "member data overlaps another member or the directory";
        return Result::limit_exceeded;
    }

    // Stage 2: the decryption, and what it takes from the stored bytes.
    uint16_t m = e.method;
    bool check_crc = true;
    uint64_t position = data_start, stored = e.compressed_size;
    ZipCrypto zip_crypto;
    std::unique_ptr<WinZipAes> aes;
    Decryption* decryption = nullptr;
    if (needs_password(e)) {
        if (!password) {
            why = "encrypted member: no password given";
            return Result::unsupported;
        }
        if (e.method == kAesMethod) {
            std::vector<uint8_t> extra(extra_length);
            if (extra_length &&
                file.read_at(e.local_offset + kLocalHeaderSize + name_length, extra.data(), extra_length) !=
                    extra_length) {
                why = "local header truncated";
                return Result::data_error;
            }
            AesField f = find_aes_field(extra);
            if (!f.found || WinZipAes::salt_size(f.strength) == 0 || (f.version != 1 && f.version != 2)) {
                why = "AES encryption field missing or unknown";
                return Result::unsupported;
            }
            check = check_method(e, f.method, why);
            if (check != Result::ok) return check;
            m = f.method;
            check_crc = f.version == 1;
            size_t salt = WinZipAes::salt_size(f.strength);
            if (stored < salt + WinZipAes::kVerifierSize + WinZipAes::kCodeSize) {
                why = "AES member too short";
                return Result::data_error;
            }
            uint8_t head[16 + WinZipAes::kVerifierSize];
            if (file.read_at(position, head, salt + WinZipAes::kVerifierSize) !=
                static_cast<int64_t>(salt + WinZipAes::kVerifierSize)) {
                why = "member data truncated";
                return Result::data_error;
            }
            aes = std::make_unique<WinZipAes>();
            bool verified = false;
            uint64_t stream = stored - salt - WinZipAes::kVerifierSize - WinZipAes::kCodeSize;
            if (!aes->open(password->utf8, f.strength, head, head + salt, stream, verified)) {
                why = "AES key derivation failed";
                return Result::internal;
            }
            if (!verified) {
                used = PasswordUse::rejected;
                why = "wrong password";
                return Result::unsupported;
            }
            position += salt + WinZipAes::kVerifierSize;
            stored -= salt + WinZipAes::kVerifierSize + WinZipAes::kCodeSize;
            decryption = aes.get();
        } else {
            if (stored < ZipCrypto::kHeaderSize) {
                why = "encrypted member too short";
                return Result::data_error;
            }
            uint8_t head[ZipCrypto::kHeaderSize];
            if (file.read_at(position, head, sizeof head) != static_cast<int64_t>(sizeof head)) {
                why = "member data truncated";
                return Result::data_error;
            }
            // The check byte: the CRC's high byte, or with a data descriptor
            // the local DOS time's (see decrypt.h).
            uint8_t by_crc = static_cast<uint8_t>(e.crc >> 24);
            int by_time = (e.flags & flag::kDataDescriptor) ? get16(h + 10) >> 8 : -1;
            bool open = (!password->cp932.empty() && zip_crypto.open(password->cp932, head, by_crc, by_time)) ||
                        zip_crypto.open(password->utf8, head, by_crc, by_time);
            if (!open) {
                used = PasswordUse::rejected;
                why = "wrong password";
                return Result::unsupported;
            }
            position += ZipCrypto::kHeaderSize;
            stored -= ZipCrypto::kHeaderSize;
            decryption = &zip_crypto;
        }
        used = PasswordUse::accepted;
    }
    if (m == method::kStored && stored != e.size) {
        why = "stored member's sizes disagree";
        return Result::data_error;
    }

    // Stages 1 to 5: source, decryption, decoder, CRC, sink.
    const MethodRow& row = *find_method(m);
    Source source(file, position, stored, decryption);
    Decoded d;
    DecodeStatus status = row.decode(source, sink, e.size, d);
    if (status != DecodeStatus::ok) return decode_failure(status, row, source, why);
    if (d.produced != e.size) {
        why = "data is shorter than the declared size";
        return Result::data_error;
    }
    if (aes) {
        uint8_t code[WinZipAes::kCodeSize];
        if (file.read_at(source.position(), code, sizeof code) != static_cast<int64_t>(sizeof code)) {
            why = "member data truncated";
            return Result::data_error;
        }
        if (!aes->authentic(code)) {
            why = "authentication code mismatch (wrong password or damaged data)";
            return Result::data_error;
        }
    }
    if (check_crc && d.crc != e.crc) {
        why = "CRC-32 mismatch";
        return Result::data_error;
    }
    return Result::ok;
}

} // namespace zip
