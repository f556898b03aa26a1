// Member names to relative paths that cannot leave the destination folder.
#include "common/safepath.h"
#include "common/text.h"

#include <array>

namespace common {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_folded(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// "C:\" or "C:/" (or "C:" alone). A drive-relative "C:x" is left to the
// component check, which refuses it: it reads just as well as the stream "x"
// of a file "C".
bool is_drive(std::string_view s)
{
    return s.size() >= 2 && s[1] == ':' && lower(s[0]) >= 'a' && lower(s[0]) <= 'z'
           && (s.size() == 2 || is_separator(s[2]));
}

// Skips one component and the separators after it.
size_t skip_component(std::string_view s, size_t i)
{
    while (i < s.size() && !is_separator(s[i])) ++i;
    while (i < s.size() && is_separator(s[i])) ++i;
    return i;
}

// Length of the root, drive, UNC or device prefix at the start of the name.
size_t prefix_length(std::string_view s)
{
    size_t i = 0;
    if (s.size() >= 2 && is_separator(s[0]) && is_separator(s[1])) {
        // \\?\ and \\.\ (the "?" and "." may also be written with '/').
        if (s.size() >= 3 && (s[2] == '?' || s[2] == '.')
            && (s.size() == 3 || is_separator(s[3]))) {
            i = s.size() == 3 ? 3 : 4;
            // \\?\UNC\server\share\ names a share.
            if (s.size() >= i + 3 && equals_folded(s.substr(i, 3), "unc")
                && (s.size() == i + 3 || is_separator(s[i + 3]))) {
                i = skip_component(s, i);
                i = skip_component(s, i);
                i = skip_component(s, i);
                return i;
            }
        } else {
            // \\server\share\ : the share is part of the root, as a drive is.
            while (i < s.size() && is_separator(s[i])) ++i;
            i = skip_component(s, i);
            i = skip_component(s, i);
            return i;
        }
    }
    if (is_drive(s.substr(i))) i += 2;
    while (i < s.size() && is_separator(s[i])) ++i;
    return i;
}

// Names Windows opens as devices in any folder, with any extension. The
// superscript digits (U+00B9, U+00B2, U+00B3) count as digits there.
bool is_device_name(std::string_view component)
{
    // The device part ends at the first dot; blanks before it are ignored.
    std::string_view base = component.substr(0, component.find('.'));
    while (!base.empty() && (base.back() == ' ' || base.back() == '.')) base.remove_suffix(1);
    static constexpr std::array<std::string_view, 7> kPlain = {
        "con", "prn", "aux", "nul", "conin$", "conout$", "clock$"};
    for (auto d : kPlain)
        if (equals_folded(base, d)) return true;
    if (base.size() < 4) return false;
    std::string_view stem = base.substr(0, 3);
    if (!equals_folded(stem, "com") && !equals_folded(stem, "lpt")) return false;
    std::string_view digit = base.substr(3);
    if (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') return true;
    return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

// Why a component may not be used as a file name, or nullptr when it may.
const char* component_fault(std::string_view c)
{
    if (c == "..") return "\"..\" leaves the folder";
    for (char ch : c) {
        auto b = static_cast<unsigned char>(ch);
        if (b < 0x20 || b == 0x7F) return "control character in name";
        if (ch == ':') return "':' (drive or stream) in name";
        switch (ch) {
        case '<': case '>': case '"': case '|': case '?': case '*':
            return "character not allowed in file names";
        default:
            break;
        }
    }
    if (c.back() == '.' || c.back() == ' ') return "name ends in '.' or blank";
    if (is_device_name(c)) return "device name";
    return nullptr;
}

} // namespace

SafeName make_safe_name(std::string_view name)
{
    SafeName result;
    if (!is_valid_utf8(name)) {
        result.why = "name is not valid UTF-8";
        return result;
    }
    size_t start = prefix_length(name);
    result.was_absolute = start > 0;
    size_t i = start;
    while (i < name.size()) {
        size_t end = i;
        while (end < name.size() && !is_separator(name[end])) ++end;
        std::string_view c = name.substr(i, end - i);
        i = end < name.size() ? end + 1 : end;
        if (c.empty() || c == ".") continue;
        if (const char* why = component_fault(c)) {
            result.parts.clear();
            result.why = why;
            return result;
        }
        result.parts.emplace_back(c);
    }
    if (result.parts.empty()) {
        result.why = "empty name";
        return result;
    }
    result.ok = true;
    return result;
}

bool link_stays_inside(const std::vector<std::string>& link_parts, const std::string& target)
{
    if (target.empty() || target[0] == '/' || target[0] == '\\') return false;
    if (target.size() >= 2 && target[1] == ':') return false;
    long depth = static_cast<long>(link_parts.size()) - 1;
    size_t start = 0;
    while (start <= target.size()) {
        size_t end = target.find_first_of("/\\", start);
        if (end == std::string::npos) end = target.size();
        std::string part = target.substr(start, end - start);
        if (part == "..") {
            if (--depth < 0) return false;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        start = end + 1;
    }
    return true;
}

std::string join_path(std::string_view folder, const std::vector<std::string>& parts)
{
#ifdef _WIN32
    constexpr char kSep = '\\';
    auto ends_in_sep = [](std::string_view f) { return is_separator(f.back()); };
#else
    constexpr char kSep = '/';
    auto ends_in_sep = [](std::string_view f) { return f.back() == '/'; };
#endif
    std::string out(folder);
    for (const auto& p : parts) {
        if (!out.empty() && !ends_in_sep(out)) out.push_back(kSep);
        out += p;
    }
    return out;
}

} // namespace common
