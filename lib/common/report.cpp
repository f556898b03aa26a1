/*
 * Fills a caller's fixed buffer with report text, cutting overlong text between characters.
 */
#include "common/report.h"

#include <cstring>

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

} // namespace common
