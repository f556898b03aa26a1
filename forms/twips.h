// Twips (1/1440 inch) and pixels: the forms measure everything in twips and
// the window system in pixels; this is the one place that converts.
#pragma once

#include <cmath>

namespace forms {

inline constexpr double kTwipsPerInch = 1440.0;

// Twips per pixel for a display of `dpi` dots per inch (15 at 96 dpi).
constexpr double twips_per_pixel(int dpi) { return kTwipsPerInch / (dpi > 0 ? dpi : 96); }

// Nearest whole pixel; halves round away from zero.
inline int twips_to_pixels(double twips, double tpp) {
    return static_cast<int>(std::lround(twips / tpp));
}

inline double pixels_to_twips(int pixels, double tpp) { return pixels * tpp; }

} // namespace forms
