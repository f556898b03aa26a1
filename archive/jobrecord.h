// The current job: one file, taken apart into the pieces the archive jobs
// build their command lines from, and the two ways of filling it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct JobRecord {
    std::wstring fullpath;   // the file as dropped or chosen
    std::wstring folder;     // its folder with the trailing "\"; a job may put
                             // its output folder here, and it stays
    std::wstring basename;   // the file's name without its extension
    std::wstring filter;     // open-file dialog filter of the last file command
    int16_t cancel = 0;      // 1 when the open-file dialog was cancelled
};

namespace archive {

// The text of a buffer the system filled, up to its first NUL (all of it
// when it holds none).
inline std::wstring_view up_to_nul(std::wstring_view buffer)
{
    return buffer.substr(0, buffer.find(L'\0'));
}
inline std::string_view up_to_nul(std::string_view buffer)
{
    return buffer.substr(0, buffer.find('\0'));
}

// Fills fullpath, folder and basename from a dropped path. The backward scan
// runs with 16-bit counters: it stops at the first "\" from the end, and the
// dot that ends the base name is the last one before the name's final
// character. A name ending in "." with no earlier dot loses that dot; a name
// without any dot is its own base name. filter and cancel are left alone.
void split_dropped_path(JobRecord& job, std::wstring_view path);

// Fills folder, basename and fullpath from what the open-file dialog
// returned: its file buffer, its file-title buffer (both read up to their
// first NUL) and its file offset, which counts bytes of the file buffer's
// ANSI form. The folder is the first `offset` ANSI bytes converted back; the
// base name is the title up to its last dot (the whole title when it has
// none).
//
// Returns false and leaves the record untouched when the offset does not
// point at a character inside the path's ANSI form (at or past its end, or
// into the middle of a double-byte character), or when the path has no ANSI
// form at all. The dialog has been seen to report such offsets for paths
// longer than its buffer.
bool split_chosen_file(JobRecord& job, std::wstring_view file_buffer,
                       std::wstring_view title_buffer, unsigned offset);

} // namespace archive
