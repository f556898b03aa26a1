// Splitting an archiver command line into tokens.
//
// Blanks and tabs separate tokens. A double quote toggles quoting and is not
// part of the token; a backslash is always an ordinary character. Pieces that
// touch join into one token, so  "C:\doc\memo"\  is the single token
// C:\doc\memo\ . The line is handled as bytes, so it may be in any code page
// whose multi-byte characters never contain a blank or a double quote (CP932
// and UTF-8 both qualify).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace common {

struct Token {
    std::string text;
    bool quoted = false;   // some part of it stood inside double quotes

    // An unquoted token starting with '-' is a switch.
    bool is_switch() const { return !quoted && text.size() > 1 && text[0] == '-'; }
};

std::vector<Token> split_command_line(std::string_view line);

// True when the token names a folder: it ends in '\' or '/'. Only a token
// that is valid in its code page ends that way, so a CP932 trail byte 0x5C is
// told apart by the caller passing the decoded (UTF-8) form.
bool ends_with_separator(std::string_view utf8);

// Member patterns: '*' matches any run, '?' one character; "*.*" and "*" match
// every name, including names without a dot. Matching is done on UTF-8 names,
// case-insensitively for ASCII letters, with '\' and '/' treated as equal.
bool matches_pattern(std::string_view utf8_name, std::string_view utf8_pattern);

} // namespace common
