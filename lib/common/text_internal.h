// UTF-8 helpers shared by the text conversion files; not part of the API.
#pragma once

#include <cstddef>
#include <string>

namespace common {

// Decodes one UTF-8 character from p (n > 0 bytes available). Returns the
// bytes consumed; out is U+FFFD and valid false for an ill-formed piece.
size_t decode_utf8(const unsigned char* p, size_t n, char32_t& out, bool& valid);

void append_utf8(std::string& out, char32_t cp);

} // namespace common
