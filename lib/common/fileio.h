// The file system seam. Paths are UTF-8; on Windows they are converted to
// UTF-16 and handed to the wide-character API (both separators accepted; a
// path longer than the classic limit gets the \\?\ prefix), on POSIX they are
// used as they are. Implemented in os_posix.cpp and os_win.cpp.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace common {

struct FileInfo {
    bool exists = false;
    bool is_directory = false; // a real folder; a link to one is is_symlink only
    bool is_symlink = false;   // the path itself is a link (never followed); on
                               // Windows a symbolic link, junction or mount point
    uint64_t size = 0;         // regular files only
};

FileInfo stat_path(const std::string& path);

// Same file on disk (same device and inode / volume and file index); links
// are followed here, so a link to the archive is the archive.
bool same_file(const std::string& a, const std::string& b);

// Which file a path names, as the file system tells (device and inode /
// volume and file index), of the path itself: a link is not followed.
struct FileId {
    uint64_t device = 0;
    uint64_t index = 0;
    auto operator<=>(const FileId&) const = default;
};
std::optional<FileId> file_id(const std::string& path);

// Creates the folder and any missing parents. Fails if a component exists as
// something else, or (when refuse_links) is a symbolic link / reparse point.
// Every component of the path is checked, also those above a destination;
// for a member's folders below a destination use make_directories_below.
bool make_directories(const std::string& path, bool refuse_links = true);

// The same for a destination and the folders of a member below it: base is
// the user's choice and may lie behind links; of parts, a component that is a
// link is refused (when refuse_links), so a member cannot be steered out of
// the destination through a link an earlier member left there.
bool make_directories_below(const std::string& base, const std::vector<std::string>& parts,
                            bool refuse_links = true);

// Timestamps as 100 ns ticks since 1601-01-01 UTC (FILETIME); 0 = leave as is.
struct FileTimes {
    uint64_t created = 0;
    uint64_t modified = 0;
    uint64_t accessed = 0;
};

// The times a file can carry on both platforms. Windows keeps FILETIME as a
// signed 64-bit count (the system refuses to convert one with the top bit
// set), and below that bound every value also converts to a POSIX time
// without overflow. An archive may store any 64 bits, so readers check each
// stored time with this and treat one that does not fit as not stored;
// set_file_times leaves such a time as it is.
constexpr uint64_t kLatestFileTime = 0x7FFFFFFFFFFFFFFFull;
constexpr bool file_time_fits(uint64_t ticks) { return ticks <= kLatestFileTime; }

// Times of the path itself, never of what a link points to. POSIX file
// systems keep no settable creation time: created is ignored when setting
// and reported only where the system knows it (0 otherwise).
bool set_file_times(const std::string& path, const FileTimes& times);
std::optional<FileTimes> get_file_times(const std::string& path);
// The read-only attribute; on POSIX, no write permission for anybody (set)
// or write permission for the owner (cleared). Refused for a link.
bool set_read_only(const std::string& path, bool read_only);
bool is_read_only(const std::string& path);
// Removes a file, or a link itself; a read-only file too.
bool remove_file(const std::string& path);

// Sequential reading with large buffers of the caller's. Files over 4 GiB
// are read whole; open follows links (a file to add may be one) and refuses
// folders.
class InputFile {
public:
    static std::unique_ptr<InputFile> open(const std::string& path);
    virtual ~InputFile() = default;
    // Reads up to n bytes; returns the count, 0 at end, -1 on error.
    virtual int64_t read(void* buffer, size_t n) = 0;
    // Reads at an absolute offset without moving the sequential position.
    virtual int64_t read_at(uint64_t offset, void* buffer, size_t n) = 0;
    virtual bool seek(uint64_t offset) = 0;
    virtual uint64_t size() const = 0;
};

