// Text encodings. Inside the engines every name is UTF-8; these functions
// convert at the edges: names stored in archives (CP932, CP437, UTF-8), the
// command line handed to a DLL (the ANSI code page), and file system names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace common {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// True for a byte that starts a two-byte CP932 character.
bool is_cp932_lead(unsigned char byte);

// CP932 (Windows Shift_JIS) to UTF-8; nullopt when the bytes are not valid
// CP932 (a bad pair, a pair with no mapping, or one of the single bytes 0x80,
// 0xA0, 0xFD-0xFF, which CP932 leaves unassigned).
std::optional<std::string> cp932_to_utf8(std::string_view bytes);

// UTF-8 to CP932; nullopt when a character has no exact CP932 form (no best
// fit: U+00A5 does not become 0x5C) or the input is not valid UTF-8.
std::optional<std::string> utf8_to_cp932(std::string_view utf8);

// Code page 437 (the original IBM PC set) to UTF-8; every byte maps.
std::string cp437_to_utf8(std::string_view bytes);

// The system's narrow encoding: the ANSI code page on Windows (932 on a
// Japanese system), UTF-8 elsewhere. A DLL's command line arrives in it.
std::optional<std::string> system_to_utf8(std::string_view bytes);
std::optional<std::string> utf8_to_system(std::string_view utf8);

// A stored archive name: CP932 unless the bytes are not valid CP932 but are
// valid UTF-8 (names from Unix tools), then UTF-8; failing both, CP437 so
// that every name decodes to something printable.
std::string decode_legacy_name(std::string_view bytes);

// UTF-16 code units, as archives store them (LHA's 0x44/0x45 records), and
// UTF-8. Unpaired surrogates and ill-formed UTF-8 become U+FFFD.
std::string utf16_to_utf8(std::u16string_view utf16);
std::u16string utf8_to_utf16(std::string_view utf8);

// UTF-16 (wchar_t on Windows) and the program's ANSI code page. These are the
// program's one place of conversion: every A-suffixed call and every archiver
// call goes through them. On Windows the ANSI code page is CP_ACP; on the
// host (tests) it is CP932, the code page of the Japanese system.
// wchar_t is UTF-16 on Windows and UTF-32 elsewhere. Ill-formed input (bad
// UTF-8, a lone surrogate) becomes U+FFFD, one for each broken piece.
std::wstring utf8_to_wide(std::string_view utf8);
std::string wide_to_utf8(std::wstring_view wide);
// nullopt when some character has no form in the ANSI code page.
std::optional<std::string> wide_to_ansi(std::wstring_view wide);
// Bytes that do not decode become a replacement character.
std::wstring ansi_to_wide(std::string_view ansi);
// The ANSI form of a text that holds NULs (a dialog's filter, an icon's
// tip): the pieces between them converted, the NULs kept. A piece with no
// ANSI form becomes empty.
std::string wide_to_ansi_with_nuls(std::wstring_view wide);

} // namespace common
