// The file seam on POSIX systems: UTF-8 paths used as they are.
#include "common/fileio.h"
#include "common/output_buffer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace common {

namespace {

// FILETIME counts 100 ns ticks from 1601-01-01; Unix time counts from 1970.
constexpr int64_t kTicksPerSecond = 10'000'000;
constexpr int64_t kUnixEpochTicks = 116'444'736'000'000'000;

// ticks must fit (file_time_fits): then the difference below cannot overflow.
timespec ticks_to_timespec(uint64_t ticks)
{
    int64_t t = static_cast<int64_t>(ticks) - kUnixEpochTicks;
    int64_t sec = t / kTicksPerSecond;
    int64_t rem = t % kTicksPerSecond;
    if (rem < 0) {
        rem += kTicksPerSecond;
        --sec;
    }
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(sec);
    ts.tv_nsec = static_cast<long>(rem * 100);
    return ts;
}

uint64_t timespec_to_ticks(const timespec& ts)
{
    int64_t t = static_cast<int64_t>(ts.tv_sec) * kTicksPerSecond + ts.tv_nsec / 100
                + kUnixEpochTicks;
    return t > 0 ? static_cast<uint64_t>(t) : 0;
}

// A write that found no space left: the disk (ENOSPC) or the user's quota
// (EDQUOT), as opposed to an I/O error or a file-size limit (EFBIG).
bool out_of_space(int err)
{
#ifdef EDQUOT
    if (err == EDQUOT) return true;
#endif
    return err == ENOSPC;
}

bool write_all_at(int fd, uint64_t offset, const char* p, size_t n)
{
    while (n > 0) {
        if (offset > static_cast<uint64_t>(INT64_MAX)) {
            errno = EFBIG;
            return false;
        }
        size_t want = bytes_before_test_limit(offset, n > SSIZE_MAX ? SSIZE_MAX : n);
        if (want == 0) {
            errno = ENOSPC;   // a test's full disk
            return false;
        }
        ssize_t w = ::pwrite(fd, p, want, static_cast<off_t>(offset));
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
        offset += static_cast<uint64_t>(w);
    }
    return true;
}

std::string parent_folder(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return std::string();
    return path.substr(0, slash + 1);
}

// Unique among the processes and threads that may write beside one target.
std::string unique_suffix()
{
    static std::atomic<uint64_t> counter{0};
    thread_local std::mt19937_64 rng{std::random_device{}()};
    uint64_t v = rng() ^ (counter.fetch_add(1) << 20) ^ static_cast<uint64_t>(getpid());
    static const char kHex[] = "0123456789abcdef";
    std::string s(16, '0');
    for (int i = 15; i >= 0; --i, v >>= 4) s[static_cast<size_t>(i)] = kHex[v & 15];
    return s;
}

// Ensures one folder: creates it when missing, refuses a link when asked.
bool ensure_folder(const std::string& path, bool refuse_links)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) return false;
        if (mkdir(path.c_str(), 0777) == 0) return true;
        if (errno != EEXIST) return false;
        if (lstat(path.c_str(), &st) != 0) return false;
    }
    if (S_ISLNK(st.st_mode)) {
        if (refuse_links) return false;
        if (stat(path.c_str(), &st) != 0) return false;
    }
    return S_ISDIR(st.st_mode);
}

class PosixInputFile final : public InputFile {
public:
    PosixInputFile(int fd, uint64_t size) : fd_(fd), size_(size) {}
    ~PosixInputFile() override { ::close(fd_); }

    int64_t read(void* buffer, size_t n) override
    {
        for (;;) {
            ssize_t r = ::read(fd_, buffer, n > SSIZE_MAX ? SSIZE_MAX : n);
            if (r >= 0) return r;
            if (errno != EINTR) return -1;
        }
    }

    int64_t read_at(uint64_t offset, void* buffer, size_t n) override
    {
        if (offset > static_cast<uint64_t>(INT64_MAX)) return -1;
        for (;;) {
            ssize_t r = ::pread(fd_, buffer, n > SSIZE_MAX ? SSIZE_MAX : n,
                                static_cast<off_t>(offset));
            if (r >= 0) return r;
            if (errno != EINTR) return -1;
        }
    }

