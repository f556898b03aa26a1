// One folder's entries on POSIX systems: readdir, and lstat of each entry
// through the folder's descriptor (fstatat), so that a link is seen as a
// link and the folder cannot be swapped for another between the two.
#include "common/dirwalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace common {

namespace {

constexpr int64_t kTicksPerSecond = 10'000'000;
constexpr int64_t kUnixEpochTicks = 116'444'736'000'000'000;

uint64_t ticks_of(const timespec& ts)
{
    int64_t t = static_cast<int64_t>(ts.tv_sec) * kTicksPerSecond + ts.tv_nsec / 100 + kUnixEpochTicks;
    return t > 0 ? static_cast<uint64_t>(t) : 0;
}

} // namespace

bool list_folder(const std::string& folder, std::vector<FolderEntry>& out)
{
    out.clear();
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat self;
    if (fstat(fd, &self) != 0) {
        ::close(fd);
        return false;
    }
    DIR* dir = fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    bool ok = true;
    for (;;) {
        errno = 0;
        dirent* d = readdir(dir);
        if (!d) {
            ok = errno == 0;
            break;
        }
        const char* n = d->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        FolderEntry e;
        e.name = n;
        struct stat st;
        if (fstatat(fd, n, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Gone since it was listed: left out, as if listed a moment later.
            if (errno == ENOENT) continue;
            ok = false;
            break;
        }
        if (S_ISREG(st.st_mode)) {
            e.kind = EntryKind::file;
            e.size = static_cast<uint64_t>(st.st_size);
        } else if (S_ISDIR(st.st_mode)) {
            e.kind = st.st_dev == self.st_dev ? EntryKind::folder : EntryKind::mount_point;
            e.id = FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
        } else if (S_ISLNK(st.st_mode)) {
            e.kind = EntryKind::link;
        }
        e.times.modified = ticks_of(st.st_mtim);
        e.times.accessed = ticks_of(st.st_atim);
        e.read_only = (st.st_mode & 0222) == 0;
        out.push_back(std::move(e));
    }
    closedir(dir);
    if (!ok) {
        out.clear();
        return false;
    }
    std::sort(out.begin(), out.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return utf16_ordinal_less(a.name, b.name); });
    return true;
}

bool is_folder(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace common
