// Notification-area icon record and callback decoding.
#include "traydata.h"

#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "common/text.h"

namespace shell {

TrayRecord traydata(uint32_t hwnd, uint32_t id, uint32_t flags,
                    uint32_t callback, uint32_t icon, std::wstring_view tip)
{
    TrayRecord r{};
    r.cbSize = sizeof(TrayRecord);
    r.hWnd = hwnd;
    r.uID = id;
    r.uFlags = flags;
    r.uCallbackMessage = callback;
    r.hIcon = icon;
    std::memset(r.szTip, ' ', sizeof r.szTip);

    // The tip may carry NULs (the add tip ends in its own).
    const std::string ansi = common::wide_to_ansi_with_nuls(tip);
    size_t keep = 0;
    while (keep < ansi.size()) {
        size_t step = common::is_cp932_lead(static_cast<unsigned char>(ansi[keep])) ? 2 : 1;
        if (keep + step > sizeof r.szTip || keep + step > ansi.size()) break;
        keep += step;
    }
    std::memcpy(r.szTip, ansi.data(), keep);
    return r;
}

int64_t round_half_even(double value)
{
    double low = std::floor(value);
    double diff = value - low;
    if (diff > 0.5) return static_cast<int64_t>(low) + 1;
    if (diff < 0.5) return static_cast<int64_t>(low);
    auto whole = static_cast<int64_t>(low);
    return whole % 2 == 0 ? whole : whole + 1;
}

int64_t tray_message(double x_twips, double twips_per_pixel_x)
{
    // Anything outside a 32-bit range is no mouse message the shell sends.
    constexpr double kLimit = 2147483647.0;
    if (!std::isfinite(x_twips) || !std::isfinite(twips_per_pixel_x) ||
        std::fabs(x_twips) > kLimit || std::fabs(twips_per_pixel_x) > kLimit)
        return 0;
    if (twips_per_pixel_x <= 0) return 0;
    // A whole scale (96, 120 and 144 dpi): X and the scale are rounded, halves
    // to even, and divided, dropping the fraction.
    if (std::nearbyint(twips_per_pixel_x) == twips_per_pixel_x)
        return round_half_even(x_twips) / round_half_even(twips_per_pixel_x);
    // A fractional one (7.5 at 192 dpi, 8.57 at 168): rounding the scale
    // first would decode a double-click as some other number, and the hidden
    // window could never come back. X is a whole number of pixels times the
    // scale, so dividing first gives the message itself.
    return round_half_even(x_twips / twips_per_pixel_x);
}

bool tray_restores(bool window_visible, double x_twips, double twips_per_pixel_x)
{
    return !window_visible && tray_message(x_twips, twips_per_pixel_x) == kRestoreMessage;
}

} // namespace shell
