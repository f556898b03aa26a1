// Member names to relative paths that cannot leave the destination folder.
#include "common/safepath.h"
#include "common/path_root.h"
#include "common/text.h"
#include "common/text_internal.h"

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

// UTF-16 units of valid UTF-8: one per character, two past U+FFFF.
size_t utf16_length(std::string_view utf8)
{
    size_t n = 0;
    for (char ch : utf8) {
        auto b = static_cast<unsigned char>(ch);
        if ((b & 0xC0) != 0x80) n += b >= 0xF0 ? 2 : 1;
    }
    return n;
}

constexpr size_t kMaxUnits = 255;
constexpr size_t kMaxExtensionUnits = 32;

void drop_trailing_dots_and_blanks(std::string& s)
{
    while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
}

// Cuts a component to kMaxUnits UTF-16 units, keeping its extension (the
// last dot, not the first character, and what follows, when that is at most
// kMaxExtensionUnits); the part before it loses whole characters only, and
// dots and blanks the cut leaves at its end.
void shorten(std::string& c)
{
    if (utf16_length(c) <= kMaxUnits) return;
    size_t dot = c.rfind('.');
    std::string ext;
    if (dot != std::string::npos && dot > 0 && utf16_length(std::string_view(c).substr(dot)) <= kMaxExtensionUnits)
        ext = c.substr(dot);
    std::string base = c.substr(0, ext.empty() ? c.size() : dot);
    size_t room = kMaxUnits - utf16_length(ext);
    size_t units = 0, cut = 0;
    while (cut < base.size()) {
        auto b = static_cast<unsigned char>(base[cut]);
        size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
        size_t w = len == 4 ? 2 : 1;
        if (units + w > room) break;
        units += w;
        cut += len;
    }
    base.resize(cut);
    drop_trailing_dots_and_blanks(base);
    if (base.empty()) base.push_back('_');
    base += ext;
    c = std::move(base);
}

// A component Windows can hold, made from one it may not hold. The rule, in
// this order:
//   1. each control character (below 0x20, and 0x7F) and each of
//      < > : " | ? * becomes '_' (':' would name a stream, or a drive);
//   2. trailing dots and blanks are dropped (Windows drops them itself, so
//      "a." would be "a", and ".. " would be "..");
//   3. a component left empty (all dots and blanks) becomes "_";
//   4. one longer than 255 UTF-16 units is shortened (shorten above);
//   5. a device name, also with an extension, gets '_' in front: "_CON.txt"
//      (after the cut, which may leave one: "CON" + blanks + "x.txt").
// A component Windows can hold comes out unchanged.
std::string windows_component(std::string_view component)
{
    std::string c(component);
    for (char& ch : c) {
        auto b = static_cast<unsigned char>(ch);
        if (b < 0x20 || b == 0x7F) ch = '_';
        switch (ch) {
        case '<': case '>': case ':': case '"': case '|': case '?': case '*':
            ch = '_';
            break;
        default:
            break;
        }
    }
    drop_trailing_dots_and_blanks(c);
    if (c.empty()) c.push_back('_');
    shorten(c);
    if (is_device_name(c)) {
        c.insert(0, 1, '_');
        shorten(c);   // one unit more may be one too many; "_" stays in front
    }
    return c;
}

// The capital of a letter, as Windows' own table gives it for the letters
// of ASCII, Latin-1, Latin Extended-A, Greek, Cyrillic and the full-width
// forms; everything else is its own capital.
char32_t upper(char32_t c)
{
    auto odd_lower = [](char32_t x) { return (x & 1) ? x - 1 : x; };
    auto even_lower = [](char32_t x) { return (x & 1) ? x : x - 1; };
    if (c >= 'a' && c <= 'z') return c - 0x20;
    if (c < 0x80) return c;
    if (c == 0xB5) return 0x39C;
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
    if (c == 0xFF) return 0x178;
    if (c == 0x131) return 'I';
    if (c == 0x17F) return 'S';
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return odd_lower(c);
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return even_lower(c);
    if (c == 0x3C2) return 0x3A3;
    if ((c >= 0x3B1 && c <= 0x3C1) || (c >= 0x3C3 && c <= 0x3CB)) return c - 0x20;
    if (c == 0x3AC) return 0x386;
    if (c >= 0x3AD && c <= 0x3AF) return c - 0x25;
    if (c == 0x3CC) return 0x38C;
    if (c == 0x3CD || c == 0x3CE) return c - 0x3F;
    if (c >= 0x430 && c <= 0x44F) return c - 0x20;
    if (c >= 0x450 && c <= 0x45F) return c - 0x50;
    if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF)) return odd_lower(c);
    if (c >= 0xFF41 && c <= 0xFF5A) return c - 0x20;
    return c;
}

} // namespace

SafeName make_safe_name(std::string_view name)
{
    SafeName result;
    if (!is_valid_utf8(name)) {
        result.why = "name is not valid UTF-8";
        return result;
    }
    // A drive-relative "C:x" has no root here: its ':' is mapped like any
    // other (to "C_x", inside the destination), as it reads just as well as
    // the stream "x" of a file "C".
    size_t start = root_length(name, RootRule::member_name);
    result.was_absolute = start > 0;
    size_t i = start;
    while (i < name.size()) {
        size_t end = i;
        while (end < name.size() && !is_separator(name[end])) ++end;
        std::string_view c = name.substr(i, end - i);
        i = end < name.size() ? end + 1 : end;
        if (c.empty() || c == ".") continue;
        if (c == "..") {
            result.parts.clear();
            result.mapped = false;
            result.why = "\"..\" leaves the folder";
            return result;
        }
        std::string held = windows_component(c);
        if (held != c) result.mapped = true;
        result.parts.push_back(std::move(held));
    }
    if (result.parts.empty()) {
        result.nothing = true;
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

bool same_name_ignoring_case(std::string_view a, std::string_view b)
{
    auto pa = reinterpret_cast<const unsigned char*>(a.data());
    auto pb = reinterpret_cast<const unsigned char*>(b.data());
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        char32_t ca, cb;
        bool va, vb;
        i += decode_utf8(pa + i, a.size() - i, ca, va);
        j += decode_utf8(pb + j, b.size() - j, cb, vb);
        if (!va || !vb || upper(ca) != upper(cb)) return false;
    }
    return i == a.size() && j == b.size();
}

} // namespace common
