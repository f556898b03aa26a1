// Turning a member name from an archive into a path that stays inside the
// destination folder, whatever the name says.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace common {

struct SafeName {
    // The relative path's components, in order; never empty when ok.
    std::vector<std::string> parts;
    bool ok = false;
    // Why a name was refused, for the report (empty when ok).
    std::string why;
    // A root, drive or UNC prefix was removed (the name was absolute).
    bool was_absolute = false;
    // Some component was changed into one Windows can hold.
    bool mapped = false;
    // Nothing was left ("", "/", "./"): the name stands for the folder itself.
    bool nothing = false;
};

// name: UTF-8, with '/' or '\' separators.
//  - A leading root ("/", "\"), drive ("C:\") or UNC/device prefix
//    ("\\server\share\", "\\?\", "\\.\", "\\?\UNC\server\share\") is removed
//    and the rest is kept (was_absolute is set).
//  - Empty and "." components are dropped.
//  - Refused: any ".." component, a name that is not valid UTF-8, a name
//    with nothing left.
//  - Every other component is made one Windows can hold, the same on every
//    platform (so the host commands write what the DLLs write):
//      1. control characters and < > : " | ? * become '_';
//      2. trailing dots and blanks are dropped;
//      3. a component left empty becomes "_";
//      4. one over 255 UTF-16 units is cut to 255, keeping its extension
//         (the last dot and what follows, up to 32 units);
//      5. a device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9, COM and LPT
//         with a superscript digit, CONIN$, CONOUT$, CLOCK$), also with an
//         extension, gets '_' in front.
//    So "CON.txt" -> "_CON.txt", "a:b" -> "a_b", "C:x" -> "C_x",
//    "x. " -> "x", "..." -> "_"; mapped tells that some component changed.
SafeName make_safe_name(std::string_view name);

// A link's stored target stays inside the destination: it is relative (no
// root, no drive) and, read from the link's own folder (link_parts are the
// link's safe parts), its ".." components never climb above the destination.
bool link_stays_inside(const std::vector<std::string>& link_parts, const std::string& target);

// Two names Windows holds as one: equal when their letters are compared
// by their capitals (ASCII, Latin-1, Latin Extended-A, Greek, Cyrillic and
// the full-width letters, as Windows' table has them). Ill-formed UTF-8 is
// equal to nothing.
bool same_name_ignoring_case(std::string_view a, std::string_view b);

// Joins a destination folder and safe parts with the platform separator.
std::string join_path(std::string_view folder, const std::vector<std::string>& parts);

} // namespace common