    bool seek(uint64_t offset) override
    {
        if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
        return lseek(fd_, static_cast<off_t>(offset), SEEK_SET) >= 0;
    }

    uint64_t size() const override { return size_; }

private:
    int fd_;
    uint64_t size_;
};

// Linked in through /proc/self/fd (linkat's AT_EMPTY_PATH would need a
// privilege); without /proc an unnamed file could never be committed.
bool can_link_unnamed()
{
    static const bool proc = ::access("/proc/self/fd", X_OK) == 0;
    return proc;
}

class PosixOutputFile final : public BufferedOutputFile {
public:
    // temp: the named temporary, or empty for an unnamed file (O_TMPFILE)
    // in folder. replace: something was at the target when it was made.
    // may_replace: commit may put the file over one at the target.
    PosixOutputFile(std::string target, std::string folder, std::string temp, int fd, bool replace,
                    bool may_replace)
        : folder_(std::move(folder)), temp_(std::move(temp)), fd_(fd), replace_(replace),
          may_replace_(may_replace)
    {
        target_ = std::move(target);
    }

    ~PosixOutputFile() override { discard(); }

    bool commit() override
    {
        if (fd_ < 0 || failed_ || !finish()) return discard();
        set_metadata();
        if (!id_) identify();
        if (temp_.empty()) {
            if (!link_in()) return discard();
            // Written through on a local file system, whose close reports
            // nothing more; the file systems that report write errors only
            // at close (NFS) have no unnamed files and take the named way.
            ::close(fd_);
            fd_ = -1;
        } else {
            bool closed = ::close(fd_) == 0;
            fd_ = -1;
            if (!closed) return lost(errno);
            // rename replaces a link at the target itself, never what it points to.
            if (may_replace_ ? ::rename(temp_.c_str(), target_.c_str()) != 0 : !rename_no_replace())
                return lost(errno);
        }
        committed_ = true;
        return true;
    }

    void identify()
    {
        struct stat st;
        if (::fstat(fd_, &st) != 0) return;
        id_ = FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
        index_ = id_->index;
    }

private:
    bool is_open() const override { return fd_ >= 0; }
    bool write_through(uint64_t offset, const char* p, size_t n) override
    {
        if (write_all_at(fd_, offset, p, n)) return true;
        disk_full_ = out_of_space(errno);
        return false;
    }
    bool set_length(uint64_t length) override
    {
        return length <= static_cast<uint64_t>(INT64_MAX) && ::ftruncate(fd_, static_cast<off_t>(length)) == 0;
    }

    // Gives the unnamed file its name. linkat never replaces: with nothing
    // at the target the file is linked there, else under a temporary name
    // that rename() then puts over the target in one step.
    bool link_in()
    {
        std::string self = "/proc/self/fd/" + std::to_string(fd_);
        if (!replace_) {
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) == 0)
                return true;
            if (errno != EEXIST || !may_replace_) return lost(errno);
        }
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string temp = folder_ + ".himo-" + unique_suffix() + ".tmp";
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) != 0) {
                if (errno == EEXIST) continue;
                return lost(errno);
            }
            if (::rename(temp.c_str(), target_.c_str()) == 0) return true;
            int err = errno;
            ::unlink(temp.c_str());
            return lost(err);
        }
        return false;
    }

    // The times and the read-only attribute, through the descriptor.
    void set_metadata()
    {
        timespec ts[2];
        ts[0].tv_sec = 0;
        ts[0].tv_nsec = UTIME_OMIT;
        ts[1] = ts[0];
        auto usable = [](uint64_t t) { return t != 0 && file_time_fits(t); };
        if (usable(times_.accessed)) ts[0] = ticks_to_timespec(times_.accessed);
        if (usable(times_.modified)) ts[1] = ticks_to_timespec(times_.modified);
        if (usable(times_.accessed) || usable(times_.modified)) ::futimens(fd_, ts);
        struct stat st;
        if (read_only_ && ::fstat(fd_, &st) == 0) ::fchmod(fd_, st.st_mode & 07555);
    }

    // The named temporary to the target, failing (EEXIST) when something
    // is there: renameat2's no-replace where the file system has it, else
    // a hard link and the temporary's name removed.
    bool rename_no_replace()
    {
#ifdef RENAME_NOREPLACE
        if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) == 0) return true;
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
#endif
        if (::link(temp_.c_str(), target_.c_str()) != 0) return false;
        ::unlink(temp_.c_str());
        return true;
    }

    // A commit step failed with err: noted for disk_full(). Returns false.
    bool lost(int err)
    {
        disk_full_ = disk_full_ || out_of_space(err);
        return false;
    }

    // Closes and removes what was written, at once (an unnamed file goes
    // with its descriptor). Returns false.
    bool discard()
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
        temp_.clear();
        return fail();
    }

    std::string folder_;
    std::string temp_;
    int fd_;
    bool replace_;
    bool may_replace_;
};

} // namespace

