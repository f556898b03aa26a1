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
#include <utility>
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

// The index part alone (inode / NTFS file reference), of the path itself,
// for telling files apart that are known to share a volume, such as those
// of one extraction below its destination (make_folder and the extractor
// refuse the links and mount points that would lead to another). Windows
// reads it from the open file without asking for the volume's serial
// number, which under Wine costs as much as creating and writing a small
// file.
std::optional<uint64_t> file_index(const std::string& path);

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

// One folder, whose parent exists: created when nothing is there, else what
// the file system says is there, in one call when the name is free (the
// create is tried first; only a name that is taken is looked at).
enum class FolderMade { created, existed, link, not_folder, failed };
FolderMade make_folder(const std::string& path);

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
    // Reads up to n bytes; returns the count, 0 at end, -1 on error. read()
    // and seek() are for one thread, and not while read_at() runs.
    virtual int64_t read(void* buffer, size_t n) = 0;
    // Reads at an absolute offset without moving the sequential position;
    // several threads may call it at once.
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
//
// create_new() is for a name that should be free (an extractor's files): it
// never replaces anything, and fails with *taken set when the file system
// says something is at the target: a file, a folder, a link, or a name it
// folds into one that is there (case, on Windows), so the caller learns of
// a collision from the file system's own answer and can compare the file
// there with the ones it wrote (file_index, index()). The same promise
// holds: nothing half-written is ever read under the target's name, and a
// process that ends before commit leaves nothing.
// Linux: as create(), the unnamed file linked in at commit without
// replacing (the name is looked at once, at create, to answer *taken).
// Windows: one open. The file is created under the target itself
// (CREATE_NEW), shared with nobody and marked for deletion at once, so
// until commit no other program can open it and the system deletes it
// when its handle closes, however the process ends; a folder listing shows
// the name meanwhile. commit() clears the mark; times, attributes and
// attached streams go through the same handle before it closes. A
// temporary and a rename would cost a second name to create and a lookup
// of the target, each a search of the folder where names are folded.
class OutputFile {
public:
    static std::unique_ptr<OutputFile> create(const std::string& target);
    static std::unique_ptr<OutputFile> create_new(const std::string& target, bool* taken = nullptr);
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
    // What commit() sets through the open file before closing it, so that
    // the finished file takes no further open: its times (as set_file_times)
    // and the read-only attribute, which would refuse a later open for
    // writing.
    void set_at_commit(const FileTimes& times, bool read_only)
    {
        times_ = times;
        read_only_ = read_only;
    }
    // A named stream (NTFS) written at commit, before the attributes: the
    // data under "target:name". Only where the volume has streams
    // (StreamStore::supported); a file system without them ignores it.
    void attach_stream(std::string name, std::string data)
    {
        streams_.emplace_back(std::move(name), std::move(data));
    }
    const std::string& target() const { return target_; }
    // After a failed write or commit: whether it failed for want of space
    // (a full disk or the user's quota: ENOSPC, EDQUOT, ERROR_DISK_FULL,
    // ERROR_HANDLE_DISK_FULL, ERROR_DISK_QUOTA_EXCEEDED), as opposed to any
    // other error.
    bool disk_full() const { return disk_full_; }
    // After a commit: which file it became, read from the open file itself
    // (no lookup by name); nullopt when the system did not say, and on
    // Windows for a file of create_new(), which would need the volume's
    // serial number (see file_index).
    const std::optional<FileId>& committed_id() const { return id_; }
    // The file's index on its volume (as file_index), read from the open
    // file: for create_new() from the create on, for create() after commit.
    const std::optional<uint64_t>& index() const { return index_; }

protected:
    std::string target_;
    bool disk_full_ = false;
    std::optional<FileId> id_;
    std::optional<uint64_t> index_;
    FileTimes times_;
    bool read_only_ = false;
    std::vector<std::pair<std::string, std::string>> streams_;
};

// Named streams beside a file's data (NTFS alternate data streams), such as
// the Zone.Identifier that marks a file as downloaded. Only Windows has
// them, and only on volumes that report FILE_NAMED_STREAMS: FAT and exFAT
// have none, and Wine 8 reports NTFS without the flag (it would make a
// plain file literally named "a.txt:Zone.Identifier").
class StreamStore {
public:
    virtual ~StreamStore() = default;
    // Whether files in folder can carry named streams (asked once per job).
    virtual bool supported(const std::string& folder) = 0;
    // The whole stream of the file, at most 64 KiB; nullopt when it has none.
    virtual std::optional<std::string> read(const std::string& path, const std::string& name) = 0;
    // Gives a file being written the stream at its commit.
    virtual void attach(OutputFile& file, const std::string& name, const std::string& data) = 0;
};
// The system's: no streams on POSIX.
StreamStore& system_streams();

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

// For tests only: the calls the file layer has made to the system since the
// last reset, by kind, counted in every thread, so that a test can hold an
// extractor to its calls per member. Reading and writing data are not
// counted.
struct FileCalls {
    uint64_t opens = 0;          // a file opened or created by name
    uint64_t lookups = 0;        // attributes or a listing asked by name
    uint64_t folders = 0;        // folder creations
    uint64_t by_name = 0;        // other changes by name: rename, delete, attributes, times
    uint64_t by_handle = 0;      // queries and changes through an open file
    uint64_t volumes = 0;        // questions about a volume (free space, streams)
};
FileCalls file_calls_for_testing();
void reset_file_calls_for_testing();

} // namespace common
