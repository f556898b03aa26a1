// Walking the members of an LHA archive: locating the first header (also
// behind a self-extractor stub), stepping from header to header, the probe.
#include "lha/reader.h"

#include <algorithm>
#include <cstring>

#include "common/fileio.h"
#include "common/memory_file.h"

namespace lha {

namespace {

// Reads are small (a header is read as 24 bytes and then the rest, member
// data in blocks) and mostly walk forward, so they are served from a window
// of the file read in one call: a system call costs far more than a short
// header, and a chain of empty members is nothing but short headers. Each
// refill reads twice as much as the one before, up to kWindow, so that a
// file that is no archive costs a small read and a long walk soon goes in
// large blocks. Reads as large as kWindow go straight to the file.
class FileSource : public Source {
public:
    explicit FileSource(std::shared_ptr<common::InputFile> f) : file_(std::move(f)), size_(file_->size()) {}
    uint64_t size() const override { return size_; }
    std::unique_ptr<Source> twin() override { return std::unique_ptr<Source>(new FileSource(file_, size_)); }
    int64_t read_at(uint64_t offset, void* buffer, size_t n) override
    {
        if (!in_window(offset, n)) {
            if (offset >= size_) return 0;
            n = static_cast<size_t>(std::min<uint64_t>(n, size_ - offset));
            if (n >= kWindow) return read_direct(offset, buffer, n);
            if (!in_window(offset, n)) {
                if (!fill_window(offset, n)) return -1;
                n = std::min(n, window_length_);
            }
        }
        if (n) std::memcpy(buffer, window_.get() + (offset - window_at_), n);
        return static_cast<int64_t>(n);
    }

private:
    static constexpr size_t kFirstFill = 16 * 1024;
    static constexpr size_t kWindow = 1024 * 1024;

    bool in_window(uint64_t offset, size_t n) const
    {
        return offset >= window_at_ && offset - window_at_ <= window_length_ &&
               n <= window_length_ - (offset - window_at_);
    }

    // Reads at least n bytes from offset (fewer only at the end of the file).
    bool fill_window(uint64_t offset, size_t n)
    {
        size_t want = std::max(n, static_cast<size_t>(std::min<uint64_t>(fill_, size_ - offset)));
        fill_ = std::min(fill_ * 2, kWindow);
        if (want > capacity_) {
            window_.reset(new uint8_t[want]);
            capacity_ = want;
        }
        window_length_ = 0;
        int64_t got = read_direct(offset, window_.get(), want);
        if (got < 0) return false;
        window_at_ = offset;
        window_length_ = static_cast<size_t>(got);
        return true;
    }

    int64_t read_direct(uint64_t offset, void* buffer, size_t n)
    {
        n = static_cast<size_t>(std::min<uint64_t>(n, size_ - offset));
        auto* out = static_cast<uint8_t*>(buffer);
        size_t done = 0;
        while (done < n) {
            int64_t got = file_->read_at(offset + done, out + done, n - done);
            if (got < 0) return -1;
            if (got == 0) break;
            done += static_cast<size_t>(got);
        }
        return static_cast<int64_t>(done);
    }

    FileSource(std::shared_ptr<common::InputFile> f, uint64_t size) : file_(std::move(f)), size_(size) {}

    std::shared_ptr<common::InputFile> file_;   // positioned reads only: shared by twins
    uint64_t size_;
    // The window holds window_length_ bytes of the file from window_at_, in
    // room for capacity_.
    std::unique_ptr<uint8_t[]> window_;
    size_t capacity_ = 0;
    uint64_t window_at_ = 0;
    size_t window_length_ = 0;
    size_t fill_ = kFirstFill;   // what the next refill reads
};

// Exactly one member's compressed bytes.
class MemberData : public ByteSource {
public:
    MemberData(Source& src, uint64_t offset, uint64_t size) : src_(src), pos_(offset), left_(size) {}
    int64_t read(uint8_t* buffer, size_t n) override
    {
        if (left_ == 0) return 0;
        n = static_cast<size_t>(std::min<uint64_t>(n, left_));
        int64_t got = src_.read_at(pos_, buffer, n);
        if (got <= 0) {
            left_ = 0;
            return got;
        }
        pos_ += static_cast<uint64_t>(got);
        left_ -= static_cast<uint64_t>(got);
        return got;
    }

private:
    Source& src_;
    uint64_t pos_;
    uint64_t left_;
};

// Self-extractors put the archive after their stub; DECLHA stubs reach 66 KB.
constexpr size_t kStubSearchLimit = 256 * 1024;

enum class Chain { clean, broken, io_error };

// Walks the chain from offset to its end; clean only when every header is
// valid, every member's data lies inside the file and the chain ends with the
// marker or exactly at the end of the file. Counts the members seen.
Chain walk_whole_chain(Source& src, uint64_t offset, std::vector<uint8_t>& bytes, long& count)
{
    count = 0;
    MemberHeader h;
    std::string why;
    for (;;) {
        HeaderStatus st = read_header(src, offset, h, why, bytes);
        if (st == HeaderStatus::end) return Chain::clean;
        if (st == HeaderStatus::io_error) return Chain::io_error;
        if (st != HeaderStatus::member) return Chain::broken;
        if (h.compressed_size > src.size() - h.data_offset) return Chain::broken;
        if (!(h.level == 0 && h.path.empty())) ++count;
        offset = h.data_offset + h.compressed_size;
    }
}

// The outcome of the chains the stub search has already followed, by the
// offset of each header on them. Chains from different candidates join:
// every header of a chain is a candidate of its own, and members that all end
// at one offset lead their chains into the same header. Knowing where a chain
// was already followed keeps the search linear: each header is read once.
// Two outcomes are kept, the ones that let the search go on: the chain breaks
// (or a read fails), or it ends cleanly without another counted member. A
// chain that ends cleanly with members ends the search.
class ChainMemo {
public:
    enum Outcome : uint8_t { unknown, broken, no_members };

