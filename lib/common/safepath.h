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
};

// name: UTF-8, with '/' or '\' separators.
//  - A leading root ("/", "\"), drive ("C:\") or UNC/device prefix
//    ("\\server\share\", "\\?\", "\\.\", "\\?\UNC\server\share\") is removed
//    and the rest is kept (was_absolute is set). A drive-relative "C:x" is
//    refused like any other name holding ':'.
//  - Empty and "." components are dropped.
//  - Refused: any ".." component; a component holding ':' (streams), a
//    control character or one of < > " | ? *; one ending in '.' or ' ';
//    a Windows device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$,
//    CONOUT$), also with an extension; a name with nothing left.
SafeName make_safe_name(std::string_view name);

// A link's stored target stays inside the destination: it is relative (no
// root, no drive) and, read from the link's own folder (link_parts are the
// link's safe parts), its ".." components never climb above the destination.
bool link_stays_inside(const std::vector<std::string>& link_parts, const std::string& target);

// Joins a destination folder and safe parts with the platform separator.
std::string join_path(std::string_view folder, const std::vector<std::string>& parts);

} // namespace common
