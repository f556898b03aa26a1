// Twips (1/1440 inch) and pixels: the forms measure everything in twips and
// the window system in pixels; this is the one place that converts.
#pragma once

#include <cmath>
#include <limits>

namespace forms {

inline constexpr double kTwipsPerInch = 1440.0;

// Twips per pixel for a display of `dpi` dots per inch (15 at 96 dpi).
constexpr double twips_per_pixel(int dpi) { return kTwipsPerInch / (dpi > 0 ? dpi : 96); }

// Nearest whole pixel; halves round away from zero. A value beyond what a
// pixel coordinate can hold (a damaged position in the settings file) is
// held at the nearest end of that range, and one that is no number is 0.
inline int twips_to_pixels(double twips, double tpp) {
    const double pixels = std::round(twips / tpp);
    if (std::isnan(pixels)) return 0;
    constexpr double kLow = std::numeric_limits<int>::min();
    constexpr double kHigh = std::numeric_limits<int>::max();
    if (pixels <= kLow) return std::numeric_limits<int>::min();
    if (pixels >= kHigh) return std::numeric_limits<int>::max();
    return static_cast<int>(pixels);
}

inline double pixels_to_twips(int pixels, double tpp) { return pixels * tpp; }

} // namespace forms