    // The outcome known for a chain from offset; when there is none yet, the
    // chain is taken for broken from now on (set corrects that).
    Outcome visit(uint64_t offset)
    {
        Slot s = slot(offset);
        if (s.page->broken[s.word] & s.mask) return broken;
        if (s.page->no_members[s.word] & s.mask) return no_members;
        s.page->broken[s.word] |= s.mask;
        return unknown;
    }

    bool known(uint64_t offset) const
    {
        size_t page = static_cast<size_t>(offset / kPageOffsets);
        if (page >= pages_.size() || !pages_[page]) return false;
        size_t bit = static_cast<size_t>(offset % kPageOffsets);
        uint64_t mask = uint64_t(1) << (bit % 64);
        return ((pages_[page]->broken[bit / 64] | pages_[page]->no_members[bit / 64]) & mask) != 0;
    }

    void set_no_members(uint64_t offset)
    {
        Slot s = slot(offset);
        s.page->broken[s.word] &= ~s.mask;
        s.page->no_members[s.word] |= s.mask;
    }

private:
    // Two bits per offset, in pages allocated where chains pass.
    static constexpr size_t kPageOffsets = 4096;
    struct Page {
        uint64_t broken[kPageOffsets / 64] = {};
        uint64_t no_members[kPageOffsets / 64] = {};
    };
    struct Slot {
        Page* page;
        size_t word;
        uint64_t mask;
    };

    Slot slot(uint64_t offset)
    {
        size_t page = static_cast<size_t>(offset / kPageOffsets);
        if (page >= pages_.size()) pages_.resize(page + 1);
        if (!pages_[page]) pages_[page] = std::make_unique<Page>();
        size_t bit = static_cast<size_t>(offset % kPageOffsets);
        return {pages_[page].get(), bit / 64, uint64_t(1) << (bit % 64)};
    }

