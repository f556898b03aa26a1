// Code page conversions on Windows: CP932 for names stored in archives, the
// ANSI code page (CP_ACP) for command lines and A-suffixed calls.
#include "common/text.h"

#include <windows.h>

#include <climits>

namespace common {

namespace {

constexpr UINT kCp932 = 932;

// nullopt when the bytes are not valid in the code page.
std::optional<std::wstring> to_wide(UINT code_page, std::string_view bytes, bool strict)
{
    std::wstring out;
    if (bytes.empty()) return out;
    if (bytes.size() > INT_MAX) return std::nullopt;
    DWORD flags = strict ? MB_ERR_INVALID_CHARS : 0;
    int len = static_cast<int>(bytes.size());
    int n = MultiByteToWideChar(code_page, flags, bytes.data(), len, nullptr, 0);
    if (n <= 0) return std::nullopt;
    out.resize(static_cast<size_t>(n));
    if (MultiByteToWideChar(code_page, flags, bytes.data(), len, out.data(), n) != n)
        return std::nullopt;
    return out;
}

// nullopt when some character has no exact form in the code page: no best
// fit (which would turn a name into a different name) and no default char.
std::optional<std::string> from_wide(UINT code_page, std::wstring_view wide)
{
    std::string out;
    if (wide.empty()) return out;
    if (wide.size() > INT_MAX) return std::nullopt;
    int len = static_cast<int>(wide.size());
    bool utf8 = code_page == CP_UTF8 || (code_page == CP_ACP && GetACP() == CP_UTF8);
    // UTF-8 takes neither flag nor the used-default pointer.
    DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL used_default = FALSE;
    BOOL* used = utf8 ? nullptr : &used_default;
    int n = WideCharToMultiByte(code_page, flags, wide.data(), len, nullptr, 0, nullptr, used);
    if (n <= 0 || used_default) return std::nullopt;
    out.resize(static_cast<size_t>(n));
    if (WideCharToMultiByte(code_page, flags, wide.data(), len, out.data(), n, nullptr, used) != n
        || used_default)
        return std::nullopt;
    return out;
}

// wide_to_utf8 turns a lone surrogate into U+FFFD; a strict conversion
// refuses it instead.
bool has_lone_surrogate(std::wstring_view wide)
{
    for (size_t i = 0; i < wide.size(); ++i) {
        auto c = static_cast<unsigned>(wide[i]);
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
                ++i;
                continue;
            }
            return true;
        }
        if (c >= 0xDC00 && c <= 0xDFFF) return true;
    }
    return false;
}

// Windows also decodes the single bytes 0x80, 0xA0 and 0xFD-0xFF (to U+0080
// and private-use characters), which are no characters in CP932 proper. In
// a stored name they mean another encoding, so they are refused here as the
// host refuses them, and both decide a name the same way.
bool cp932_well_formed(std::string_view bytes)
{
    for (size_t i = 0; i < bytes.size(); ++i) {
        auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80 || (b >= 0xA1 && b <= 0xDF)) continue;
        if (!is_cp932_lead(b) || ++i == bytes.size()) return false;
        auto t = static_cast<unsigned char>(bytes[i]);
        if (t < 0x40 || t == 0x7F || t > 0xFC) return false;
    }
    return true;
}

} // namespace

std::optional<std::string> cp932_to_utf8(std::string_view bytes)
{
    if (!cp932_well_formed(bytes)) return std::nullopt;
    auto wide = to_wide(kCp932, bytes, true);
    if (!wide) return std::nullopt;
    return wide_to_utf8(*wide);
}

std::optional<std::string> utf8_to_cp932(std::string_view utf8)
{
    if (!is_valid_utf8(utf8)) return std::nullopt;
    return from_wide(kCp932, utf8_to_wide(utf8));
}

std::optional<std::string> system_to_utf8(std::string_view bytes)
{
    auto wide = to_wide(CP_ACP, bytes, true);
    if (!wide) return std::nullopt;
    return wide_to_utf8(*wide);
}

std::optional<std::string> utf8_to_system(std::string_view utf8)
{
    if (!is_valid_utf8(utf8)) return std::nullopt;
    return from_wide(CP_ACP, utf8_to_wide(utf8));
}

std::optional<std::string> wide_to_ansi(std::wstring_view wide)
{
    if (has_lone_surrogate(wide)) return std::nullopt;
    return from_wide(CP_ACP, wide);
}

std::wstring ansi_to_wide(std::string_view ansi)
{
    // Lenient: bytes that do not decode become the system's replacement.
    auto wide = to_wide(CP_ACP, ansi, false);
    return wide ? *std::move(wide) : std::wstring();
}

} // namespace common
