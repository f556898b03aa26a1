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
class ChunkWriter {
public:
    ChunkWriter(Sink& sink, size_t chunk, bool background) : sink_(sink)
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

    Sink& sink_;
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

} // namespace

Result check_member(const Entry& e, std::string& why)
{
    if (e.flags & (flag::kStrongEncryption | flag::kMaskedHeaders)) {
        why = "strong encryption is not supported";
        return Result::unsupported;
    }
    if (e.method == 99) {
        why = "AES encryption is not supported";
        return Result::unsupported;
    }
    if (e.flags & flag::kEncrypted) {
        why = "encrypted (password) members are not supported";
        return Result::unsupported;
    }
    if (e.flags & flag::kPatched) {
        why = "patched data is not supported";
        return Result::unsupported;
    }
    if (e.method != method::kStored && e.method != method::kDeflate &&
        e.method != method::kDeflate64 && e.method != method::kBzip2) {
        const char* name = method_name(e.method);
        why = std::string("compression method ") + std::to_string(e.method) +
              (name ? std::string(" (") + name + ")" : std::string()) + " is not supported";
        return Result::unsupported;
    }
    if (e.size > kRatioCheckedSize && e.size / max_ratio(e.method) > e.compressed_size) {
        why = "declared size is more than the compression method can produce";
        return Result::limit_exceeded;
    }
    return Result::ok;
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

Result decode_member(common::InputFile& file, const Entry& e, Sink& sink, std::string& why)
{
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
    uint64_t data_start = e.local_offset + kLocalHeaderSize + get16(h + 26) + get16(h + 28);
    if (data_start > e.data_limit || e.compressed_size > e.data_limit - data_start) {
        why = "member data overlaps another member or the directory";
        return Result::limit_exceeded;
    }

    std::vector<uint8_t> input(static_cast<size_t>(std::min<uint64_t>(kInputChunk, e.compressed_size)));
    uint64_t position = data_start;
    uint64_t left = e.compressed_size;
    uint32_t crc = 0;
    uint64_t produced = 0;

    if (e.method == method::kStored) {
        if (e.compressed_size != e.size) {
            why = "stored member's sizes disagree";
            return Result::data_error;
        }
        std::vector<uint8_t> chunk(static_cast<size_t>(std::min<uint64_t>(kOutputChunk, left)));
        while (left > 0) {
            size_t want = static_cast<size_t>(std::min<uint64_t>(chunk.size(), left));
            int64_t got = file.read_at(position, chunk.data(), want);
            if (got != static_cast<int64_t>(want)) {
                why = got < 0 ? "read error" : "member data truncated";
                return Result::data_error;
            }
            crc = update_crc(crc, chunk.data(), want);
            if (!sink.write(chunk.data(), want)) {
                why = "write failed";
                return Result::write_error;
            }
            position += want;
            left -= want;
        }
        produced = e.size;
    } else if (e.method == method::kDeflate64 || e.method == method::kBzip2) {
        bool truncated = false;
        PullBytes pull = [&](uint8_t* buffer, size_t n) -> int64_t {
            size_t want = static_cast<size_t>(std::min<uint64_t>(n, left));
            if (want == 0) return 0;
            int64_t got = file.read_at(position, buffer, want);
            if (got != static_cast<int64_t>(want)) {
                truncated = got >= 0;
                return -1;
            }
            position += want;
            left -= want;
            return got;
        };
        bool sink_failed = false;
        PushBytes push = [&](const uint8_t* data, size_t n) {
            crc = update_crc(crc, data, n);
            sink_failed = !sink.write(data, n);
            return !sink_failed;
        };
        Inflate64Status status = Inflate64Status::ok;
        if (e.method == method::kDeflate64) {
            status = inflate64(pull, push, e.size, produced);
        } else {
            switch (bunzip2(pull, push, e.size, produced)) {
            case Bunzip2Status::ok: status = Inflate64Status::ok; break;
            case Bunzip2Status::corrupt: status = Inflate64Status::corrupt; break;
            case Bunzip2Status::randomised:
                why = "randomised bzip2 blocks are not supported";
                return Result::data_error;
            case Bunzip2Status::truncated: status = Inflate64Status::truncated; break;
            case Bunzip2Status::too_long: status = Inflate64Status::too_long; break;
            case Bunzip2Status::read_error: status = Inflate64Status::read_error; break;
            case Bunzip2Status::write_error: status = Inflate64Status::write_error; break;
            case Bunzip2Status::no_memory: why = "out of memory"; return Result::internal;
            }
        }
        switch (status) {
        case Inflate64Status::ok: break;
        case Inflate64Status::corrupt: why = "compressed data corrupt"; return Result::data_error;
        case Inflate64Status::truncated: why = "compressed data truncated"; return Result::data_error;
        case Inflate64Status::too_long: why = "data runs past the declared size"; return Result::data_error;
        case Inflate64Status::read_error:
            why = truncated ? "member data truncated" : "read error";
            return Result::data_error;
        case Inflate64Status::write_error: why = "write failed"; return Result::write_error;
        }
        if (produced != e.size) {
            why = "data is shorter than the declared size";
            return Result::data_error;
        }
    } else {
        InflateStream s;
        if (inflateInit2(&s.z, -15) != Z_OK) {
            why = "out of memory";
            return Result::internal;
        }
        s.ready = true;
        // One spare byte past the declared size shows a stream that lies.
        size_t chunk = static_cast<size_t>(std::min<uint64_t>(kOutputChunk, e.size + 1));
        ChunkWriter writer(sink, chunk, e.size >= kBackgroundWriteSize);
        bool ended = false;
        while (!ended) {
            if (s.z.avail_in == 0 && left > 0) {
                size_t want = static_cast<size_t>(std::min<uint64_t>(input.size(), left));
                int64_t got = file.read_at(position, input.data(), want);
                if (got != static_cast<int64_t>(want)) {
                    why = got < 0 ? "read error" : "member data truncated";
                    return Result::data_error;
                }
                position += want;
                left -= want;
                s.z.next_in = input.data();
                s.z.avail_in = static_cast<uInt>(want);
            }
            uint8_t* output = writer.buffer();
            uint64_t room = std::min<uint64_t>(chunk, e.size + 1 - produced);
            s.z.next_out = output;
            s.z.avail_out = static_cast<uInt>(room);
            int rc = inflate(&s.z, Z_NO_FLUSH);
            size_t made = static_cast<size_t>(room - s.z.avail_out);
            if (rc == Z_MEM_ERROR) {
                why = "out of memory";
                return Result::internal;
            }
            if (rc != Z_OK && rc != Z_STREAM_END && !(rc == Z_BUF_ERROR && made > 0)) {
                why = rc == Z_BUF_ERROR ? "compressed data truncated" : "compressed data corrupt";
                return Result::data_error;
            }
            if (produced + made > e.size) {
                why = "data runs past the declared size";
                return Result::data_error;
            }
            if (!writer.submit(output, made)) {
                why = "write failed";
                return Result::write_error;
            }
            produced += made;
            if (rc == Z_STREAM_END) ended = true;
            else if (made == 0 && s.z.avail_in == 0 && left == 0) {
                why = "compressed data truncated";
                return Result::data_error;
            }
        }
        if (!writer.finish(crc)) {
            why = "write failed";
            return Result::write_error;
        }
        if (produced != e.size) {
            why = "data is shorter than the declared size";
            return Result::data_error;
        }
    }
    if (crc != e.crc) {
        why = "CRC-32 mismatch";
        return Result::data_error;
    }
    return Result::ok;
}

} // namespace zip
