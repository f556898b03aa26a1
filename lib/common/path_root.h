// The root at the start of a path: a drive, a share, a device or verbatim
// prefix, or leading separators.
#pragma once

#include <cstddef>
#include <string_view>

namespace common {

// Two readings of a path's start, which differ where a path that Windows
// opens and a member name from an archive are best read apart:
//   - windows_path: a folder path the system is about to create folders
//     along. Any character before a ':' names a drive, and the drive
//     alone is a root, so in "C:x" (x in C's current folder) only the x is
//     created. After "\\" or "\\?\UNC" exactly one separator is part of
//     the prefix; the word UNC is "UNC" or "unc" and needs a separator
//     after it.
//   - member_name: a name read from an archive, whose prefix is cut off.
//     A drive is a letter, a ':' and a separator or the end; a "C:x" has
//     no root and keeps its ':' for the component rule to map. Runs of
//     separators count as one; UNC is matched in any case, also at the end.
// Both take '/' and '\' as separators.
enum class RootRule { windows_path, member_name };

// Length of the root at the start of path, with the separators after it:
// "C:\" 3, "\\server\share\" to the end, "\\?\C:\" 7,
// "\\?\UNC\server\share\" to the end, "\\.\" 4, "\" and "/" 1, a relative
// name 0. The part it covers is never created nor kept as a component.
size_t root_length(std::string_view path, RootRule rule);

} // namespace common
