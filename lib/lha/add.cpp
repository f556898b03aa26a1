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
//
// A folder is walked twice (common::FolderWalk): once listing only, for the
// job's totals and to find the old members the tree replaces, then to pack
// it. Neither walk keeps more than the entries of the folders from the
// folder down to the current one, and the report gets one line per folder
// named, not per member, so a tree of any size packs in bounded memory.
// The small files of a tree (most of a source tree) are read whole and
// encoded into memory by a few worker threads while the walk goes on, and
// written out in the walk's order; at most a fixed number of them are in
// flight, each at most kPieceMax bytes. A larger file is streamed as a file
// named on the command line is.
#include "lha/add.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "common/dirwalk.h"
#include "common/fileio.h"
#include "lha/encode/encoder.h"
#include "lha/header_write.h"
#include "lha/method.h"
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

// The name a member is looked up by among an old archive's: ASCII letters
// in lower case, '/' between folders, no trailing separator (a folder
// entry's path has none).
std::string member_key(const std::string& name)
{
    std::string k = name;
    for (char& c : k) {
        if (c == '\\') c = '/';
        else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    while (!k.empty() && k.back() == '/') k.pop_back();
    return k;
}

// name is prefix itself or lies below it; every name lies below "".
bool under(const std::string& name, const std::string& prefix)
{
    if (prefix.empty()) return true;
    if (name.size() < prefix.size()) return false;
    if (name.size() > prefix.size() && !is_separator(name[prefix.size()])) return false;
    return same_member_name(name.substr(0, prefix.size()), prefix);
}

// The stored name of a folder to pack, the prefix of its members: as for a
// file, trailing separators aside. Empty for a folder that has no name of
// its own in the path (".", "..", "/", "C:\\"): its members are then stored
// without a prefix.
std::string folder_stored_path(std::string path)
{
    while (path.size() > 1 && is_separator(path.back())) path.pop_back();
    if (path.size() == 2 && path[1] == ':') return {};
    std::string name = stored_path(path);
    if (name == ".." || (name.size() > 3 && name.compare(name.size() - 3, 3, "/..") == 0)) return {};
    return name;
}

std::string folder_of(const std::string& path)
{
    size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return ".";
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

std::string last_component(const std::string& path)
{
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The temporaries an OutputFile writes beside its target until commit
// (common/fileio.h): ".himo-<16 hex>.tmp" on POSIX, "~himo<16 hex>.tmp" on
// Windows.
bool looks_like_output_temporary(const std::string& name)
{
    auto hex_then_tmp = [&](size_t from) {
        if (name.size() != from + 16 + 4 || name.compare(from + 16, 4, ".tmp") != 0) return false;
        for (size_t i = from; i < from + 16; ++i)
            if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f'))) return false;
        return true;
    };
    return (name.compare(0, 6, ".himo-") == 0 && hex_then_tmp(6)) ||
           (name.compare(0, 5, "~himo") == 0 && hex_then_tmp(5));
}

Method method_for(int m)
{
    const MethodInfo* row = method_for_switch(m);
    return row ? row->method : Method::unknown;
}


// ---- Pieces: members of a tree encoded away from the walk -----------------

// Files up to this size are read whole and encoded into memory, on a worker
// when there are several processors.
constexpr uint64_t kPieceMax = 256 * 1024;
constexpr unsigned kMaxWorkers = 4;
constexpr size_t kPiecesPerWorker = 4;   // in flight, done or not

struct PieceSettings {
    Method method = Method::lh5;
    int level = 2;
    bool max_compression = false;
};

// One member of a tree on its way to the archive: a folder entry (its
// header built at once) or a small file.
struct Piece {
    std::string name;               // member name
    std::string source;             // the file; empty for a folder entry
    common::FolderEntry entry;      // what the listing told
    bool check_only = false;        // only whether the file opens
    // The outcome.
    Result result = Result::ok;
    std::string detail;             // why it failed
    std::vector<uint8_t> bytes;     // header and data, as they go into the archive
    uint64_t size = 0;              // bytes of the file
    bool done = false;
};

// The encoder's output into memory; refuses the byte that would make it as
// large as the file.
class MemorySink final : public ByteSink {
public:
    MemorySink(std::vector<uint8_t>& out, uint64_t give_up_at) : out_(out), give_up_at_(give_up_at) {}
    bool write(const uint8_t* data, size_t n) override
    {
        if (out_.size() + n >= give_up_at_) return false;
        out_.insert(out_.end(), data, data + n);
        return true;
    }

private:
    std::vector<uint8_t>& out_;
    uint64_t give_up_at_;
};

NewMember member_of(const Piece& p, const PieceSettings& s)
{
    NewMember m;
    m.path = p.name;
    m.level = s.level;
    m.times = p.entry.times;
#ifndef _WIN32
    m.times.created = 0;   // as for a file named (encode_member)
    m.times.accessed = 0;
#endif
    m.attributes = static_cast<uint8_t>(0x20 | (p.entry.read_only ? 0x01 : 0x00));
    return m;
}

// Reads the file whole and encodes it, or stores it (-lh0-) when encoding
// does not make it smaller. Touches nothing but the piece: runs on any thread.
void encode_piece(Piece& p, const PieceSettings& s)
{
    auto in = common::InputFile::open(p.source);
    if (!in) {
        p.result = Result::cannot_open;
        p.detail = "cannot open";
        return;
    }
    if (p.check_only) return;
    std::vector<uint8_t> data(static_cast<size_t>(std::min<uint64_t>(in->size(), kPieceMax)) + 1);
    size_t have = 0;
    for (;;) {
        if (have == data.size()) {
            // Grown since it was listed: read on, up to a bound.
            if (data.size() > 4 * kPieceMax) {
                p.result = Result::data_error;
                p.detail = "changed while being read";
                return;
            }
            data.resize(data.size() * 2);
        }
        int64_t got = in->read(data.data() + have, data.size() - have);
        if (got < 0) {
            p.result = Result::cannot_open;
            p.detail = "read error";
            return;
        }
        if (got == 0) break;
        have += static_cast<size_t>(got);
    }
    data.resize(have);
    in.reset();
    p.size = have;

    NewMember m = member_of(p, s);
    m.crc = crc16(0, data.data(), data.size());
    m.original_size = have;
    std::vector<uint8_t> packed;
    bool encoded = false;
    if (have > 0) {
        packed.reserve(have);
        MemorySink sink(packed, have);
        EncodeOptions eo;
        eo.max_compression = s.max_compression;
        eo.size_hint = have;
        auto enc = Encoder::create(s.method, sink, eo);
        encoded = enc && enc->write(data.data(), data.size()) && enc->finish() && packed.size() < have;
    }
    m.method_id = encoded ? method_id(s.method) : "-lh0-";
    m.compressed_size = encoded ? packed.size() : have;
    p.result = build_header(m, p.bytes, p.detail);
    if (p.result != Result::ok) return;
    const std::vector<uint8_t>& body = encoded ? packed : data;
    p.bytes.insert(p.bytes.end(), body.begin(), body.end());
}

// Workers that encode pieces in the order they are handed in; the oldest
// piece is taken back first, so the archive keeps the walk's order.
class PiecePool {
public:
    PiecePool(unsigned workers, const PieceSettings& s) : settings_(s)
    {
        for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
        limit_ = workers * kPiecesPerWorker;
    }
    ~PiecePool()
    {
        {
            std::lock_guard<std::mutex> lock(m_);
            stop_ = true;
        }
        todo_cv_.notify_all();
        for (auto& t : threads_) t.join();
    }
    bool full() const { return order_.size() >= limit_; }
    bool empty() const { return order_.empty(); }
    void submit(std::unique_ptr<Piece> p)
    {
        std::lock_guard<std::mutex> lock(m_);
        if (!p->done) todo_.push_back(p.get());
        order_.push_back(std::move(p));
        todo_cv_.notify_one();
    }
    // The oldest piece, once it is done.
    std::unique_ptr<Piece> take_oldest()
    {
        std::unique_lock<std::mutex> lock(m_);
        done_cv_.wait(lock, [&] { return order_.front()->done; });
        std::unique_ptr<Piece> p = std::move(order_.front());
        order_.pop_front();
        return p;
    }

private:
    void work()
    {
        std::unique_lock<std::mutex> lock(m_);
        for (;;) {
            todo_cv_.wait(lock, [&] { return stop_ || !todo_.empty(); });
            if (stop_) return;
            Piece* p = todo_.front();
            todo_.pop_front();
            lock.unlock();
            try {
                encode_piece(*p, settings_);   // the walk leaves it alone until done
            } catch (const std::bad_alloc&) {
                p->result = Result::internal;
                p->detail = "out of memory";
            }
            lock.lock();
            p->done = true;
            done_cv_.notify_all();
        }
    }

    const PieceSettings settings_;
    std::mutex m_;
    std::condition_variable todo_cv_, done_cv_;
    std::deque<std::unique_ptr<Piece>> order_;   // every piece in flight, oldest first
    std::deque<Piece*> todo_;                    // those no worker has taken yet
    size_t limit_ = 0;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

unsigned piece_workers()
{
    unsigned cpus = std::thread::hardware_concurrency();
    return cpus <= 1 ? 0 : std::min(kMaxWorkers, cpus);
}

// One file or folder named on the command line.
struct Input {
    std::string source;    // as given
    std::string name;      // stored path; of a folder, the prefix of its members ("" = none)
    bool folder = false;
    bool written = false;
    bool dropped = false;   // a later folder stores a file of this name
};

// Lines of notes and failures in the report: a tree can hold any number of
// links or unreadable files, the report does not.
constexpr size_t kMaxReportLines = 1000;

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
    void note(const std::string& text)
    {
        if (lines_++ < kMaxReportLines) report_ += text + "\n";
    }
    // A write to the new archive failed: for want of space, or otherwise.
    Result write_failed()
    {
        if (out_->disk_full()) return fail(Result::disk_full, o_.archive + ": disk full");
        return fail(Result::write_error, o_.archive + ": write error");
    }
    bool covered_later(size_t index, const std::string& name) const;
    bool is_the_archive(const common::FolderWalk::Step& step) const;
    template <class Visit> Result walk(size_t index, Visit&& visit);
    Result count_folder(size_t index, uint64_t& bytes, uint64_t& count);
    Result pack_folder(size_t index);
    Result check_not_kept(const std::string& name);
    struct Tally {
        uint64_t files = 0, folders = 0, bytes = 0;
    };
    std::unique_ptr<Piece> folder_piece(const std::string& name, const common::FileTimes& times);
    Result hand_over(std::unique_ptr<Piece> piece, Tally& tally);
    Result drain(Tally& tally);
    Result put_piece(Piece& piece, Tally& tally);
    void read_failed(const std::string& name, const std::string& why);
    Result copy_range(Source& src, uint64_t from, uint64_t to);
    Result add_member(const std::string& source, const std::string& name, const common::FolderEntry* listed);
    Result encode_member(const std::string& source, const std::string& name, const common::FolderEntry* listed,
                         common::InputFile& in);
    Result stored_member(common::InputFile& in, NewMember& m);

    const AddOptions& o_;
    std::string& report_;
    common::JobEvents& ev_;
    std::vector<Input> inputs_;
    std::string archive_name_;     // the archive's last component
    // Old members below a folder to pack, by member_key; replaced[i] once
    // the listing walk has met its name.
    std::unordered_map<std::string, std::vector<size_t>> old_below_folders_;
    std::vector<bool> replaced_;
    std::unique_ptr<ArchiveOut> out_;
    std::unique_ptr<uint8_t[]> buf_{new uint8_t[kIoBlock]};
    PieceSettings settings_;
    std::unique_ptr<PiecePool> pool_;   // none on a single processor
    size_t lines_ = 0;
    // Files of a folder that could not be read: once there is one, the job
    // fails, and the rest of the tree is only checked for more of them.
    uint64_t unreadable_ = 0;
    Result first_read_failure_ = Result::ok;
};

// A later input stores the same name, or a folder around it: the later one
// wins, as a later file of the same name always has.
bool Adder::covered_later(size_t index, const std::string& name) const
{
    for (size_t j = index + 1; j < inputs_.size(); ++j) {
        const Input& later = inputs_[j];
        if (later.folder ? under(name, later.name) : same_member_name(name, later.name)) return true;
    }
    return false;
}

// The archive being written, or its temporary, met inside the tree (the
// archive may be written into the folder being packed).
bool Adder::is_the_archive(const common::FolderWalk::Step& step) const
{
    const std::string& n = step.entry.name;
    if (same_member_name(n, archive_name_) && common::same_file(step.full, o_.archive)) return true;
    return looks_like_output_temporary(n) && common::same_file(folder_of(step.full), folder_of(o_.archive));
}

// Walks a folder input, calling visit(name, step) for each entry to store
// (or to note), with the member name it gets. Entries a later input stores
// and the archive itself are left out here.
template <class Visit> Result Adder::walk(size_t index, Visit&& visit)
{
    const Input& in = inputs_[index];
    common::FolderWalk walker(in.source);
    common::FolderWalk::Step step;
    while (walker.next(step)) {
        if (ev_.cancel_requested()) return fail(Result::cancelled, "cancelled");
        std::string name = step.path.empty() ? in.name : in.name.empty() ? step.path : in.name + "/" + step.path;
        if (!name.empty() && covered_later(index, name)) continue;
        if (step.entry.kind == common::EntryKind::file && !step.unreadable && is_the_archive(step)) continue;
        Result r = visit(name, step);
        if (r != Result::ok) return r;
    }
    return Result::ok;
}

// The listing walk: the bytes and members the folder adds, and which old
// members it replaces.
Result Adder::count_folder(size_t index, uint64_t& bytes, uint64_t& count)
{
    auto mark = [&](const std::string& name) {
        for (size_t j = 0; j < index; ++j)
            if (!inputs_[j].folder && same_member_name(inputs_[j].name, name)) inputs_[j].dropped = true;
        if (old_below_folders_.empty()) return;
        auto it = old_below_folders_.find(member_key(name));
        if (it == old_below_folders_.end()) return;
        for (size_t i : it->second) replaced_[i] = true;
    };
    const Input& in = inputs_[index];
    if (!in.name.empty() && !covered_later(index, in.name)) {
        ++count;
        mark(in.name);
    }
    return walk(index, [&](const std::string& name, const common::FolderWalk::Step& step) {
        if (step.unreadable) return Result::ok;
        if (step.entry.kind == common::EntryKind::file) bytes += step.entry.size;
        if (step.entry.kind != common::EntryKind::file && step.entry.kind != common::EntryKind::folder)
            return Result::ok;
        ++count;
        mark(name);
        return Result::ok;
    });
}

// A member of the tree whose name an old member kept in the archive has:
// the tree gained it after the listing walk, and the archive would hold the
// name twice.
Result Adder::check_not_kept(const std::string& name)
{
    if (old_below_folders_.empty()) return Result::ok;
    auto it = old_below_folders_.find(member_key(name));
    if (it == old_below_folders_.end()) return Result::ok;
    for (size_t i : it->second)
        if (!replaced_[i]) return fail(Result::data_error, name + ": appeared while the folder was packed");
    return Result::ok;
}

void Adder::read_failed(const std::string& name, const std::string& why)
{
    if (unreadable_++ == 0) first_read_failure_ = Result::cannot_open;
    note(name + ": " + why);
}

std::unique_ptr<Piece> Adder::folder_piece(const std::string& name, const common::FileTimes& times)
{
    auto p = std::make_unique<Piece>();
    p->name = name;
    p->entry.times = times;
    NewMember m = member_of(*p, settings_);
    m.directory = true;
    m.method_id = "-lhd-";
    p->result = build_header(m, p->bytes, p->detail);
    p->done = true;
    return p;
}

// A piece to the workers, or encoded here without them; the oldest pieces
// go out while too many are in flight.
Result Adder::hand_over(std::unique_ptr<Piece> piece, Tally& tally)
{
    if (!pool_) {
        if (!piece->done) encode_piece(*piece, settings_);
        return put_piece(*piece, tally);
    }
    while (pool_->full()) {
        std::unique_ptr<Piece> oldest = pool_->take_oldest();
        Result r = put_piece(*oldest, tally);
        if (r != Result::ok) return r;
    }
    pool_->submit(std::move(piece));
    return Result::ok;
}

Result Adder::drain(Tally& tally)
{
    while (pool_ && !pool_->empty()) {
        std::unique_ptr<Piece> oldest = pool_->take_oldest();
        Result r = put_piece(*oldest, tally);
        if (r != Result::ok) return r;
    }
    return Result::ok;
}

// A finished piece into the archive, with its events; a file that could not
// be read is counted and named instead.
Result Adder::put_piece(Piece& p, Tally& tally)
{
    const bool folder = p.source.empty();
    ev_.member_started(p.name, p.size);
    if (p.result == Result::cannot_open || p.result == Result::data_error) {
        ev_.member_finished(p.name, p.result, common::Reason::cannot_read, p.detail);
        if (unreadable_++ == 0) first_read_failure_ = p.result;
        note(p.name + ": " + p.detail);
        return Result::ok;
    }
    if (p.result != Result::ok) {
        ev_.member_finished(p.name, p.result, common::Reason::other, p.detail);
        return fail(p.result, p.name + ": " + p.detail);
    }
    if (unreadable_ == 0 && !out_->write(p.bytes.data(), p.bytes.size())) {
        ev_.member_finished(p.name, Result::write_error, common::Reason::access_denied, "");
        return write_failed();
    }
    if (p.size) ev_.bytes_done(p.size);
    ev_.member_finished(p.name, Result::ok, common::Reason::none, "");
    if (folder) {
        ++tally.folders;
    } else {
        ++tally.files;
        tally.bytes += p.size;
    }
    return Result::ok;
}

// The packing walk. Files that cannot be read do not stop it: each is
// named in the report, and once there is one nothing more is encoded (the
// archive will not be kept), the rest is only opened to find the others.
Result Adder::pack_folder(size_t index)
{
    const Input& in = inputs_[index];
    Tally tally;
    const uint64_t start = out_->position();
    if (!in.name.empty() && !covered_later(index, in.name)) {
        Result r = check_not_kept(in.name);
        if (r == Result::ok)
            r = hand_over(folder_piece(in.name, common::get_file_times(in.source).value_or(common::FileTimes{})),
                          tally);
        if (r != Result::ok) return r;
    }
    Result r = walk(index, [&](const std::string& name, const common::FolderWalk::Step& step) {
        using common::EntryKind;
        const std::string shown = name.empty() ? in.source : name;
        if (step.unreadable) {
            read_failed(shown, "cannot read the folder");
            return Result::ok;
        }
        switch (step.entry.kind) {
        case EntryKind::folder: {
            Result c = check_not_kept(name);
            if (c != Result::ok) return c;
            return hand_over(folder_piece(name, step.entry.times), tally);
        }
        case EntryKind::file: {
            Result c = check_not_kept(name);
            if (c != Result::ok) return c;
            if (unreadable_ == 0 && step.entry.size > kPieceMax) {
                // Streamed here, after the pieces before it.
                Result d = drain(tally);
                if (d != Result::ok) return d;
                Result a = add_member(step.full, name, &step.entry);
                if (a == Result::cannot_open || a == Result::data_error) {
                    if (unreadable_++ == 0) first_read_failure_ = a;
                    return Result::ok;
                }
                ++tally.files;
                tally.bytes += step.entry.size;
                return a;
            }
            auto p = std::make_unique<Piece>();
            p->name = name;
            p->source = step.full;
            p->entry = step.entry;
            p->check_only = unreadable_ > 0;
            return hand_over(std::move(p), tally);
        }
        case EntryKind::link:
            note(name + ": link, not followed; not stored");
            return Result::ok;
        case EntryKind::mount_point:
            note(name + ": folder of another file system (mount point), not followed; not stored");
            return Result::ok;
        case EntryKind::loop:
            note(name + ": the same folder as one above it, not followed; not stored");
            return Result::ok;
        case EntryKind::other:
            note(name + ": not a file or folder; not stored");
            return Result::ok;
        }
        return Result::ok;
    });
    if (r == Result::ok) r = drain(tally);
    if (r != Result::ok || unreadable_ > 0) return r;
    report_ += (in.name.empty() ? in.source : in.name) + ": " + std::to_string(tally.files) + " files and " +
               std::to_string(tally.folders) + " folders, " + std::to_string(tally.bytes) + " -> " +
               std::to_string(out_->position() - start) + " bytes with headers\n";
    return Result::ok;
}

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
    archive_name_ = last_component(o_.archive);
    settings_.method = method;
    settings_.level = o_.header_level;
    settings_.max_compression = o_.max_compression;

    // The inputs: each a readable regular file that is not the archive, or
    // a folder. A later input storing the same name (or a folder around it)
    // wins over an earlier one.
    for (const auto& path : o_.files) {
        common::FileInfo fi = common::stat_path(path);
        if (!fi.exists) return fail(Result::cannot_open, path + ": cannot open");
        Input in;
        in.source = path;
        in.folder = fi.is_directory || (fi.is_symlink && common::is_folder(path));
        in.name = in.folder ? folder_stored_path(path) : stored_path(path);
        if (!in.folder) {
            if (in.name.empty()) return fail(Result::cannot_open, path + ": not a file name");
            if (common::same_file(o_.archive, path))
                return fail(Result::same_file, path + ": is the archive itself");
            if (!common::InputFile::open(path)) return fail(Result::cannot_open, path + ": cannot open");
        }
        inputs_.push_back(std::move(in));
    }
    // A file is dropped for a later file of its name, a folder for a later
    // folder around it; a file a later folder holds is dropped by the
    // listing walk, which sees the folder's names.
    {
        std::vector<Input> kept;
        for (size_t i = 0; i < inputs_.size(); ++i) {
            const Input& in = inputs_[i];
            bool covered = false;
            for (size_t j = i + 1; j < inputs_.size() && !covered; ++j) {
                const Input& later = inputs_[j];
                covered = in.folder == later.folder &&
                          (in.folder ? under(in.name, later.name) : same_member_name(in.name, later.name));
            }
            if (!covered) kept.push_back(in);
        }
        inputs_ = std::move(kept);
    }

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
    replaced_.assign(members.size(), false);
    for (size_t i = 0; i < members.size(); ++i) {
        for (const Input& in : inputs_) {
            if (in.folder && under(members[i].path, in.name)) {
                old_below_folders_[member_key(members[i].path)].push_back(i);
                break;
            }
        }
    }

    // Totals: what the listing walk finds in the folders, and the files
    // named that no later folder replaces.
    uint64_t total = 0, count = 0;
    for (size_t i = 0; i < inputs_.size(); ++i) {
        if (!inputs_[i].folder) continue;
        Result r = count_folder(i, total, count);
        if (r != Result::ok) return r;
    }
    for (const Input& in : inputs_) {
        if (in.folder || in.dropped) continue;
        total += common::stat_path(in.source).size;
        ++count;
    }
    ev_.job_started(total, count);

    auto file = common::OutputFile::create(o_.archive);
    if (!file) return fail(Result::write_error, o_.archive + ": cannot create");
    out_ = std::make_unique<ArchiveOut>(std::move(file));
    const unsigned workers = piece_workers();
    if (workers && std::any_of(inputs_.begin(), inputs_.end(), [](const Input& in) { return in.folder; }))
        pool_ = std::make_unique<PiecePool>(workers, settings_);

    // Whatever precedes the first member (a self-extractor stub) stays. An
    // old member of a file's name gives its place to the file; one a folder
    // replaces is dropped, the folder's members follow the kept ones.
    Result r = Result::ok;
    if (src) r = copy_range(*src, 0, start);
    uint64_t copied_to = start;
    for (size_t i = 0; i < members.size(); ++i) {
        if (r != Result::ok) return r;
        const MemberHeader& m = members[i];
        const uint64_t member_end = m.data_offset + m.compressed_size;
        auto same = std::find_if(inputs_.begin(), inputs_.end(),
                                 [&](const Input& in) {
                                     return !in.folder && !in.dropped && same_member_name(in.name, m.path);
                                 });
        if (same != inputs_.end()) {
            if (!same->written) r = add_member(same->source, same->name, nullptr);
            same->written = true;
            // else: a second old member of that name; the new one replaces both.
        } else if (!replaced_[i]) {
            r = copy_range(*src, copied_to, member_end);
        }
        copied_to = member_end;
    }
    for (size_t i = 0; i < inputs_.size(); ++i) {
        if (r != Result::ok) return r;
        Input& in = inputs_[i];
        if (in.folder) r = pack_folder(i);
        else if (!in.written && !in.dropped) r = add_member(in.source, in.name, nullptr);
        in.written = true;
    }
    if (r != Result::ok) return r;
    if (unreadable_ > 0) {
        if (lines_ > kMaxReportLines)
            report_ += "... and " + std::to_string(lines_ - kMaxReportLines) + " more lines\n";
        return fail(first_read_failure_, std::to_string(unreadable_) + (unreadable_ == 1 ? " file" : " files") +
                                             " could not be read; " + o_.archive +
                                             (ai.exists ? " was left as it was" : " was not written"));
    }
    if (lines_ > kMaxReportLines)
        report_ += "... and " + std::to_string(lines_ - kMaxReportLines) + " more lines\n";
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

// Packs one file. listed: what the folder listing told of it (times and
// read-only attribute), or null for a file named on the command line.
Result Adder::add_member(const std::string& source, const std::string& name, const common::FolderEntry* listed)
{
    auto in = common::InputFile::open(source);
    if (!in) {
        ev_.member_started(name, 0);
        ev_.member_finished(name, Result::cannot_open, common::Reason::cannot_read, "cannot open");
        if (listed) {
            note(name + ": cannot open");
            return Result::cannot_open;
        }
        return fail(Result::cannot_open, source + ": cannot open");
    }
    ev_.member_started(name, in->size());
    Result r = encode_member(source, name, listed, *in);
    common::Reason reason = r == Result::ok          ? common::Reason::none
                            : r == Result::cancelled ? common::Reason::cancelled
                            : r == Result::cannot_open || r == Result::data_error ? common::Reason::cannot_read
                            : r == Result::disk_full   ? common::Reason::disk_full
                            : r == Result::write_error ? common::Reason::access_denied
                                                       : common::Reason::other;
    ev_.member_finished(name, r, reason, "");
    return r;
}

Result Adder::encode_member(const std::string& source, const std::string& name, const common::FolderEntry* listed,
                            common::InputFile& file)
{
    common::InputFile* in = &file;
    // A member of a folder has no line of its own in the report (the
    // folder has one), and is named by its member name when it fails.
    const std::string& shown = listed ? name : source;

    NewMember m;
    m.path = name;
    m.level = o_.header_level;
    if (listed) {
        m.times = listed->times;
    } else if (auto t = common::get_file_times(source)) {
        m.times = *t;
    }
#ifndef _WIN32
    // Off Windows only the modification time is kept, as LHA tools there
    // do: the birth time some file systems report cannot be set back on
    // extraction, and would cost each header the 27-byte Windows times record.
    m.times.created = 0;
    m.times.accessed = 0;
#endif
    const bool read_only = listed ? listed->read_only : common::is_read_only(source);
    m.attributes = static_cast<uint8_t>(0x20 | (read_only ? 0x01 : 0x00));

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
        if (r != Result::ok) return fail(r, shown + ": " + why);
        if (!out_->write(header.data(), header.size())) return write_failed();
    }

    // One pass: CRC and size of the file, and its encoding while that still
    // promises to be smaller. While encoding, the file is read straight into
    // the encoder's buffer (no copy, and our own buffer's pages are never
    // touched); after that, into our own.
    uint16_t crc = 0;
    uint64_t size = 0;
    bool encoding = enc != nullptr;
    for (;;) {
        if (ev_.cancel_requested()) return fail(Result::cancelled, "cancelled");
        size_t room = kIoBlock;
        uint8_t* to = encoding ? enc->input_space(room) : buf_.get();
        int64_t got = in->read(to, std::min(room, kIoBlock));
        if (got < 0) return fail(Result::cannot_open, shown + ": read error");
        if (got == 0) break;
        ev_.bytes_done(static_cast<uint64_t>(got));
        crc = crc16(crc, to, static_cast<size_t>(got));
        size += static_cast<uint64_t>(got);
        if (encoding && !enc->commit(static_cast<size_t>(got))) encoding = false;
    }
    if (encoding && !enc->finish()) encoding = false;
    if (sink.failed()) return write_failed();
    m.crc = crc;
    m.original_size = size;

    if (!encoding || size != expected || sink.size() >= size) {
        // Whatever was packed is overwritten (or cut off at the end).
        if (!out_->seek(member_start)) return write_failed();
        Result r = stored_member(*in, m);
        if (r == Result::ok && !listed)
            report_ += name + ": " + std::to_string(size) + " bytes stored (-lh0-)\n";
        return r;
    }
    m.compressed_size = sink.size();
    const size_t placeholder_size = header.size();
    Result r = build_header(m, header, why);
    if (r != Result::ok) return fail(r, shown + ": " + why);
    if (header.size() != placeholder_size) return fail(Result::internal, shown + ": header length changed");
    const uint64_t member_end = out_->position();
    if (!out_->seek(member_start) || !out_->write(header.data(), header.size()) || !out_->seek(member_end))
        return write_failed();
    if (!listed)
        report_ += name + ": " + std::to_string(size) + " -> " + std::to_string(sink.size()) + " bytes (" +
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