    std::vector<std::unique_ptr<Page>> pages_;
};

// walk_whole_chain for the stub search, with the same result: it stops where
// the chain meets an offset the memo knows, and leaves the outcome in the
// memo for every offset it passed. Each is taken for the start of a broken
// chain as soon as it is reached; those up to the first counted member (kept
// in passed) are corrected when the chain ends cleanly without one, and a
// chain clean with members ends the search, so the rest need no correction.
// Names are decoded only until a member counts: nothing else here depends on
// them. members tells whether one did.
Chain walk_chain_once(Source& src, uint64_t offset, std::vector<uint8_t>& bytes, ChainMemo& memo,
                      std::vector<uint64_t>& passed, bool& members)
{
    const uint64_t size = src.size();
    members = false;
    passed.clear();
    MemberHeader h;
    std::string why;
    for (;;) {
        ChainMemo::Outcome known = memo.visit(offset);
        if (known == ChainMemo::broken) return Chain::broken;
        if (known == ChainMemo::no_members) break;
        if (!members) passed.push_back(offset);
        HeaderFields fields = members ? HeaderFields::layout : HeaderFields::all;
        HeaderStatus st = read_header(src, offset, h, why, bytes, fields);
        if (st == HeaderStatus::end) break;
        if (st == HeaderStatus::io_error) return Chain::io_error;
        if (st != HeaderStatus::member) return Chain::broken;
        if (h.compressed_size > size - h.data_offset) return Chain::broken;
        if (!members) members = !(h.level == 0 && h.path.empty());
        offset = h.data_offset + h.compressed_size;
    }
    if (!members)
        for (uint64_t o : passed) memo.set_no_members(o);
    return Chain::clean;
}

// A header that may start an archive: its own integrity was checked (level
// 0/1 checksum, or the header CRC of levels 2/3) and the method id is of the
// LHA family ("-lh?-", "-lz?-", "-pm?-").
bool self_checked(const MemberHeader& h)
{
    if (h.method_id.size() != 5) return false;
    bool family = (h.method_id[1] == 'l' && (h.method_id[2] == 'h' || h.method_id[2] == 'z')) ||
                  (h.method_id[1] == 'p' && h.method_id[2] == 'm');
    if (!family) return false;
    return h.level <= 1 || h.has_header_crc;
}

} // namespace

std::unique_ptr<Source> open_file_source(const std::string& path)
{
    common::FileInfo info = common::stat_path(path);
    if (!info.exists || info.is_directory) return nullptr;
    auto f = common::InputFile::open(path);
    if (!f) return nullptr;
    return std::make_unique<FileSource>(std::move(f));
}

std::unique_ptr<Source> open_memory_source(const uint8_t* data, size_t size)
{
    return std::make_unique<FileSource>(
        std::make_unique<common::MemoryFile>(std::string_view(reinterpret_cast<const char*>(data), size)));
}

common::Result Reader::open()
{
    using common::Result;
    const uint64_t size = src_.size();
    if (size == 0) return Result::not_archive;

    // An archive proper starts at offset 0. A header that checks itself is
    // enough there (a damaged later member is then the extraction's error);
    // one without any integrity check must lead a whole clean chain.
    MemberHeader h;
    std::string why;
    HeaderStatus st = read_header(src_, 0, h, why, header_bytes_);
    if (st == HeaderStatus::io_error) return Result::cannot_open;
    if (st == HeaderStatus::member) {
        long count = 0;
        Chain chain = self_checked(h) ? Chain::clean : walk_whole_chain(src_, 0, header_bytes_, count);
        if (chain == Chain::io_error) return Result::cannot_open;
        if (chain == Chain::clean && h.data_offset <= size) {
            start_ = pos_ = 0;
            return Result::ok;
        }
    }

    // Behind an executable stub: only for files starting with "MZ", only
    // within the first 256 KiB, and only where a header that checks itself
    // leads a complete, clean chain. Stubs hold header-like strings of their
    // own; those fail the checks and the search goes on.
    uint8_t mz[2];
    if (src_.read_at(0, mz, 2) != 2 || mz[0] != 'M' || mz[1] != 'Z') return Result::not_archive;
    size_t span = static_cast<size_t>(std::min<uint64_t>(size, kStubSearchLimit + 24));
    std::vector<uint8_t> head(span);
    int64_t got = src_.read_at(0, head.data(), span);
    if (got != static_cast<int64_t>(span)) return Result::cannot_open;
    ChainMemo memo;
    std::vector<uint64_t> passed;
    for (size_t i = 1; i + 24 <= span && i <= kStubSearchLimit; ++i) {
        // A ZIP entry before any LHA header makes this a ZIP self-extractor;
        // an .lzh stored inside it belongs to the ZIP.
        if (head[i] == 'P' && head[i + 1] == 'K' && head[i + 2] == 3 && head[i + 3] == 4)
            return Result::not_archive;
        const uint8_t* m = &head[i + 2];
        if (m[0] != '-' || m[4] != '-' || head[i + 20] > 3 || head[i] == 0) continue;
        // A header on a chain already followed leads to no archive either.
        if (memo.known(i)) continue;
        if (read_header(src_, i, h, why, header_bytes_) != HeaderStatus::member || !self_checked(h))
            continue;
        bool members = false;
        if (walk_chain_once(src_, i, header_bytes_, memo, passed, members) == Chain::clean && members) {
            start_ = pos_ = i;
            return Result::ok;
        }
    }
    return Result::not_archive;
}

bool Reader::next(MemberHeader& out)
{
    using common::Result;
    while (!done_) {
        HeaderStatus st = read_header(src_, pos_, out, why_, header_bytes_);
        switch (st) {
        case HeaderStatus::member:
            break;
        case HeaderStatus::end:
            done_ = true;
            return false;
        case HeaderStatus::bad:
            done_ = true;
            status_ = Result::not_archive;
            return false;
        case HeaderStatus::truncated:
            done_ = true;
            status_ = Result::data_error;
            return false;
        case HeaderStatus::io_error:
            done_ = true;
            status_ = Result::cannot_open;
            why_ = "read error";
            return false;
        }
        uint64_t room = src_.size() - out.data_offset;
        if (out.compressed_size > room) {
            // The member's data runs past the end of the file: hand it out
            // (its decoding fails) and stop there.
            done_ = true;
            status_ = Result::data_error;
            why_ = "archive cut short";
            pos_ = src_.size();
        } else {
            pos_ = out.data_offset + out.compressed_size;
        }
        // LHa for UNIX writes level-0 folder entries with an empty name.
        if (out.level == 0 && out.path.empty() && !out.is_symlink) continue;
        return true;
    }
    return false;
}

std::unique_ptr<ByteSource> open_member_data(Source& src, const MemberHeader& member)
{
    uint64_t size = src.size();
    uint64_t start = std::min(member.data_offset, size);
    uint64_t length = std::min(member.compressed_size, size - start);
    return std::make_unique<MemberData>(src, start, length);
}

common::Result read_all_headers(Reader& reader, std::vector<MemberHeader>& out)
{
    MemberHeader h;
    while (reader.next(h)) out.push_back(h);
    return reader.status();
}

long count_members(Source& src)
{
    Reader reader(src);
    if (reader.open() != common::Result::ok) return -1;
    long count = 0;
    MemberHeader h;
    while (reader.next(h)) ++count;
    return count;
}

long count_members(const std::string& path)
{
    auto src = open_file_source(path);
    if (!src) return -1;
    return count_members(*src);
}

} // namespace lha
