// The root at the start of a path, for Windows paths and member names.
#include "common/path_root.h"

namespace common {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

size_t skip_separators(std::string_view s, size_t i)
{
    while (i < s.size() && is_separator(s[i])) ++i;
    return i;
}

// Skips one component and the separators after it.
size_t skip_component(std::string_view s, size_t i)
{
    while (i < s.size() && !is_separator(s[i])) ++i;
    return skip_separators(s, i);
}

// The word UNC at s[4], after "\\?\" or "\\.\".
bool is_unc(std::string_view s, RootRule rule)
{
    if (rule == RootRule::windows_path)
        return s.size() >= 8 && (s.substr(4, 3) == "UNC" || s.substr(4, 3) == "unc") && is_separator(s[7]);
    return s.size() >= 7 && lower(s[4]) == 'u' && lower(s[5]) == 'n' && lower(s[6]) == 'c'
           && (s.size() == 7 || is_separator(s[7]));
}

// A drive at the start of s: "C:" for a Windows path, and for a member
// name "C:\", "C:/" or "C:" alone.
bool is_drive(std::string_view s, RootRule rule)
{
    if (s.size() < 2 || s[1] != ':') return false;
    if (rule == RootRule::windows_path) return true;
    return lower(s[0]) >= 'a' && lower(s[0]) <= 'z' && (s.size() == 2 || is_separator(s[2]));
}

} // namespace

size_t root_length(std::string_view s, RootRule rule)
{
    const bool member = rule == RootRule::member_name;
    size_t i = 0;
    if (s.size() >= 2 && is_separator(s[0]) && is_separator(s[1])) {
        if (s.size() >= 4 && (s[2] == '?' || s[2] == '.') && is_separator(s[3])) {
            // \\?\ or \\.\ (the '?' and '.' may have '/' around them too),
            // then a drive or \\?\UNC\server\share\, which names a share.
            i = 4;
            if (is_unc(s, rule)) {
                i = member ? skip_separators(s, 7) : 8;
                return skip_component(s, skip_component(s, i));
            }
        } else {
            // \\server\share\ : the share is part of the root, as a drive is.
            i = member ? skip_separators(s, 2) : 2;
            return skip_component(s, skip_component(s, i));
        }
    }
    if (is_drive(s.substr(i), rule)) i += 2;
    return skip_separators(s, i);
}

} // namespace common
