/*
 * Splits a command line into tokens in one pass over its bytes and tests member names against
 * wildcard patterns. The two halves share no state, and the functions here read only their
 * arguments. Names are compared byte by byte, and UTF-8 sequence lengths matter only where a
 * wildcard consumes a character.
 */
#include "common/cmdline.h"

namespace common {

std::vector<Token> split_command_line(std::string_view line)
{
    std::vector<Token> tokens;
    Token current;
    bool in_token = false;
    bool in_quotes = false;
    for (char c : line) {
        if (c == '"') {
            in_quotes = !in_quotes;
            current.quoted = true;
            // Set by the quote itself, so an empty pair "" still yields a token, with empty text
            // and quoted true.
            in_token = true;
        } else if (!in_quotes && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
            if (in_token) {
                tokens.push_back(std::move(current));
                current = Token{};
                in_token = false;
            }
        } else {
            current.text.push_back(c);
            in_token = true;
        }
    }
    // Also ends a token whose closing quote never came; it runs to the end of the line.
    if (in_token) tokens.push_back(std::move(current));
    return tokens;
}

bool ends_with_separator(std::string_view utf8)
{
    return !utf8.empty() && (utf8.back() == '\\' || utf8.back() == '/');
}

namespace {

char fold(char c)
{
    if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
    if (c == '\\') return '/';
    return c;
}

// Length of the UTF-8 sequence that starts with this byte (1 for stray bytes).
size_t sequence_length(unsigned char lead)
{
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

} // namespace

bool matches_pattern(std::string_view name, std::string_view pattern)
{
    if (pattern == "*" || pattern == "*.*") return true;
    // Iterative wildcard match with one backtrack point, linear in practice.
    size_t n = 0, p = 0, star = std::string_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (p < pattern.size() && pattern[p] == '?') {
            n += sequence_length(static_cast<unsigned char>(name[n]));
            ++p;
        } else if (p < pattern.size() && fold(pattern[p]) == fold(name[n])) {
            ++n;
            ++p;
        } else if (star != std::string_view::npos) {
            // Mismatch after a star: let the star take one more whole character and retry. For
            // "*.txt" on "a.b.txt", the dot at 1 matches but 't' fails on 'b', so resume moves to
            // 2, then 3, where the rest fits.
            p = star + 1;
            resume += sequence_length(static_cast<unsigned char>(name[resume]));
            n = resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

} // namespace common