// A new file that appears under its target only when committed. The data
// goes to a temporary that the system removes should the process die
// (killed, crashed, stopped by a file-size limit), so nothing half-written
// is ever seen under the target's name, and an existing file there stays as
// it was until commit() puts the new one in its place in one step.
// Destroying an uncommitted OutputFile removes the temporary at once.
//
// Linux: an unnamed file (O_TMPFILE) in the target's folder, linked in at
// commit: under the target itself when nothing is there, else under a
// temporary name that is then renamed over the target. Where the file
// system has no unnamed files, or no /proc to link through, and on other
// POSIX systems, the temporary is a named ".himo-<16 hex>.tmp" beside the
// target (removed on every failure, but left behind by a killed process).
// Windows: a named "~himo<16 hex>.tmp" beside the target, marked for
// deletion as soon as it is created (the system deletes it when its handle
// closes, however the process ends); commit() clears the mark and renames
// it over the target through its own handle (by name, after closing it,
// where the file system cannot). Only a process ending between those
// steps, or between link and rename on Linux, leaves such a temporary
// behind; no probe takes that name for an archive.
//
// Never follows a link at the target: a link there is replaced by the
// file. Writes are buffered (64 KiB), so small pieces are cheap. create()
// fails for a folder or a missing parent; a replaced file keeps its POSIX
// permissions, and on Windows a read-only target is replaced too.
class OutputFile {
public:
    static std::unique_ptr<OutputFile> create(const std::string& target);
    virtual ~OutputFile() = default;
    virtual bool write(const void* data, size_t n) = 0;
    // Moves the write position to offset, at most the length written so far,
    // so that a field known only afterwards (a member header's packed size)
    // can be filled in. Later writes overwrite from there, and commit() ends
    // the file at the write position.
    virtual bool seek(uint64_t offset) = 0;
    // Flushes, closes and puts the file under the target (replacing what is
    // there). After a failed write or commit, the object only waits to be
    // destroyed.
    virtual bool commit() = 0;
    const std::string& target() const { return target_; }
    // After a failed write or commit: whether it failed for want of space
    // (a full disk or the user's quota: ENOSPC, EDQUOT, ERROR_DISK_FULL,
    // ERROR_HANDLE_DISK_FULL, ERROR_DISK_QUOTA_EXCEEDED), as opposed to any
    // other error.
    bool disk_full() const { return disk_full_; }
    // After a commit: which file it became, read from the open file itself
    // (no lookup by name); nullopt when the system did not say.
    const std::optional<FileId>& committed_id() const { return id_; }

protected:
    std::string target_;
    bool disk_full_ = false;
    std::optional<FileId> id_;
};

// Bytes the calling user may still fill on the file system holding folder:
// quotas and the blocks kept for the administrator are taken off (statvfs's
// f_bavail, GetDiskFreeSpaceExW's bytes available to the caller). nullopt
// when the system does not say.
std::optional<uint64_t> free_space(const std::string& folder);

// Whether a file of size bytes surely cannot be written in folder, so that
// an extractor refuses a member before writing any of it: an LHA member
// expands up to about 800,000 to 1, and no ratio is a safe limit, but the
// disk is one. Files under 8 MiB are not asked about: the question is a
// call of its own (GetDiskFreeSpaceExW takes 56 us under Wine, a seventh of
// writing a small file there), and their own writes find a full disk soon
// enough.
constexpr uint64_t kSpaceCheckedFrom = uint64_t(8) << 20;
inline bool lacks_space(const std::string& folder, uint64_t size)
{
    if (size < kSpaceCheckedFrom) return false;
    std::optional<uint64_t> room = free_space(folder);
    return room && size > *room;
}

// For tests only: makes the disk look nearly full. With write_limit set,
// writing an OutputFile past that many bytes fails as a full disk does (the
// bytes before the limit are written, then the platform's own out-of-space
// error, which the file classifies like a real one); with free_bytes set,
// free_space() reports it for every folder. Unset parts stay real. Callers
// set it while no file is being written, and reset it with {}.
struct DiskFaults {
    std::optional<uint64_t> write_limit;
    std::optional<uint64_t> free_bytes;
};
void set_disk_faults_for_testing(const DiskFaults& faults);

} // namespace common
