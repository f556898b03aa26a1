// Walking a folder tree to pack it: one folder's entries in a fixed order
// (list_folder, in dirwalk_posix.cpp / dirwalk_win.cpp), and the depth-first
// walk over the tree built on it (FolderWalk, dirwalk.cpp). Paths are UTF-8
// as in fileio.h.
//
// The order is the ordinal order of the names' UTF-16 code units, within
// each folder, whatever the file system returns: the same tree gives the
// same archive on every system (NTFS lists by its own upper-case table,
// ext4 by hash).
//
// Nothing that stands for another name is followed: a symbolic link, and on
// Windows a junction or a mount point (a reparse point whose tag is a name
// surrogate), is an entry of kind `link`; a folder on another device than
// its parent (a POSIX mount point) is `mount_point`. A folder that is the
// same file as one of the folders above it (a bind mount, or a link the
// system resolves by itself) is `loop`. None of them is entered, so a walk
// always ends, and it holds no more than the entries of the folders from the
// root down to the current one: memory grows with the depth and the size of
// the largest folder, never with the whole tree.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/fileio.h"

namespace common {

enum class EntryKind {
    file,          // a regular file
    folder,        // a real folder, to be entered
    link,          // a symbolic link, junction or mount-point reparse point
    mount_point,   // a folder of another file system (POSIX)
    loop,          // a folder that is one of its own ancestors
    other,         // a device, pipe or socket
};

struct FolderEntry {
    std::string name;          // one component, UTF-8
    EntryKind kind = EntryKind::other;
    uint64_t size = 0;         // files only
    FileTimes times;           // as get_file_times gives them
    bool read_only = false;    // as is_read_only tells it
    std::optional<FileId> id;  // folders only: which folder it is (for loops)
};

// The entries of one folder ("." and ".." left out), sorted by
// utf16_ordinal_less. False when the folder cannot be read; out is then
// empty.
bool list_folder(const std::string& folder, std::vector<FolderEntry>& out);

// Whether a path names a folder, following a link at the path itself (a
// folder the user names may be reached through one; inside a tree no link
// is followed).
bool is_folder(const std::string& path);

// a before b in the ordinal order of their UTF-16 code units.
bool utf16_ordinal_less(const std::string& a, const std::string& b);

// The tree below a root folder, depth first: each folder is given before
// its contents, and the entries of a folder in list_folder's order.
class FolderWalk {
public:
    struct Step {
        std::string path;      // relative to the root, '/'-separated
        std::string full;      // the root joined with path
        FolderEntry entry;
        bool unreadable = false;   // a folder whose entries could not be read
    };

    explicit FolderWalk(std::string root);
    // The next entry below the root; false at the end. A folder that cannot
    // be read is given once with unreadable set, and its contents are not.
    bool next(Step& step);

private:
    struct Frame {
        std::string path;      // relative path of the folder ("" for the root)
        std::vector<FolderEntry> entries;
        size_t next = 0;
    };
    bool enter(const std::string& path, const std::optional<FileId>& id);
    std::string below(const std::string& path) const;

    std::string root_;
    std::vector<Frame> stack_;
    std::vector<std::optional<FileId>> ids_;   // of the folders on the stack
    bool started_ = false;
    bool root_unreadable_ = false;
};

} // namespace common
