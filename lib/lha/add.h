// The `a` command: adds files to an archive, creating it when missing.
#pragma once

#include <string>
#include <vector>

#include "common/events.h"
#include "common/result.h"

namespace lha {

struct AddOptions {
    std::string archive;              // UTF-8 path
    std::vector<std::string> files;   // UTF-8 paths of the files and folders to add
    int method = 5;                   // 5, 6 or 7: -lh5-, -lh6-, -lh7-
    int header_level = 2;             // 0, 1 or 2
    bool max_compression = false;
    common::JobEvents* events = nullptr;   // progress and cancel; none when null
};

// A file named by an absolute path is stored under its name alone; a
// relative path keeps its folders (without "." parts; with ".." parts, the
// name alone). A folder is stored with its whole tree under the name it
// would have as a file (`photos` gives `photos/2026/a.jpg`; ".", ".." and a
// root give its members without a prefix): each folder as a -lhd- entry
// before its contents, empty ones too, the entries of one folder in the
// ordinal order of their UTF-16 names (common/dirwalk.h). Symbolic links,
// junctions, mount points and other non-files inside the tree are not
// followed and not stored; each is a line of the report. The archive being
// written, and its temporary, are left out when they lie in the tree.
//
// Members of an existing archive are kept byte for byte, except those whose
// stored path equals a new member's (ASCII letters compared without case,
// '/' and '\' alike): a file named takes the place of the first of them,
// the others are dropped; the members of a folder follow the kept ones.
// Of two inputs that store one name, the later wins. A member whose
// compressed form would not be smaller than the file is stored (-lh0-).
// The new archive is written beside the old one and renamed over it only
// when complete.
//
// Failures, each leaving every file as it was: bad_command (no files, bad
// method or level), cannot_open (a file to add or the archive unreadable,
// or a file or folder of a tree that cannot be read: every such one is
// named in the report), same_file (the archive path is one of the files),
// not_archive (an existing file there that is not an intact LHA archive),
// data_error (a file changed while being read), limit_exceeded (the header
// level cannot hold a size or name), unsupported (a name level 0 cannot
// store), disk_full (no room left for the new archive), write_error,
// cancelled (the events asked to stop; checked between blocks of 64 KiB and
// between entries of a tree). One report line per file named and per
// folder named; notes for what a tree holds that is not stored.
common::Result add_to_archive(const AddOptions& options, std::string& report);

} // namespace lha
