// Result codes shared by both archiver libraries and their host commands.
// 0 is success; every failure is a small positive number, the same in the
// DLL's return value and in the host command's exit status.
#pragma once

namespace common {

enum class Result : int {
    ok = 0,
    bad_command = 1,    // unknown command or switch, missing archive name
    cannot_open = 2,    // the archive (or a file to add) is missing or unreadable
    not_archive = 3,    // not an archive of this kind, or its headers are broken
    data_error = 4,     // CRC mismatch, corrupt or truncated member data
    unsupported = 5,    // compression method or encryption we do not handle
    write_error = 6,    // an output file or folder could not be written
    unsafe_path = 7,    // a member name would leave the destination; skipped
    no_match = 8,       // no member matched the given patterns
    same_file = 9,      // the archive to write is the file being added
    limit_exceeded = 10,// sizes or ratios past what we accept (bombs)
    internal = 11,      // out of memory or another unexpected failure
    cancelled = 12,     // the user cancelled the job, or a password question (the encrypted
                        // members are left out, the rest is done); nothing finished was lost
    disk_full = 13,     // no room left on the disk (or in the quota) for a file
};

inline int code(Result r) { return static_cast<int>(r); }

// Short English name of a code, for reports.
const char* describe(Result r);

// When several members fail, the archive's result is the first failure seen.
inline void merge(Result& total, Result member)
{
    if (total == Result::ok) total = member;
}

} // namespace common