FileInfo stat_path(const std::string& path)
{
    FileInfo info;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return info;
    info.exists = true;
    info.is_symlink = S_ISLNK(st.st_mode);
    info.is_directory = S_ISDIR(st.st_mode);
    if (S_ISREG(st.st_mode)) info.size = static_cast<uint64_t>(st.st_size);
    return info;
}

bool same_file(const std::string& a, const std::string& b)
{
    struct stat sa, sb;
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::optional<FileId> file_id(const std::string& path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return std::nullopt;
    return FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

std::optional<uint64_t> file_index(const std::string& path)
{
    std::optional<FileId> id = file_id(path);
    if (!id) return std::nullopt;
    return id->index;
}

bool make_directories(const std::string& path, bool refuse_links)
{
    if (path.empty()) return false;
    size_t i = 0;
    while (i < path.size() && path[i] == '/') ++i;
    while (i < path.size()) {
        size_t end = path.find('/', i);
        if (end == std::string::npos) end = path.size();
        std::string_view component(path.data() + i, end - i);
        if (!component.empty() && component != ".") {
            if (!ensure_folder(path.substr(0, end), refuse_links)) return false;
        }
        i = end + 1;
    }
    return true;
}

bool make_directories_below(const std::string& base, const std::vector<std::string>& parts,
                            bool refuse_links)
{
    if (!base.empty() && !make_directories(base, false)) return false;
    std::string path = base;
    for (const auto& p : parts) {
        if (!path.empty() && path.back() != '/') path.push_back('/');
        path += p;
        if (!ensure_folder(path, refuse_links)) return false;
    }
    return true;
}

bool set_file_times(const std::string& path, const FileTimes& times)
{
    // The creation time cannot be set on POSIX file systems.
    timespec ts[2];
    ts[0].tv_sec = 0;
    ts[0].tv_nsec = UTIME_OMIT;
    ts[1] = ts[0];
    auto usable = [](uint64_t t) { return t != 0 && file_time_fits(t); };
    if (usable(times.accessed)) ts[0] = ticks_to_timespec(times.accessed);
    if (usable(times.modified)) ts[1] = ticks_to_timespec(times.modified);
    if (!usable(times.accessed) && !usable(times.modified)) return stat_path(path).exists;
    return utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW) == 0;
}

std::optional<FileTimes> get_file_times(const std::string& path)
{
    FileTimes times;
#ifdef STATX_BTIME
    struct statx sx;
    if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME,
              &sx) == 0) {
        auto conv = [](const statx_timestamp& t) {
            timespec ts{};
            ts.tv_sec = static_cast<time_t>(t.tv_sec);
            ts.tv_nsec = static_cast<long>(t.tv_nsec);
            return timespec_to_ticks(ts);
        };
        if (sx.stx_mask & STATX_BTIME) times.created = conv(sx.stx_btime);
        times.modified = conv(sx.stx_mtime);
        times.accessed = conv(sx.stx_atime);
        return times;
    }
    if (errno != ENOSYS) return std::nullopt;
#endif
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return std::nullopt;
    times.modified = timespec_to_ticks(st.st_mtim);
    times.accessed = timespec_to_ticks(st.st_atim);
    return times;
}

