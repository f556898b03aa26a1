#include "common/report.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/text.h"

namespace common {

void write_report(char* buffer, size_t size, std::string_view text,
                  bool (*lead_byte)(unsigned char))
{
    if (buffer == nullptr || size == 0) return;
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    if (n < text.size() && lead_byte != nullptr) {
        // Find the last character boundary at or before n.
        size_t i = 0;
        // Scans from the start because a trail byte can look like a lead: one single and two pairs
        // with n 4 cut at 3.
        while (i < n) {
            size_t step = lead_byte(static_cast<unsigned char>(text[i])) ? 2 : 1;
            if (i + step > n) break;
            i += step;
        }
        n = i;
    }
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

namespace {

// The length of the UTF-8 sequence a byte starts; 1 for a byte that starts
// none, which then converts to '?' on its own.
size_t utf8_sequence_length(unsigned char lead)
{
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 1;
}

} // namespace

void write_system_report(char* buffer, size_t size, std::string_view utf8)
{
    if (buffer == nullptr || size == 0) return;
    const size_t room = size - 1;
    if (auto whole = utf8_to_system(utf8); whole && whole->size() <= room) {
        std::memcpy(buffer, whole->data(), whole->size());
        buffer[whole->size()] = '\0';
        return;
    }
    // Character by character, as far as the buffer goes: a character never
    // splits, and the work is bounded by the buffer, not by the report.
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        auto lead = static_cast<unsigned char>(utf8[i]);
        std::string piece;
        size_t len = 1;
        if (lead < 0x80) {
            piece.assign(1, static_cast<char>(lead));
        } else {
            len = std::min(utf8_sequence_length(lead), utf8.size() - i);
            std::string_view sequence = utf8.substr(i, len);
            auto one = utf8_to_system(sequence);
            // A character the code page lacks is one '?'; a broken
            // sequence gives one for each byte.
            if (!one && !is_valid_utf8(sequence)) len = 1;
            piece = one ? *std::move(one) : std::string("?");
        }
        if (out.size() + piece.size() > room) break;
        out += piece;
        i += len;
    }
    std::memcpy(buffer, out.data(), out.size());
    buffer[out.size()] = '\0';
}

int answer_caller(char* buffer, size_t size, std::string_view failure_report,
                  const std::function<Result(std::string& report)>& call)
{
    Result result = Result::internal;
    try {
        std::string report;
        result = call(report);
        write_system_report(buffer, size, report);
    } catch (...) {
        // Nothing may leave a DLL export, not even a failure to write the
        // short text.
        result = Result::internal;
        try {
            write_system_report(buffer, size, failure_report);
        } catch (...) {
        }
    }
    return code(result);
}

} // namespace common
