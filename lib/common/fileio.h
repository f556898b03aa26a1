// The file system seam. Paths are UTF-8; on Windows they are converted to
// UTF-16 and handed to the wide-character API (both separators accepted), on
// POSIX they are used as they are. Implemented in os_posix.cpp and os_win.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace common {

struct FileInfo {
    bool exists = false;
    bool is_directory = false;
    bool is_symlink = false;   // the path itself is a link (never followed)
    uint64_t size = 0;
};

FileInfo stat_path(const std::string& path);

// Same file on disk (same device and inode / volume and file index).
bool same_file(const std::string& a, const std::string& b);

// Creates the folder and any missing parents. Fails if a component exists as
// something else, or (when refuse_links) is a symbolic link / reparse point.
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

bool set_file_times(const std::string& path, const FileTimes& times);
bool set_read_only(const std::string& path, bool read_only);
std::optional<FileTimes> get_file_times(const std::string& path);
bool is_read_only(const std::string& path);
bool remove_file(const std::string& path);

// Sequential reading with large buffers of the caller's.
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

// A new file that replaces its target only when committed: the data goes to
// a temporary file beside the target, and commit() renames it over the
// target. Destroying an uncommitted OutputFile removes the temporary, so a
// failure never damages an existing file. Never follows a link at the target.
class OutputFile {
public:
    static std::unique_ptr<OutputFile> create(const std::string& target);
    virtual ~OutputFile() = default;
    virtual bool write(const void* data, size_t n) = 0;
    // Flushes, closes and renames over the target (replacing it).
    virtual bool commit() = 0;
    const std::string& target() const { return target_; }

protected:
    std::string target_;
};

} // namespace common