bool set_read_only(const std::string& path, bool read_only)
{
    struct stat st;
    // chmod follows links; a link's own mode means nothing, so refuse.
    if (lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return false;
    mode_t mode = st.st_mode & 07777;
    mode = read_only ? (mode & ~static_cast<mode_t>(0222)) : (mode | S_IWUSR);
    return chmod(path.c_str(), mode) == 0;
}

bool is_read_only(const std::string& path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return false;
    return (st.st_mode & 0222) == 0;
}

bool remove_file(const std::string& path)
{
    return ::unlink(path.c_str()) == 0;
}

std::unique_ptr<InputFile> InputFile::open(const std::string& path)
{
    // O_NONBLOCK: opening a FIFO (or some devices) would otherwise wait for
    // a writer. Only a regular file is kept, and it reads as usual.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat st;
    int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0
        || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return nullptr;
    }
#ifdef POSIX_FADV_SEQUENTIAL
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    return std::make_unique<PosixInputFile>(fd, static_cast<uint64_t>(st.st_size));
}

namespace {

// create() and create_new(): may_replace tells which.
std::unique_ptr<OutputFile> create_output(const std::string& target, bool may_replace, bool* taken)
{
    if (taken) *taken = false;
    if (target.empty() || target.back() == '/') return nullptr;
    struct stat st;
    mode_t mode = 0666;
    bool exists = lstat(target.c_str(), &st) == 0;
    if (exists && !may_replace) {
        if (taken) *taken = true;
        return nullptr;
    }
    if (exists && S_ISDIR(st.st_mode)) return nullptr;
    // A replaced file keeps its permissions (an archive being updated).
    bool keep_mode = exists && S_ISREG(st.st_mode);
    std::string folder = parent_folder(target);
#ifdef O_TMPFILE
    if (can_link_unnamed()) {
        int fd = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        if (fd >= 0) {
            if (keep_mode) fchmod(fd, st.st_mode & 07777);
            auto out = std::make_unique<PosixOutputFile>(target, folder, std::string(), fd, exists, may_replace);
            if (!may_replace) out->identify();
            return out;
        }
        // No unnamed files here (EOPNOTSUPP; EISDIR or ENOENT from a kernel
        // without them): the named way below, which also fails where the
        // folder is missing or not writable.
    }
#endif
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temp = folder + ".himo-" + unique_suffix() + ".tmp";
        // O_EXCL also refuses a link of that name.
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return nullptr;
        }
        if (keep_mode) fchmod(fd, st.st_mode & 07777);
        auto out = std::make_unique<PosixOutputFile>(target, folder, std::move(temp), fd, exists, may_replace);
        if (!may_replace) out->identify();
        return out;
    }
    return nullptr;
}

} // namespace

std::unique_ptr<OutputFile> OutputFile::create(const std::string& target)
{
    return create_output(target, true, nullptr);
}

std::unique_ptr<OutputFile> OutputFile::create_new(const std::string& target, bool* taken)
{
    return create_output(target, false, taken);
}

FolderMade make_folder(const std::string& path)
{
    if (mkdir(path.c_str(), 0777) == 0) return FolderMade::created;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return FolderMade::failed;
    if (S_ISLNK(st.st_mode)) return FolderMade::link;
    return S_ISDIR(st.st_mode) ? FolderMade::existed : FolderMade::not_folder;
}

namespace {

// No POSIX file system here keeps named streams beside a file's data.
class NoStreams final : public StreamStore {
public:
    bool supported(const std::string&) override { return false; }
    std::optional<std::string> read(const std::string&, const std::string&) override { return std::nullopt; }
    void attach(OutputFile&, const std::string&, const std::string&) override {}
};

} // namespace

StreamStore& system_streams()
{
    static NoStreams streams;
    return streams;
}

std::optional<uint64_t> free_space(const std::string& folder)
{
    if (std::optional<uint64_t> test = test_free_space()) return test;
    struct statvfs sv;
    if (statvfs(folder.empty() ? "." : folder.c_str(), &sv) != 0) return std::nullopt;
    return static_cast<uint64_t>(sv.f_bavail) * sv.f_frsize;
}

} // namespace common
